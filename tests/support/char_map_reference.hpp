// A deliberately plain model of the byte encoding, written from the map's rows
// independently of the library's tables: the rows looked up by scanning them,
// the two conversions element by element, and, when asked, the working
// buffer's growth replayed against a model of the memory module (size ceiling,
// registry room, heap requests still granted). The tests and the fuzz targets
// hold the library to it; it uses no test framework.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kelu_codec.h"
#include "support/memory_model.hpp"

namespace kelu::reference {

struct map_row {
    std::uint32_t first_byte;  // byte (single-byte rows) or index byte (escape rows)
    std::uint32_t first_code_point;
    std::uint32_t count;
};

inline constexpr map_row single_byte_rows[] = {
    {0x09, 0x0009, 2},  {0x0D, 0x000D, 1},  {0x20, 0x0020, 31}, {0x3F, 0x061F, 1},
    {0x40, 0x0040, 63}, {0x7F, 0x0627, 2},  {0x81, 0x062A, 17}, {0x92, 0x0641, 8},
    {0x9A, 0x064A, 1},  {0x9B, 0x0621, 6},  {0xA1, 0x0629, 1},  {0xA2, 0x0649, 1},
    {0xA3, 0x0640, 1},  {0xA4, 0x064B, 21}, {0xB9, 0x0670, 1},  {0xBA, 0x060C, 1},
    {0xBB, 0x061B, 1},
};

// Index bytes after the escape byte.
inline constexpr map_row escape_rows[] = {
    {0x01, 0x0610, 11}, {0x0C, 0x06D6, 24}, {0x24, 0x08C9, 55},
    {0x5B, 0x0750, 48}, {0x8B, 0x0870, 89},
};

// Through the row that holds `key` in its run from its field `from`, the value at the same
// place in its run from its field `to`; nothing when no row holds the key.
template <std::size_t N>
std::optional<std::uint32_t> translate(const map_row (&rows)[N], std::uint32_t key,
                                       std::uint32_t map_row::*from, std::uint32_t map_row::*to) {
    for (const map_row &r : rows) {
        if (key >= r.*from && key < r.*from + r.count) return r.*to + (key - r.*from);
    }
    return std::nullopt;
}

template <std::size_t N>
std::optional<std::uint32_t> code_point_of(const map_row (&rows)[N], std::uint32_t byte) {
    return translate(rows, byte, &map_row::first_byte, &map_row::first_code_point);
}

template <std::size_t N>
std::optional<std::uint32_t> byte_of(const map_row (&rows)[N], std::uint32_t code_point) {
    return translate(rows, code_point, &map_row::first_code_point, &map_row::first_byte);
}

// The scans above, answered once for every byte and every code point below U+0900 (all the
// map's code points lie below it), so that long inputs stay fast.
struct map_lookup {
    static constexpr std::uint32_t code_point_limit = 0x900;
    std::optional<std::uint32_t> single[256];
    std::optional<std::uint32_t> escape[256];
    std::optional<std::uint32_t> single_byte_of[code_point_limit];
    std::optional<std::uint32_t> index_of[code_point_limit];

    map_lookup();

    static const map_lookup &get();
};

// Every encodable code point, ascending.
std::vector<std::uint32_t> encodable_code_points();

// What the memory module will do with the working buffer's growth requests.
struct memory_model {
    std::uint64_t capacity = 0;       // of the record's buffer; 0: no buffer
    std::uint64_t other_records = 0;  // live registry records besides the buffer's
    heap_model heap;

    // The growth step for `needed` bytes: true when the element fits afterwards.
    bool make_room(std::uint64_t needed);
};

// Room for `needed` bytes of output: always, without a memory model (the rule alone, with no
// per-call ceiling, as for text converted piece by piece).
bool make_room(memory_model *memory, std::uint64_t needed);

template <typename Element>
struct conversion_result {
    std::int32_t status = KELU_OK;
    std::uint32_t position = 0;
    std::uint32_t value = 0;
    std::vector<Element> output;  // on failure: what was written before it
};

conversion_result<std::uint32_t> decode(const std::uint8_t *in, std::uint64_t len,
                                        memory_model *memory = nullptr);

conversion_result<std::uint8_t> encode(const std::uint32_t *in, std::uint64_t count,
                                       memory_model *memory = nullptr);

}  // namespace kelu::reference
