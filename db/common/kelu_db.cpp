/*
 * Encodes UTF-8 text, decodes it back and finds the first character that cannot be encoded,
 * through C functions that return a status and write errors into the caller's message buffer. The
 * conversions are kelu_text's; the helpers turn a mode into its policy, a kelu_text failure into a
 * status with a readable message, and its output into the caller's. Encode and decode each run one
 * conversion and then take either the failure path or the delivery path. The two checks only
 * measure the encoded length and share the encoder's failure path, so both judge a text alike.
 */
#include "common/kelu_db.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "frontend/shows_as_itself.hpp"
#include "kelu_text.h"

// Every conversion runs in kelu_text, which any number of threads may call
// at once: nothing here is locked. Nothing here throws either: messages are
// formatted into the caller's buffer.

namespace {

struct mode_name {
    std::string_view name;
    kelu_db_mode mode;
};
// Names stand in lower case but match in any, so "Fold-SKIP" gives KELU_DB_FOLD_SKIP. The list in
// the unknown-mode message comes from KELU_DB_MODE_NAMES, not from this table, so a new mode has
// to be added to both, and to policy_of.
constexpr mode_name mode_names[] = {
    {"strict", KELU_DB_STRICT},       {"fold", KELU_DB_FOLD},
    {"skip", KELU_DB_SKIP},           {"replace", KELU_DB_REPLACE},
    {"fold-skip", KELU_DB_FOLD_SKIP}, {"fold-replace", KELU_DB_FOLD_REPLACE},
};

// As the engines compare the names of encodings and formats: ASCII letters
// in any case, every other byte as it is.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // The sizes are compared first because std::equal takes no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// Folding and fallback are set independently: fold-skip sets fold and the skip fallback, while
// plain fold sets fold and keeps the error fallback. A mode named in neither expression behaves as
// strict.
kelu_text_policy policy_of(kelu_db_mode mode) {
    kelu_text_policy p{};
    p.fold = mode == KELU_DB_FOLD || mode == KELU_DB_FOLD_SKIP || mode == KELU_DB_FOLD_REPLACE;
    p.fallback = mode == KELU_DB_SKIP || mode == KELU_DB_FOLD_SKIP ? KELU_TEXT_FALLBACK_SKIP
                 : mode == KELU_DB_REPLACE || mode == KELU_DB_FOLD_REPLACE
                     ? KELU_TEXT_FALLBACK_REPLACE
                     : KELU_TEXT_FALLBACK_ERROR;
    // Filled in for every mode, also those whose fallback is not to replace.
    p.replacement = 0x061F;
    return p;
}

// The message into the caller's buffer, cut at a character boundary so that
// it stays valid UTF-8.
kelu_db_status fail(kelu_db_status status, std::string_view text, char *message) noexcept {
    std::size_t n = std::min(text.size(), std::size_t{KELU_DB_MESSAGE_SIZE - 1});
    // text[n] is the first byte left out. While it is a continuation byte (10xxxxxx), the cut lies
    // inside a character, so n steps back until the whole character is dropped: a cut before the
    // third byte of a three-byte character moves back by two. Text that fits skips this, as
    // text[n] would then lie past its end.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
    return status;
}

// The arguments go on to snprintf's variable arguments, so they must be plain C types that match
// the format: a C string for %s, never a string_view, and 64-bit numbers cast to unsigned long
// long for %llu.
template <class... Args>
kelu_db_status failf(kelu_db_status status, char *message, const char *format,
                     Args... args) noexcept {
    std::snprintf(message, KELU_DB_MESSAGE_SIZE, format, args...);
    return status;
}

// "byte offset 5: invalid UTF-8 (bytes E2 41)"
kelu_db_status invalid_utf8(std::uint64_t offset, const std::uint8_t *bytes, unsigned count,
                            char *message) noexcept {
    char shown[16] = "";
    int n = 0;
    // At most four bytes are shown, which takes 11 characters and the terminator ("F0 9F 98 41"),
    // within the 16 of the buffer.
    for (unsigned i = 0; i < count && i < 4; ++i)
        n += std::snprintf(shown + n, sizeof shown - static_cast<std::size_t>(n),
                           i == 0 ? "%02X" : " %02X", bytes[i]);
    return failf(KELU_DB_INVALID_UTF8, message, "byte offset %llu: invalid UTF-8 (%s %s)",
                 static_cast<unsigned long long>(offset), count == 1 ? "byte" : "bytes", shown);
}

// The first malformed piece of UTF-8 in text[from..): 1 and its offset in
// the whole text and its bytes, else 0.
struct malformed_piece {
    // Counted from the start of the whole text, whereas piece.offset counts from the start of the
    // chunk being read when the piece turned up.
    std::uint64_t offset = 0;
    kelu_text_malformed piece{};
    bool found = false;
};

// Reads the text as UTF-8 in chunks of up to 1024 code points, only for the sake of the callback:
// the code points in room are overwritten by the next chunk and never used. This keeps the memory
// needed fixed, however long the text is.
malformed_piece first_malformed(const char *text, std::size_t size, std::size_t from) noexcept {
    malformed_piece first;
    const kelu_text_malformed_fn stop = [](void *context, const kelu_text_malformed *piece) {
        auto &f = *static_cast<malformed_piece *>(context);
        f.piece = *piece;
        f.found = true;
        return 1;
    };
    static const std::uint8_t none = 0;
    std::uint32_t room[1024];
    const auto *at = reinterpret_cast<const std::uint8_t *>(text) + from;
    std::size_t left = size - from;
    std::uint64_t offset = from;
    while (!first.found) {
        std::size_t read = 0, written = 0;
        const std::int32_t code = kelu_text_read_utf8(
            left != 0 ? at : &none, left, 0, room, std::size(room), &read, &written, stop, &first);
        // With from at 10 and 1500 bytes read by the first chunk, a piece at offset 5 of the
        // second is reported at 1515.
        if (first.found) first.offset = offset + first.piece.offset;
        // A full room is the one result that means more text to read; after any other code the
        // search ends with nothing found.
        if (code != KELU_TEXT_OUTPUT_FULL) break;
        at += read;
        left -= read;
        offset += read;
    }
    return first;
}

// A failed encoding of the text, as the caller's status and message: invalid
// UTF-8 anywhere in the text wins over a character the encoding lacks.
kelu_db_status encode_failure(const char *text, std::size_t size, std::int32_t code,
                              const kelu_text_failure &f, char *message) noexcept {
    switch (code) {
        case KELU_TEXT_ERR_INVALID_UTF8:
            return invalid_utf8(f.position, f.bytes, f.byte_count, message);
        case KELU_TEXT_ERR_INVALID_INPUT: {
            // The search goes on from the character that failed, so a malformed piece later in the
            // text replaces it as the error reported.
            if (const malformed_piece m = first_malformed(text, size, f.position); m.found)
                return invalid_utf8(m.offset, m.piece.bytes, m.piece.byte_count, message);
            // The character as the text has it, where it shows as itself.
            char shown[8] = "";
            // A space, two quotes, up to four bytes and the terminator fill the 8 bytes of shown
            // exactly, hence the limit on byte_count. Otherwise shown stays empty and the message
            // has the label alone.
            if (kelu::frontend::shows_as_itself(f.value) && f.byte_count <= 4) {
                shown[0] = ' ';
                shown[1] = '\'';
                std::memcpy(shown + 2, f.bytes, f.byte_count);
                shown[2 + f.byte_count] = '\'';
                shown[3 + f.byte_count] = '\0';
            }
            // f.index counts from 0 and the message from 1, so index 0 reads "character 1".
            return failf(KELU_DB_UNENCODABLE, message, "%s%s at character %llu cannot be encoded",
                         f.label, shown, static_cast<unsigned long long>(f.index + 1));
        }
        case KELU_TEXT_ERR_NO_MEMORY:
            return fail(KELU_DB_NO_MEMORY, "out of memory", message);
        default:
            return fail(KELU_DB_INTERNAL, f.message, message);
    }
}

kelu_db_status decode_failure(std::int32_t code, const kelu_text_failure &f,
                              char *message) noexcept {
    const auto offset = static_cast<unsigned long long>(f.position);
    switch (code) {
        case KELU_TEXT_ERR_TRUNCATED_ESCAPE:
            return failf(KELU_DB_INVALID_ENCODED, message,
                         "byte offset %llu: input ends inside an escape", offset);
        case KELU_TEXT_ERR_INVALID_INPUT:
            // From 0x1C00 up, the value carries an escape's index in its low byte, so 0x1CFF is
            // reported as index 0xFF. A smaller value is the offending byte itself.
            if (f.value >= 0x1C00)
                return failf(KELU_DB_INVALID_ENCODED, message,
                             "byte offset %llu: escape index 0x%02X out of range", offset,
                             static_cast<unsigned>(f.value & 0xFF));
            return failf(KELU_DB_INVALID_ENCODED, message,
                         "byte offset %llu: byte 0x%02X begins no element", offset,
                         static_cast<unsigned>(f.value));
        case KELU_TEXT_ERR_NO_MEMORY:
            return fail(KELU_DB_NO_MEMORY, "out of memory", message);
        default:
            return fail(KELU_DB_INTERNAL, f.message, message);
    }
}

// Hands kelu_text's output over as it is, or copied into the caller's
// memory (and then released).
kelu_db_status deliver(void *made, std::size_t size, const char *what, std::uint64_t limit,
                       kelu_db_allocate allocate, void *context, void **output,
                       std::uint64_t *output_size, char *message) noexcept {
    // The limit is inclusive and is checked before allocate is called, so no memory is requested
    // for a value that is too big. Outputs are written only on success.
    kelu_db_status status = KELU_DB_OK;
    if (size > limit) {
        status =
            failf(KELU_DB_TOO_BIG, message,
                  "the %s value of %llu bytes is larger than the limit of %llu bytes", what,
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit));
    } else if (allocate == nullptr) {
        *output = made;
        *output_size = size;
        // Returns before the release below, because the caller now owns the buffer and gives it
        // back through kelu_db_free.
        return KELU_DB_OK;
    } else if (void *memory = allocate(context, size); memory == nullptr) {
        // An empty value also goes through allocate, with size 0, so an allocator that returns
        // null for it makes the call fail as out of memory.
        status = fail(KELU_DB_NO_MEMORY, "out of memory", message);
    } else {
        if (size != 0) std::memcpy(memory, made, size);
        *output = memory;
        *output_size = size;
    }
    // Reached whenever allocate was given or the limit was exceeded: the output has been copied or
    // is not wanted, so kelu_text's buffer is released here.
    kelu_text_free(made);
    return status;
}

}  // namespace

