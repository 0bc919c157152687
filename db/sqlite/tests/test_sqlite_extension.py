"""The SQLite extension through Python's sqlite3 module.

Environment:
  KELU_SQLITE_EXTENSION  the extension, without its suffix (as .load takes it)
  KELU_CHAR_MAP_LIST     a program printing each encodable code point with its
                         encoding ("0627 7F"), from the plain model of the map
  KELU_SHARED_LIBRARY    the shared library, loaded beside the extension
"""

import ctypes
import os
import sqlite3
import subprocess
import threading
import unittest

EXTENSION = os.environ["KELU_SQLITE_EXTENSION"]


def connect():
    con = sqlite3.connect(":memory:", check_same_thread=False)
    con.enable_load_extension(True)
    con.load_extension(EXTENSION)
    con.enable_load_extension(False)
    return con


def one(con, sql, *args):
    return con.execute(sql, args).fetchone()[0]


def reference_map():
    out = subprocess.run([os.environ["KELU_CHAR_MAP_LIST"]], check=True,
                         capture_output=True, text=True).stdout
    rows = {}
    for line in out.splitlines():
        code_point, encoded = line.split()
        rows[int(code_point, 16)] = bytes.fromhex(encoded)
    return rows


# Some sentences of about the length of a name, a message or a verse.
SENTENCES = [
    "بسم الله الرحمن الرحيم",
    "السلام عليكم ورحمة الله وبركاته",
    "كَتَبَ الطالبُ الدرسَ في الدفتر، ثم قرأه على معلمه؟",
    "رقم الهاتف 0123 456 789 والبريد info@example.com",
    "ذَٰلِكَ ٱلْكِتَٰبُ لَا رَيْبَ ۛ فِيهِ ۛ هُدًى لِّلْمُتَّقِينَ",
]


