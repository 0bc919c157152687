// What the decoder's and encoder's kernels for escape elements share, for
// every instruction set alike: the shuffles that drop the index bytes'
// lanes from a group of 8 lanes, and that spread a group of 8 code points'
// bytes into one or two bytes each.
#pragma once

#include <array>
#include <cstdint>

namespace kelu::detail {

// For each set of 16-bit lanes kept among 8 (bit k: lane k is kept), the
// byte shuffle of 16 bytes that packs the kept ones at the front: their two
// bytes in order, then 0x80.
using pack_pairs_row = std::array<std::uint8_t, 16>;
inline constexpr std::array<pack_pairs_row, 256> pack_pairs = [] {
    std::array<pack_pairs_row, 256> rows{};
    for (unsigned kept = 0; kept < 256; ++kept) {
        rows[kept].fill(0x80);
        unsigned n = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((kept >> lane & 1) == 0) continue;
            rows[kept][n++] = static_cast<std::uint8_t>(2 * lane);
            rows[kept][n++] = static_cast<std::uint8_t>(2 * lane + 1);
        }
    }
    return rows;
}();
static_assert(pack_pairs[0x80][0] == 14 && pack_pairs[0x80][1] == 15 &&
              pack_pairs[0x80][2] == 0x80);

// For each set of two-byte lanes among 8 code points (bit k: code point k
// takes two bytes), the byte shuffle of 16 bytes, the 8 first bytes and
// then the 8 second bytes, that writes each code point's bytes in order:
// its first byte, and its second where it has one. The 8 + popcount bytes
// are followed by 0x80, which both the x86 shuffle and NEON's table lookup
// turn into 0.
using spread_row = std::array<std::uint8_t, 16>;
inline constexpr std::array<spread_row, 256> spread_bytes = [] {
    std::array<spread_row, 256> rows{};
    for (unsigned two = 0; two < 256; ++two) {
        spread_row &row = rows[two];
        row.fill(0x80);
        unsigned n = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            row[n++] = static_cast<std::uint8_t>(lane);
            if ((two >> lane & 1) != 0) row[n++] = static_cast<std::uint8_t>(8 + lane);
        }
    }
    return rows;
}();
static_assert(spread_bytes[0x00][7] == 7 && spread_bytes[0x00][8] == 0x80);
static_assert(spread_bytes[0xFF][14] == 7 && spread_bytes[0xFF][15] == 15);
static_assert(spread_bytes[0x02][1] == 1 && spread_bytes[0x02][2] == 9 &&
              spread_bytes[0x02][3] == 2);

}  // namespace kelu::detail
