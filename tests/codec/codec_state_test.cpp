// The codec state record and the growth step of its working buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/growth.hpp"
#include "kelu_codec.h"
#include "support/heap_faults.hpp"

namespace {

using kelu::detail::make_room;
using kelu::test::fill_registry;
using kelu::test::grant_heap_requests;
using kelu::test::heap;

class CodecState : public kelu::test::FaultyHeap {};

void expect_empty(const kelu_codec &s) {
    EXPECT_EQ(s.status, KELU_OK);
    EXPECT_EQ(s.position, 0u);
    EXPECT_EQ(s.value, 0u);
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(s.capacity, 0u);
}

TEST_F(CodecState, InitAndCloseOfAnEmptyRecordTouchNoMemory) {
    kelu_codec s = kelu_codec_init();
    expect_empty(s);
    kelu_codec_close(&s);
    expect_empty(s);
    kelu_codec_close(nullptr);
    EXPECT_EQ(heap().requests, 0u);
    EXPECT_EQ(heap().releases, 0u);
}

TEST_F(CodecState, CloseReleasesTheBufferOnceAndZeroesTheRecord) {
    kelu_codec s = kelu_codec_init();
    ASSERT_TRUE(make_room(s, 1));
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(s.buffer), 256u);
    s.status = KELU_ERR_NO_MEMORY;
    s.position = 9;
    s.value = 9;
    kelu_codec_close(&s);
    expect_empty(s);
    EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
    EXPECT_EQ(heap().releases, 1u);
    kelu_codec_close(&s);
    EXPECT_EQ(heap().releases, 1u);
}

TEST_F(CodecState, CapacityIsTheSmallestPowerOfTwoFromTwoHundredFiftySix) {
    struct Case {
        std::uint64_t start, needed, capacity;
    };
    for (const Case c : {Case{0, 1, 256}, Case{0, 256, 256}, Case{0, 257, 512}, Case{0, 260, 512},
                         Case{256, 1000, 1024}, Case{512, 200, 512}, Case{0, 1048576, 1048576},
                         Case{1024, 1025, 2048}}) {
        kelu_codec s = kelu_codec_init();
        if (c.start != 0) {
            ASSERT_TRUE(make_room(s, c.start));
        }
        const std::uint64_t requests = heap().requests;
        ASSERT_TRUE(make_room(s, c.needed));
        EXPECT_EQ(s.capacity, c.capacity) << c.start << " -> " << c.needed;
        EXPECT_EQ(__Kelu_C_Memory_Get_Size__(s.buffer), c.capacity);
        EXPECT_EQ(heap().requests, requests + (c.needed > c.start ? 1 : 0))
            << "one resize per step";
        kelu_codec_close(&s);
    }
}

TEST_F(CodecState, ProgressionFromEmptyToTheCeiling) {
    kelu_codec s = kelu_codec_init();
    std::vector<std::uint64_t> capacities;
    for (std::uint64_t needed = 1; needed <= KELU_MEM_MAX_SIZE; ++needed) {
        ASSERT_TRUE(make_room(s, needed));
        if (capacities.empty() || capacities.back() != s.capacity) capacities.push_back(s.capacity);
    }
    const std::vector<std::uint64_t> expected{256,   512,   1024,   2048,   4096,   8192,   16384,
                                              32768, 65536, 131072, 262144, 524288, 1048576};
    EXPECT_EQ(capacities, expected);

    // The step from the ceiling asks for 2 MiB, which the module refuses.
    uint8_t *buffer = s.buffer;
    EXPECT_FALSE(make_room(s, std::uint64_t{KELU_MEM_MAX_SIZE + 1}));
    EXPECT_EQ(s.buffer, buffer);
    EXPECT_EQ(s.capacity, std::uint64_t{KELU_MEM_MAX_SIZE});
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(buffer), std::uint64_t{KELU_MEM_MAX_SIZE});
    kelu_codec_close(&s);
}

TEST_F(CodecState, HugeNeedsStopDoublingInsteadOfWrapping) {
    // 2^63 + 1 cannot be reached by doubling; the step asks for it exactly and
    // the module refuses it like any size over the limit.
    kelu_codec s = kelu_codec_init();
    ASSERT_TRUE(make_room(s, 1));
    const std::uint64_t requests = heap().requests;
    EXPECT_FALSE(make_room(s, (std::uint64_t{1} << 63) + 1));
    EXPECT_FALSE(make_room(s, UINT64_MAX));
    EXPECT_EQ(s.capacity, 256u);
    EXPECT_EQ(heap().requests, requests) << "over-limit sizes never reach the heap";
    kelu_codec_close(&s);
}

TEST_F(CodecState, FullRegistryRefusesOnlyAFirstBuffer) {
    kelu_codec holding = kelu_codec_init();
    ASSERT_TRUE(make_room(holding, 1));
    fill_registry();

    kelu_codec empty = kelu_codec_init();
    EXPECT_FALSE(make_room(empty, 1));
    EXPECT_EQ(empty.buffer, nullptr);
    EXPECT_EQ(empty.capacity, 0u);

    EXPECT_TRUE(make_room(holding, 5000)) << "a record with a buffer keeps its one entry";
    EXPECT_EQ(holding.capacity, 8192u);
    EXPECT_EQ(__Kelu_C_Memory_Count__, 128u);
    kelu_codec_close(&holding);
}

TEST_F(CodecState, RefusedHeapLeavesTheBufferUsable) {
    kelu_codec s = kelu_codec_init();
    ASSERT_TRUE(make_room(s, 100));
    s.buffer[0] = 0x42;
    grant_heap_requests(0);
    uint8_t *buffer = s.buffer;
    EXPECT_FALSE(make_room(s, 300));
    EXPECT_EQ(s.buffer, buffer);
    EXPECT_EQ(s.capacity, 256u);
    EXPECT_EQ(s.buffer[0], 0x42);
    EXPECT_TRUE(make_room(s, 256)) << "an element that fits needs no heap";
    kelu_codec_close(&s);
}

}  // namespace
