// The block registry and the allocation functions that keep it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelu_codec.h"
#include "memory/registry.hpp"
#include "support/heap_faults.hpp"

namespace {

using kelu::test::fill_registry;
using kelu::test::grant_heap_requests;
using kelu::test::heap;
using kelu::test::live_records;

// The tests compare whole lists of records and exact heap counts, so they need the shared fixture
// to start each of them with an empty registry and a heap that grants requests.
class Registry : public kelu::test::FaultyHeap {};

TEST_F(Registry, AllocateRecordsTheSizeAskedForWithinLimits) {
    struct Case {
        std::uint64_t size;
        bool given;
    };
    // Both ends of the accepted range and the sizes just outside them. Blocks given stay
    // allocated, so the second accepted case is recorded after the first.
    for (const Case c :
         {Case{0, false}, Case{1, true}, Case{KELU_MEM_MAX_SIZE, true},
          Case{std::uint64_t{KELU_MEM_MAX_SIZE + 1}, false}, Case{UINT64_MAX, false}}) {
        // The count before the call is also the index of the new record, since allocation appends.
        const std::uint64_t before = __Kelu_C_Memory_Count__;
        const std::uint64_t requests = heap().requests;
        void *block = __Kelu_C_Memory_Allocate__(c.size);
        EXPECT_EQ(block != nullptr, c.given) << c.size;
        if (c.given) {
            EXPECT_EQ(__Kelu_C_Memory_Count__, before + 1);
            EXPECT_EQ((kelu_mem_block{block, c.size}), __Kelu_C_Memory_Registry__[before]);
        } else {
            EXPECT_EQ(__Kelu_C_Memory_Count__, before);
            EXPECT_EQ(heap().requests, requests) << "sizes out of limits never reach the heap";
        }
    }
}

TEST_F(Registry, FullRegistryAsksTheHeapThenReleasesTheBlock) {
    fill_registry();
    const auto records = live_records();
    const std::uint64_t requests = heap().requests;
    const std::uint64_t releases = heap().releases;
    // These four calls reach the heap before they find no free record, so each adds one request
    // and one release. Realloc of null counts as an allocation.
    EXPECT_EQ(__Kelu_C_Memory_Allocate__(16), nullptr);
    EXPECT_EQ(__Kelu_C_Memory_Calloc__(2, 8), nullptr);
    // A non-null start value, so that the null stored by the refused call can be told from no
    // write at all.
    void *out = &out;
    EXPECT_EQ(__Kelu_C_Memory_Error_Recovery__(&out, 16), KELU_MEM_ENOMEM);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(__Kelu_C_Memory_Realloc__(nullptr, 16), nullptr);
    EXPECT_EQ(heap().requests, requests + 4);
    EXPECT_EQ(heap().releases, releases + 4) << "each refused block goes back to the heap";
    EXPECT_EQ(live_records(), records);

    // Releasing record 5 moves the later ones down by one; the slot that becomes free is the last,
    // 127, and the new block must land there.
    __Kelu_C_Memory_Deallocate__(records[5].ptr);
    void *block = __Kelu_C_Memory_Allocate__(16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(__Kelu_C_Memory_Registry__[127].ptr, block);
}

TEST_F(Registry, ReleaseKeepsTheOtherRecordsInOrder) {
    void *a = __Kelu_C_Memory_Allocate__(10);
    void *b = __Kelu_C_Memory_Allocate__(20);
    void *c = __Kelu_C_Memory_Allocate__(30);
    // The record of c moves from index 1 + 1 down to index 1. Filling the gap from the end would
    // look the same here, so the order is also covered by the tests with more records behind the
    // gap.
    __Kelu_C_Memory_Deallocate__(b);
    EXPECT_EQ(live_records(), (std::vector<kelu_mem_block>{{a, 10}, {c, 30}}));
    __Kelu_C_Memory_Deallocate__(c);  // the last record: nothing to move
    EXPECT_EQ(live_records(), (std::vector<kelu_mem_block>{{a, 10}}));
}

TEST_F(Registry, ReallocMovesTheRecordToTheEnd) {
    void *a = __Kelu_C_Memory_Allocate__(10);
    void *b = __Kelu_C_Memory_Allocate__(20);
    void *c = __Kelu_C_Memory_Allocate__(30);
    // Only these ten bytes are defined after growing to 64, so only they are compared.
    std::memset(a, 0x5A, 10);
    void *a2 = __Kelu_C_Memory_Realloc__(a, 64);
    ASSERT_NE(a2, nullptr);
    // The old record is taken out, b and c move down, and the new one is appended, whether or not
    // the heap moved the block.
    EXPECT_EQ(live_records(), (std::vector<kelu_mem_block>{{b, 20}, {c, 30}, {a2, 64}}));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<unsigned char *>(a2)[i], 0x5A);

    void *fresh = __Kelu_C_Memory_Realloc__(nullptr, 100);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(live_records().back(), (kelu_mem_block{fresh, 100}));
}

TEST_F(Registry, RefusedReallocLeavesTheBlockAndItsRecord) {
    void *a = __Kelu_C_Memory_Allocate__(10);
    void *b = __Kelu_C_Memory_Allocate__(20);
    std::memset(a, 0x11, 10);
    const auto records = live_records();
    // Size 0 is refused like the sizes above the limit; it does not release the block.
    for (const std::uint64_t size :
         {std::uint64_t{0}, std::uint64_t{KELU_MEM_MAX_SIZE + 1}, std::uint64_t{UINT64_MAX}}) {
        EXPECT_EQ(__Kelu_C_Memory_Realloc__(a, size), nullptr) << size;
        EXPECT_EQ(live_records(), records);
    }
    EXPECT_EQ(__Kelu_C_Memory_Realloc__(nullptr, 0), nullptr);
    // Now the size is acceptable and the heap refuses. Comparing the ordered list also catches a
    // record that was dropped first and then appended again, because a would no longer stand
    // before b.
    grant_heap_requests(0);
    EXPECT_EQ(__Kelu_C_Memory_Realloc__(a, 4096), nullptr);
    EXPECT_EQ(__Kelu_C_Memory_Realloc__(nullptr, 16), nullptr);
    EXPECT_EQ(live_records(), records);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<unsigned char *>(a)[i], 0x11);
    (void)b;
}

