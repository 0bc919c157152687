// What the UTF-8 reader's kernels for mixed text share, for every
// instruction set alike: the byte shuffles that gather each sequence of a
// block into a 16-bit lane of its own, or that gather chosen 16-bit lanes.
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

// For each set of chosen lanes among 8 16-bit lanes (bit k: lane k), the
// byte shuffle that moves chosen lane number j into lane j, keeping the
// order. Lanes past the last chosen one are zero, as above.
inline constexpr std::array<shuffle_row, 256> lane_shuffles = [] {
    std::array<shuffle_row, 256> rows{};
    for (unsigned chosen = 0; chosen < 256; ++chosen) {
        shuffle_row &row = rows[chosen];
        row.fill(0x80);
        unsigned to = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((chosen >> lane & 1) == 0) continue;
            row[2 * to] = static_cast<std::uint8_t>(2 * lane);
            row[2 * to + 1] = static_cast<std::uint8_t>(2 * lane + 1);
            ++to;
        }
    }
    return rows;
}();
static_assert(lane_shuffles[0xFF][14] == 14 && lane_shuffles[0xFF][15] == 15);
static_assert(lane_shuffles[0x84][0] == 4 && lane_shuffles[0x84][3] == 15 &&
              lane_shuffles[0x84][4] == 0x80);

// The byte pairs a block of one- to three-byte sequences refuses, found by
// looking up the high and the low half of the byte before and the high half
// of the byte itself: a flag survives the three lookups only where all three
// halves match it. The order of the sequences' bytes is checked apart.
inline constexpr std::uint8_t overlong_pair = 0x01;    // C0 or C1, then any byte
inline constexpr std::uint8_t overlong_triple = 0x02;  // E0, then 80..9F
inline constexpr std::uint8_t surrogate = 0x04;        // ED, then A0..BF
inline constexpr std::uint8_t four_or_more = 0x08;     // any byte, then F0..FF
struct pair_flag_rows {
    shuffle_row before_high, before_low, byte_high;
};
inline constexpr pair_flag_rows pair_flags = [] {
    pair_flag_rows rows{};
    constexpr std::uint8_t any = four_or_more;   // the flags that take any byte before
    constexpr std::uint8_t low = overlong_pair;  // the flags that take any second byte
    rows.before_high.fill(any);
    rows.before_high[0xC] |= overlong_pair;
    rows.before_high[0xE] |= overlong_triple | surrogate;
    rows.before_low.fill(any);
    rows.before_low[0x0] |= overlong_pair | overlong_triple;
    rows.before_low[0x1] |= overlong_pair;
    rows.before_low[0xD] |= surrogate;
    rows.byte_high.fill(low);
    rows.byte_high[0x8] |= overlong_triple;
    rows.byte_high[0x9] |= overlong_triple;
    rows.byte_high[0xA] |= surrogate;
    rows.byte_high[0xB] |= surrogate;
    rows.byte_high[0xF] |= four_or_more;
    return rows;
}();

}  // namespace kelu::detail
