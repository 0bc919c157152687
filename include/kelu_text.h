/*
 * kelu_text: whole texts and streams to and from the kelu byte encoding, for
 * any number of threads at once.
 *
 * It converts UTF-8, UTF-16 (native byte order) and UTF-32 text of any length
 * to the byte encoding and back, with the encode policies (strict, fold,
 * skip, replace) and decode policies (strict, replace), size queries,
 * conversion into a caller's buffer that stops on an element boundary when
 * the buffer is full, and incremental encoder and decoder handles.
 *
 * It carries its own private copy of the kelu_codec core, so it shares no
 * block registry with callers of kelu_codec.h. Every function may be called
 * from any number of threads at once; a handle is used by one thread at a
 * time. No function throws or keeps a lock while calling back into the
 * caller (an observer or a malformed-piece callback).
 *
 * Positions: `position` counts code units of the input (bytes for UTF-8 and
 * for the byte encoding, 16-bit units for UTF-16, 32-bit units for UTF-32);
 * `index` counts code points (for the byte encoding: elements, an escape
 * element being one). A handle counts both from the first input it was given.
 */
#ifndef KELU_TEXT_H
#define KELU_TEXT_H

#include <stddef.h>
#include <stdint.h>

#define KELU_TEXT_VERSION_MAJOR 1
#define KELU_TEXT_VERSION_MINOR 0
#define KELU_TEXT_VERSION_PATCH 0

/* KELU_TEXT_STATIC: linking the sources in directly (no DLL boundary).
 * KELU_TEXT_BUILDING: compiling the library itself. */
#if defined(KELU_TEXT_STATIC)
#define KELU_TEXT_API
#elif defined(_WIN32)
#if defined(KELU_TEXT_BUILDING)
#define KELU_TEXT_API __declspec(dllexport)
#else
#define KELU_TEXT_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KELU_TEXT_API __attribute__((visibility("default")))
#else
#define KELU_TEXT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- Statuses ------------------------------------------------------------ */

#define KELU_TEXT_OK 0
/* A null pointer where data was due, an unknown form, flag or policy, a
 * replacement character that has no encoding. */
#define KELU_TEXT_ERR_ARGUMENT 1
/* The library could not get memory (nothing about the input). */
#define KELU_TEXT_ERR_NO_MEMORY 2
/* Encoding: a character the encoding lacks (a lone surrogate included) that
 * the policy keeps an error. Decoding: bytes that do not decode. */
#define KELU_TEXT_ERR_INVALID_INPUT 3
/* Decoding: the input ends with an escape byte that has no index after it. */
#define KELU_TEXT_ERR_TRUNCATED_ESCAPE 5
/* Encoding UTF-8: a malformed piece of UTF-8 (never substituted by a policy). */
#define KELU_TEXT_ERR_INVALID_UTF8 16
/* An observer asked to stop. */
#define KELU_TEXT_ERR_STOPPED 17
/* Not a failure: the output buffer is full. `read` and `written` say how far
 * the conversion got; call again with the rest of the input. */
#define KELU_TEXT_OUTPUT_FULL 18

/* --- Forms of text, flags and policies ------------------------------------ */

/* The form of the text side, named by its code unit's size in bytes. */
#define KELU_TEXT_UTF8 1
#define KELU_TEXT_UTF16 2
#define KELU_TEXT_UTF32 4

/* Flags of the conversions into a caller's buffer. KELU_TEXT_MORE: more
 * input follows, so an element that may go on past the end of this input (a
 * high surrogate, the start of a UTF-8 sequence, an escape byte) is left
 * unread instead of judged; without it the input ends here. */
#define KELU_TEXT_MORE 1u

/* What becomes of a character the encoding lacks that has no fold (or when
 * folding is off). */
#define KELU_TEXT_FALLBACK_ERROR 0
#define KELU_TEXT_FALLBACK_SKIP 1
#define KELU_TEXT_FALLBACK_REPLACE 2

/* Decode policies: each piece that does not decode (what the decoder reports
 * as one failure) fails, or becomes U+FFFD. */
