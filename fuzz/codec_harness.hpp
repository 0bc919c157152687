// The set-up and the checks shared by the decode and encode targets. The first input byte
// chooses the circumstances of the call; the rest is the conversion's input.
//
//   bits 0-1  the record's buffer before the call: none, or 256, 1,024 or 8,192 bytes
//   bits 2-4  heap requests granted during the call: 0 to 4, or (5 to 7) all
//   bits 5-6  other tracked blocks: none (0, 3), all but one registry entry (1), all (2)
//   bit 7     a second byte follows. Its low five bits all set repeat the input up to the
//             output ceiling, give or take a few elements (the top three bits); otherwise the
//             input overlaps the record's working buffer: with bit 0 clear it is placed inside
//             it, at an offset from the top seven bits; with bit 0 set it starts 1 to 16
//             elements before the buffer and runs into it. (Repeating is slow, so it takes the
//             rarer pattern.)
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelu_codec.h"
#include "memory/heap.hpp"
#include "platform/simd_level.hpp"
#include "support/char_map_reference.hpp"
#include "support/check.hpp"

namespace kelu::fuzz {

using reference::conversion_result;
using reference::memory_model;

enum class placement { separate, inside_buffer, into_buffer, tiled };

struct codec_scenario {
    std::uint64_t prior_capacity = 0;
    std::int64_t grants = -1;
    std::uint64_t registry_target = 0;  // total live records wanted before the call; 0: no filling
    placement where = placement::separate;
    std::uint32_t extra = 0;  // offset (0 to 127) or tiling slack (0 to 7), from the second byte

    bool overlapping() const {
        return where == placement::inside_buffer || where == placement::into_buffer;
    }
    const std::uint8_t *payload = nullptr;
    std::size_t payload_size = 0;

    static codec_scenario parse(const std::uint8_t *data, std::size_t size) {
        codec_scenario s;
        s.payload = data;
        if (size == 0) return s;
        const std::uint8_t c = data[0];
        constexpr std::uint64_t capacities[] = {0, 256, 1024, 8192};
        s.prior_capacity = capacities[c & 3];
        const unsigned grants = (c >> 2) & 7;
        s.grants = grants <= 4 ? grants : -1;
        const unsigned fill = (c >> 5) & 3;
        s.registry_target = fill == 1   ? KELU_MEM_MAX_BLOCKS - 1
                            : fill == 2 ? KELU_MEM_MAX_BLOCKS
                                        : 0;
        std::size_t header = 1;
        if ((c & 0x80) != 0 && size >= 2) {
            header = 2;
            if ((data[1] & 0x1F) == 0x1F) {
                s.where = placement::tiled, s.extra = data[1] >> 5;
            } else {
                s.where = (data[1] & 1) != 0 ? placement::into_buffer : placement::inside_buffer;
                s.extra = data[1] >> 1;
            }
        }
        s.payload = data + header;
        s.payload_size = size - header;
        return s;
    }
};

// Tracked blocks that occupy registry entries around a call, released afterwards.
struct filler_blocks {
    std::vector<void *> blocks;
    void fill_to(std::uint64_t total) {
        while (__Kelu_C_Memory_Count__ < total) {
            void *b = __Kelu_C_Memory_Allocate__(16);
            KELU_REQUIRE(b != nullptr);
            blocks.push_back(b);
        }
    }
    void release() {
        for (void *b : blocks) __Kelu_C_Memory_Deallocate__(b);
        blocks.clear();
    }
};

// The registry after a call: the fillers in their order, and the buffer's record (if any)
// with its size; a buffer that grew has its record last.
inline void check_registry(const filler_blocks &fillers, const kelu_codec &result, bool grew) {
    const std::uint64_t expected = fillers.blocks.size() + (result.buffer != nullptr ? 1 : 0);
    KELU_REQUIRE_EQ(__Kelu_C_Memory_Count__, expected);
    std::size_t next_filler = 0;
    bool buffer_seen = false;
    for (std::uint64_t i = 0; i < __Kelu_C_Memory_Count__; ++i) {
        const kelu_mem_block &r = __Kelu_C_Memory_Registry__[i];
        if (result.buffer != nullptr && r.ptr == result.buffer && !buffer_seen) {
            buffer_seen = true;
            KELU_REQUIRE_EQ(r.size, result.capacity);
            if (grew) KELU_REQUIRE_EQ(i, __Kelu_C_Memory_Count__ - 1);
            continue;
        }
        KELU_REQUIRE(next_filler < fillers.blocks.size());
        KELU_REQUIRE_EQ(r.ptr, fillers.blocks[next_filler]);
        KELU_REQUIRE_EQ(r.size, 16u);
        ++next_filler;
    }
    KELU_REQUIRE(buffer_seen == (result.buffer != nullptr));
}

// A record whose buffer has the given capacity, grown the way the codec grows it.
inline kelu_codec record_with_capacity(std::uint64_t capacity) {
    kelu_codec record = kelu_codec_init();
    if (capacity == 0) return record;
    const std::vector<std::uint8_t> letters(capacity / 4, 'A');
    std::uint32_t *out = nullptr;
    std::uint64_t out_len = 0;
    record = kelu_decode(record, letters.data(), letters.size(), &out, &out_len);
    KELU_REQUIRE_EQ(record.status, KELU_OK);
    KELU_REQUIRE_EQ(record.capacity, capacity);
    return record;
}

// Fields of an incoming record other than buffer and capacity must not matter.
inline kelu_codec with_noise(kelu_codec record) {
    record.status = 0x5EEDBEEF;
    record.position = 0xFFFFFFFF;
    record.value = 0x1C1C;
    return record;
}

// The vector level the conversions use for this input (plain, SSE2 or AVX2, as far as the
// processor has them), chosen from the input itself so that a finding replays alike.
inline void choose_simd_level(const std::uint8_t *data, std::size_t size) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    kelu::detail::force_simd_level(
        kelu::detail::simd_levels[sum % kelu::detail::simd_level_count].level);
}

