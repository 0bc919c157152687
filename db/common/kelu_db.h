/*
 * The conversions as the database extensions call them: plain C functions
 * that do the whole job inside, so that no C++ object, codec record or lock
 * outlives a call. Each returns a status and, on a failure, the message for
 * the SQL error in the caller's buffer (NUL-terminated UTF-8, at most
 * KELU_DB_MESSAGE_SIZE bytes with the NUL). Nothing is thrown, nothing is
 * logged; raise the engine's error only after the call has returned (a
 * PostgreSQL ereport may longjmp, which must never cross C++ frames).
 *
 * Texts are UTF-8 of any length, given by pointer and size (not
 * NUL-terminated; a NUL byte is U+0000, which has no encoding). Encoded
 * values are bytes of any length. Any number of threads may call at once:
 * the conversions run in kelu_text, linked in with everything hidden, and
 * nothing is locked.
 *
 * Positions: characters count from 1, byte offsets from 0 (as in the
 * converter's messages).
 *
 * Output goes into memory from the caller's `allocate(context, size)`, asked
 * once, after the conversion, for exactly the output's size (a call for 0
 * bytes is made too, and may return any non-null pointer); it returns NULL
 * when it cannot, and must neither throw nor longjmp (in PostgreSQL use
 * palloc_extended(size, MCXT_ALLOC_NO_OOM) or MCXT_ALLOC_HUGE as needed). A
 * NULL allocate hands over the conversion's own buffer, with no copy: release
 * it with kelu_db_free (an engine that takes a destructor can be given that).
 * On a failure nothing is allocated and *output stays NULL.
 */
#ifndef KELU_DB_H
#define KELU_DB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum kelu_db_status {
    KELU_DB_OK = 0,
    KELU_DB_BAD_MODE,        /* the mode names none of KELU_DB_MODE_NAMES */
    KELU_DB_UNENCODABLE,     /* a character the mode leaves an error */
    KELU_DB_INVALID_UTF8,    /* the text is not well-formed UTF-8 */
    KELU_DB_INVALID_ENCODED, /* bytes that begin no element, or a cut-off escape */
    KELU_DB_TOO_BIG,         /* the output would exceed the caller's limit */
    KELU_DB_NO_MEMORY,       /* the library or allocate could not get memory */
    KELU_DB_INTERNAL         /* anything else (a bug): the message says what */
} kelu_db_status;

/* What becomes of a character the encoding lacks, as the converter's
 * --fold, --skip and --replace (which puts U+061F ARABIC QUESTION MARK). */
typedef enum kelu_db_mode {
    KELU_DB_STRICT = 0,  /* 'strict': it is an error (the default) */
    KELU_DB_FOLD,        /* 'fold': folded by the fold table, else an error */
    KELU_DB_SKIP,        /* 'skip': dropped */
    KELU_DB_REPLACE,     /* 'replace': U+061F in its place */
    KELU_DB_FOLD_SKIP,   /* 'fold-skip': folded, else dropped */
    KELU_DB_FOLD_REPLACE /* 'fold-replace': folded, else U+061F */
} kelu_db_mode;

#define KELU_DB_MODE_NAMES "'strict', 'fold', 'skip', 'replace', 'fold-skip', 'fold-replace'"

#define KELU_DB_MESSAGE_SIZE 256

typedef void *(*kelu_db_allocate)(void *context, uint64_t size);

/* Releases an output made with a NULL allocate; NULL is fine. */
void kelu_db_free(void *output);

/* The mode named by name[0..size) (ASCII letters in any case), or KELU_DB_BAD_MODE:
 *   unknown mode 'x': the modes are 'strict', 'fold', ... */
kelu_db_status kelu_db_parse_mode(const char *name, size_t size, kelu_db_mode *mode,
                                  char message[KELU_DB_MESSAGE_SIZE]);

/* UTF-8 to the byte encoding. A text with any invalid UTF-8 fails with
 * KELU_DB_INVALID_UTF8, whatever the mode and wherever the first character
 * the encoding lacks stands:
 *   byte offset 5: invalid UTF-8 (bytes E2 41)
 * A character the mode leaves an error fails with KELU_DB_UNENCODABLE:
 *   U+0671 'ٱ' at character 8 cannot be encoded
 * (the character is shown only where it shows as itself: not for controls or
 * the format characters of bidirectional text). Output over `limit` bytes:
 * KELU_DB_TOO_BIG. */
kelu_db_status kelu_db_encode(const char *utf8, size_t size, kelu_db_mode mode, uint64_t limit,
                              kelu_db_allocate allocate, void *context, void **output,
                              uint64_t *output_size, char message[KELU_DB_MESSAGE_SIZE]);

/* The byte encoding to UTF-8. Bytes that do not decode fail with
 * KELU_DB_INVALID_ENCODED, naming the offset of the element's first byte:
 *   byte offset 812: byte 0xBC begins no element
 *   byte offset 3: escape index 0xE4 out of range
 *   byte offset 9: input ends inside an escape
 * Output over `limit` bytes: KELU_DB_TOO_BIG. */
kelu_db_status kelu_db_decode(const uint8_t *encoded, size_t size, uint64_t limit,
                              kelu_db_allocate allocate, void *context, void **output,
                              uint64_t *output_size, char message[KELU_DB_MESSAGE_SIZE]);

/* The position of the first character the encoding lacks (strict mode), from
 * 1, or 0 when every character can be encoded (an empty text too). Invalid
 * UTF-8 anywhere in the text fails with KELU_DB_INVALID_UTF8, as in
 * kelu_db_encode: a text that cannot be stored is not called encodable, and
 * a text that is not text is not called anything. */
kelu_db_status kelu_db_first_unencodable(const char *utf8, size_t size, uint64_t *position,
                                         char message[KELU_DB_MESSAGE_SIZE]);

/* 1 when kelu_db_encode in strict mode would succeed, 0 when a character
 * stands in the way; invalid UTF-8 fails as above. */
kelu_db_status kelu_db_encodable(const char *utf8, size_t size, int *encodable,
                                 char message[KELU_DB_MESSAGE_SIZE]);

#ifdef __cplusplus
}
#endif

#endif /* KELU_DB_H */
