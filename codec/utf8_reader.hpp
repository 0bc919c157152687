// The UTF-8 reader's lead table and its plain loop, the one every faster path
// hands over to.
#pragma once

#include <array>
#include <cstdint>

namespace kelu::detail {

inline constexpr std::uint32_t replacement_character = 0xFFFD;

// A byte leads the first row whose pattern it matches under the mask; the bits
// outside the mask are its share of the value.
struct lead_row {
    std::uint8_t mask, pattern, length;
    std::uint32_t lowest, highest;
};

inline constexpr lead_row lead_rows[] = {
    {0x80, 0x00, 1, 0x0, 0x7F},
    {0xE0, 0xC0, 2, 0x80, 0x7FF},
    {0xF0, 0xE0, 3, 0x800, 0xFFFF},
    {0xF8, 0xF0, 4, 0x10000, 0x10FFFF},
};

// Sequence length by lead byte; 0 for the bytes that lead nothing. The plain
// loop and the fast paths' hand-over both read it.
inline constexpr std::array<std::uint8_t, 256> sequence_length = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        for (const lead_row &row : lead_rows) {
            if ((byte & row.mask) == row.pattern) {
                table[byte] = row.length;
                break;
            }
        }
    }
    return table;
}();

constexpr unsigned leads_of_length(unsigned length) {
    unsigned n = 0;
    for (const std::uint8_t l : sequence_length) n += l == length ? 1 : 0;
    return n;
}

static_assert(lead_rows[0].length == 1 && lead_rows[1].length == 2 && lead_rows[2].length == 3 &&
                  lead_rows[3].length == 4,
              "a sequence's row is found by its length");
static_assert(leads_of_length(1) == 128 && leads_of_length(2) == 32 && leads_of_length(3) == 16 &&
              leads_of_length(4) == 8 && leads_of_length(0) == 72);
static_assert(sequence_length[0xC0] == 2 && sequence_length[0xF7] == 4 &&
              sequence_length[0xBF] == 0 && sequence_length[0xF8] == 0);

// Reads [begin, end) into out[count], out[count + 1], ... until the input ends
// or count reaches max, and returns the new count. `end` must be the true end
// of the string: a sequence cut off by it gives one U+FFFD and ends the scan.
// A faster path may convert a prefix that ends on a sequence boundary and call
// this with the position and count it reached; the result is then the same as
// one call from the start.
std::uint64_t read_utf8_plain(const std::uint8_t *begin, const std::uint8_t *end,
                              std::uint32_t *out, std::uint64_t count, std::uint64_t max) noexcept;

}  // namespace kelu::detail