#define KELU_TEXT_DECODE_STRICT 0
#define KELU_TEXT_DECODE_REPLACE 1

/* What a policy did with one character. */
#define KELU_TEXT_FOLDED 1
#define KELU_TEXT_SKIPPED 2
#define KELU_TEXT_REPLACED 3

/* One substitution a policy made, as told to an observer. `text` is what was
 * put in its place (empty when skipped), valid during the call only. */
typedef struct kelu_text_substitution {
    uint64_t position;
    uint64_t index;
    uint32_t code_point;
    int32_t outcome; /* KELU_TEXT_FOLDED, _SKIPPED or _REPLACED */
    const uint32_t *text;
    size_t text_length;
} kelu_text_substitution;

/* Told of each substitution, in order of input; returns 0 to go on, anything
 * else to stop the conversion there with KELU_TEXT_ERR_STOPPED (the output
 * then ends before that character). */
typedef int (*kelu_text_observer)(void *context, const kelu_text_substitution *substitution);

/* An encode policy. A null policy pointer is the strict policy. */
typedef struct kelu_text_policy {
    uint8_t fold;     /* nonzero: the fold table first */
    uint8_t fallback; /* KELU_TEXT_FALLBACK_ERROR, _SKIP or _REPLACE */
    uint8_t reserved[2];
    uint32_t replacement;        /* for _REPLACE; 0 means U+061F ARABIC QUESTION MARK */
    kelu_text_observer observer; /* may be null */
    void *context;               /* given to the observer */
} kelu_text_policy;

/* --- Failures --------------------------------------------------------------- */

/* What stopped a conversion.
 *   position, index  where the failing element starts
 *   end, end_index   where the failing run ends: for encoding, the end of the
 *                    run of characters next to each other that the policy
 *                    keeps errors; for decoding and malformed UTF-8, the end
 *                    of the failing piece
 *   value            the character; for decoding, the decoder's value (the
 *                    byte b, or 0x1C00 + k for the escape element 0x1C k);
 *                    for malformed UTF-8, 0xFFFD
 *   bytes            UTF-8 and encoded input: the failing element's bytes
 *   label            ASCII: "U+0671" for a character (U+FFFD for malformed
 *                    UTF-8), "0x1C 0xE5" for bytes of the encoding
 *   message          ASCII, for people: "character 3: U+003F has no encoding"
 *                    (UTF-16 and UTF-32 input count characters, UTF-8 and
 *                    encoded input bytes: "byte offset 7: ...")
 * A call that succeeds, or stops with KELU_TEXT_OUTPUT_FULL, fills it too:
 * the status, and in position and index how far the call got.
 */
typedef struct kelu_text_failure {
    int32_t status;
    uint32_t value;
    uint64_t position;
    uint64_t index;
    uint64_t end;
    uint64_t end_index;
    uint8_t bytes[4];
    uint8_t byte_count;
    char label[11];
    char message[200];
} kelu_text_failure;

/* --- Whole texts ---------------------------------------------------------- */

/* Text of `length` code units in `form` to the byte encoding, in a buffer the
 * library allocates (*out, of *out_length bytes; release it with
 * kelu_text_free, also when it is empty). On a failure *out is null and
 * `failure` (which may be null) says why. */
KELU_TEXT_API int32_t kelu_text_encode(const void *text, size_t length, int32_t form,
                                       const kelu_text_policy *policy, uint8_t **out,
                                       size_t *out_length, kelu_text_failure *failure);

/* The byte encoding to text in `form` (*out_length in code units). */
KELU_TEXT_API int32_t kelu_text_decode(const uint8_t *bytes, size_t length, int32_t form,
                                       int32_t errors, void **out, size_t *out_length,
                                       kelu_text_failure *failure);

/* Releases what kelu_text_encode and kelu_text_decode allocated; null is fine. */
KELU_TEXT_API void kelu_text_free(void *memory);

/* --- Into a caller's buffer -------------------------------------------------- */

