"""The text encoding "kelu" against Python's own behaviour: the encoder against
Python's charmap codec with the same map, the decoder against a plain model,
for every standard error handler and handlers of the test's own; incremental
decoding at every split point; files opened with encoding='kelu'; the error
types; the fold handlers; memory of a 100 MB round trip."""

import codecs
import ctypes
import io
import json
import os
import pickle
import random
import subprocess
import sys
import tempfile
import threading
import unittest
from array import array
from concurrent.futures import ProcessPoolExecutor

import kelu_codec as kc

SANITIZED = bool(os.environ.get("KELU_CODEC_SANITIZED"))


def element_tables():
    """byte -> character and escape index -> character, each element decoded
    on its own."""
    singles, escapes = {}, {}
    for b in range(256):
        if b != kc.KELU_ESCAPE:
            try:
                singles[b] = kc.decode(bytes([b]))
            except kc.KeluError:
                pass
        try:
            escapes[b] = kc.decode(bytes([kc.KELU_ESCAPE, b]))
        except kc.KeluError:
            pass
    return singles, escapes


SINGLES, ESCAPES = element_tables()
ENCODING = {ord(c): bytes([b]) for b, c in SINGLES.items()}
ENCODING.update({ord(c): bytes([kc.KELU_ESCAPE, k]) for k, c in ESCAPES.items()})
# The reference: Python's charmap codec with the same map. '?' maps to byte
# 0x3F as a replacement does; inputs given to both codecs hold no '?'.
REFERENCE_MAP = dict(ENCODING)
REFERENCE_MAP[ord("?")] = b"\x3f"

ENCODABLE = sorted(chr(c) for c in ENCODING)
UNENCODABLE = ["\u0671", "\u0900", "\U0001F600", "\0", "\x07", "\u06f1", "\u00a0", "\u2003",
               "\ud800", "\udc80", "\udcff", "\udc41"]

ENCODE_HANDLERS = ["strict", "ignore", "replace", "backslashreplace", "xmlcharrefreplace",
                   "namereplace", "surrogateescape", "surrogatepass", "kelu-fold",
                   "kelu-fold-replace", "test-one-at-a-time", "test-bytes", "test-unencodable",
                   "test-back-to-end"]
DECODE_HANDLERS = ["strict", "ignore", "replace", "backslashreplace", "surrogateescape",
                   "kelu-fold", "kelu-fold-replace", "test-one-at-a-time", "test-back-to-end"]

_calls = []


def _recording(result):
    def handler(error):
        _calls.append((type(error).__name__, error.start, error.end))
        return result(error)
    return handler


# Handlers of our own: one character at a time; bytes in place of text; a
# replacement the encoding cannot hold; a position counted from the end.
codecs.register_error("test-one-at-a-time", _recording(lambda e: ("<", e.start + 1)))
codecs.register_error("test-bytes", _recording(lambda e: (b"\xfe\xff", e.end)))
codecs.register_error("test-unencodable", _recording(lambda e: ("a\u0900", e.end)))
codecs.register_error("test-back-to-end",
                      _recording(lambda e: ("[]", (e.end - len(e.object)) or e.end)))


def outcome(call):
    """What a call gives: its result, or the error with its range, plus the
    handler calls it made."""
    del _calls[:]
    try:
        result = ("ok", call())
    except UnicodeError as error:
        result = (type(error).__name__, error.start, error.end)
    except Exception as error:  # noqa: BLE001 - compared, not hidden
        result = (type(error).__name__,)
    return result, list(_calls)


def difference(ours, reference):
    """None when the outcomes agree, else a short account of the first
    difference (unittest's own diff of long outcomes takes far too long)."""
    if ours == reference:
        return None
    (mine, my_calls), (theirs, their_calls) = ours, reference
    if my_calls != their_calls:
        at = next((i for i, (a, b) in enumerate(zip(my_calls, their_calls)) if a != b),
                  min(len(my_calls), len(their_calls)))
        return f"handler call {at}: {my_calls[at:at + 3]} != {their_calls[at:at + 3]}"
    if mine[0] != theirs[0] or mine[0] != "ok":
        return f"{mine!r:.200} != {theirs!r:.200}"
    a, b = mine[1], theirs[1]
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return f"results differ at {at} (lengths {len(a)}, {len(b)}): {a[at:at + 8]!r} != {b[at:at + 8]!r}"


