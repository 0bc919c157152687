// What the conversion kernels know of the character map, for every
// instruction set alike: the shape of the single-byte range (checked against
// the map's tables at compile time), the lookup rows the byte shuffles use,
// and the straight tables the 64-byte lookups use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/char_map.hpp"
#include "kelu_codec.h"

namespace kelu::detail {

// The control characters the map keeps: each is its own byte.
inline constexpr std::uint8_t control_tab = 0x09, control_line_feed = 0x0A, control_return = 0x0D;
// The printable single bytes run from 0x20 to last_single. Below 0x7F each
// stands for itself but ascii_exception (which stands for U+061F, so the
// code point 0x3F takes no byte); from 0x7F up each stands for a code point
// U+06xx.
inline constexpr unsigned first_printable = 0x20, last_ascii = 0x7E, last_single = 0xBB;
inline constexpr unsigned ascii_exception = 0x3F;
// The other single-byte code points lie in U+060C..U+0670, the "page".
inline constexpr std::uint32_t page_first = 0x060C, page_last = 0x0670;

constexpr bool is_kept_control(unsigned b) {
    return b == control_tab || b == control_line_feed || b == control_return;
}

constexpr bool single_bytes_as_assumed() {
    for (unsigned b = 0; b < 256; ++b) {
        const bool mapped = is_kept_control(b) || (b >= first_printable && b <= last_single);
        const unsigned code = single_byte_code[b];
        if (mapped != (code != 0)) return false;
        if (!mapped) continue;
        if (b == ascii_exception ? code != 0x061F
            : b <= last_ascii    ? code != b
                                 : (code >> 8) != 0x06)
            return false;
    }
    return true;
}
static_assert(single_bytes_as_assumed());

constexpr bool single_byte_code_points_as_assumed() {
    for (std::uint32_t v = 0; v < map_code_limit; ++v) {
        const std::uint16_t form = encoded_form[v];
        if (form == 0 || is_escape_form(form)) continue;
        if (v <= last_ascii ? form != v : v < page_first || v > page_last) return false;
    }
    return true;
}
static_assert(single_byte_code_points_as_assumed());

// The values the byte lookups take. Decoder: the low byte of the code point
// of byte last_ascii + 1 + j (bytes 0x7F..last_single), 0 past them.
constexpr unsigned arabic_low_byte(unsigned j) {
    const unsigned b = last_ascii + 1 + j;
    return b <= last_single ? single_byte_code[b] & 0xFF : 0;
}
// Encoder: the byte of page code point page_first + j, 0 where it takes none
// (or an escape).
constexpr unsigned page_byte(unsigned j) {
    const std::uint32_t v = page_first + j;
    if (v > page_last || is_escape_form(encoded_form[v])) return 0;
    return encoded_form[v];
}

// A set of bytes as two lookups by nibble: byte b is in it exactly when
// high[b >> 4] & low[b & 15] is not 0. Each high nibble's set of low nibbles
// gets a bit of its own (the same bit for the same set), which `low` holds
// for every low nibble in the set; a set of bytes whose high nibbles have at
// most 8 different sets can be written so.
struct nibble_lookup {
    std::array<std::uint8_t, 16> high, low;
    bool exact;  // the set came to at most 8 bits
};
template <typename In>
constexpr nibble_lookup nibble_lookup_of(In in) {
    nibble_lookup t{};
    std::uint16_t sets[8] = {};
    unsigned classes = 0;
    for (unsigned h = 0; h < 16; ++h) {
        std::uint16_t set = 0;
        for (unsigned l = 0; l < 16; ++l)
            if (in(16 * h + l)) set |= static_cast<std::uint16_t>(1 << l);
        if (set == 0) continue;
        unsigned c = 0;
        while (c < classes && sets[c] != set) ++c;
        if (c == 8) return t;
        if (c == classes) sets[classes++] = set;
        t.high[h] = static_cast<std::uint8_t>(1 << c);
        for (unsigned l = 0; l < 16; ++l)
            if ((set >> l & 1) != 0) t.low[l] |= static_cast<std::uint8_t>(1 << c);
    }
    t.exact = true;
    return t;
}

// The single-byte elements, for the decoder, and the bytes below 0x80 that
// stand for themselves, for the encoder (whose lookup by the whole byte
// finds 0 in `low` from 0x80 up, as the shuffles do).
inline constexpr nibble_lookup single_bytes_lookup =
    nibble_lookup_of([](unsigned b) { return single_byte_code[b] != 0; });
inline constexpr nibble_lookup self_ascii =
    nibble_lookup_of([](unsigned b) { return b < 0x80 && single_byte_code[b] == b; });
static_assert(single_bytes_lookup.exact && self_ascii.exact);
static_assert(self_ascii.high[8] == 0 && self_ascii.high[15] == 0);
// self_ascii holds 0 too (a byte 0 standing for code point 0 counts as
// itself), which an encoder finds as a missing byte; a block of ASCII taken
// whole by this lookup alone must not take 0, so this one leaves it out.
inline constexpr nibble_lookup ascii_itself =
    nibble_lookup_of([](unsigned b) { return b != 0 && b < 0x80 && single_byte_code[b] == b; });
static_assert(ascii_itself.exact && [] {
    for (unsigned h = 8; h < 16; ++h)
        if (ascii_itself.high[h] != 0) return false;
    return true;
}());

// Lookup rows for byte shuffles, 16 bytes to a row, each row XOR the one
// before: a shuffle by j - 16 * r picks value(j) from row r for j in that
// row and zero outside 0..15, so the XOR of every row's shuffle of one index
// j is value(j).
using row16 = std::array<std::uint8_t, 16>;
template <std::size_t rows>
constexpr std::array<row16, rows> xor_rows(unsigned (*value)(unsigned)) {
    std::array<row16, rows> table{};
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned x = 0; x < 16; ++x)
            table[r][x] = static_cast<std::uint8_t>(value(16 * r + x) ^
                                                    (r == 0 ? 0 : value(16 * (r - 1) + x)));
    return table;
}

