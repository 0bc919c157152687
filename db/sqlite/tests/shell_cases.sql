-- Cases for the sqlite3 shell, the extension loaded; shell_cases.expected is
-- the output, errors on the same stream as "error: <message>".
.mode quote
.headers off

-- Round trips, and what the encoding makes of them.
SELECT kelu_decode(kelu_encode('السلام عليكم؟'));
SELECT hex(kelu_encode('سلام 12')), typeof(kelu_encode('a'));
SELECT length('السلام عليكم'), length(CAST('السلام عليكم' AS BLOB)), length(kelu_encode('السلام عليكم'));
SELECT kelu_decode(x'1C0C1C0D'), hex(kelu_encode('ۖۗ'));

-- Empty values and NULLs.
SELECT kelu_encode(''), kelu_decode(x''), kelu_encodable(''), kelu_first_unencodable('');
SELECT kelu_encode(NULL), kelu_encode(NULL, 'fold'), kelu_decode(NULL), kelu_encodable(NULL), kelu_first_unencodable(NULL);

-- Characters the encoding lacks, and the modes.
SELECT kelu_encode('السلام ٱ');
SELECT kelu_encode('ab?');
SELECT kelu_encodable('السلام ٱ'), kelu_first_unencodable('السلام ٱ'), kelu_encodable('ابت');
SELECT kelu_decode(kelu_encode('ٱ€?', 'fold-skip')), kelu_decode(kelu_encode('ٱ€?', 'fold-replace'));
SELECT kelu_decode(kelu_encode('ٱ€?', 'skip')), kelu_decode(kelu_encode('aٱ€?', 'replace'));
SELECT kelu_encode('ٱ€?', 'fold');
SELECT kelu_decode(kelu_encode('a?b', 'strict'));
SELECT kelu_encode('a', 'Fold'), hex(kelu_encode('ٱ€', 'FOLD-Replace')), kelu_encode('ab', 'STRICT');
SELECT kelu_encode('a', 'fold_skip');
SELECT kelu_encode('a', NULL), kelu_encode(NULL, NULL), kelu_encode('ٱ', NULL);
SELECT kelu_encode('a', 1);

-- Invalid UTF-8 in a TEXT value.
SELECT kelu_encode(CAST(x'61E2417A' AS TEXT));
SELECT kelu_encode(CAST(x'3FC0AF' AS TEXT), 'skip');
SELECT kelu_encodable(CAST(x'3F80' AS TEXT));

-- Bytes that do not decode.
SELECT kelu_decode(x'41BC');
SELECT kelu_decode(x'411CE441');
SELECT kelu_decode(x'41411C');

-- Values of another type are refused, never converted.
SELECT kelu_encode(x'41');
SELECT kelu_encode(42);
SELECT kelu_encode(4.5);
SELECT kelu_decode('abc');
SELECT kelu_decode(7);
SELECT kelu_encodable(x'41');
SELECT kelu_first_unencodable(3);

-- Stored and queried.
CREATE TABLE notes (id INTEGER PRIMARY KEY, body BLOB);
INSERT INTO notes (body) VALUES (kelu_encode('كتاب')), (kelu_encode('قلم')), (kelu_encode('Hello, world'));
SELECT id, kelu_decode(body) FROM notes WHERE body = kelu_encode('قلم');
SELECT sum(length(body)), sum(length(CAST(kelu_decode(body) AS BLOB))) FROM notes;