def model_decode(data, errors="strict", final=True):
    """The decoder written plainly: one element at a time."""
    handler = None if errors == "strict" else codecs.lookup_error(errors)
    data = bytes(data)
    pieces, position, end = [], 0, len(data)
    while position < end:
        b = data[position]
        if b == kc.KELU_ESCAPE:
            if position + 1 == end:
                if not final:
                    return "".join(pieces), position
                bad = position + 1
            elif data[position + 1] in ESCAPES:
                pieces.append(ESCAPES[data[position + 1]])
                position += 2
                continue
            else:
                bad = position + 2
        elif b in SINGLES:
            pieces.append(SINGLES[b])
            position += 1
            continue
        else:
            bad = position + 1
        error = UnicodeDecodeError("kelu", data, position, bad, "model")
        if handler is None:
            raise error
        replacement, position = handler(error)
        if position < 0:
            position += end
        pieces.append(replacement)
    return "".join(pieces), end


def random_text(rng, length):
    return "".join(rng.choice(UNENCODABLE) if rng.random() < 0.25 else rng.choice(ENCODABLE)
                   for _ in range(length))


def random_data(rng, length):
    kinds = [
        lambda: bytes([rng.choice(list(SINGLES))]),
        lambda: bytes([kc.KELU_ESCAPE, rng.choice(list(ESCAPES))]),
        lambda: bytes([kc.KELU_ESCAPE, kc.KELU_ESCAPE]),
        lambda: bytes([kc.KELU_ESCAPE, rng.choice([0, 228, 0xE4, 0xFF])]),
        lambda: bytes([rng.choice([0x00, 0x07, 0x3F + 0x80, 0xBC, 0xFF])]),
        lambda: bytes([kc.KELU_ESCAPE]),
    ]
    weights = [8, 3, 1, 1, 2, 1]
    return b"".join(rng.choices(kinds, weights)[0]() for _ in range(length))