TEST_F(Registry, ReallocWithAFullRegistry) {
    auto blocks = fill_registry();
    // A tracked block gives up its own entry.
    void *moved = __Kelu_C_Memory_Realloc__(blocks[0], 32);
    // Works at 128 records because the block's own entry is freed for the new one, so the count
    // does not change.
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(__Kelu_C_Memory_Count__, 128u);
    EXPECT_EQ(live_records().back(), (kelu_mem_block{moved, 32}));

    // An untracked block is turned away before the heap is asked.
    void *untracked = std::malloc(8);
    // Seven characters and the terminator fill the block, so the string check below covers all of
    // its bytes.
    std::memcpy(untracked, "kelu!!!", 8);
    const auto records = live_records();
    const std::uint64_t requests = heap().requests;
    // Allocate asks the heap first and gives the block back when no record is free. A resize
    // cannot be undone that way, as the old pointer may already be dead, so the full registry has
    // to be noticed before the heap is asked.
    EXPECT_EQ(__Kelu_C_Memory_Realloc__(untracked, 64), nullptr);
    EXPECT_EQ(heap().requests, requests);
    EXPECT_STREQ(static_cast<char *>(untracked), "kelu!!!");
    EXPECT_EQ(live_records(), records);
    // The refused call left the block with its caller, and it has no record, so the test frees it.
    std::free(untracked);
}

