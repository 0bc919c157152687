/*
 * Decides how many bytes each UTF-8 step takes and what value it gives, and where input can be
 * split without changing that. Both functions rest on lead_length, so steps and cuts agree on how
 * far a sequence reaches.
 */
#include "frontend/utf8_steps.hpp"

namespace kelu::frontend {
namespace {

constexpr bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Turns away overlong forms as well as surrogates: C1 81 decodes to 0x41, below the 0x80 that two
// bytes must reach.
constexpr bool accepted(std::uint32_t value, unsigned length) {
    constexpr std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    constexpr std::uint32_t highest[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    return value >= lowest[length] && value <= highest[length] && !surrogate;
}

}  // namespace

utf8_step read_step(const std::uint8_t *at, const std::uint8_t *end) noexcept {
    const std::uint8_t lead = *at;
    if (lead < 0x80) return {1, lead, false};
    const unsigned length = lead_length(lead);
    if (lead < 0xC0 || lead >= 0xF8) return {1, replacement_character, true};

    // Room first: the string ends at the first NUL, so a sequence reaching it
    // or the end is cut off and takes the bytes before it.
    for (unsigned k = 1; k < length; ++k) {
        if (at + k == end || at[k] == 0) return {k, replacement_character, true};
    }
    // Keeps the lead byte's payload: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    std::uint32_t value = lead & (0x7Fu >> length);
    for (unsigned k = 1; k < length; ++k) {
        // Only the lead is given up, so in E2 41 42 the 41 is read next as a letter.
        if (!is_continuation(at[k])) return {1, replacement_character, true};
        value = (value << 6) | (at[k] & 0x3Fu);
    }
    if (!accepted(value, length)) return {length, replacement_character, true};
    return {length, value, false};
}

bool is_safe_cut(const std::uint8_t *begin, const std::uint8_t *cut) noexcept {
    for (unsigned k = 1; k <= 3 && cut - k >= begin; ++k) {
        const std::uint8_t byte = *(cut - k);
        if (byte == 0) return true;
        // In E2 82 before the cut, E2 is two back but leads three bytes, so the cut would split
        // it.
        if (lead_length(byte) > k) return false;
    }
    return true;
}

}  // namespace kelu::frontend
