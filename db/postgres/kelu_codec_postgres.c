/*
 * kelu_codec's SQL functions over text and bytea.
 *
 * The conversions run in db/common's plain functions over kelu_text, which
 * hand back a status, their own output buffer and a message. An ereport here
 * leaves by longjmp, so nothing is raised, and nothing is palloc'd (palloc
 * may raise too), until such a call has returned; its output is copied into
 * palloc'd memory and freed before anything else can raise.
 *
 * A backend is one thread: the functions need no lock of their own.
 */
#include "postgres.h"

#include "fmgr.h"
#include "mb/pg_wchar.h"
#include "utils/memutils.h"

#include <string.h>

#include "common/kelu_db.h"
#include "kelu_text.h"

PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(pg_kelu_encode);
PG_FUNCTION_INFO_V1(pg_kelu_decode);
PG_FUNCTION_INFO_V1(pg_kelu_encodable);
PG_FUNCTION_INFO_V1(pg_kelu_first_unencodable);
PG_FUNCTION_INFO_V1(pg_kelu_live_blocks);

/* The largest value a bytea or text can hold. */
#define KELU_PG_VALUE_LIMIT ((uint64_t)(MaxAllocSize - VARHDRSZ))

/* Text is taken as UTF-8; in a database of another encoding it is not. The
 * install script calls a function once, so CREATE EXTENSION fails there with
 * this message. */
static void require_utf8_database(void) {
    if (GetDatabaseEncoding() != PG_UTF8)
        ereport(ERROR,
                (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                 errmsg("kelu_codec needs a database whose encoding is UTF8, not %s",
                        GetDatabaseEncodingName()),
                 errhint("Create the database with ENCODING 'UTF8' (and TEMPLATE template0).")));
}

/* Raises the SQL error for a failed call. */
static void raise_failure(kelu_db_status status, const char *message, bool from_encode) {
    int code = ERRCODE_INTERNAL_ERROR;

    switch (status) {
        case KELU_DB_UNENCODABLE:
            code = ERRCODE_UNTRANSLATABLE_CHARACTER;
            break;
        case KELU_DB_INVALID_UTF8:
        case KELU_DB_INVALID_ENCODED:
            code = ERRCODE_CHARACTER_NOT_IN_REPERTOIRE;
            break;
        case KELU_DB_BAD_MODE:
            code = ERRCODE_INVALID_PARAMETER_VALUE;
            break;
        case KELU_DB_TOO_BIG:
            code = ERRCODE_PROGRAM_LIMIT_EXCEEDED;
            break;
        case KELU_DB_NO_MEMORY:
            code = ERRCODE_OUT_OF_MEMORY;
            break;
        case KELU_DB_OK:
        case KELU_DB_INTERNAL:
            break;
    }
    if (status == KELU_DB_UNENCODABLE && from_encode)
        ereport(ERROR,
                (errcode(code), errmsg("%s", message),
                 errhint("kelu_encode(value, 'fold') folds such characters where it can; the mode "
                         "'skip' drops them, 'replace' puts U+061F in their place.")));
    ereport(ERROR, (errcode(code), errmsg("%s", message)));
}

/* A varlena of the call's output, and the output freed. */
static struct varlena *to_varlena(void *output, uint64_t size) {
    struct varlena *value;

    /* The size is within KELU_PG_VALUE_LIMIT, so only a want of memory can
     * fail here, and that returns NULL instead of raising. */
    value = palloc_extended(VARHDRSZ + size, MCXT_ALLOC_NO_OOM);
    if (value != NULL) {
        SET_VARSIZE(value, VARHDRSZ + size);
        memcpy(VARDATA(value), output, size);
    }
    kelu_db_free(output);
    if (value == NULL)
        ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY), errmsg("out of memory"),
                        errdetail("Failed on a request of size %llu.",
                                  (unsigned long long)(VARHDRSZ + size))));
    return value;
}

Datum pg_kelu_encode(PG_FUNCTION_ARGS) {
    text *value = PG_GETARG_TEXT_PP(0);
    kelu_db_mode mode = KELU_DB_STRICT;
    char message[KELU_DB_MESSAGE_SIZE];
    kelu_db_status status;
    void *output = NULL;
    uint64_t size = 0;

    require_utf8_database();
    if (PG_NARGS() > 1) {
        text *name = PG_GETARG_TEXT_PP(1);

        status = kelu_db_parse_mode(VARDATA_ANY(name), VARSIZE_ANY_EXHDR(name), &mode, message);
        if (status != KELU_DB_OK) raise_failure(status, message, true);
    }
    status = kelu_db_encode(VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value), mode, KELU_PG_VALUE_LIMIT,
                            NULL, NULL, &output, &size, message);
    if (status != KELU_DB_OK) raise_failure(status, message, true);
    PG_RETURN_BYTEA_P(to_varlena(output, size));
}

Datum pg_kelu_decode(PG_FUNCTION_ARGS) {
    bytea *encoded = PG_GETARG_BYTEA_PP(0);
    char message[KELU_DB_MESSAGE_SIZE];
    kelu_db_status status;
    void *output = NULL;
    uint64_t size = 0;

    require_utf8_database();
    status = kelu_db_decode((const uint8_t *)VARDATA_ANY(encoded), VARSIZE_ANY_EXHDR(encoded),
                            KELU_PG_VALUE_LIMIT, NULL, NULL, &output, &size, message);
    if (status != KELU_DB_OK) raise_failure(status, message, false);
    PG_RETURN_TEXT_P(to_varlena(output, size));
}

Datum pg_kelu_encodable(PG_FUNCTION_ARGS) {
    text *value = PG_GETARG_TEXT_PP(0);
    char message[KELU_DB_MESSAGE_SIZE];
    kelu_db_status status;
    int encodable = 0;

    require_utf8_database();
    status = kelu_db_encodable(VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value), &encodable, message);
    if (status != KELU_DB_OK) raise_failure(status, message, false);
    PG_RETURN_BOOL(encodable != 0);
}

Datum pg_kelu_first_unencodable(PG_FUNCTION_ARGS) {
    text *value = PG_GETARG_TEXT_PP(0);
    char message[KELU_DB_MESSAGE_SIZE];
    kelu_db_status status;
    uint64_t position = 0;

    require_utf8_database();
    status =
        kelu_db_first_unencodable(VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value), &position, message);
    if (status != KELU_DB_OK) raise_failure(status, message, false);
    /* A text holds less than 1 GB, so its character positions fit. */
    PG_RETURN_INT32((int32)position);
}

/* The blocks that the records kept by the module's own copy of kelu_text
 * hold: a bounded number, whatever the calls before were. */
Datum pg_kelu_live_blocks(PG_FUNCTION_ARGS) {
    (void)fcinfo;
    PG_RETURN_INT32((int32)kelu_text_live_blocks());
}
