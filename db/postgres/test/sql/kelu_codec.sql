-- The extension against a real server: run by run_postgres_test.sh, with
-- kelu_reference.tsv (every encodable code point and its bytes, from a plain
-- model of the character map) in the working directory.
\pset null NULL
CREATE EXTENSION kelu_codec;
SELECT kelu_live_blocks();

-- What the planner may rely on.
SELECT p.oid::regprocedure AS function, p.provolatile, p.proparallel, p.proisstrict
FROM pg_proc p JOIN pg_depend d ON d.objid = p.oid
JOIN pg_extension e ON e.oid = d.refobjid AND e.extname = 'kelu_codec'
ORDER BY 1::text;

-- A round trip.
SELECT encode(kelu_encode('بسم الله الرحمن الرحيم'), 'hex') AS encoded,
       octet_length('بسم الله الرحمن الرحيم') AS utf8_bytes;
SELECT kelu_decode(kelu_encode('بسم الله الرحمن الرحيم')) AS decoded;
SELECT kelu_encode('') AS empty, kelu_decode('') AS empty_text;

-- Every code point but the surrogates up to U+FFFF, and a sample above it,
-- against the model: encodable exactly when the model has it, encoded to the
-- model's bytes, decoded back.
CREATE TEMP TABLE reference (code_point integer PRIMARY KEY, bytes bytea);
CREATE TEMP TABLE reference_hex (code_point integer, hex text);
\copy reference_hex FROM 'kelu_reference.tsv'
INSERT INTO reference SELECT code_point, decode(hex, 'hex') FROM reference_hex;
SELECT count(*) AS encodable_in_model FROM reference;
CREATE TEMP TABLE sweep AS
SELECT cp AS code_point, chr(cp) AS c
FROM (SELECT generate_series(1, 65535) UNION ALL SELECT generate_series(65536, 1114111, 997)) AS s(cp)
WHERE cp NOT BETWEEN 55296 AND 57343;
SELECT count(*) AS disagreements
FROM sweep s LEFT JOIN reference r USING (code_point)
WHERE kelu_encodable(s.c) IS DISTINCT FROM (r.code_point IS NOT NULL)
   OR kelu_first_unencodable(s.c) <> CASE WHEN r.code_point IS NULL THEN 1 ELSE 0 END;
SELECT count(*) AS wrong_bytes
FROM reference r JOIN sweep s USING (code_point)
WHERE kelu_encode(s.c) <> r.bytes OR kelu_decode(r.bytes) <> s.c;
-- All of them in one value, both ways.
SELECT kelu_encode(string_agg(chr(code_point), '' ORDER BY code_point))
         = string_agg(bytes, ''::bytea ORDER BY code_point) AS encodes_as_model,
       kelu_decode(string_agg(bytes, ''::bytea ORDER BY code_point))
         = string_agg(chr(code_point), '' ORDER BY code_point) AS decodes_as_model
FROM reference;

-- Positions count characters from 1.
SELECT v, kelu_encodable(v), kelu_first_unencodable(v) FROM (VALUES
  (''), ('كتاب'), ('?'), ('a?'), ('قال: ٱلحمد'), ('ابجد پ'), ('ـــ' || chr(1600) || chr(1920))
) AS t(v);

-- NULL in, NULL out.
SELECT kelu_encode(NULL) AS e1, kelu_encode(NULL, 'fold') AS e2, kelu_encode('x', NULL) AS e3,
       kelu_decode(NULL) AS d, kelu_encodable(NULL) AS ok, kelu_first_unencodable(NULL) AS pos;

-- Each failure, with its SQLSTATE.
CREATE FUNCTION pg_temp.outcome(query text) RETURNS text LANGUAGE plpgsql AS $$
DECLARE
  result text;
BEGIN
  EXECUTE query INTO result;
  RETURN 'ok: ' || coalesce(result, 'NULL');
EXCEPTION WHEN OTHERS THEN
  RETURN SQLSTATE || ': ' || SQLERRM;
END
$$;
SELECT q AS query, pg_temp.outcome(q) FROM (VALUES
  ($$SELECT kelu_encode('قال: ٱلحمد')$$),
  ($$SELECT kelu_encode('why?')$$),
  ($$SELECT kelu_encode(E'tab\there, bell\x07')$$),
  ($$SELECT kelu_encode('كتاب', 'loose')$$),
  ($$SELECT kelu_encode('كتاب', '')$$),
  ($$SELECT kelu_encode('كتاب', 'FOLD')$$),
  ($$SELECT kelu_decode('\x41bc42')$$),
  ($$SELECT kelu_decode('\x41421c')$$),
  ($$SELECT kelu_decode('\x1c00')$$),
  ($$SELECT kelu_decode('\x00')$$)
) AS cases(q);
-- As psql shows one.
SELECT kelu_encode('ٱ');
\echo :LAST_ERROR_SQLSTATE