// Only for output made with a null allocate; memory that came from the caller's allocate is the
// caller's to release in its own way.
extern "C" void kelu_db_free(void *output) { kelu_text_free(output); }

extern "C" kelu_db_status kelu_db_parse_mode(const char *name, size_t size, kelu_db_mode *mode,
                                             char message[KELU_DB_MESSAGE_SIZE]) {
    // A null name counts as empty, which matches no mode and ends as "unknown mode ''". In that
    // case *mode is left as it was.
    const std::string_view given(name != nullptr ? name : "", name != nullptr ? size : 0);
    for (const mode_name &m : mode_names) {
        if (same_ignoring_ascii_case(m.name, given)) {
            *mode = m.mode;
            return KELU_DB_OK;
        }
    }
    // The name as given, but only printable ASCII of it as itself, and not
    // too much of it.
    char shown[64];
    std::size_t n = 0;
    for (const char c : given) {
        // Keeps room for the longest step, a four-character \xNN, followed by "..." and its
        // terminator: at n = 56 an escape brings n to 60 and the dots fill bytes 60 to 63. A name
        // of 57 printable characters is therefore shown whole, and one of 58 as its first 57 and
        // the dots.
        if (n + 8 > sizeof shown) {
            std::memcpy(shown + n, "...", 4);
            n += 3;
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so that a name holding the characters \x41 is not mistaken
        // for an escaped byte.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown[n++] = c;
        } else {
            n += static_cast<std::size_t>(
                std::snprintf(shown + n, sizeof shown - n, "\\x%02X", byte));
        }
    }
    shown[n] = '\0';
    std::snprintf(message, KELU_DB_MESSAGE_SIZE, "unknown mode '%s': the modes are %s", shown,
                  KELU_DB_MODE_NAMES);
    return KELU_DB_BAD_MODE;
}