// The same values as one straight table, for lookups that index up to 64
// bytes at once (NEON's TBL over four registers).
template <std::size_t size>
constexpr std::array<std::uint8_t, size> straight_table(unsigned (*value)(unsigned)) {
    std::array<std::uint8_t, size> table{};
    for (unsigned j = 0; j < size; ++j) table[j] = static_cast<std::uint8_t>(value(j));
    return table;
}

inline constexpr auto arabic_rows = xor_rows<4>(arabic_low_byte);
static_assert(4 * 16 > last_single - last_ascii);

inline constexpr unsigned page_rows = 7;
static_assert(page_rows * 16 > page_last - page_first);

// ---- Escape elements ----

// The escape rows follow one another from index byte 1 with no gap, and the
// code points of each share their high byte, so a row turns an index byte
// into a code point by one byte addition (mod 256) for the low byte and a
// constant high byte; the rows inside the page are wholly inside it.
inline constexpr unsigned escape_row_count = sizeof escape_rows / sizeof escape_rows[0];
inline constexpr unsigned last_escape_index = 227;  // index bytes run from 1 to this
static_assert(escape_row_count <= 16, "one shuffle lane per row");

constexpr bool in_page(std::uint32_t v) { return v >= page_first && v <= page_last; }

constexpr bool escape_rows_as_assumed() {
    unsigned next_index = 1;
    for (const map_row &row : escape_rows) {
        const unsigned last_code = row.first_code + row.count - 1u;
        if (row.first != next_index || (row.first_code >> 8) != (last_code >> 8)) return false;
        if (in_page(row.first_code) != in_page(last_code)) return false;
        next_index += row.count;
    }
    return next_index - 1 == last_escape_index;
}
static_assert(escape_rows_as_assumed());

// Decoder: the low byte of row r's code points less its index bytes, and
// their high byte, looked up by row number.
constexpr unsigned escape_low_delta(unsigned r) {
    if (r >= escape_row_count) return 0;
    return (escape_rows[r].first_code - escape_rows[r].first) & 0xFF;
}
constexpr unsigned escape_high_byte(unsigned r) {
    return r < escape_row_count ? escape_rows[r].first_code >> 8 : 0;
}
inline constexpr auto escape_low_deltas = straight_table<16>(escape_low_delta);