inline void set_heap_grants(std::int64_t grants) { kelu::detail::faults().grants_left = grants; }
inline std::uint64_t heap_requests() { return kelu::detail::faults().requests; }

// The circumstances before the call: the vector level, the record with the buffer the
// scenario asks for (an input placed in the buffer needs one), and the registry fillers.
inline kelu_codec prepare(const codec_scenario &s, const std::uint8_t *data, std::size_t size,
                          filler_blocks &fillers) {
    choose_simd_level(data, size);
    std::uint64_t capacity = s.prior_capacity;
    if (s.overlapping() && capacity == 0) capacity = 256;
    kelu_codec record = record_with_capacity(capacity);
    if (s.registry_target != 0) fillers.fill_to(s.registry_target);
    return record;
}

template <typename In>
struct placed_input {
    const In *in;
    std::uint64_t len;
    bool overlaps;  // the range reaches into the record's working buffer
};

// Places the input as the scenario says: in its exact-size vector (so a read past its end is
// seen), repeated to `ceiling` elements give or take the slack, inside the record's working
// buffer, or in a range that runs into the buffer from before it.
template <typename In>
placed_input<In> place_input(const codec_scenario &s, kelu_codec &record, std::vector<In> &input,
                             std::uint64_t ceiling) {
    // An empty input still comes with a pointer: only a null one is refused.
    static const In nothing = 0;
    placed_input<In> p{input.empty() ? &nothing : input.data(), input.size(), false};
    if (s.where == placement::tiled && !input.empty()) {
        const std::uint64_t target = ceiling + 32 * std::uint64_t{s.extra} - 128;
        std::vector<In> tiled(target);
        for (std::uint64_t i = 0; i < target; ++i) tiled[i] = input[i % input.size()];
        input.swap(tiled);
        p.in = input.data();
        p.len = input.size();
    } else if (s.where == placement::inside_buffer) {
        const std::uint64_t slots = record.capacity / sizeof(In);
        const std::uint64_t offset = (std::uint64_t{s.extra} * 37) % slots;
        const std::uint64_t fits = std::min<std::uint64_t>(p.len, slots - offset);
        In *slot = reinterpret_cast<In *>(record.buffer) + offset;
        if (fits != 0) std::memcpy(slot, input.data(), sizeof(In) * fits);
        p.in = slot;  // the range may run past the buffer's end
        p.overlaps = p.len != 0;
    } else if (s.where == placement::into_buffer) {
        // A range from before the buffer into its first element; none of it may be read.
        const std::uint64_t before = 1 + s.extra % 16;
        p.in = reinterpret_cast<const In *>(reinterpret_cast<std::uintptr_t>(record.buffer) -
                                            sizeof(In) * before);
        p.len += before + 1;
        p.overlaps = true;
    }
    return p;
}

// Where the output pointer points before a call, so that any store through it is seen.
template <typename Out>
inline Out out_sentinel[1];
constexpr std::uint64_t out_len_sentinel = 0xDEADBEEF;

