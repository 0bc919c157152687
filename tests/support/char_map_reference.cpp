/*
 * Expands the row tables into per-value lookups once, then decodes bytes to code points and
 * encodes code points to bytes one element at a time. Both conversions stop at the first element
 * that cannot be translated or stored, and the result then holds the status, that element's
 * position, a value describing it and the output produced before it. When a memory model is
 * passed, each element first asks it for room for the whole output including itself, so a refusal
 * comes at a definite element.
 */
#include "support/char_map_reference.hpp"

namespace kelu::reference {

map_lookup::map_lookup() {
    for (std::uint32_t b = 0; b < 256; ++b) {
        // A byte outside every row stays empty: 0x21 falls in the row starting at 0x20 and gives
        // U+0021, while 0x00 gives nothing.
        single[b] = code_point_of(single_byte_rows, b);
        escape[b] = code_point_of(escape_rows, b);
    }
    for (std::uint32_t v = 0; v < code_point_limit; ++v) {
        single_byte_of[v] = byte_of(single_byte_rows, v);
        index_of[v] = byte_of(escape_rows, v);
    }
}

const map_lookup &map_lookup::get() {
    static const map_lookup lookup;
    return lookup;
}

// Doubles from the current capacity, or from 256 when there is no buffer: 260 bytes needed with
// 256 held gives 512. The capacity changes only after every check has passed, so a refusal leaves
// it as it was.
bool memory_model::make_room(std::uint64_t needed) {
    if (needed <= capacity) return true;
    std::uint64_t size = capacity != 0 ? capacity : 256;
    while (size < needed) size *= 2;             // needed never comes near 2^63 here
    if (size > KELU_MEM_MAX_SIZE) return false;  // refused before the heap is asked
    if (!heap.grants()) return false;
    // A fresh block needs a free registry entry (noticed after the heap gave it).
    if (capacity == 0 && other_records >= KELU_MEM_MAX_BLOCKS) return false;
    capacity = size;
    return true;
}

std::vector<std::uint32_t> encodable_code_points() {
    std::vector<std::uint32_t> all;
    for (std::uint32_t v = 0; v < map_lookup::code_point_limit; ++v)
        if (map_lookup::get().single_byte_of[v] || map_lookup::get().index_of[v]) all.push_back(v);
    return all;
}

bool make_room(memory_model *memory, std::uint64_t needed) {
    return memory == nullptr || memory->make_room(needed);
}

conversion_result<std::uint32_t> decode(const std::uint8_t *in, std::uint64_t len,
                                        memory_model *memory) {
    conversion_result<std::uint32_t> r;
    auto fail = [&](std::int32_t status, std::uint64_t at, std::uint32_t value) {
        r.status = status, r.position = static_cast<std::uint32_t>(at), r.value = value;
        return r;
    };
    std::uint64_t i = 0;
    while (i < len) {
        const std::uint8_t b = in[i];
        if (b == KELU_ESCAPE) {
            // Tested before the index byte is read, which keeps in[i + 1] inside the input.
            if (i + 1 == len) return fail(KELU_ERR_TRUNCATED_ESCAPE, i, KELU_ESCAPE);
            const std::uint8_t k = in[i + 1];
            const auto c = map_lookup::get().escape[k];
            if (!c) return fail(KELU_ERR_INVALID_INPUT, i, 0x1C00u + k);
            // Each code point takes 4 bytes, so 64 of them fill the first 256 and the 65th asks
            // for 260.
            if (!make_room(memory, 4 * (r.output.size() + 1))) {
                return fail(KELU_ERR_NO_MEMORY, i, k);
            }
            r.output.push_back(*c);
            i += 2;
        } else {
            const auto c = map_lookup::get().single[b];
            if (!c) return fail(KELU_ERR_INVALID_INPUT, i, b);
            if (!make_room(memory, 4 * (r.output.size() + 1))) {
                return fail(KELU_ERR_NO_MEMORY, i, b);
            }
            r.output.push_back(*c);
            i += 1;
        }
    }
    r.position = static_cast<std::uint32_t>(len);
    return r;
}

conversion_result<std::uint8_t> encode(const std::uint32_t *in, std::uint64_t count,
                                       memory_model *memory) {
    conversion_result<std::uint8_t> r;
    const map_lookup &map = map_lookup::get();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t v = in[i];
        // The bytes for v: one, an escape and its index, or none.
        std::uint8_t bytes[2] = {0, 0};
        std::uint64_t length = 0;
        // A larger value would index past the lookup arrays; it keeps length 0 and is reported as
        // invalid input.
        if (v < map_lookup::code_point_limit) {
            if (const auto b = map.single_byte_of[v]) {
                bytes[0] = static_cast<std::uint8_t>(*b), length = 1;
            } else if (const auto k = map.index_of[v]) {
                bytes[0] = KELU_ESCAPE, bytes[1] = static_cast<std::uint8_t>(*k), length = 2;
            }
        }
        if (length == 0) {
            r.status = KELU_ERR_INVALID_INPUT, r.position = static_cast<std::uint32_t>(i),
            r.value = v;
            return r;
        }
        // Room is asked for both bytes of an escape pair at once, so the output never ends in half
        // a pair.
        if (!make_room(memory, r.output.size() + length)) {
            r.status = KELU_ERR_NO_MEMORY, r.position = static_cast<std::uint32_t>(i), r.value = v;
            return r;
        }
        r.output.insert(r.output.end(), bytes, bytes + length);
    }
    r.position = static_cast<std::uint32_t>(count);
    return r;
}

}  // namespace kelu::reference
