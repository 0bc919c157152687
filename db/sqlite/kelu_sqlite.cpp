// The SQLite extension: kelu_encode, kelu_decode, kelu_encodable and
// kelu_first_unencodable as SQL functions. Loaded as kelu_codec.so, whose
// entry point SQLite finds by its default rule for that file name.
#include <sqlite3ext.h>

#include <cstdint>

#include "common/kelu_db.h"

SQLITE_EXTENSION_INIT1

namespace {

const char *type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "INTEGER";
        case SQLITE_FLOAT:
            return "REAL";
        case SQLITE_TEXT:
            return "TEXT";
        case SQLITE_BLOB:
            return "BLOB";
        default:
            return "NULL";
    }
}

// Refuses an argument of another type than `wanted`: a number or a BLOB is
// never taken for text, nor text for an encoded value.
bool check_type(sqlite3_context *context, sqlite3_value *value, int wanted, const char *function,
                const char *argument) {
    const int type = sqlite3_value_type(value);
    if (type == wanted) return true;
    char *message = sqlite3_mprintf("%s: the %s must be %s, not %s", function, argument,
                                    type_name(wanted), type_name(type));
    if (message == nullptr) {
        sqlite3_result_error_nomem(context);
        return false;
    }
    sqlite3_result_error(context, message, -1);
    sqlite3_free(message);
    return false;
}

std::uint64_t length_limit(sqlite3_context *context) {
    const int limit = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1);
    return limit > 0 ? static_cast<std::uint64_t>(limit) : 0;
}

void report(sqlite3_context *context, kelu_db_status status, const char *message) {
    switch (status) {
        case KELU_DB_TOO_BIG:
            sqlite3_result_error_toobig(context);
            break;
        case KELU_DB_NO_MEMORY:
            sqlite3_result_error_nomem(context);
            break;
        default:
            sqlite3_result_error(context, message, -1);
            break;
    }
}

const char *text_of(sqlite3_value *value, std::size_t &size) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    size = static_cast<std::size_t>(sqlite3_value_bytes(value));
    return text;
}

// kelu_encode(text [, mode]) -> BLOB; a NULL text or mode gives NULL, as
// in PostgreSQL, where the function is STRICT.
void encode(sqlite3_context *context, int argc, sqlite3_value **argv) {
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return;  // NULL in, NULL out
    if (!check_type(context, argv[0], SQLITE_TEXT, "kelu_encode", "text")) return;
    char message[KELU_DB_MESSAGE_SIZE];
    kelu_db_mode mode = KELU_DB_STRICT;
    if (argc > 1) {
        if (!check_type(context, argv[1], SQLITE_TEXT, "kelu_encode", "mode")) return;
        std::size_t size = 0;
        const char *name = text_of(argv[1], size);
        if (name == nullptr) return sqlite3_result_error_nomem(context);
        if (kelu_db_parse_mode(name, size, &mode, message) != KELU_DB_OK)
            return sqlite3_result_error(context, message, -1);
    }
    std::size_t size = 0;
    const char *text = text_of(argv[0], size);
    if (text == nullptr) return sqlite3_result_error_nomem(context);
    void *output = nullptr;
    std::uint64_t output_size = 0;
    const kelu_db_status status = kelu_db_encode(text, size, mode, length_limit(context), nullptr,
                                                 nullptr, &output, &output_size, message);
    if (status != KELU_DB_OK) return report(context, status, message);
    // The conversion's own buffer, handed to SQLite with its destructor: no
    // copy, and nothing of SQLite's allocator (whose statistics take a lock
    // that every connection shares).
    sqlite3_result_blob64(context, output, output_size, kelu_db_free);
}

// kelu_decode(blob) -> TEXT
void decode(sqlite3_context *context, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
    if (!check_type(context, argv[0], SQLITE_BLOB, "kelu_decode", "encoded value")) return;
    const auto *bytes = static_cast<const std::uint8_t *>(sqlite3_value_blob(argv[0]));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    if (bytes == nullptr && size != 0) return sqlite3_result_error_nomem(context);
    char message[KELU_DB_MESSAGE_SIZE];
    void *output = nullptr;
    std::uint64_t output_size = 0;
    const kelu_db_status status = kelu_db_decode(bytes, size, length_limit(context), nullptr,
                                                 nullptr, &output, &output_size, message);
    if (status != KELU_DB_OK) return report(context, status, message);
    sqlite3_result_text64(context, static_cast<const char *>(output), output_size, kelu_db_free,
                          SQLITE_UTF8);
}

// kelu_first_unencodable(text) -> the 1-based position, 0 when none;
// kelu_encodable(text) -> 1 or 0 (its user data is non-null).
void first_unencodable(sqlite3_context *context, int, sqlite3_value **argv) {
    const bool as_flag = sqlite3_user_data(context) != nullptr;
    const char *function = as_flag ? "kelu_encodable" : "kelu_first_unencodable";
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
    if (!check_type(context, argv[0], SQLITE_TEXT, function, "text")) return;
    std::size_t size = 0;
    const char *text = text_of(argv[0], size);
    if (text == nullptr) return sqlite3_result_error_nomem(context);
    char message[KELU_DB_MESSAGE_SIZE];
    std::uint64_t position = 0;
    const kelu_db_status status = kelu_db_first_unencodable(text, size, &position, message);
    if (status != KELU_DB_OK) return report(context, status, message);
    sqlite3_result_int64(context,
                         as_flag ? (position == 0 ? 1 : 0) : static_cast<sqlite3_int64>(position));
}

struct function_row {
    const char *name;
    int arguments;
    void (*run)(sqlite3_context *, int, sqlite3_value **);
    bool as_flag;
};
constexpr function_row functions[] = {
    {"kelu_encode", 1, encode, false},
    {"kelu_encode", 2, encode, false},
    {"kelu_decode", 1, decode, false},
    {"kelu_encodable", 1, first_unencodable, true},
    {"kelu_first_unencodable", 1, first_unencodable, false},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_kelucodec_init(
    sqlite3 *db, char **error, const sqlite3_api_routines *api) {
    SQLITE_EXTENSION_INIT2(api)
    static int flag = 1;
    for (const function_row &f : functions) {
        const int rc = sqlite3_create_function_v2(
            db, f.name, f.arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
            f.as_flag ? &flag : nullptr, f.run, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            // The engine shows this after "error during initialization: "; it
            // frees it with sqlite3_free.
            if (error != nullptr)
                *error = sqlite3_mprintf("kelu_codec: cannot register %s: %s", f.name,
                                         sqlite3_errmsg(db));
            return rc;
        }
    }
    return SQLITE_OK;
}