// A refused call: KELU_ERR_ARGUMENT at position 0 with value 0, the buffer and its contents
// as they were, and no store through the output arguments.
template <typename Out>
void check_refused_untouched(const kelu_codec &before, const kelu_codec &result,
                             const std::vector<std::uint8_t> &contents, Out *const *out,
                             const std::uint64_t *out_len) {
    KELU_REQUIRE_EQ(result.status, KELU_ERR_ARGUMENT);
    KELU_REQUIRE_EQ(result.position, 0u);
    KELU_REQUIRE_EQ(result.value, 0u);
    KELU_REQUIRE_EQ(result.buffer, before.buffer);
    KELU_REQUIRE_EQ(result.capacity, before.capacity);
    KELU_REQUIRE_EQ(*out, out_sentinel<Out>);
    KELU_REQUIRE_EQ(*out_len, out_len_sentinel);
    if (before.capacity != 0) {
        KELU_REQUIRE(std::memcmp(before.buffer, contents.data(), contents.size()) == 0);
    }
}

template <typename Out>
struct checked_conversion {
    kelu_codec result;
    Out *out;
    std::uint64_t out_len;
    bool succeeded;  // a call that was not refused and gave KELU_OK
};

// Makes the call `convert(record, in, len, &out, &out_len)` under the scenario's heap grants
// and checks it against `reference(in, len, &memory)`, the plain model replaying the growth
// step against the same memory conditions: status, position and value; the capacity, the
// buffer as a tracked block of that size with the other records in their order, and exactly
// as many heap requests as the growth step needs; the output handed out on success only, and
// the elements written so far at the start of the buffer either way. An overlapping input is
// refused untouched instead. Afterwards each null argument is refused untouched as well.
template <typename Out, typename In, typename Convert, typename Reference>
checked_conversion<Out> convert_and_check(const kelu_codec &record, const filler_blocks &fillers,
                                          std::int64_t grants, const placed_input<In> &input,
                                          Convert convert, Reference reference) {
    const In *const in = input.in;
    const std::uint64_t len = input.len;
    const std::vector<std::uint8_t> contents(record.buffer, record.buffer + record.capacity);

    memory_model memory{record.capacity, fillers.blocks.size(), {grants}};
    conversion_result<Out> expected;
    if (!input.overlaps) expected = reference(in, len, &memory);

    Out *out = out_sentinel<Out>;
    std::uint64_t out_len = out_len_sentinel;
    set_heap_grants(grants);
    const std::uint64_t requests = heap_requests();
    const kelu_codec result = convert(with_noise(record), in, len, &out, &out_len);
    const std::uint64_t made = heap_requests() - requests;
    set_heap_grants(-1);

    if (input.overlaps) {
        check_refused_untouched(record, result, contents, &out, &out_len);
        KELU_REQUIRE_EQ(made, 0u);
        check_registry(fillers, result, false);
    } else {
        KELU_REQUIRE_EQ(result.status, expected.status);
        KELU_REQUIRE_EQ(result.position, expected.position);
        KELU_REQUIRE_EQ(result.value, expected.value);
        KELU_REQUIRE_EQ(result.capacity, memory.capacity);
        KELU_REQUIRE((result.buffer == nullptr) == (result.capacity == 0));
        const bool grew = result.capacity != record.capacity;
        if (!grew) KELU_REQUIRE_EQ(result.buffer, record.buffer);
        KELU_REQUIRE_EQ(made, memory.heap.requests);
        check_registry(fillers, result, grew);
        if (expected.status == KELU_OK) {
            KELU_REQUIRE_EQ(out, reinterpret_cast<Out *>(result.buffer));
            KELU_REQUIRE_EQ(out_len, expected.output.size());
        } else {
            KELU_REQUIRE_EQ(out, static_cast<Out *>(nullptr));
            KELU_REQUIRE_EQ(out_len, 0u);
        }
        // Success or not, the elements written so far lie at the start of the buffer.
        const std::uint64_t written = expected.output.size();
        if (written != 0) {
            KELU_REQUIRE(
                std::memcmp(result.buffer, expected.output.data(), sizeof(Out) * written) == 0);
        }
    }

    // Null arguments: refused, nothing stored, nothing changed. The buffer's room past what
    // was written is the caller's to fill: filled, so that comparing it decides on no
    // indeterminate byte from the heap (valgrind would see it).
    if (!input.overlaps) {
        const std::uint64_t written = sizeof(Out) * expected.output.size();
        if (result.capacity > written) {
            std::memset(result.buffer + written, 0xA5, result.capacity - written);
        }
    }
    {
        const std::vector<std::uint8_t> now(result.buffer, result.buffer + result.capacity);
        Out *o = out_sentinel<Out>;
        std::uint64_t n = out_len_sentinel;
        check_refused_untouched(result, convert(result, nullptr, len, &o, &n), now, &o, &n);
        check_refused_untouched(result, convert(result, in, len, nullptr, &n), now, &o, &n);
        check_refused_untouched(result, convert(result, in, len, &o, nullptr), now, &o, &n);
    }
    return {result, out, out_len, !input.overlaps && expected.status == KELU_OK};
}

}  // namespace kelu::fuzz