class SQLiteExtensionTest(unittest.TestCase):
    def setUp(self):
        self.con = connect()

    def tearDown(self):
        self.con.close()

    def test_every_encodable_character_against_the_model(self):
        expected = reference_map()
        # Which code points the extension calls encodable: all of them swept.
        swept = [row[0] for row in self.con.execute(
            "WITH RECURSIVE c(x) AS (VALUES (0) UNION ALL SELECT x + 1 FROM c WHERE x < 1114111) "
            "SELECT x FROM c WHERE (x < 55296 OR x > 57343) AND kelu_encodable(char(x))")]
        self.assertEqual(swept, sorted(expected))
        self.con.execute("CREATE TEMP TABLE map (ch TEXT, encoded BLOB)")
        self.con.executemany("INSERT INTO map VALUES (?, ?)",
                             [(chr(c), e) for c, e in expected.items()])
        wrong = self.con.execute(
            "SELECT ch FROM map WHERE kelu_encode(ch) IS NOT encoded "
            "OR kelu_decode(encoded) IS NOT ch OR kelu_first_unencodable(ch) != 0").fetchall()
        self.assertEqual(wrong, [])
        text = "".join(chr(c) for c in expected)
        encoded = b"".join(expected.values())
        self.assertEqual(one(self.con, "SELECT kelu_encode(?)", text), encoded)
        self.assertEqual(one(self.con, "SELECT kelu_decode(?)", encoded), text)

    def test_errors(self):
        cases = [
            ("SELECT kelu_encode(?)", ("السلام ٱ",), "U+0671 'ٱ' at character 8 cannot be encoded"),
            ("SELECT kelu_encode(?)", ("a\u202eb",), "U+202E at character 2 cannot be encoded"),
            ("SELECT kelu_encode(?, 'fold')", ("ٱ€",), "U+20AC '€' at character 2 cannot be encoded"),
            ("SELECT kelu_encode(?, ?)", ("a", "lenient"), "unknown mode 'lenient': the modes are "
             "'strict', 'fold', 'skip', 'replace', 'fold-skip', 'fold-replace'"),
            ("SELECT kelu_encode(CAST(? AS TEXT))", (b"ab\xed\xa0\x80",),
             "byte offset 2: invalid UTF-8 (bytes ED A0 80)"),
            ("SELECT kelu_first_unencodable(CAST(? AS TEXT))", (b"?\xff",),
             "byte offset 1: invalid UTF-8 (byte FF)"),
            ("SELECT kelu_decode(?)", (b"\x7f\x80\xbc",), "byte offset 2: byte 0xBC begins no element"),
            ("SELECT kelu_decode(?)", (b"\x1c",), "byte offset 0: input ends inside an escape"),
            ("SELECT kelu_encode(?)", (b"\x41",), "kelu_encode: the text must be TEXT, not BLOB"),
            ("SELECT kelu_encode(?)", (7,), "kelu_encode: the text must be TEXT, not INTEGER"),
            ("SELECT kelu_decode(?)", ("7",), "kelu_decode: the encoded value must be BLOB, not TEXT"),
            ("SELECT kelu_encodable(?)", (1.5,), "kelu_encodable: the text must be TEXT, not REAL"),
        ]
        for sql, args, message in cases:
            with self.subTest(sql=sql, args=args):
                with self.assertRaises(sqlite3.OperationalError) as caught:
                    self.con.execute(sql, args).fetchall()
                self.assertEqual(str(caught.exception), message)

    def test_nulls_empty_values_and_modes(self):
        row = self.con.execute(
            "SELECT kelu_encode(NULL), kelu_decode(NULL), kelu_encodable(NULL), "
            "kelu_first_unencodable(NULL), kelu_encode(''), kelu_decode(x''), "
            "kelu_encodable('ab?'), kelu_first_unencodable('ab?')").fetchone()
        self.assertEqual(row, (None, None, None, None, b"", "", 0, 3))
        # ٱ folds to ا, ٣ to 3 and ? to ؟; € has no fold.
        modes = [("strict", "ابت", "ابت"), ("skip", "ا€ب?", "اب"), ("replace", "ا€ب?", "ا؟ب؟"),
                 ("fold", "اٱ٣ب?", "اا3ب؟"), ("fold-skip", "اٱ٣€ب?", "اا3ب؟"),
                 ("fold-replace", "اٱ٣€ب?", "اا3؟ب؟"),
                 # PDF extraction's Farsi yeh and rial forms, and heh with yeh above,
                 # fold through the letters they are made of.
                 ("fold", "\ufbfc\ufdfc\u06c0", "\u064a\u0631\u064a\u0627\u0644\u0647\u0654")]
        for mode, text, decoded in modes:
            self.assertEqual(one(self.con, "SELECT kelu_decode(kelu_encode(?, ?))", text, mode),
                             decoded, mode)

    def test_check_constraint_rejects_a_row(self):
        self.con.execute("CREATE TABLE names (name TEXT CHECK (kelu_encodable(name)))")
        self.con.execute("INSERT INTO names VALUES (?)", ("فاطمة",))
        self.con.execute("INSERT INTO names VALUES (NULL)")
        with self.assertRaises(sqlite3.IntegrityError):
            self.con.execute("INSERT INTO names VALUES (?)", ("Zoë",))
        self.assertEqual(one(self.con, "SELECT count(*) FROM names"), 2)

    def test_index_on_the_encoding_is_used(self):
        self.con.execute("CREATE TABLE words (word TEXT)")
        self.con.executemany("INSERT INTO words VALUES (?)",
                             [(w,) for s in SENTENCES[:3] for w in s.split()])
        self.con.execute("CREATE INDEX words_encoded ON words (kelu_encode(word))")
        query = "SELECT word FROM words WHERE kelu_encode(word) = kelu_encode(?)"
        plan = " ".join(row[3] for row in self.con.execute("EXPLAIN QUERY PLAN " + query, ("الرحيم",)))
        self.assertIn("USING INDEX words_encoded", plan)
        self.assertEqual(self.con.execute(query, ("الرحيم",)).fetchall(), [("الرحيم",)])

    def test_generated_columns(self):
        self.con.execute(
            "CREATE TABLE verses (body TEXT, "
            "stored BLOB GENERATED ALWAYS AS (kelu_encode(body, 'fold-replace')) STORED, "
            "virtual BLOB GENERATED ALWAYS AS (kelu_encode(body, 'fold-replace')) VIRTUAL)")
        self.con.executemany("INSERT INTO verses (body) VALUES (?)", [(s,) for s in SENTENCES])
        rows = self.con.execute("SELECT body, stored, virtual, kelu_decode(stored) FROM verses").fetchall()
        for body, stored, virtual, decoded in rows:
            self.assertEqual(stored, virtual)
            self.assertLess(len(stored), len(body.encode()))
            if "@" not in body and "ٱ" not in body:
                self.assertEqual(decoded, body)

    def test_large_values(self):
        text = "".join(SENTENCES[:3]) * 20000  # about 1.7 MB of encoded output
        encoded = one(self.con, "SELECT kelu_encode(?)", text)
        self.assertGreater(len(encoded), 1 << 20)
        self.assertEqual(one(self.con, "SELECT kelu_decode(?)", encoded), text)
        self.assertEqual(one(self.con, "SELECT kelu_first_unencodable(?)", text + "?"), len(text) + 1)

    @unittest.skipUnless(hasattr(sqlite3.Connection, "setlimit"), "needs Python 3.11")
    def test_the_length_limit(self):
        # Decoding is where a result outgrows its argument (an encoding is
        # never longer than its UTF-8): 500 letters make 1000 bytes, 501 make
        # 1002.
        self.con.setlimit(sqlite3.SQLITE_LIMIT_LENGTH, 1000)
        self.assertEqual(one(self.con, "SELECT length(CAST(kelu_decode(?) AS BLOB))", b"\x80" * 500),
                         1000)
        with self.assertRaisesRegex(sqlite3.DataError, "too big"):
            self.con.execute("SELECT kelu_decode(?)", (b"\x80" * 501,)).fetchall()

    def test_threads_with_connections_of_their_own(self):
        failures = []

        def work(n):
            con = connect()
            try:
                for i in range(300):
                    text = SENTENCES[(n + i) % 3] * (1 + i % 7)
                    encoded = one(con, "SELECT kelu_encode(?)", text)
                    if one(con, "SELECT kelu_decode(?)", encoded) != text:
                        failures.append((n, i, "round trip"))
                    try:
                        con.execute("SELECT kelu_encode(?)", (text + "?",)).fetchall()
                        failures.append((n, i, "no error"))
                    except sqlite3.OperationalError as e:
                        if f"at character {len(text) + 1} " not in str(e):
                            failures.append((n, i, str(e)))
            finally:
                con.close()

        threads = [threading.Thread(target=work, args=(n,)) for n in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])

    def test_beside_the_shared_library(self):
        # Loaded first and globally, the shared library would win any symbol
        # the extension left open; its registry must not see the extension's.
        lib = ctypes.CDLL(os.environ["KELU_SHARED_LIBRARY"], mode=ctypes.RTLD_GLOBAL)

        class Codec(ctypes.Structure):
            _fields_ = [("status", ctypes.c_int32), ("position", ctypes.c_uint32),
                        ("value", ctypes.c_uint32), ("buffer", ctypes.POINTER(ctypes.c_uint8)),
                        ("capacity", ctypes.c_uint64)]

        lib.kelu_codec_init.restype = Codec
        lib.kelu_encode.restype = Codec
        lib.kelu_encode.argtypes = [Codec, ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint64,
                                    ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)),
                                    ctypes.POINTER(ctypes.c_uint64)]
        lib.kelu_codec_close.argtypes = [ctypes.POINTER(Codec)]
        count = ctypes.c_uint64.in_dll(lib, "__Kelu_C_Memory_Count__")

        def encode(state, text):
            points = (ctypes.c_uint32 * len(text))(*map(ord, text))
            out, size = ctypes.POINTER(ctypes.c_uint8)(), ctypes.c_uint64()
            state = lib.kelu_encode(state, points, len(text), ctypes.byref(out), ctypes.byref(size))
            self.assertEqual(state.status, 0)
            return state, ctypes.string_at(out, size.value)

        before = count.value
        state, first = encode(lib.kelu_codec_init(), "سلام")
        self.assertEqual(count.value, before + 1)  # the record's working buffer
        con = connect()
        for s in SENTENCES[:3]:
            self.assertEqual(one(con, "SELECT kelu_decode(kelu_encode(?))", s), s)
        self.assertEqual(one(con, "SELECT kelu_encode('سلام')"), first)
        con.close()
        self.assertEqual(count.value, before + 1)
        state, again = encode(state, "سلام")
        self.assertEqual(again, first)
        lib.kelu_codec_close(ctypes.byref(state))
        self.assertEqual(count.value, before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
