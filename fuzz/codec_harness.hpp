// The set-up shared by the decode and encode targets. The first input byte chooses the
// circumstances of the call; the rest is the conversion's input.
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

#include <cstdint>
#include <cstring>
#include <vector>

#include "check.hpp"
#include "codec_model.hpp"
#include "kelu_codec.h"
#include "memory/heap.hpp"
#include "memory/simd_level.hpp"

namespace kelu::fuzz {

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
            FUZZ_REQUIRE(b != nullptr);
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
    FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Count__, expected);
    std::size_t next_filler = 0;
    bool buffer_seen = false;
    for (std::uint64_t i = 0; i < __Kelu_C_Memory_Count__; ++i) {
        const kelu_mem_block &r = __Kelu_C_Memory_Registry__[i];
        if (result.buffer != nullptr && r.ptr == result.buffer && !buffer_seen) {
            buffer_seen = true;
            FUZZ_REQUIRE_EQ(r.size, result.capacity);
            if (grew) FUZZ_REQUIRE_EQ(i, __Kelu_C_Memory_Count__ - 1);
            continue;
        }
        FUZZ_REQUIRE(next_filler < fillers.blocks.size());
        FUZZ_REQUIRE_EQ(r.ptr, fillers.blocks[next_filler]);
        FUZZ_REQUIRE_EQ(r.size, 16u);
        ++next_filler;
    }
    FUZZ_REQUIRE(buffer_seen == (result.buffer != nullptr));
}

// A record whose buffer has the given capacity, grown the way the codec grows it.
inline kelu_codec record_with_capacity(std::uint64_t capacity) {
    kelu_codec record = kelu_codec_init();
    if (capacity == 0) return record;
    const std::vector<std::uint8_t> letters(capacity / 4, 'A');
    std::uint32_t *out = nullptr;
    std::uint64_t out_len = 0;
    record = kelu_decode(record, letters.data(), letters.size(), &out, &out_len);
    FUZZ_REQUIRE_EQ(record.status, KELU_OK);
    FUZZ_REQUIRE_EQ(record.capacity, capacity);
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
    kelu::detail::force_simd_level(static_cast<kelu::detail::simd_level>(1 + sum % 3));
}

inline void set_heap_grants(std::int64_t grants) { kelu::detail::faults().grants_left = grants; }
inline std::uint64_t heap_requests() { return kelu::detail::faults().requests; }

}  // namespace kelu::fuzz