// The row of an index byte k by nibble: the row of 16 * (k >> 4), one more
// where a row starts inside that nibble's 16 and k & 15 is above
// row_start_less_one (15 where none starts, which no low nibble is above).
constexpr unsigned row_of_index(unsigned k) {
    unsigned r = 0;
    while (r + 1 < escape_row_count && k >= escape_rows[r + 1].first) ++r;
    return r;
}
constexpr unsigned nibble_row(unsigned h) { return row_of_index(16 * h); }
constexpr unsigned row_start_less_one(unsigned h) {
    for (unsigned l = 1; l < 16; ++l)
        if (row_of_index(16 * h + l) != row_of_index(16 * h)) return l - 1;
    return 15;
}
constexpr bool one_row_start_a_nibble() {
    for (unsigned k = 0; k < 256; ++k) {
        const unsigned h = k >> 4, l = k & 15;
        if (row_of_index(k) != nibble_row(h) + (l > row_start_less_one(h))) return false;
    }
    return true;
}
static_assert(one_row_start_a_nibble(), "at most one row starts within 16 index bytes");
inline constexpr auto nibble_rows = straight_table<16>(nibble_row);
inline constexpr auto row_starts_less_one = straight_table<16>(row_start_less_one);
inline constexpr auto escape_high_bytes = straight_table<16>(escape_high_byte);

// Encoder: the byte of page code point page_first + j, or its index byte
// when it is an escape element, 0 where it has no element. Index bytes in
// the page all lie below first_printable and single bytes there above it,
// so one lookup serves both.
constexpr unsigned page_form(unsigned j) {
    const std::uint32_t v = page_first + j;
    return v > page_last ? 0 : encoded_form[v] & 0xFF;
}
constexpr bool page_forms_as_assumed() {
    for (std::uint32_t v = page_first; v <= page_last; ++v) {
        const std::uint16_t form = encoded_form[v];
        if (form != 0 && is_escape_form(form) != ((form & 0xFF) < first_printable)) return false;
    }
    return true;
}
static_assert(page_forms_as_assumed());
inline constexpr auto page_form_table = xor_rows<page_rows>(page_form);

// The escape rows outside the page, as the encoder tests for them: the
// high byte of their code points, the low byte of the first, how many, and
// the index byte of the first.
struct escape_range {
    std::uint8_t high, first_low, last_offset, first_index;
};
inline constexpr unsigned outside_row_count = [] {
    unsigned n = 0;
    for (const map_row &row : escape_rows) n += !in_page(row.first_code);
    return n;
}();
inline constexpr std::array<escape_range, outside_row_count> outside_escape_rows = [] {
    std::array<escape_range, outside_row_count> ranges{};
    unsigned n = 0;
    for (const map_row &row : escape_rows) {
        if (in_page(row.first_code)) continue;
        ranges[n++] = {static_cast<std::uint8_t>(row.first_code >> 8),
                       static_cast<std::uint8_t>(row.first_code & 0xFF),
                       static_cast<std::uint8_t>(row.count - 1), row.first};
    }
    return ranges;
}();

// ---- Straight tables by the whole byte, for 64-byte table lookups ----

// The low and the high byte of each byte's single-byte code point, and of
// each index byte's escape code point (16 bits each); both 0 where there is
// none, and never both 0 where there is one.
constexpr unsigned single_low(unsigned b) { return single_byte_code[b] & 0xFF; }
constexpr unsigned single_high(unsigned b) { return single_byte_code[b] >> 8; }
constexpr unsigned escape_low(unsigned k) { return escape_code[k] & 0xFF; }
constexpr unsigned escape_high(unsigned k) { return escape_code[k] >> 8; }
inline constexpr auto single_lows = straight_table<256>(single_low);
inline constexpr auto single_highs = straight_table<256>(single_high);
inline constexpr auto escape_lows = straight_table<256>(escape_low);
inline constexpr auto escape_highs = straight_table<256>(escape_high);

// The page's forms (page_form) as one straight table.
inline constexpr auto page_forms = straight_table<128>(page_form);
static_assert(page_last - page_first < 128);

}  // namespace kelu::detail