-- The modes: what each makes of a character that folds (alef wasla), one
-- that does not (peh) and the ASCII question mark.
SELECT mode, pg_temp.outcome(format('SELECT kelu_decode(kelu_encode(%L, %L))', 'ٱلحمد پ?', mode))
FROM unnest(ARRAY['strict', 'fold', 'skip', 'replace', 'fold-skip', 'fold-replace']) AS mode;
SELECT kelu_encode('كتاب', 'strict') = kelu_encode('كتاب') AS strict_is_default;
-- PDF extraction's Farsi yeh and rial sign, and heh with yeh above, fold
-- through the letters they are made of.
SELECT kelu_decode(kelu_encode(U&'\FBFC\FDFC\06C0', 'fold')) = U&'\064A\0631\064A\0627\0644\0647\0654' AS folded;

-- A value past the library's per-call ceilings (1 MiB encoded, 262,144 code
-- points decoded).
CREATE TEMP TABLE big AS SELECT repeat('بسم الله الرحمن الرحيم ', 60000) AS v;
SELECT length(v) AS characters, octet_length(v) AS utf8_bytes,
       octet_length(kelu_encode(v)) AS encoded_bytes,
       kelu_decode(kelu_encode(v)) = v AS round_trip,
       kelu_first_unencodable(v || 'ٱ') AS first_unencodable
FROM big;
SELECT pg_temp.outcome(format('SELECT kelu_encode(v || %L) FROM big', 'پ'));

-- A CHECK constraint and an expression index.
CREATE TABLE names (id serial PRIMARY KEY, name text NOT NULL CHECK (kelu_encodable(name)));
INSERT INTO names (name) VALUES ('محمد'), ('فاطمة'), ('عبد الله'), ('Zaid');
INSERT INTO names (name) VALUES ('پری');
\echo :LAST_ERROR_SQLSTATE
CREATE INDEX names_encoded ON names (kelu_encode(name));
SET enable_seqscan = off;
EXPLAIN (COSTS OFF) SELECT id FROM names WHERE kelu_encode(name) = kelu_encode('فاطمة');
SELECT id, name FROM names WHERE kelu_encode(name) = kelu_encode('فاطمة');
RESET enable_seqscan;

-- Stored compact, read as text.
CREATE TABLE notes (body bytea NOT NULL);
INSERT INTO notes SELECT kelu_encode(name, 'fold') FROM (VALUES ('ٱلسلام عليكم?'), ('شكرا')) AS v(name);
SELECT kelu_decode(body), octet_length(body) FROM notes ORDER BY 1;

-- 200 failing calls in one session, then one that succeeds: no tracked block
-- is left behind by the errors.
DO $$
DECLARE
  failures integer := 0;
BEGIN
  FOR i IN 1..200 LOOP
    BEGIN
      CASE i % 4
        WHEN 0 THEN PERFORM kelu_encode(repeat('كتاب ', i) || 'ٱ');
        WHEN 1 THEN PERFORM kelu_decode(decode(repeat('41', i) || 'bc', 'hex'));
        WHEN 2 THEN PERFORM kelu_encode('كتاب', 'mode' || i);
        ELSE PERFORM kelu_decode(decode(repeat('7f', i) || '1c', 'hex'));
      END CASE;
    EXCEPTION WHEN untranslatable_character OR character_not_in_repertoire
                   OR invalid_parameter_value THEN
      failures := failures + 1;
    END;
  END LOOP;
  RAISE NOTICE '% calls failed', failures;
END
$$;
SELECT kelu_live_blocks() AS live_after_failures;
SELECT kelu_decode(kelu_encode('وداعا')) AS decoded, kelu_live_blocks() AS live_after_success;

-- A database of another encoding is refused.
\set regress_db :DBNAME
CREATE DATABASE kelu_latin1 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;
\c kelu_latin1
CREATE EXTENSION kelu_codec;
\echo :LAST_ERROR_SQLSTATE
SELECT count(*) AS kelu_functions FROM pg_proc WHERE proname LIKE 'kelu%';
\c :regress_db
DROP DATABASE kelu_latin1;

DROP TABLE names, notes;
DROP EXTENSION kelu_codec;
