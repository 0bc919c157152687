// A deliberately plain model of the two conversions: the character map as its rows, looked up
// by scanning them, and the working buffer's growth replayed against a model of the memory
// module (size ceiling, registry room, heap requests still granted).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kelu_codec.h"

namespace kelu::fuzz {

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

inline constexpr map_row escape_rows[] = {
    {1, 0x0610, 11}, {12, 0x06D6, 24}, {36, 0x08C9, 55}, {91, 0x0750, 48}, {139, 0x0870, 89},
};

template <std::size_t N>
std::optional<std::uint32_t> code_point_of(const map_row (&rows)[N], std::uint32_t byte) {
    for (const map_row &r : rows) {
        if (byte >= r.first_byte && byte < r.first_byte + r.count) {
            return r.first_code_point + (byte - r.first_byte);
        }
    }
    return std::nullopt;
}

template <std::size_t N>
std::optional<std::uint32_t> byte_of(const map_row (&rows)[N], std::uint32_t code_point) {
    for (const map_row &r : rows) {
        if (code_point >= r.first_code_point && code_point < r.first_code_point + r.count) {
            return r.first_byte + (code_point - r.first_code_point);
        }
    }
    return std::nullopt;
}

// The scans above, answered once for every byte and every code point below U+0900 (all the
// map's code points lie below it), so that long inputs stay fast.
struct map_lookup {
    std::optional<std::uint32_t> single[256];
    std::optional<std::uint32_t> escape[256];
    std::optional<std::uint32_t> single_byte_of[0x900];
    std::optional<std::uint32_t> index_of[0x900];

    map_lookup() {
        for (std::uint32_t b = 0; b < 256; ++b) {
            single[b] = code_point_of(single_byte_rows, b);
            escape[b] = code_point_of(escape_rows, b);
        }
        for (std::uint32_t v = 0; v < 0x900; ++v) {
            single_byte_of[v] = byte_of(single_byte_rows, v);
            index_of[v] = byte_of(escape_rows, v);
        }
    }

    static const map_lookup &get() {
        static const map_lookup lookup;
        return lookup;
    }
};

// Every encodable code point, in no particular order (for biasing fuzz inputs).
inline std::vector<std::uint32_t> encodable_code_points() {
    std::vector<std::uint32_t> all;
    for (const map_row &r : single_byte_rows)
        for (std::uint32_t k = 0; k < r.count; ++k) all.push_back(r.first_code_point + k);
    for (const map_row &r : escape_rows)
        for (std::uint32_t k = 0; k < r.count; ++k) all.push_back(r.first_code_point + k);
    return all;
}

// What the memory module will do with the working buffer's growth requests.
struct memory_model {
    std::uint64_t capacity = 0;       // of the record's buffer; 0: no buffer
    std::uint64_t other_records = 0;  // live registry records besides the buffer's
    std::int64_t grants_left = -1;    // heap requests still granted; -1: all
    std::uint64_t heap_requests = 0;

    bool heap_grants() {
        ++heap_requests;
        if (grants_left < 0) return true;
        if (grants_left == 0) return false;
        --grants_left;
        return true;
    }

    // The growth step for `needed` bytes: true when the element fits afterwards.
    bool make_room(std::uint64_t needed) {
        if (needed <= capacity) return true;
        std::uint64_t size = capacity != 0 ? capacity : 256;
        while (size < needed) size *= 2;             // needed never comes near 2^63 here
        if (size > KELU_MEM_MAX_SIZE) return false;  // refused before the heap is asked
        if (!heap_grants()) return false;
        // A fresh block needs a free registry entry (noticed after the heap gave it).
        if (capacity == 0 && other_records >= KELU_MEM_MAX_BLOCKS) return false;
        capacity = size;
        return true;
    }
};

template <typename Element>
struct conversion_result {
    std::int32_t status = KELU_OK;
    std::uint32_t position = 0;
    std::uint32_t value = 0;
    std::vector<Element> output;  // on failure: what was written before it
};

inline conversion_result<std::uint32_t> reference_decode(const std::uint8_t *in, std::uint64_t len,
                                                         memory_model &memory) {
    conversion_result<std::uint32_t> r;
    auto fail = [&](std::int32_t status, std::uint64_t at, std::uint32_t value) {
        r.status = status, r.position = static_cast<std::uint32_t>(at), r.value = value;
        return r;
    };
    std::uint64_t i = 0;
    while (i < len) {
        const std::uint8_t b = in[i];
        if (b == KELU_ESCAPE) {
            if (i + 1 == len) return fail(KELU_ERR_TRUNCATED_ESCAPE, i, KELU_ESCAPE);
            const std::uint8_t k = in[i + 1];
            const auto c = map_lookup::get().escape[k];
            if (!c) return fail(KELU_ERR_INVALID_INPUT, i, 0x1C00u + k);
            if (!memory.make_room(4 * (r.output.size() + 1))) return fail(KELU_ERR_NO_MEMORY, i, k);
            r.output.push_back(*c);
            i += 2;
        } else {
            const auto c = map_lookup::get().single[b];
            if (!c) return fail(KELU_ERR_INVALID_INPUT, i, b);
            if (!memory.make_room(4 * (r.output.size() + 1))) return fail(KELU_ERR_NO_MEMORY, i, b);
            r.output.push_back(*c);
            i += 1;
        }
    }
    r.position = static_cast<std::uint32_t>(len);
    return r;
}

inline conversion_result<std::uint8_t> reference_encode(const std::uint32_t *in,
                                                        std::uint64_t count, memory_model &memory) {
    conversion_result<std::uint8_t> r;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t v = in[i];
        const map_lookup &map = map_lookup::get();
        const auto single = v < 0x900 ? map.single_byte_of[v] : std::nullopt;
        const auto index = v < 0x900 && !single ? map.index_of[v] : std::nullopt;
        if (!single && !index) {
            r.status = KELU_ERR_INVALID_INPUT, r.position = static_cast<std::uint32_t>(i),
            r.value = v;
            return r;
        }
        if (!memory.make_room(r.output.size() + (single ? 1 : 2))) {
            r.status = KELU_ERR_NO_MEMORY, r.position = static_cast<std::uint32_t>(i), r.value = v;
            return r;
        }
        if (single) {
            r.output.push_back(static_cast<std::uint8_t>(*single));
        } else {
            r.output.push_back(KELU_ESCAPE);
            r.output.push_back(static_cast<std::uint8_t>(*index));
        }
    }
    r.position = static_cast<std::uint32_t>(count);
    return r;
}

}  // namespace kelu::fuzz