extern "C" kelu_db_status kelu_db_encode(const char *utf8, size_t size, kelu_db_mode mode,
                                         uint64_t limit, kelu_db_allocate allocate, void *context,
                                         void **output, uint64_t *output_size,
                                         char message[KELU_DB_MESSAGE_SIZE]) {
    *output = nullptr;
    *output_size = 0;
    // An empty text may come with a null pointer; from here on utf8 points at a string in either
    // case, also for encode_failure.
    if (size == 0) utf8 = "";
    const kelu_text_policy policy = policy_of(mode);
    std::uint8_t *made = nullptr;
    std::size_t made_size = 0;
    kelu_text_failure f;
    const std::int32_t code =
        kelu_text_encode(utf8, size, KELU_TEXT_UTF8, &policy, &made, &made_size, &f);
    if (code != KELU_TEXT_OK) return encode_failure(utf8, size, code, f, message);
    return deliver(made, made_size, "encoded", limit, allocate, context, output, output_size,
                   message);
}

extern "C" kelu_db_status kelu_db_decode(const uint8_t *encoded, size_t size, uint64_t limit,
                                         kelu_db_allocate allocate, void *context, void **output,
                                         uint64_t *output_size,
                                         char message[KELU_DB_MESSAGE_SIZE]) {
    *output = nullptr;
    *output_size = 0;
    // Stands in for the input when size is 0, so that encoded may then be null.
    static const std::uint8_t none = 0;
    void *made = nullptr;
    std::size_t made_size = 0;
    kelu_text_failure f;
    const std::int32_t code = kelu_text_decode(size != 0 ? encoded : &none, size, KELU_TEXT_UTF8,
                                               KELU_TEXT_DECODE_STRICT, &made, &made_size, &f);
    if (code != KELU_TEXT_OK) return decode_failure(code, f, message);
    return deliver(made, made_size, "decoded", limit, allocate, context, output, output_size,
                   message);
}

