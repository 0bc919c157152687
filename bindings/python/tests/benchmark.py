"""The package's speed beside Python's own codecs, in one run:

    python benchmark.py [--quick]

Rows: 50-character strings (a call's fixed cost), 10 MB of Arabic prose
(throughput), a long run of characters the encoding lacks under the fold
handler (that it is linear), and threads converting 64 KiB texts at once
(that they run in parallel). Ratios are to cp1256 (windows-1256), the
single-byte Arabic codec of Python's standard library, measured in the same
run. The floor is a registered codec that does nothing but one ctypes call
and build its result: what any ctypes binding pays per call here.

The figures are the best of several repeats; the machine's noise shows as
the spread between runs, so compare ratios, not absolute times."""

import codecs
import ctypes
import ctypes.util
import random
import sys
import threading
import time
import timeit

import kelu_codec  # noqa: F401 - registers the codec

QUICK = "--quick" in sys.argv

LETTERS = "ابتثجحخدذرزسشصضطظعغفقكلمنهوية" + "ءأإآؤئى"
HARAKAT = "\u064e\u064f\u0650\u0651\u0652\u064b"


def prose(characters: int, seed: int = 1) -> str:
    """Arabic prose from a fixed seed: words of letters with a few harakat,
    the Arabic comma, full stops, digits and line ends; every character is in
    both the kelu encoding and cp1256."""
    rng = random.Random(seed)
    words = []
    for _ in range(2000):
        word = "".join(rng.choice(LETTERS) for _ in range(rng.randint(2, 7)))
        if rng.random() < 0.2:
            word = word[:1] + rng.choice(HARAKAT) + word[1:]
        words.append(word)
    pieces, length = [], 0
    while length < characters:
        sentence = " ".join(rng.choice(words) for _ in range(rng.randint(5, 14)))
        if rng.random() < 0.2:
            sentence += " " + str(rng.randint(1, 2000))
        sentence += rng.choice(["، ", ". ", ".\n"])
        pieces.append(sentence)
        length += len(sentence)
    return "".join(pieces)[:characters]


def best(function, number: int, repeat: int = 5) -> float:
    """Seconds per call, the best of the repeats."""
    return min(timeit.repeat(function, number=number, repeat=repeat)) / number


# ---------------------------------------------------------------------------
# The floor: one ctypes call and the result built, nothing else.

_libc = ctypes.CDLL(ctypes.util.find_library("c"))
_memmove = _libc.memmove
_memmove.restype = ctypes.c_void_p
_floor_out = bytearray(1 << 16)
_floor_view = memoryview(_floor_out)
_floor_address = ctypes.c_void_p(
    ctypes.addressof((ctypes.c_char * len(_floor_out)).from_buffer(_floor_out)))


def _floor_encode(text, errors="strict"):
    data = codecs.utf_16_le_encode(text)[0]
    _memmove(_floor_address, data, ctypes.c_size_t(len(text)))
    return _floor_view[:len(text)].tobytes(), len(text)


def _floor_decode(data, errors="strict"):
    # bytes.decode hands a codec a memoryview, which ctypes does not take.
    data = bytes(data)
    _memmove(_floor_address, data, ctypes.c_size_t(len(data)))
    return codecs.utf_16_le_decode(_floor_view[:2 * (len(data) // 2)])[0], len(data)


codecs.register(lambda name: codecs.CodecInfo(_floor_encode, _floor_decode, name="floor")
                if name == "bench_floor" else None)


def row(name: str, seconds: dict, unit: str, scale: float) -> None:
    base = seconds["cp1256"]
    cells = [f"{seconds[c] * scale:9.2f} {unit}" if c in seconds else "" for c in CONTENDERS]
    ratio = seconds["kelu"] / base
    print(f"| {name:<26} | " + " | ".join(cells) + f" | {ratio:5.2f}x |")


CONTENDERS = ["kelu", "cp1256", "utf-8", "bench_floor"]


def short_strings() -> None:
    text = prose(50, seed=7)
    data = {c: text.encode(c) for c in CONTENDERS}
    number = 20_000 if QUICK else 100_000
    row("encode 50 characters", {c: best(lambda: text.encode(c), number) for c in CONTENDERS},
        "ns", 1e9)
    row("decode 50 characters", {c: best(lambda: data[c].decode(c), number)
                                 for c in CONTENDERS}, "ns", 1e9)


def long_text() -> None:
    # 10 MB as UTF-8 (about 1.8 bytes a character).
    text = prose(1_100_000 if QUICK else 5_500_000, seed=11)
    contenders = ["kelu", "cp1256", "utf-8"]
    data = {c: text.encode(c) for c in contenders}
    assert data["kelu"].decode("kelu") == text
    megabytes = len(data["utf-8"]) / 1e6
    number, repeat = 1, 3 if QUICK else 7
    encode = {c: best(lambda: text.encode(c), number, repeat) for c in contenders}
    decode = {c: best(lambda: data[c].decode(c), number, repeat) for c in contenders}
    label = f"{megabytes:.0f} MB of prose"
    row(f"encode {label}", encode, "ms", 1e3)
    row(f"decode {label}", decode, "ms", 1e3)


def fold_run() -> None:
    text = "\U0001F600" * 20_000
    for errors in ("kelu-fold-replace", "replace"):
        seconds = best(lambda: text.encode("kelu", errors), 3, 3)
        print(f"| 20,000 emoji, errors={errors:<17} | {seconds * 1e3:8.2f} ms |")


def threads() -> None:
    text = prose(32 * 1024, seed=5)  # 64 KiB of UTF-16
    data = text.encode("kelu")
    calls = 200 if QUICK else 1000
    print("| threads | encode MB/s | scaling | decode MB/s | scaling |")
    print("|---|---|---|---|---|")
    single = {}
    for count in (1, 2, 4, 8):
        rates = {}
        for direction, work in (("encode", lambda: text.encode("kelu")),
                                ("decode", lambda: data.decode("kelu"))):
            barrier = threading.Barrier(count + 1)

            def loop():
                barrier.wait()
                for _ in range(calls):
                    work()

            pool = [threading.Thread(target=loop) for _ in range(count)]
            for thread in pool:
                thread.start()
            barrier.wait()
            start = time.perf_counter()
            for thread in pool:
                thread.join()
            elapsed = time.perf_counter() - start
            rates[direction] = count * calls * len(data) / elapsed / 1e6
        if count == 1:
            single = dict(rates)
        print(f"| {count} | {rates['encode']:.0f} | {rates['encode'] / single['encode']:.2f}x"
              f" | {rates['decode']:.0f} | {rates['decode'] / single['decode']:.2f}x |")


def main() -> None:
    print(f"Python {sys.version.split()[0]}, kelu_codec {kelu_codec.__version__}")
    print()
    print("| case | " + " | ".join(CONTENDERS) + " | kelu / cp1256 |")
    print("|---|" + "---|" * (len(CONTENDERS) + 1))
    short_strings()
    long_text()
    print()
    print("| case | time |")
    print("|---|---|")
    fold_run()
    print()
    threads()


if __name__ == "__main__":
    main()
