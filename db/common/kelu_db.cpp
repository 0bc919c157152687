#include "db/common/kelu_db.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelu_codec.hpp"

namespace {

// The library keeps its registry without locks; every call into it from the
// extension goes through this one.
std::mutex library_lock;

struct mode_name {
    std::string_view name;
    kelu_db_mode mode;
};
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
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

kelu::policy policy_of(kelu_db_mode mode) {
    kelu::policy p;
    p.fold = mode == KELU_DB_FOLD || mode == KELU_DB_FOLD_SKIP || mode == KELU_DB_FOLD_REPLACE;
    if (mode == KELU_DB_SKIP || mode == KELU_DB_FOLD_SKIP) p.fallback = kelu::fallback::skip;
    if (mode == KELU_DB_REPLACE || mode == KELU_DB_FOLD_REPLACE)
        p.fallback = kelu::fallback::replace;
    return p;
}

kelu_db_status fail(kelu_db_status status, std::string_view text, char *message) {
    // Cut at a character boundary, so the message stays valid UTF-8.
    std::size_t n = std::min(text.size(), std::size_t{KELU_DB_MESSAGE_SIZE - 1});
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
    return status;
}

// Counts the output instead of keeping it: for the questions that need only
// whether a text encodes.
struct byte_counter {
    using value_type = std::uint8_t;
    std::uint64_t count = 0;
    std::uint64_t size() const noexcept { return count; }
    std::uint64_t begin() const noexcept { return 0; }
    std::uint64_t end() const noexcept { return count; }
    void insert(std::uint64_t, const std::uint8_t *first, const std::uint8_t *last) noexcept {
        count += static_cast<std::uint64_t>(last - first);
    }
    void erase(std::uint64_t first, std::uint64_t) noexcept { count = first; }
};

// The first malformed piece of UTF-8 in text[from..), if any, with its offset
// in the whole text.
std::optional<kelu::malformed_utf8> first_malformed(std::string_view text, std::size_t from) {
    constexpr std::size_t chunk = 64 * 1024;
    kelu::utf8_reader reader;
    std::u32string code_points;
    std::vector<kelu::malformed_utf8> pieces;
    for (std::size_t at = from; at < text.size() && pieces.empty(); at += chunk) {
        code_points.clear();
        if (!reader.read(text.substr(at, chunk), code_points, pieces)) throw std::bad_alloc();
    }
    if (pieces.empty()) {
        code_points.clear();
        if (!reader.finish(code_points, pieces)) throw std::bad_alloc();
    }
    if (pieces.empty()) return std::nullopt;
    kelu::malformed_utf8 piece = pieces.front();
    piece.offset += from;
    return piece;
}

kelu_db_status invalid_utf8(const kelu::malformed_utf8 &piece, char *message) {
    kelu::failure f;
    f.kind = kelu::status::invalid_utf8;
    f.from = kelu::failure::input::utf8;
    f.position = piece.offset;
    f.value = 0xFFFD;
    f.byte_storage = piece.byte_storage;
    f.byte_count = piece.byte_count;
    return fail(KELU_DB_INVALID_UTF8, kelu::describe(f), message);
}

// The 1-based character position of the element at byte `offset`; the text
// before it is well-formed, so its characters are its bytes that are not
// continuation bytes.
std::uint64_t character_at(std::string_view text, std::uint64_t offset) {
    std::uint64_t characters = 1;
    for (std::uint64_t i = 0; i < offset; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++characters;
    return characters;
}

// A failed encoding of `text`, as the caller's status and message: invalid
// UTF-8 anywhere in the text wins over a character the encoding lacks.
kelu_db_status encode_failure(std::string_view text, const kelu::failure &f, char *message) {
    switch (f.kind) {
        case kelu::status::invalid_utf8:
            return fail(KELU_DB_INVALID_UTF8, kelu::describe(f), message);
        case kelu::status::invalid_input: {
            if (const auto piece = first_malformed(text, f.position))
                return invalid_utf8(*piece, message);
            std::string what = kelu::code_point_label(f.value);
            if (kelu::shows_as_itself(f.value)) what += " '" + kelu::to_utf8(f.value) + "'";
            what += " at character " + std::to_string(character_at(text, f.position)) +
                    " cannot be encoded";
            return fail(KELU_DB_UNENCODABLE, what, message);
        }
        case kelu::status::no_memory:
            return fail(KELU_DB_NO_MEMORY, "out of memory", message);
        default:
            return fail(KELU_DB_INTERNAL, kelu::describe(f), message);
    }
}

kelu_db_status decode_failure(const kelu::failure &f, char *message) {
    switch (f.kind) {
        case kelu::status::invalid_input:
        case kelu::status::truncated_escape:
            return fail(KELU_DB_INVALID_ENCODED, kelu::describe(f), message);
        case kelu::status::no_memory:
            return fail(KELU_DB_NO_MEMORY, "out of memory", message);
        default:
            return fail(KELU_DB_INTERNAL, kelu::describe(f), message);
    }
}

// Hands the finished output to the caller's memory.
kelu_db_status deliver(const std::vector<std::uint8_t> &bytes, const char *what,
                       std::uint64_t limit, kelu_db_allocate allocate, void *context, void **output,
                       std::uint64_t *output_size, char *message) {
    if (bytes.size() > limit) {
        return fail(KELU_DB_TOO_BIG,
                    "the " + std::string(what) + " value of " + std::to_string(bytes.size()) +
                        " bytes is larger than the limit of " + std::to_string(limit) + " bytes",
                    message);
    }
    void *memory = allocate != nullptr ? allocate(context, bytes.size())
                                       : std::malloc(bytes.empty() ? 1 : bytes.size());
    if (memory == nullptr) return fail(KELU_DB_NO_MEMORY, "out of memory", message);
    if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
    *output = memory;
    *output_size = bytes.size();
    return KELU_DB_OK;
}

// Runs `body` with every exception turned into a status.
template <class Body>
kelu_db_status guarded(char *message, Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return fail(KELU_DB_NO_MEMORY, "out of memory", message);
    } catch (const std::exception &e) {
        return fail(KELU_DB_INTERNAL, e.what(), message);
    } catch (...) {
        return fail(KELU_DB_INTERNAL, "unexpected error", message);
    }
}

}  // namespace