TEST_F(Registry, UntrackedBlocksAfterInit) {
    void *a = __Kelu_C_Memory_Allocate__(10);
    void *b = __Kelu_C_Memory_Allocate__(20);
    // Init forgets the records without freeing the blocks; a and b remain allocated and are used
    // below.
    __Kelu_C_Memory_Init__();
    EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
    EXPECT_TRUE(__Kelu_C_Memory_Debug_Leak_Check__());
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(a), 0u);
    // Starts from ones so that fields left unwritten would show in the sum.
    kelu_mem_stats stats{1, 1, 1};
    EXPECT_EQ(__Kelu_C_Memory_Get_Stats__(&stats), KELU_MEM_OK);
    EXPECT_EQ(stats.bytes_in_use + stats.reserved + stats.block_count, 0u);

    void *c = __Kelu_C_Memory_Allocate__(30);
    EXPECT_EQ(__Kelu_C_Memory_Registry__[0].ptr, c);

    // Realloc takes an untracked block back into the registry; Deallocate frees
    // one without a record and leaves the registry alone.
    void *a2 = __Kelu_C_Memory_Realloc__(a, 40);
    ASSERT_NE(a2, nullptr);
    // The returning block is appended after c; it does not get its former place back.
    EXPECT_EQ(live_records(), (std::vector<kelu_mem_block>{{c, 30}, {a2, 40}}));
    // b is freed though it has no record, and null does nothing, so both records remain.
    __Kelu_C_Memory_Deallocate__(b);
    __Kelu_C_Memory_Deallocate__(nullptr);
    EXPECT_EQ(__Kelu_C_Memory_Count__, 2u);
}

TEST_F(Registry, LookupTakesTheFirstExactStart) {
    char *a = static_cast<char *>(__Kelu_C_Memory_Allocate__(100));
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(a), 100u);
    // Inside the block, but not its start, so it is not found.
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(a + 1), 0u);
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(nullptr), 0u);

    // A block untracked by Init and tracked again by Realloc can stand twice
    // when the heap resizes it in place; the earlier record wins.
    __Kelu_C_Memory_Init__();
    void *b = __Kelu_C_Memory_Allocate__(7);
    // Writes the second record by hand, since the heap cannot be made to resize in place on
    // demand.
    __Kelu_C_Memory_Registry__[__Kelu_C_Memory_Count__++] = {b, 99};
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(b), 7u);
    // A release forgets the earlier record only (the lookup compares
    // addresses, so the released block is never read).
    __Kelu_C_Memory_Deallocate__(b);
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(b), 99u);
    __Kelu_C_Memory_Init__();  // the later record names a released block
    // The first Init dropped the record of a, so this pointer is all that still leads to the
    // block.
    std::free(a);
}

TEST_F(Registry, Calloc) {
    struct Case {
        std::uint64_t n, size;
        bool given;
    };
    // 1024 * 1024 is exactly the limit and 1025 * 1024 is 1024 bytes over. The others overflow or
    // have a zero factor: 2^32 * 2^32 wraps to 0, and 3 * 0x5555555555555556 is 2^64 + 2, which
    // wraps to 2 and would pass a check made on the wrapped product.
    for (const Case c :
         {Case{1024, 1024, true}, Case{4, 8, true}, Case{1025, 1024, false}, Case{0, 8, false},
          Case{8, 0, false}, Case{std::uint64_t{1} << 32, std::uint64_t{1} << 32, false},
          Case{UINT64_MAX, 2, false}, Case{3, 0x5555555555555556ull, false}}) {
        const std::uint64_t requests = heap().requests;
        auto *block = static_cast<unsigned char *>(__Kelu_C_Memory_Calloc__(c.n, c.size));
        // An assertion, because the loop below reads through the block.
        ASSERT_EQ(block != nullptr, c.given) << c.n << " x " << c.size;
        if (!c.given) {
            EXPECT_EQ(heap().requests, requests);
            continue;
        }
        EXPECT_EQ(__Kelu_C_Memory_Get_Size__(block), c.n * c.size);
        for (std::uint64_t i = 0; i < c.n * c.size; ++i) ASSERT_EQ(block[i], 0);
        __Kelu_C_Memory_Deallocate__(block);
    }
}

TEST_F(Registry, AlignedAlloc) {
    struct Case {
        std::uint64_t alignment, size;
        bool given;
    };
    // Alignments from 1 to 16 are accepted, 3 included though it is no power of two; 0 and 17 fall
    // just outside. The sizes follow the limits of Allocate.
    for (const Case c : {Case{16, 100, true}, Case{3, 100, true}, Case{1, 1, true},
                         Case{8, 64, true}, Case{0, 100, false}, Case{17, 100, false},
                         Case{8, 0, false}, Case{8, std::uint64_t{KELU_MEM_MAX_SIZE + 1}, false}}) {
        void *block = __Kelu_C_Memory_Aligned_Alloc__(c.alignment, c.size);
        ASSERT_EQ(block != nullptr, c.given) << c.alignment << ", " << c.size;
        if (!block) continue;
        // The same 16-byte alignment is expected whatever smaller one was asked for.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
        EXPECT_EQ(__Kelu_C_Memory_Get_Size__(block), c.size);
        __Kelu_C_Memory_Deallocate__(block);
    }
    EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
}