extern "C" kelu_db_status kelu_db_first_unencodable(const char *utf8, size_t size,
                                                    uint64_t *position,
                                                    char message[KELU_DB_MESSAGE_SIZE]) {
    *position = 0;
    if (size == 0) utf8 = "";
    std::size_t bytes = 0;
    kelu_text_failure f;
    const std::int32_t code =
        kelu_text_encoded_length(utf8, size, KELU_TEXT_UTF8, nullptr, &bytes, &f);
    if (code == KELU_TEXT_OK) return KELU_DB_OK;
    const kelu_db_status status = encode_failure(utf8, size, code, f, message);
    if (status == KELU_DB_UNENCODABLE) {
        // Finding such a character is an answer here and not an error: the message encode_failure
        // wrote is cleared and the status becomes OK. A position of 0 means that the whole text
        // can be encoded; if the third character fails, f.index is 2 and the position 3.
        message[0] = '\0';
        *position = f.index + 1;
        return KELU_DB_OK;
    }
    return status;
}

// Sets *encodable to 1 only if the check succeeded and found nothing. It is 0 on an error as well,
// so the status has to be looked at to tell invalid UTF-8 from a character that cannot be encoded.
extern "C" kelu_db_status kelu_db_encodable(const char *utf8, size_t size, int *encodable,
                                            char message[KELU_DB_MESSAGE_SIZE]) {
    std::uint64_t position = 0;
    const kelu_db_status status = kelu_db_first_unencodable(utf8, size, &position, message);
    *encodable = status == KELU_DB_OK && position == 0;
    return status;
}