extern "C" kelu_db_status kelu_db_parse_mode(const char *name, size_t size, kelu_db_mode *mode,
                                             char message[KELU_DB_MESSAGE_SIZE]) {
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
        if (n + 8 > sizeof shown) {
            std::memcpy(shown + n, "...", 4);
            n += 3;
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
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
    return guarded(message, [&] {
        const std::string_view text(size != 0 ? utf8 : "", size);
        std::vector<std::uint8_t> bytes;
        {
            std::lock_guard<std::mutex> hold(library_lock);
            kelu::codec codec;
            const kelu::result<void> r =
                mode == KELU_DB_STRICT
                    ? codec.encode_utf8(text, bytes)
                    : codec.encode_utf8(text, bytes, kelu::substitutions(policy_of(mode)));
            if (!r) return encode_failure(text, r.error(), message);
        }
        return deliver(bytes, "encoded", limit, allocate, context, output, output_size, message);
    });
}

extern "C" kelu_db_status kelu_db_decode(const uint8_t *encoded, size_t size, uint64_t limit,
                                         kelu_db_allocate allocate, void *context, void **output,
                                         uint64_t *output_size,
                                         char message[KELU_DB_MESSAGE_SIZE]) {
    *output = nullptr;
    *output_size = 0;
    return guarded(message, [&] {
        static const std::uint8_t none = 0;
        const std::span<const std::uint8_t> bytes(size != 0 ? encoded : &none, size);
        std::vector<std::uint8_t> text;
        {
            std::lock_guard<std::mutex> hold(library_lock);
            kelu::codec codec;
            if (const kelu::result<void> r = codec.decode_to_utf8(bytes, text); !r)
                return decode_failure(r.error(), message);
        }
        return deliver(text, "decoded", limit, allocate, context, output, output_size, message);
    });
}

extern "C" kelu_db_status kelu_db_first_unencodable(const char *utf8, size_t size,
                                                    uint64_t *position,
                                                    char message[KELU_DB_MESSAGE_SIZE]) {
    *position = 0;
    return guarded(message, [&] {
        const std::string_view text(size != 0 ? utf8 : "", size);
        byte_counter counted;
        kelu::failure f;
        {
            std::lock_guard<std::mutex> hold(library_lock);
            kelu::codec codec;
            const kelu::result<void> r = codec.encode_utf8(text, counted);
            if (r) return KELU_DB_OK;
            f = r.error();
        }
        const kelu_db_status status = encode_failure(text, f, message);
        if (status == KELU_DB_UNENCODABLE) {
            message[0] = '\0';
            *position = character_at(text, f.position);
            return KELU_DB_OK;
        }
        return status;
    });
}

extern "C" kelu_db_status kelu_db_encodable(const char *utf8, size_t size, int *encodable,
                                            char message[KELU_DB_MESSAGE_SIZE]) {
    std::uint64_t position = 0;
    const kelu_db_status status = kelu_db_first_unencodable(utf8, size, &position, message);
    *encodable = status == KELU_DB_OK && position == 0;
    return status;
}
