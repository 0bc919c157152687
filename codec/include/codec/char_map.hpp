// The character map of the byte encoding: its rows, and the direct-index
// lookup tables built from them at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kelu_codec.h"

namespace kelu::detail {

// A run of consecutive bytes (or index bytes) standing for consecutive code points.
struct map_row {
    std::uint8_t first;        // first byte, or first index byte
    std::uint16_t first_code;  // code point of `first`
    std::uint16_t count;
};

inline constexpr map_row single_byte_rows[] = {
    {0x09, 0x0009, 2},   // tab, line feed
    {0x0D, 0x000D, 1},   // carriage return
    {0x20, 0x0020, 31},  // space to greater-than sign
    {0x3F, 0x061F, 1},   // Arabic question mark
    {0x40, 0x0040, 63},  // commercial at to tilde
    {0x7F, 0x0627, 2},   // alef, beh
    {0x81, 0x062A, 17},  // teh to ghain
    {0x92, 0x0641, 8},   // feh to waw
    {0x9A, 0x064A, 1},   // yeh
    {0x9B, 0x0621, 6},   // hamza to yeh with hamza above
    {0xA1, 0x0629, 1},   // teh marbuta
    {0xA2, 0x0649, 1},   // alef maksura
    {0xA3, 0x0640, 1},   // tatweel
    {0xA4, 0x064B, 21},  // fathatan to wavy hamza below
    {0xB9, 0x0670, 1},   // superscript alef
    {0xBA, 0x060C, 1},   // Arabic comma
    {0xBB, 0x061B, 1},   // Arabic semicolon
};

// Index bytes following KELU_ESCAPE.
inline constexpr map_row escape_rows[] = {
    {1, 0x0610, 11},    // Arabic signs and small marks, up to small kasra
    {12, 0x06D6, 24},   // Quranic annotation signs
    {36, 0x08C9, 55},   // last 55 code points of Arabic Extended-A
    {91, 0x0750, 48},   // Arabic Supplement
    {139, 0x0870, 89},  // Arabic Extended-B, then the first 41 of Arabic Extended-A
};

// Every mapped code point lies below this bound; everything from it up is rejected at once.
inline constexpr std::uint32_t map_code_limit = 0x0900;

// The encoded form of a code point below map_code_limit: 0 for no mapping, a
// single byte as itself (1 to 0xFF), an escape element as
// KELU_ESCAPE << 8 | index byte, which is the element's two bytes in order.
inline constexpr std::uint16_t escape_form_base = KELU_ESCAPE << 8;

constexpr bool is_escape_form(std::uint16_t form) noexcept { return form > 0xFF; }

// byte or index byte -> code point, 0 where none.
using byte_table = std::array<std::uint16_t, 256>;
using code_table = std::array<std::uint16_t, map_code_limit>;

template <std::size_t N>
constexpr byte_table build_byte_table(const map_row (&rows)[N]) {
    byte_table table{};
    for (const map_row &row : rows)
        for (unsigned n = 0; n < row.count; ++n)
            table[row.first + n] = static_cast<std::uint16_t>(row.first_code + n);
    return table;
}

constexpr code_table build_code_table() {
    code_table table{};
    for (const map_row &row : single_byte_rows)
        for (unsigned n = 0; n < row.count; ++n)
            table[row.first_code + n] = static_cast<std::uint16_t>(row.first + n);
    for (const map_row &row : escape_rows)
        for (unsigned n = 0; n < row.count; ++n)
            table[row.first_code + n] =
                static_cast<std::uint16_t>(escape_form_base + row.first + n);
    return table;
}

inline constexpr byte_table single_byte_code = build_byte_table(single_byte_rows);
inline constexpr byte_table escape_code = build_byte_table(escape_rows);
inline constexpr code_table encoded_form = build_code_table();

// ---- What the tables are proven to hold ----

template <std::size_t N>
constexpr unsigned row_total(const map_row (&rows)[N]) {
    unsigned total = 0;
    for (const map_row &row : rows) total += row.count;
    return total;
}

template <std::size_t N>
constexpr bool rows_fit(const map_row (&rows)[N], unsigned lowest, unsigned highest) {
    for (const map_row &row : rows) {
        if (row.count == 0 || row.first < lowest || row.first + row.count - 1u > highest)
            return false;
        if (row.first_code == 0 || row.first_code + row.count > map_code_limit) return false;
    }
    return true;
}

constexpr unsigned filled(const byte_table &table) {
    unsigned n = 0;
    for (std::uint16_t c : table) n += c != 0;
    return n;
}

// Every entry of each direction leads back to where it came from, and the
// encoding side holds exactly the entries of the two decoding tables (so no
// code point is in both, and no two entries share a code point).
constexpr bool exact_inverses() {
    unsigned encodable = 0;
    for (unsigned cp = 0; cp < map_code_limit; ++cp) {
        const std::uint16_t form = encoded_form[cp];
        if (form == 0) continue;
        ++encodable;
        const std::uint16_t back =
            is_escape_form(form) ? escape_code[form - escape_form_base] : single_byte_code[form];
        if ((form >> 8) != 0 && (form >> 8) != KELU_ESCAPE) return false;
        if (back != cp) return false;
    }
    for (unsigned b = 0; b < 256; ++b) {
        if (single_byte_code[b] != 0 && encoded_form[single_byte_code[b]] != b) return false;
        if (escape_code[b] != 0 && encoded_form[escape_code[b]] != escape_form_base + b)
            return false;
    }
    return encodable == filled(single_byte_code) + filled(escape_code);
}

static_assert(row_total(single_byte_rows) == 159, "159 single-byte entries");
static_assert(row_total(escape_rows) == 227, "227 escape entries");
static_assert(rows_fit(single_byte_rows, 0x01, 0xFF),
              "single-byte rows within bytes and below U+0900");
static_assert(rows_fit(escape_rows, 1, 227), "escape rows within index bytes 1 to 227");
static_assert(filled(single_byte_code) == 159, "no byte has two single-byte entries");
static_assert(filled(escape_code) == 227, "no index byte has two escape entries");
static_assert(single_byte_code[KELU_ESCAPE] == 0, "the escape byte is no single-byte element");
static_assert(single_byte_code[0] == 0 && escape_code[0] == 0, "0 marks no entry");
static_assert(exact_inverses(), "no code point in both tables; the two directions are inverses");

}  // namespace kelu::detail
