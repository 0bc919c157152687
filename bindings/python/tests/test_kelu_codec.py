"""Tests of the Python binding against the built library (KELU_CODEC_LIBRARY)."""

import ast
import ctypes
import operator
import os
import re
import threading
import unittest
from array import array

import kelu_codec as kc
from kelu_codec import KeluError

REPOSITORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
EXPECTED_EXPORTS = os.path.join(REPOSITORY, "include", "kelu_codec.exports")
HEADER = os.path.join(REPOSITORY, "include", "kelu_codec.h")

# Integer expressions a constant of the header may use, evaluated as C does for
# non-negative values.
_C_OPERATORS = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul,
                ast.Div: operator.floordiv, ast.LShift: operator.lshift,
                ast.RShift: operator.rshift, ast.BitOr: operator.or_}


def header_constants(path):
    """Every object-like KELU_ macro of the header whose value is an integer
    expression, evaluated as the preprocessor would at a use; the version and
    the header's own machinery (attributes, keywords) left out."""
    with open(path) as header:
        text = re.sub(r"/\*.*?\*/", " ", header.read(), flags=re.S)
    definitions = dict(re.findall(r"^#define (KELU_\w+)[ \t]+(.+?)[ \t]*$", text, re.M))

    def evaluate(node):
        if isinstance(node, ast.Constant) and isinstance(node.value, int):
            return node.value
        if isinstance(node, ast.Name) and node.id in definitions:
            return value_of(node.id)
        if isinstance(node, ast.BinOp) and type(node.op) in _C_OPERATORS:
            return _C_OPERATORS[type(node.op)](evaluate(node.left), evaluate(node.right))
        raise ValueError(ast.dump(node))

    def value_of(name):
        literal = re.sub(r"\b(0[xX][0-9a-fA-F]+|[0-9]+)[uUlL]*\b", r"\1", definitions[name])
        return evaluate(ast.parse(literal, mode="eval").body)

    constants = {}
    for name in definitions:
        if name.startswith("KELU_CODEC_VERSION_"):
            continue
        try:
            constants[name] = value_of(name)
        except (SyntaxError, ValueError):
            continue  # an attribute, a keyword or a type: not a constant
    return constants


class TrackedMemoryTest(unittest.TestCase):
    """Every test starts and ends with an empty registry: a binding that
    forgot to close a record, on success or on failure, shows here."""

    def setUp(self):
        self.assertEqual(kc.block_count(), 0)

    def tearDown(self):
        self.assertEqual(kc.block_count(), 0, "a tracked block was left behind")


class DeclarationsTest(unittest.TestCase):
    def test_every_export_is_declared(self):
        with open(EXPECTED_EXPORTS) as listing:
            exported = {line.strip() for line in listing if line.strip() and line[0] != "#"}
        declared = set(kc.FUNCTIONS) | set(kc.OBJECTS)
        self.assertEqual(declared, exported)

    def test_constants_match_the_header(self):
        in_header = header_constants(HEADER)
        # The parse itself: the kinds of constant the header has, read right.
        self.assertEqual(in_header["KELU_ESCAPE"], 0x1C)
        self.assertEqual(in_header["KELU_MEM_OP_CUSTOM_ALLOC_INIT"], 29)
        self.assertEqual(in_header["KELU_DECODE_MAX_CODE_POINTS"], 262144)
        self.assertNotIn("KELU_API", in_header)
        in_binding = {name: value for name, value in vars(kc).items()
                      if name.startswith("KELU_") and isinstance(value, int)}
        self.assertEqual(in_binding, in_header)

    def test_version_is_the_headers(self):
        with open(HEADER) as header:
            parts = dict(re.findall(r"^#define KELU_CODEC_VERSION_(\w+) (\d+)", header.read(), re.M))
        self.assertEqual(kc.__version__, "{MAJOR}.{MINOR}.{PATCH}".format(**parts))

    def test_records_match_the_header_layout(self):
        layouts = [
            (kc.kelu_codec, 32, {"status": 0, "position": 4, "value": 8, "buffer": 16,
                                 "capacity": 24}),
            (kc.kelu_mem_block, 16, {"ptr": 0, "size": 8}),
            (kc.kelu_mem_stats, 24, {"bytes_in_use": 0, "reserved": 8, "block_count": 16}),
            (kc.kelu_mem_allocator, 24, {"allocate": 0, "deallocate": 8, "reallocate": 16}),
            (kc.kelu_mem_mallinfo, 80, {"arena": 0, "keepcost": 72}),
            (kc.kelu_mem_pool, 24, {"storage": 0, "block_size": 8, "block_count": 16}),
        ]
        for record, size, offsets in layouts:
            with self.subTest(record=record.__name__):
                self.assertEqual(ctypes.sizeof(record), size)
                for field, offset in offsets.items():
                    self.assertEqual(getattr(record, field).offset, offset, field)
        self.assertEqual(ctypes.sizeof(kc.registry), 128 * 16)