class EncodeAgainstCharmapTest(unittest.TestCase):
    def assertSameAsCharmap(self, text, errors):
        ours = outcome(lambda: text.encode("kelu", errors))
        reference = outcome(lambda: codecs.charmap_encode(text, errors, REFERENCE_MAP)[0])
        self.assertIsNone(difference(ours, reference))

    def test_random_texts_with_every_handler(self):
        rng = random.Random(1)
        texts = [random_text(rng, rng.randrange(0, 30)) for _ in range(250)]
        texts += ["", "\u0900" * 5, "a\u0900\u0901b\u0671", "\udc80\udcff\u0627"]
        for errors in ENCODE_HANDLERS:
            for text in texts:
                with self.subTest(errors=errors, text=ascii(text)):
                    self.assertSameAsCharmap(text, errors)

    def test_texts_longer_than_one_call(self):
        # Failures at either side of the encoder's piece boundary, and a run of
        # them across it.
        step = kc.KELU_ENCODE_MAX_BYTES // 2
        base = list("\u0627\u06e6 b" * (step // 2 + 10))
        for places in ([step - 1], [step], [step - 1, step, step + 1], [0, 2 * step - 3]):
            text = base[:]
            for place in places:
                text[place] = "\u0900"
            text = "".join(text)
            for errors in ("replace", "test-one-at-a-time", "strict"):
                with self.subTest(places=places, errors=errors):
                    self.assertSameAsCharmap(text, errors)

    def test_long_texts_under_the_policies(self):
        # Longer than the kept buffer; characters outside the BMP (two UTF-16
        # units each) before the failures; folds that outgrow the first
        # guess at the room; a lone surrogate, which sends the text as UTF-32.
        table = kc.fold_table()
        longest = max(table, key=lambda c: len(table[c]))
        unit = "\u0627\U0001F600" + longest * 3 + "b\u06f1\u0900 "
        for text in (unit * 20_000, unit * 20_000 + "\udc80" + unit):
            for errors in ("kelu-fold", "kelu-fold-replace", "replace", "ignore",
                           "test-one-at-a-time"):
                with self.subTest(length=len(text), errors=errors):
                    self.assertSameAsCharmap(text, errors)

    def test_question_mark(self):
        # '?' cannot be encoded, yet stands for byte 0x3F in any replacement.
        cases = [
            ("a?b", "strict", ("UnicodeEncodeError", 1, 2)),
            ("a?b", "replace", ("ok", b"a\x3fb")),
            ("\u0900", "replace", ("ok", b"\x3f")),
            ("?", "kelu-fold", ("ok", "\u061f".encode("kelu"))),
            ("?", "backslashreplace", ("ok", b"\\x3f")),
        ]
        for text, errors, expected in cases:
            with self.subTest(text=text, errors=errors):
                self.assertEqual(outcome(lambda: text.encode("kelu", errors))[0], expected)


class DecodeAgainstModelTest(unittest.TestCase):
    def assertSameAsModel(self, data, errors):
        ours = outcome(lambda: data.decode("kelu", errors))
        reference = outcome(lambda: model_decode(data, errors)[0])
        self.assertIsNone(difference(ours, reference))

    def test_random_data_with_every_handler(self):
        rng = random.Random(2)
        inputs = [random_data(rng, rng.randrange(0, 25)) for _ in range(250)]
        inputs += [b"", b"\x1c", b"\x1c\x1c\x1c", b"\x1c\xe4", b"Hi\x1c\x00\x1c"]
        for errors in DECODE_HANDLERS:
            for data in inputs:
                with self.subTest(errors=errors, data=data):
                    self.assertSameAsModel(data, errors)

    def test_data_longer_than_one_call(self):
        step = kc.KELU_DECODE_MAX_CODE_POINTS
        base = bytearray(b"\x7fA " * (step // 3 + 10))
        cases = [
            {step - 1: 0x1C},  # an escape element across the piece boundary
            {step - 1: 0x1C, step: 0xE4},  # a bad one across it
            {step - 1: 0xBC, step: 0xBC},  # bad bytes at either side
            {len(base) - 1: 0x1C},  # the input ends inside an escape
        ]
        for changes in cases:
            data = bytearray(base)
            for place, byte in changes.items():
                data[place] = byte
            data = bytes(data)
            for errors in ("replace", "test-one-at-a-time", "strict"):
                with self.subTest(changes=changes, errors=errors):
                    self.assertSameAsModel(data, errors)

    def test_reasons_and_ranges(self):
        cases = [
            (b"Hi\xbc", 2, 3, "byte 0xBC begins no element"),
            (b"Hi\x1c\xe4!", 2, 4, "escape index 0xE4 out of range"),
            (b"\x1c\x00", 0, 2, "escape index 0x00 out of range"),
            (b"A\x1c", 1, 2, "input ends inside an escape"),
        ]
        for data, start, end, reason in cases:
            with self.subTest(data=data):
                with self.assertRaises(UnicodeDecodeError) as raised:
                    data.decode("kelu")
                error = raised.exception
                self.assertEqual((error.encoding, error.object, error.start, error.end,
                                  error.reason), ("kelu", data, start, end, reason))

    def test_surrogateescape_round_trips_the_bytes_it_escapes(self):
        # Python's handler escapes bytes from 0x80 up; a bad escape element
        # starts with 0x1C, which it leaves to raise, as for every codec.
        data = bytes(b for b in range(0x80, 0x100) if b not in SINGLES) + b"\x7f\x1c\x1c"
        text = data.decode("kelu", "surrogateescape")
        self.assertEqual(text.encode("kelu", "surrogateescape"), data)
        with self.assertRaises(UnicodeDecodeError) as raised:
            b"ab\x1c\xe4".decode("kelu", "surrogateescape")
        self.assertEqual((raised.exception.start, raised.exception.end), (2, 4))


class IncrementalTest(unittest.TestCase):
    TEXT = "\u0627\u06e6\u0610 ab\u08c8\n\u06e6\u06e6\u061f"
    DATA = TEXT.encode("kelu")
    BAD = DATA[:5] + b"\xbc\x1c\xe4" + DATA[5:] + b"\x1c"

    def test_every_split_point(self):
        for data, errors in ((self.DATA, "strict"), (self.BAD, "replace")):
            whole = model_decode(data, errors)[0]
            for i in range(len(data) + 1):
                with self.subTest(data=data, split=i):
                    decoder = codecs.getincrementaldecoder("kelu")(errors)
                    self.assertEqual(decoder.decode(data[:i]) + decoder.decode(data[i:], True),
                                     whole)

    def test_every_pair_of_split_points(self):
        data = self.DATA
        for i in range(len(data) + 1):
            for j in range(i, len(data) + 1):
                decoder = codecs.getincrementaldecoder("kelu")()
                text = decoder.decode(data[:i]) + decoder.decode(data[i:j])
                self.assertEqual(text + decoder.decode(data[j:], True), self.TEXT)

    def test_state_carried_to_a_new_decoder(self):
        # Byte by byte, each byte fed to a fresh decoder given the last one's state.
        for data, errors in ((self.DATA, "strict"), (self.BAD, "replace")):
            pieces, state = [], (b"", 0)
            for i in range(len(data)):
                decoder = codecs.getincrementaldecoder("kelu")(errors)
                decoder.setstate(state)
                pieces.append(decoder.decode(data[i:i + 1], final=i == len(data) - 1))
                state = decoder.getstate()
                # Only an escape byte waiting for its index is held.
                self.assertIn(state[0], (b"", b"\x1c"))
            self.assertEqual("".join(pieces), model_decode(data, errors)[0])

    def test_a_held_escape_byte_at_the_end(self):
        decoder = codecs.getincrementaldecoder("kelu")()
        self.assertEqual(decoder.decode(b"A\x1c"), "A")
        self.assertEqual(decoder.getstate(), (b"\x1c", 0))
        with self.assertRaises(UnicodeDecodeError) as raised:
            decoder.decode(b"", final=True)
        self.assertEqual((raised.exception.start, raised.exception.end), (0, 1))
        decoder.reset()
        self.assertEqual(decoder.getstate(), (b"", 0))

    def test_encoder_and_stream_classes(self):
        encoder = codecs.getincrementalencoder("kelu")()
        self.assertEqual(b"".join(encoder.encode(c) for c in self.TEXT), self.DATA)
        stream = io.BytesIO()
        writer = codecs.getwriter("kelu")(stream)
        writer.write(self.TEXT[:3])
        writer.write(self.TEXT[3:])
        self.assertEqual(stream.getvalue(), self.DATA)
        for size in (1, 2, 3, 7, -1):
            with self.subTest(size=size):
                reader = codecs.getreader("kelu")(io.BytesIO(self.DATA * 3))
                pieces = []
                while True:
                    piece = reader.read(size, firstline=False) if size > 0 else reader.read()
                    if not piece:
                        break
                    pieces.append(piece)
                self.assertEqual("".join(pieces), self.TEXT * 3)


class FileTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.path = os.path.join(folder.name, "text.kelu")

    def test_round_trip_of_many_chunks(self):
        text = ("بِسْمِ اللَّهِ ۖ \u06e6\u0610\r\n" "Hello, world؟\n") * 20000
        for newline in (None, ""):
            with self.subTest(newline=newline):
                with open(self.path, "w", encoding="kelu", newline=newline) as file:
                    file.write(text)
                with open(self.path, "rb") as file:
                    written = file.read()
                expected = text if newline == "" else text.replace("\n", os.linesep)
                self.assertEqual(written, expected.encode("kelu"))
                with open(self.path, encoding="kelu", newline="") as file:
                    self.assertEqual(file.read(), expected)

    def test_tell_and_seek(self):
        text = "".join(f"{i} \u06e6\u0610\u0627\n" for i in range(300))
        with open(self.path, "w", encoding="kelu") as file:
            file.write(text)
        with open(self.path, encoding="kelu") as file:
            file._CHUNK_SIZE = 7  # decoder chunks that end inside escape elements
            marks, position = [], 0
            for size in [1, 2, 3, 5, 8, 13] * 60:
                marks.append((file.tell(), position))
                position += len(file.read(size))
            for cookie, position in marks[::7]:
                file.seek(cookie)
                self.assertEqual(file.read(40), text[position:position + 40])

    def test_codecs_open_and_errors(self):
        with codecs.open(self.path, "w", encoding="kelu", errors="kelu-fold") as file:
            file.write("رقم ١٢٣?\n")
        with codecs.open(self.path, "r", encoding="kelu") as file:
            self.assertEqual(file.read(), "رقم 123؟\n")
        with open(self.path, "w", encoding="kelu") as file:
            with self.assertRaises(UnicodeEncodeError):
                file.write("\u0900")
        with open(self.path, "wb") as file:
            file.write(b"ab\xbccd")
        with open(self.path, encoding="kelu", errors="replace") as file:
            self.assertEqual(file.read(), "ab\ufffdcd")


class ErrorsTest(unittest.TestCase):
    def test_encode_reasons(self):
        cases = [
            ("\u0671", "U+0671 'ٱ' ARABIC LETTER ALEF WASLA cannot be encoded"),
            ("\U0001F600", "U+1F600 '😀' GRINNING FACE cannot be encoded"),
            ("?", "U+003F '?' QUESTION MARK cannot be encoded"),
            ("\0", "U+0000 cannot be encoded"),
            ("\u00a0", "U+00A0 NO-BREAK SPACE cannot be encoded"),
            ("\ud800", "U+D800 cannot be encoded"),
            ("\u0378", "U+0378 cannot be encoded"),
        ]
        for character, reason in cases:
            with self.subTest(character=ascii(character)):
                text = "ab" + character + "c"
                with self.assertRaises(UnicodeEncodeError) as raised:
                    text.encode("kelu")
                error = raised.exception
                self.assertEqual((error.encoding, error.object, error.start, error.end,
                                  error.reason), ("kelu", text, 2, 3, reason))
                with self.assertRaises(kc.KeluError) as low_level:
                    kc.encode(text)
                self.assertEqual(str(low_level.exception),
                                 f"{reason} at code point 2 (KELU_TEXT_ERR_INVALID_INPUT)")

    def test_kelu_error_is_a_picklable_value_error(self):
        cases = [
            (lambda: kc.encode("ab\u0671"), (3, 2, 0x671, "encode")),
            (lambda: kc.decode(b"ab\x1c\xe4"), (3, 2, 0x1CE4, "decode")),
            (lambda: kc.decode(b"ab\x1c"), (5, 2, 0x1C, "decode")),
        ]
        for call, fields in cases:
            with self.assertRaises(ValueError) as raised:
                call()
            error = raised.exception
            self.assertIsInstance(error, kc.KeluError)
            copy = pickle.loads(pickle.dumps(error))
            for e in (error, copy):
                self.assertEqual((e.status, e.position, e.value, e.operation), fields)
            self.assertEqual(str(copy), str(error))

    def test_errors_cross_process_boundaries(self):
        with ProcessPoolExecutor(1) as pool:
            with self.assertRaises(kc.KeluError) as raised:
                pool.submit(kc.encode, "ab\u0671").result()
            self.assertEqual(raised.exception.position, 2)
            with self.assertRaises(UnicodeEncodeError) as raised:
                pool.submit(str.encode, "ab\u0671", "kelu").result()
            self.assertEqual(raised.exception.reason,
                             "U+0671 'ٱ' ARABIC LETTER ALEF WASLA cannot be encoded")

    def test_type_errors_name_the_type_given(self):
        cases = [
            (kc.encode, b"abc", "bytes"),
            (kc.encode, None, "NoneType"),
            (kc.decode, "abc", "str"),
            (kc.decode, 5, "int"),
            (kc.decode, None, "NoneType"),
            (kc.read_utf8, 5, "int"),
            (kc.read_utf8, [97, 98], "list"),
            (lambda x: codecs.encode(x, "kelu"), b"abc", "bytes"),
            (lambda x: codecs.decode(x, "kelu"), "abc", "str"),
            (lambda x: kc.Codec().encode(x), 1.5, "float"),
        ]
        for call, argument, name in cases:
            with self.subTest(argument=argument):
                with self.assertRaisesRegex(TypeError, rf"\bnot {name}\b"):
                    call(argument)

    def test_bytes_like_arguments(self):
        data = "\u0627\u06e6 abc".encode("kelu")
        forms = [bytearray(data), memoryview(data), array("B", data),
                 memoryview(data + data)[::2], memoryview(bytes(data)).cast("c")]
        for form in forms:
            with self.subTest(form=type(form).__name__):
                expected = bytes(form)
                self.assertEqual(kc.decode(form), model_decode(expected)[0])
                self.assertEqual(codecs.decode(form, "kelu"), model_decode(expected)[0])
                self.assertEqual(kc.read_utf8(form), kc.read_utf8(expected))


class FoldTest(unittest.TestCase):
    def test_every_row_of_the_shipped_table(self):
        table = kc.fold_table()
        self.assertTrue(table)
        for source, target in table.items():
            with self.subTest(source=ascii(source)):
                with self.assertRaises(UnicodeEncodeError):
                    source.encode("kelu")
                self.assertEqual(source.encode("kelu", "kelu-fold"), target.encode("kelu"))
        text = " ".join(table)
        self.assertEqual(text.encode("kelu", "kelu-fold"),
                         " ".join(table.values()).encode("kelu"))

    def test_forms_fold_through_the_letters_they_are_made_of(self):
        # Farsi yeh's and keheh's presentation forms, the rial sign and heh
        # with yeh above, as PDF extraction and printed Quran text give them.
        cases = [("\ufbfc\ufbfd\ufbfe\ufbff", "\u064a" * 4), ("\ufb8e", "\u0643"),
                 ("\ufdfc", "\u0631\u064a\u0627\u0644"), ("\u06c0\ufba4", "\u0647\u0654" * 2)]
        for text, folded in cases:
            with self.subTest(text=ascii(text)):
                self.assertEqual(text.encode("kelu", "kelu-fold"), folded.encode("kelu"))

    def test_what_does_not_fold(self):
        cases = [
            ("\u06f1\u0900", "kelu-fold", ("UnicodeEncodeError", 1, 2)),
            ("\u06f1\u0900\u0671", "kelu-fold-replace", ("ok", b"1\x3f\x7f")),
            ("\u0900\u0901", "kelu-fold-replace", ("ok", b"\x3f\x3f")),
        ]
        for text, errors, expected in cases:
            with self.subTest(text=ascii(text), errors=errors):
                self.assertEqual(outcome(lambda: text.encode("kelu", errors))[0], expected)
        with self.assertRaises(UnicodeDecodeError):
            b"a\xbc".decode("kelu", "kelu-fold")
        self.assertEqual(b"a\xbc".decode("kelu", "kelu-fold-replace"), "a\ufffd")

    def test_the_table_is_the_librarys_and_read_only(self):
        table = kc.fold_table()
        with self.assertRaises(TypeError):
            table["a"] = "b"
        from kelu_codec import _text
        row = _text.kelu_text_fold()
        self.assertEqual(len(table), _text.text.kelu_text_fold_count())
        for source, target in table.items():
            self.assertEqual(_text.text.kelu_text_fold_find(ord(source), ctypes.byref(row)), 1)
            self.assertEqual("".join(chr(row.to[i]) for i in range(row.to_length)), target)
        # Characters the encoding has never fold.
        self.assertFalse(set(table) & set(ENCODABLE))

    def test_handlers_take_a_whole_run_for_any_codec(self):
        table = kc.fold_table()
        folding = next(c for c in sorted(table) if table[c])
        text = "a" + folding + "\u0900" + folding + "b"
        error = UnicodeEncodeError("ascii", text, 1, 4, "test")
        self.assertEqual(kc.fold_replace_errors(error),
                         (table[folding] + "\u061f" + table[folding], 4))
        self.assertEqual(kc.fold_errors(error), (table[folding], 2))
        with self.assertRaises(UnicodeEncodeError):
            kc.fold_errors(UnicodeEncodeError("ascii", text, 2, 4, "test"))


class ReadUtf8PiecesTest(unittest.TestCase):
    """read_utf8 reads in pieces; the library reading all at once is the reference."""

    @staticmethod
    def whole(data):
        out = (ctypes.c_uint32 * max(len(data), 1))()
        count = kc.lib.get_codepoints(data + b"\0", out, len(data))
        return array("I", out[:count])

    def test_against_one_call(self):
        step = 1 << 20
        rng = random.Random(3)
        tail = bytes(rng.choice([0x41, 0x80, 0xBF, 0xC3, 0xE2, 0xF0, 0xF4, 0xFF])
                     for _ in range(64))
        cases = [
            b"a" * (step - 2) + b"\xe2\x82" + b"\x41" * 10,  # cut off at the piece's end
            b"a" * (step - 8) + b"\xf0A\xe2AB\xc3ABC" + b"\x80" * 10,  # leads among ASCII
            b"a" * (step - 1) + "\u0627".encode() + b"b",
            "\u0627".encode() * (step + 7) + b"x",  # no ASCII for longer than a piece
            b"a" * (step - 30) + tail + b"a" * 100 + tail,
            b"a" * (step + 5) + b"\0zz",  # the string ends at its NUL
        ]
        for data in cases:
            with self.subTest(length=len(data), end=data[-4:]):
                self.assertEqual(kc.read_utf8(data), self.whole(data.split(b"\0")[0]))


CHILD = r"""
import json, resource, sys
import kelu_codec
what, size = sys.argv[1], int(sys.argv[2])
unit = "السلام عليكم ورحمة الله وبركاته ۖ مَرْحَبًا\n"
repeats = size // len(unit.encode("utf-8"))
text = unit * repeats
if what == "codec":
    data = text.encode("kelu")
    ok = data.decode("kelu") == text
else:
    utf8 = text.encode("utf-8")
    del text
    ok = len(kelu_codec.read_utf8(utf8)) == len(unit) * repeats
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"ok": ok, "input": repeats * len(unit.encode("utf-8")), "peak": peak}))
"""


class LargeInputTest(unittest.TestCase):
    SIZE = 100 * 1000 * 1000

    def run_child(self, what):
        result = subprocess.run([sys.executable, "-c", CHILD, what, str(self.SIZE)],
                                check=True, capture_output=True, text=True)
        return json.loads(result.stdout)

    def test_round_trip_of_100_mb(self):
        # The text is 100 MB as UTF-8 and about as much as a Python string (two
        # bytes a character); its encoding is half that. The text, the
        # encoding, the decoded pieces and their join make 4 times the input.
        result = self.run_child("codec")
        self.assertTrue(result["ok"])
        if not SANITIZED:
            self.assertLess(result["peak"], 5 * result["input"], result)

    def test_read_utf8_of_100_mb(self):
        # 100 MB of UTF-8 in (and the text it was made from, freed), 53 million
        # code points of four bytes out: about 3.5 times the input at the peak.
        result = self.run_child("read_utf8")
        self.assertTrue(result["ok"])
        if not SANITIZED:
            self.assertLess(result["peak"], 5 * result["input"], result)


class SharedStateTest(unittest.TestCase):
    def test_no_block_is_left_behind(self):
        # Every conversion closes its record, however it ends: an error, a
        # handler that raises, a handler that converts text itself.
        def converting(error):
            return kc.decode(kc.encode("\u0627")), error.end

        codecs.register_error("test-converting", converting)
        calls = [
            lambda: "a\u0900".encode("kelu"),
            lambda: "a\u0900".encode("kelu", "test-unencodable"),
            lambda: "a\u0900b".encode("kelu", "test-converting"),
            lambda: b"a\xbc".decode("kelu", "test-converting"),
            lambda: b"a\x1c".decode("kelu"),
            lambda: codecs.getincrementaldecoder("kelu")().decode(b"a\x1c"),
        ]
        for call in calls:
            outcome(call)
            self.assertEqual(kc.block_count(), 0)

    def test_threads_converting_with_handlers(self):
        text = "مرحبا ١٢٣ \u0900 ۖ " * 200
        encoded = text.encode("kelu", "kelu-fold-replace")
        data = encoded + b"\xbc"
        expected = (encoded, model_decode(data, "replace")[0])
        results = []

        def work():
            for _ in range(50):
                results.append((text.encode("kelu", "kelu-fold-replace"),
                                data.decode("kelu", "replace")))

        threads = [threading.Thread(target=work) for _ in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(len(results), 300)
        self.assertTrue(all(result == expected for result in results))
        self.assertEqual(kc.block_count(), 0)


class RegistryTest(unittest.TestCase):
    def test_lookup(self):
        info = codecs.lookup("KELU")
        self.assertEqual(info.name, "kelu")
        self.assertIs(info, kc.CODEC_INFO)
        self.assertTrue(info._is_text_encoding)
        for alias in ("kelu_codec", "kelu-codec", "Kelu-Codec", "KELU CODEC"):
            self.assertIs(codecs.lookup(alias), kc.CODEC_INFO, alias)
        with self.assertRaises(LookupError):
            codecs.lookup("kelu-x")


if __name__ == "__main__":
    unittest.main()