/* As kelu_text_encode, into `out` of `capacity` bytes. *read: code units of
 * the input taken; *written: bytes written. Returns KELU_TEXT_OK when all of
 * the input was taken (with KELU_TEXT_MORE, all but an element left for the
 * next call), KELU_TEXT_OUTPUT_FULL when `out` had no room for the next
 * element, or a failure (everything before the failing element converted and
 * written). Never writes part of an element, nor past `capacity`. What one
 * character becomes is written whole: a buffer of
 * kelu_text_max_encoded_length(1, KELU_TEXT_UTF32, policy) bytes always has
 * room for the next (a fold may give up to 18 bytes). */
KELU_TEXT_API int32_t kelu_text_encode_into(const void *text, size_t length, int32_t form,
                                            const kelu_text_policy *policy, uint32_t flags,
                                            uint8_t *out, size_t capacity, size_t *read,
                                            size_t *written, kelu_text_failure *failure);

/* As kelu_text_decode, into `out` of `capacity` code units of `form` (three
 * UTF-8 bytes, or one unit of UTF-16 or UTF-32, always hold the next). */
KELU_TEXT_API int32_t kelu_text_decode_into(const uint8_t *bytes, size_t length, int32_t form,
                                            int32_t errors, uint32_t flags, void *out,
                                            size_t capacity, size_t *read, size_t *written,
                                            kelu_text_failure *failure);

/* --- Sizes ----------------------------------------------------------------- */

/* The bytes the text encodes to under the policy (its observer is not
 * called), or the failure that would stop it. */
KELU_TEXT_API int32_t kelu_text_encoded_length(const void *text, size_t length, int32_t form,
                                               const kelu_text_policy *policy, size_t *bytes,
                                               kelu_text_failure *failure);

/* The code units of `form` the bytes decode to, or the failure. */
KELU_TEXT_API int32_t kelu_text_decoded_length(const uint8_t *bytes, size_t length, int32_t form,
                                               int32_t errors, size_t *units,
                                               kelu_text_failure *failure);

/* Room that is always enough: bytes for `length` code units of `form` under
 * the policy, code units of `form` for `length` encoded bytes. */
KELU_TEXT_API size_t kelu_text_max_encoded_length(size_t length, int32_t form,
                                                  const kelu_text_policy *policy);
KELU_TEXT_API size_t kelu_text_max_decoded_length(size_t length, int32_t form, int32_t errors);

/* --- Incremental handles ----------------------------------------------------- */

/* A handle holds only what one call carries to the next (a UTF-8 sequence or
 * a surrogate pair split between calls, an escape byte waiting for its
 * index) and its counts of positions: no block of the core. Any number may
 * be alive at once. A failure or KELU_TEXT_OUTPUT_FULL leaves the handle
 * ready for the rest of the input. */
typedef struct kelu_text_encoder kelu_text_encoder;
typedef struct kelu_text_decoder kelu_text_decoder;

/* A new handle (null for want of memory or for a bad argument). The policy
 * is copied; its observer and context must outlive the handle. */
KELU_TEXT_API kelu_text_encoder *kelu_text_encoder_new(int32_t form,
                                                        const kelu_text_policy *policy);
/* Converts the next piece of input. `flags`: KELU_TEXT_MORE while more input
 * follows; without it, held input is judged now and the handle starts anew
 * after the call. Returns as kelu_text_encode_into; units the handle keeps
 * for the next call count as read. */
KELU_TEXT_API int32_t kelu_text_encoder_convert(kelu_text_encoder *encoder, const void *text,
                                                size_t length, uint32_t flags, uint8_t *out,
                                                size_t capacity, size_t *read, size_t *written,
                                                kelu_text_failure *failure);
/* Forgets held input and positions. */
KELU_TEXT_API void kelu_text_encoder_reset(kelu_text_encoder *encoder);
/* Code units held for the next call (0 to 3). */
KELU_TEXT_API size_t kelu_text_encoder_pending(const kelu_text_encoder *encoder);
KELU_TEXT_API void kelu_text_encoder_free(kelu_text_encoder *encoder);