class RoundTripTest(TrackedMemoryTest):
    def test_known_encodings(self):
        cases = [
            ("", b""),
            ("Hi", b"\x48\x69"),
            ("\u0627\u0644", b"\x7f\x95"),  # alef, lam
            ("\u061f", b"\x3f"),  # the Arabic question mark takes byte 0x3F
            ("\u06e6", b"\x1c\x1c"),
            ("\u0610", b"\x1c\x01"),
            ("\u08c8", b"\x1c\xe3"),
            ("\t\n\r", b"\t\n\r"),
        ]
        for text, data in cases:
            with self.subTest(text=text):
                self.assertEqual(kc.encode(text), data)
                self.assertEqual(kc.decode(data), text)

    def test_every_element_of_the_map(self):
        # Decode every possible single byte and escape pair; those that decode
        # make up the whole map, and each must come back from the encoder.
        singles = {}
        for b in range(256):
            if b == kc.KELU_ESCAPE:
                continue
            try:
                singles[b] = kc.decode(bytes([b]))
            except KeluError as error:
                self.assertEqual((error.status, error.position, error.value),
                                 (kc.KELU_ERR_INVALID_INPUT, 0, b))
        escapes = {}
        for k in range(256):
            try:
                escapes[k] = kc.decode(bytes([kc.KELU_ESCAPE, k]))
            except KeluError as error:
                self.assertEqual((error.status, error.value),
                                 (kc.KELU_ERR_INVALID_INPUT, 0x1C00 + k))
        self.assertEqual(len(singles), 159)
        self.assertEqual(sorted(escapes), list(range(1, 228)))
        text = "".join(singles.values()) + "".join(escapes.values())
        self.assertEqual(len(set(text)), 386)
        data = b"".join(bytes([b]) for b in singles) + b"".join(
            bytes([kc.KELU_ESCAPE, k]) for k in escapes)
        self.assertEqual(kc.encode(text), data)
        self.assertEqual(kc.decode(data), text)

    def test_arabic_text(self):
        text = "بِسْمِ ٱللَّهِ"  # U+0671 alef wasla has no encoding
        with self.assertRaises(KeluError) as raised:
            kc.encode(text)
        self.assertEqual((raised.exception.position, raised.exception.value),
                         (text.index("\u0671"), 0x671))
        text = "السلام عليكم؟ ۖ\nمَرْحَبًا، ݐ"
        self.assertEqual(kc.decode(kc.encode(text)), text)

    def test_longer_than_one_call(self):
        # 1.5 bytes per code point: 1.2 MB of output, past one encoder call's
        # ceiling, and 900,000 decoded code points, past one decoder call's.
        text = "\u0627\u06e6" * 600_000
        data = kc.encode(text)
        self.assertEqual(len(data), 1_800_000)
        self.assertEqual(data[:3], b"\x7f\x1c\x1c")
        self.assertEqual(kc.decode(data), text)

    def test_escape_element_across_a_piece_boundary(self):
        # The escape byte is the last byte of the decoder's first piece.
        ceiling = kc.KELU_DECODE_MAX_CODE_POINTS
        for before in (ceiling - 2, ceiling - 1, ceiling):
            with self.subTest(before=before):
                text = "a" * before + "\u06e6" + "b"
                self.assertEqual(kc.decode(kc.encode(text)), text)

    def test_a_codec_holds_no_block(self):
        # Conversions run in kelu_text, whose registry is its own: this
        # library's stays empty, however many codecs are alive.
        codecs = [kc.Codec() for _ in range(2 * kc.KELU_MEM_MAX_BLOCKS)]
        for codec in codecs:
            self.assertEqual(codec.encode("\u0627" * 1000), b"\x7f" * 1000)
            self.assertEqual(codec.decode(b"\x7f\x80"), "\u0627\u0628")
        self.assertEqual(kc.block_count(), 0)

    def test_calls_from_several_threads(self):
        text = "مرحبا بالعالم ۖ " * 50
        failures = []

        def work():
            for _ in range(100):
                if kc.decode(kc.encode(text)) != text:
                    failures.append(1)

        threads = [threading.Thread(target=work) for _ in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


class ErrorTest(TrackedMemoryTest):
    def assertFails(self, call, argument, status, position, value):
        with self.assertRaises(KeluError) as raised:
            call(argument)
        error = raised.exception
        self.assertEqual((error.status, error.position, error.value), (status, position, value))

    def test_encode_errors(self):
        half = kc.KELU_ENCODE_MAX_BYTES // 2
        cases = [
            ("Hi?", 2, 0x3F),  # the ASCII question mark has no encoding
            ("\u0900", 0, 0x900),
            ("\U0010FFFF", 0, 0x10FFFF),
            ("a\ufffdb", 1, 0xFFFD),
            ("a\ud800", 1, 0xD800),  # a lone surrogate reaches the encoder as itself
            ("ab\0cd", 2, 0),  # NUL has no encoding
            ("a?\0", 1, 0x3F),  # the first failing element is reported
            ("a" * (half + 5) + "?", half + 5, 0x3F),  # in the second piece
            ("a" * 3 * half + "\0", 3 * half, 0),
        ]
        for text, position, value in cases:
            with self.subTest(text=text[:8], length=len(text)):
                self.assertFails(kc.encode, text, kc.KELU_ERR_INVALID_INPUT, position, value)

    def test_a_failure_says_where_its_run_ends(self):
        with self.assertRaises(KeluError) as raised:
            kc.encode("ab\u0900\U0001F600\u0671c?")
        self.assertEqual((raised.exception.position, raised.exception.end), (2, 5))

    def test_decode_errors(self):
        ceiling = kc.KELU_DECODE_MAX_CODE_POINTS
        cases = [
            (b"\x1c", kc.KELU_ERR_TRUNCATED_ESCAPE, 0, 0x1C),
            (b"A\x1c", kc.KELU_ERR_TRUNCATED_ESCAPE, 1, 0x1C),
            (b"a" * (ceiling - 1) + b"\x1c", kc.KELU_ERR_TRUNCATED_ESCAPE, ceiling - 1, 0x1C),
            (b"a" * (2 * ceiling) + b"\x1c", kc.KELU_ERR_TRUNCATED_ESCAPE, 2 * ceiling, 0x1C),
            (b"\x1c\x00", kc.KELU_ERR_INVALID_INPUT, 0, 0x1C00),
            (b"Hi\x1c\xe4", kc.KELU_ERR_INVALID_INPUT, 2, 0x1CE4),
            (b"Hi\xbc", kc.KELU_ERR_INVALID_INPUT, 2, 0xBC),
            (b"\x00", kc.KELU_ERR_INVALID_INPUT, 0, 0),
            (b"a" * (ceiling + 3) + b"\xff", kc.KELU_ERR_INVALID_INPUT, ceiling + 3, 0xFF),
        ]
        for data, status, position, value in cases:
            with self.subTest(data=data[-4:], length=len(data)):
                self.assertFails(kc.decode, data, status, position, value)

    def test_a_full_registry_here_is_not_the_conversions_concern(self):
        # Two libraries, two registries: filling libkelu_codec's changes
        # nothing for the package's conversions.
        blocks = [kc.lib.__Kelu_C_Memory_Allocate__(1) for _ in range(kc.KELU_MEM_MAX_BLOCKS)]
        try:
            self.assertTrue(all(blocks))
            self.assertEqual(kc.encode("xa"), b"xa")
            self.assertEqual(kc.decode(b"\x1c\x01"), "\u0610")
            self.assertEqual("\u0671".encode("kelu", "kelu-fold"), b"\x7f")
        finally:
            for block in blocks:
                kc.lib.__Kelu_C_Memory_Deallocate__(block)

    def test_null_arguments_through_the_plain_interface(self):
        output = kc.c_uint8_p()
        output_len = ctypes.c_uint64(7)
        state = kc.lib.kelu_encode(kc.lib.kelu_codec_init(), None, 0, ctypes.byref(output),
                                   ctypes.byref(output_len))
        self.assertEqual((state.status, state.position, state.value),
                         (kc.KELU_ERR_ARGUMENT, 0, 0))
        self.assertEqual(output_len.value, 7)  # nothing stored
        state = kc.lib.kelu_decode(state, None, 0, None, None)
        self.assertEqual(state.status, kc.KELU_ERR_ARGUMENT)
        kc.lib.kelu_codec_close(ctypes.byref(state))


class ReadUtf8Test(unittest.TestCase):
    def test_cases(self):
        cases = [
            (b"", []),
            (b"\xc3\xa9", [0xE9]),
            ("سلام", [0x633, 0x644, 0x627, 0x645]),
            (b"\xf4\x8f\xbf\xbf", [0x10FFFF]),
            (b"ab\0cd", [0x61, 0x62]),  # a C string ends at its NUL
            (b"A\xbfB", [0x41, 0xFFFD, 0x42]),
            (b"\xc0\x80", [0xFFFD]),
            (b"\xed\xa0\x80", [0xFFFD]),
            (b"A\xe2\x82", [0x41, 0xFFFD]),  # cut off: one U+FFFD ends the scan
            (b"\xe2\x82\x41", [0xFFFD, 0xFFFD, 0x41]),
            (bytearray(b"\xfe\xffA"), [0xFFFD, 0xFFFD, 0x41]),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(kc.read_utf8(data), array("I", expected))


class ReadUtf8AgainstPythonTest(unittest.TestCase):
    def test_where_the_replacements_differ_from_python_s(self):
        # The cases read_utf8's docstring gives, with what each side makes.
        cases = [
            (b"\xc0\x80", "\ufffd", "\ufffd\ufffd"),
            (b"\xed\xa0\x80", "\ufffd", "\ufffd" * 3),
            (b"\xf4\x90\x80\x80", "\ufffd", "\ufffd" * 4),
            (b"\xe2\x82\x41", "\ufffd\ufffdA", "\ufffdA"),
            (b"\xe2\x41", "\ufffd", "\ufffdA"),
        ]
        for data, ours, pythons in cases:
            with self.subTest(data=data):
                self.assertEqual("".join(map(chr, kc.read_utf8(data))), ours)
                self.assertEqual(data.decode("utf-8", "replace"), pythons)


class MemoryTest(TrackedMemoryTest):
    def test_tracked_blocks_through_the_declared_types(self):
        lib = kc.lib
        block = lib.__Kelu_C_Memory_Allocate__(100)
        other = lib.__Kelu_C_Memory_Calloc__(10, 10)
        try:
            self.assertEqual(kc.block_count(), 2)
            self.assertEqual(kc.registry[0].ptr, block)
            self.assertEqual(lib.__Kelu_C_Memory_Get_Size__(block), 100)
            self.assertIs(lib.__Kelu_C_Memory_Bounds_Check__(block, 101), False)
            self.assertEqual(lib.__Kelu_C_Memory_Memset__(block, 0x1AB, 100), 0)
            self.assertEqual(ctypes.string_at(block, 100), b"\xab" * 100)
            self.assertEqual(lib.__Kelu_C_Memory_Memcpy__(other, block, 100), 0)
            self.assertEqual(lib.__Kelu_C_Memory_Memcmp__(block, other, 100), 0)
            stats = kc.kelu_mem_stats()
            self.assertEqual(lib.__Kelu_C_Memory_Get_Stats__(ctypes.byref(stats)), 0)
            self.assertEqual((stats.bytes_in_use, stats.block_count), (200, 2))
            self.assertIs(lib.__Kelu_C_Memory_Debug_Leak_Check__(), False)
        finally:
            lib.__Kelu_C_Memory_Deallocate__(block)
            lib.__Kelu_C_Memory_Deallocate__(other)

    def test_pool_dispatcher_and_allocator_table(self):
        lib = kc.lib
        pool = kc.kelu_mem_pool()
        self.assertEqual(lib.__Kelu_C_Memory_Pool_Init__(ctypes.byref(pool), 16, 2), 0)
        first = lib.__Kelu_C_Memory_Pool_Alloc__(ctypes.byref(pool))
        self.assertEqual(first, pool.storage + kc.KELU_MEM_POOL_HEADER_SIZE)
        lib.__Kelu_C_Memory_Pool_Free__(ctypes.byref(pool), first)
        lib.__Kelu_C_Memory_Deallocate__(pool.storage)

        slot = ctypes.c_void_p()
        self.assertEqual(lib.__Kelu_C_Memory_Dispatcher__(kc.KELU_MEM_OP_ALLOCATE, 0, 0, 64,
                                                          ctypes.byref(slot)), kc.KELU_MEM_OK)
        size = ctypes.c_uint64()
        lib.__Kelu_C_Memory_Dispatcher__(kc.KELU_MEM_OP_GET_SIZE, slot.value, 0, 0,
                                         ctypes.byref(size))
        self.assertEqual(size.value, 64)
        self.assertEqual(lib.__Kelu_C_Memory_Dispatcher__(kc.KELU_MEM_OP_DEALLOCATE, slot.value,
                                                          0, 0, None), kc.KELU_MEM_OK)
        self.assertEqual(lib.__Kelu_C_Memory_Dispatcher__(255, 0, 0, 0, None),
                         kc.KELU_MEM_ENOTSUP)

        table = kc.kelu_mem_allocator()
        self.assertEqual(lib.__Kelu_C_Memory_Custom_Alloc_Init__(ctypes.byref(table)), 0)
        block = table.allocate(32)
        self.assertEqual(lib.__Kelu_C_Memory_Get_Size__(block), 32)
        block = table.reallocate(block, 48)
        self.assertEqual(lib.__Kelu_C_Memory_Get_Size__(block), 48)
        table.deallocate(block)

        info = kc.kelu_mem_mallinfo(arena=5)
        self.assertEqual(lib.__Kelu_C_Memory_Get_Mallinfo__(ctypes.byref(info)), 0)
        self.assertEqual(info.arena, 0)
        self.assertEqual(lib.__Kelu_C_Memory_Mmap__(None, 4096, 0, 0), None)
        self.assertEqual(lib.__Kelu_C_Memory_Mlock__(None, 0), kc.KELU_MEM_ENOTSUP)


if __name__ == "__main__":
    unittest.main()