TEST_F(Registry, ErrorRecovery) {
    EXPECT_EQ(__Kelu_C_Memory_Error_Recovery__(nullptr, 10), KELU_MEM_EINVAL);
    void *out = &out;
    // Only a missing output pointer is EINVAL; a size that cannot be given, 0 included, is ENOMEM
    // and sets the output to null.
    EXPECT_EQ(__Kelu_C_Memory_Error_Recovery__(&out, 0), KELU_MEM_ENOMEM);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(__Kelu_C_Memory_Error_Recovery__(&out, 10), KELU_MEM_OK);
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(out), 10u);
    grant_heap_requests(0);
    void *again = &again;
    EXPECT_EQ(__Kelu_C_Memory_Error_Recovery__(&again, 10), KELU_MEM_ENOMEM);
    EXPECT_EQ(again, nullptr);
    // The block from the successful call is still the only record.
    EXPECT_EQ(__Kelu_C_Memory_Count__, 1u);
}

TEST_F(Registry, HeapExhaustionChangesNothing) {
    void *a = __Kelu_C_Memory_Allocate__(10);
    const auto records = live_records();
    grant_heap_requests(0);
    EXPECT_EQ(__Kelu_C_Memory_Allocate__(10), nullptr);
    EXPECT_EQ(__Kelu_C_Memory_Calloc__(1, 10), nullptr);
    EXPECT_EQ(__Kelu_C_Memory_Aligned_Alloc__(8, 10), nullptr);
    // The heap refuses after the block was found in the registry; its record must still be there.
    EXPECT_EQ(__Kelu_C_Memory_Realloc__(a, 20), nullptr);
    EXPECT_EQ(live_records(), records);
}

TEST_F(Registry, StatsAndLeakCheck) {
    EXPECT_EQ(__Kelu_C_Memory_Get_Stats__(nullptr), KELU_MEM_EINVAL);
    EXPECT_TRUE(__Kelu_C_Memory_Debug_Leak_Check__());
    ASSERT_NE(__Kelu_C_Memory_Allocate__(10), nullptr);
    ASSERT_NE(__Kelu_C_Memory_Allocate__(20), nullptr);
    kelu_mem_stats stats{7, 7, 7};
    EXPECT_EQ(__Kelu_C_Memory_Get_Stats__(&stats), KELU_MEM_OK);
    // The sum of the sizes asked for, 10 + 20, without any overhead of the heap.
    EXPECT_EQ(stats.bytes_in_use, 30u);
    EXPECT_EQ(stats.reserved, 0u);
    EXPECT_EQ(stats.block_count, 2u);
    EXPECT_FALSE(__Kelu_C_Memory_Debug_Leak_Check__());
}

TEST_F(Registry, CustomAllocatorTableCallsTheTrackedFunctions) {
    EXPECT_EQ(__Kelu_C_Memory_Custom_Alloc_Init__(nullptr), KELU_MEM_EINVAL);
    kelu_mem_allocator table{};
    ASSERT_EQ(__Kelu_C_Memory_Custom_Alloc_Init__(&table), KELU_MEM_OK);
    EXPECT_EQ(table.allocate, &__Kelu_C_Memory_Allocate__);
    EXPECT_EQ(table.deallocate, &__Kelu_C_Memory_Deallocate__);
    EXPECT_EQ(table.reallocate, &__Kelu_C_Memory_Realloc__);
    void *block = table.allocate(48);
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(block), 48u);
    // Reallocating replaces the record instead of adding one, which is why a single deallocate
    // leaves the registry empty.
    block = table.reallocate(block, 96);
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(block), 96u);
    table.deallocate(block);
    EXPECT_TRUE(__Kelu_C_Memory_Debug_Leak_Check__());
}

}  // namespace
