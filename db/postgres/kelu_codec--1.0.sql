-- The SQL functions of kelu_codec over text and bytea.
\echo Use "CREATE EXTENSION kelu_codec" to load this file. \quit

CREATE FUNCTION kelu_encode(value text, mode text DEFAULT 'strict') RETURNS bytea
  AS 'MODULE_PATHNAME', 'pg_kelu_encode'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION kelu_encode(text, text) IS
  'text to the kelu byte encoding; mode strict (default), fold, skip, replace, fold-skip or fold-replace';

CREATE FUNCTION kelu_decode(encoded bytea) RETURNS text
  AS 'MODULE_PATHNAME', 'pg_kelu_decode'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION kelu_decode(bytea) IS 'the kelu byte encoding back to text';

CREATE FUNCTION kelu_encodable(value text) RETURNS boolean
  AS 'MODULE_PATHNAME', 'pg_kelu_encodable'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION kelu_encodable(text) IS 'true when every character has a kelu encoding';

CREATE FUNCTION kelu_first_unencodable(value text) RETURNS integer
  AS 'MODULE_PATHNAME', 'pg_kelu_first_unencodable'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION kelu_first_unencodable(text) IS
  'position (from 1) of the first character without a kelu encoding, 0 when there is none';

-- A diagnostic: each backend holds its own copy of kelu_text, whose pool
-- keeps a bounded number of records for its conversions and releases them
-- when idle; this asks how many tracked blocks they hold now. However many
-- calls came before, failing or not, it stays within that bound.
CREATE FUNCTION kelu_live_blocks() RETURNS integer
  AS 'MODULE_PATHNAME', 'pg_kelu_live_blocks'
  LANGUAGE C VOLATILE STRICT PARALLEL RESTRICTED;
COMMENT ON FUNCTION kelu_live_blocks() IS
  'diagnostic: tracked blocks held by the record pool of this backend''s copy of kelu_text (bounded)';

-- Text is read as UTF-8: in a database of any other encoding the functions
-- would take its bytes for something they are not, so each of them refuses
-- such a database. One call here makes CREATE EXTENSION itself fail there,
-- with that message (a plain SELECT, since a database may lack PL/pgSQL).
SELECT kelu_encodable('');
