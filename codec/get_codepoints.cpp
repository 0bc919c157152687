// get_codepoints: a NUL-terminated UTF-8 string to code points, with one
// U+FFFD for each malformed piece.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fast_paths.hpp"
#include "kelu_codec.h"
#include "utf8_reader.hpp"

namespace kelu::detail {
namespace {

static_assert(CHAR_BIT == 8, "the reader walks the string as octets");

constexpr bool is_surrogate(std::uint32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

}  // namespace

std::uint64_t read_utf8_plain(const std::uint8_t *begin, const std::uint8_t *end,
                              std::uint32_t *out, std::uint64_t count, std::uint64_t max) noexcept {
    const std::uint8_t *p = begin;
    while (p < end && count < max) {
        const std::uint8_t lead = *p;
        std::uint32_t value = replacement_character;
        const unsigned length = sequence_length[lead];
        if (length == 1) {
            value = lead;
            p += 1;
        } else if (length == 0) {
            p += 1;
        } else if (static_cast<std::size_t>(end - p) < length) {
            // Room is tested before the continuation bytes: a cut-off sequence
            // gives one last U+FFFD whatever follows its lead.
            out[count++] = replacement_character;
            return count;
        } else {
            bool continued = true;
            for (unsigned i = 1; i < length; ++i) continued = continued && (p[i] & 0xC0) == 0x80;
            if (!continued) {
                // Only the lead is consumed; the bytes after it are read again as leads.
                p += 1;
            } else {
                const lead_row &row = lead_rows[length - 1];
                std::uint32_t decoded = lead & static_cast<std::uint8_t>(~row.mask);
                for (unsigned i = 1; i < length; ++i) decoded = (decoded << 6) | (p[i] & 0x3Fu);
                // Overlong forms, surrogates and values past U+10FFFF take the
                // whole sequence and give one U+FFFD.
                if (decoded >= row.lowest && decoded <= row.highest && !is_surrogate(decoded)) {
                    value = decoded;
                }
                p += length;
            }
        }
        out[count++] = value;
    }
    return count;
}

}  // namespace kelu::detail

extern "C" {

std::uint64_t get_codepoints(const char *utf8, std::uint32_t *code_points,
                             std::uint64_t max_count) noexcept {
    if (utf8 == nullptr || code_points == nullptr || max_count == 0) return 0;
    const auto *begin = reinterpret_cast<const std::uint8_t *>(utf8);
    return kelu::detail::read_utf8(begin, begin + std::strlen(utf8), code_points, max_count);
}

}  // extern "C"
