// What the UTF-8 reader's kernels for mixed text share, for every
// instruction set alike: the byte shuffles that gather each sequence of a
// block of ASCII and two-byte sequences into a 16-bit lane of its own.
#pragma once

#include <array>
#include <cstdint>

namespace kelu::detail {

// For each set of sequence starts among 8 bytes (bit k: byte k starts one),
// the byte shuffle that puts start number j and the byte after it into the
// j-th 16-bit lane. Lanes past the last start are zero: both the x86 shuffle
// and NEON's table lookup give 0 for the index 0x80.
using shuffle_row = std::array<std::uint8_t, 16>;
inline constexpr std::array<shuffle_row, 256> pair_shuffles = [] {
    std::array<shuffle_row, 256> rows{};
    for (unsigned starts = 0; starts < 256; ++starts) {
        shuffle_row &row = rows[starts];
        row.fill(0x80);
        unsigned lane = 0;
        for (unsigned byte = 0; byte < 8; ++byte) {
            if ((starts >> byte & 1) == 0) continue;
            row[2 * lane] = static_cast<std::uint8_t>(byte);
            row[2 * lane + 1] = static_cast<std::uint8_t>(byte + 1);
            ++lane;
        }
    }
    return rows;
}();
static_assert(pair_shuffles[0xFF][14] == 7 && pair_shuffles[0xFF][15] == 8);
static_assert(pair_shuffles[0x05][2] == 2 && pair_shuffles[0x05][4] == 0x80);

}  // namespace kelu::detail
