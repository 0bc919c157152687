// The UTF-8 reader's advance rule, step by step, as the front ends need it to
// cut input into pieces and to map a code point index back to its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelu::frontend {

inline constexpr std::uint32_t replacement_character = 0xFFFD;

// Length of the sequence a byte leads: 1 for ASCII and for bytes that lead
// nothing (continuation bytes, F8-FF), else 2, 3 or 4 (C0-DF, E0-EF, F0-F7).
constexpr unsigned lead_length(std::uint8_t byte) {
    if (byte >= 0xC0 && byte <= 0xDF) return 2;
    if (byte >= 0xE0 && byte <= 0xEF) return 3;
    if (byte >= 0xF0 && byte <= 0xF7) return 4;
    return 1;
}

// One value of the reader and the bytes it took.
struct utf8_step {
    std::uint32_t length;  // bytes consumed, at least 1
    std::uint32_t value;   // the code point, or U+FFFD
    bool malformed;        // U+FFFD for a malformed piece, not an encoded U+FFFD
};

// The step that starts at `at` (at < end). A NUL byte ends the string the
// reader sees: it is a step of its own with value 0, and a sequence cut off by
// it (or by `end`, which must be the true end of the input) takes the bytes up
// to it and gives one U+FFFD.
utf8_step read_step(const std::uint8_t *at, const std::uint8_t *end) noexcept;

// True when reading [begin, cut) alone gives the same values as reading past
// cut: no lead byte in the three bytes before cut has a sequence reaching past
// it (a NUL between them ends every such sequence first). `begin` must itself
// be such a cut.
bool is_safe_cut(const std::uint8_t *begin, const std::uint8_t *cut) noexcept;

}  // namespace kelu::frontend