KELU_TEXT_API kelu_text_decoder *kelu_text_decoder_new(int32_t form, int32_t errors);
KELU_TEXT_API int32_t kelu_text_decoder_convert(kelu_text_decoder *decoder, const uint8_t *bytes,
                                                size_t length, uint32_t flags, void *out,
                                                size_t capacity, size_t *read, size_t *written,
                                                kelu_text_failure *failure);
KELU_TEXT_API void kelu_text_decoder_reset(kelu_text_decoder *decoder);
KELU_TEXT_API size_t kelu_text_decoder_pending(const kelu_text_decoder *decoder);
KELU_TEXT_API void kelu_text_decoder_free(kelu_text_decoder *decoder);

/* --- UTF-8 read as get_codepoints reads it --------------------------------- */

/* A malformed piece of UTF-8 that read as U+FFFD: the index of that U+FFFD
 * among the code points read, its byte offset and the bytes taken. */
typedef struct kelu_text_malformed {
    uint64_t index;
    uint64_t offset;
    uint8_t bytes[4];
    uint8_t byte_count;
    uint8_t reserved[3];
} kelu_text_malformed;

/* Told of each malformed piece; returns 0 to go on, anything else to stop
 * with KELU_TEXT_ERR_STOPPED before its U+FFFD. */
typedef int (*kelu_text_malformed_fn)(void *context, const kelu_text_malformed *piece);

/* UTF-8 to code points by get_codepoints' rule, each NUL byte giving the code
 * point 0 where it stands. Into `out` of `capacity` code points; returns as
 * kelu_text_encode_into (KELU_TEXT_MORE leaves a sequence that may go on
 * unread). `on_malformed` may be null. */
KELU_TEXT_API int32_t kelu_text_read_utf8(const uint8_t *bytes, size_t length, uint32_t flags,
                                          uint32_t *out, size_t capacity, size_t *read,
                                          size_t *written, kelu_text_malformed_fn on_malformed,
                                          void *context);

/* --- Characters -------------------------------------------------------------- */

/* Why a fold reads the same. */
#define KELU_TEXT_REASON_LETTER 0
#define KELU_TEXT_REASON_DIGIT 1
#define KELU_TEXT_REASON_PUNCTUATION 2
#define KELU_TEXT_REASON_SPACE 3
#define KELU_TEXT_REASON_FORMAT 4
#define KELU_TEXT_REASON_PRESENTATION 5

/* One row of the fold table: a character the encoding lacks and what an
 * Arabic reader reads the same (possibly nothing). `to` is the library's own
 * constant data. */
typedef struct kelu_text_fold {
    uint32_t from;
    uint32_t reason;
    const uint32_t *to;
    size_t to_length;
} kelu_text_fold;

/* The rows, in order of `from`. kelu_text_fold_at: KELU_TEXT_ERR_ARGUMENT past
 * the end; kelu_text_fold_find: 1 and the row when the code point has one,
 * else 0. */
KELU_TEXT_API size_t kelu_text_fold_count(void);
KELU_TEXT_API int32_t kelu_text_fold_at(size_t index, kelu_text_fold *row);
KELU_TEXT_API int kelu_text_fold_find(uint32_t code_point, kelu_text_fold *row);
/* "letter", "digit", ...; null for an unknown reason. */
KELU_TEXT_API const char *kelu_text_reason_name(uint32_t reason);

/* Bytes the code point encodes to: 1 or 2, 0 when it has no encoding. */
KELU_TEXT_API unsigned kelu_text_encoded_size(uint32_t code_point);

/* "U+0671" (at least four hex digits) into `out`, NUL-terminated; returns
 * the length without the NUL. `out` has room for 11 bytes. */
KELU_TEXT_API size_t kelu_text_label(uint32_t code_point, char *out);

/* --- The library -------------------------------------------------------------- */

/* "1.0.0" */
KELU_TEXT_API const char *kelu_text_version(void);

/* Blocks of the library's private core now held (by records kept for
 * conversions), and releases those of records that no conversion uses. */
KELU_TEXT_API size_t kelu_text_live_blocks(void);
KELU_TEXT_API void kelu_text_release_idle(void);

#ifdef __cplusplus
}
#endif

#endif /* KELU_TEXT_H */
