// The fixed-size block pool: storage layout, order of hand-out, limits.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelu_codec.h"
#include "support/heap_faults.hpp"

namespace {

using kelu::test::fill_registry;
using kelu::test::grant_heap_requests;
using kelu::test::heap;
using kelu::test::live_records;

using address = std::uintptr_t;

// Addresses are handled as integers here so that expectations can be written as offsets from the
// storage, with null reading as 0.
address addr(const void *p) { return reinterpret_cast<address>(p); }

// Words are read with memcpy: with an odd block size, links are unaligned.
std::uint64_t word_at(address p) {
    std::uint64_t w;
    std::memcpy(&w, reinterpret_cast<const void *>(p), sizeof w);
    return w;
}

// Reads the first four 8-byte words of the storage, so the pool must have one. The tests expect
// them in this order: address of block 0, block size, block count, and the address of the first
// free block, which is 0 when none is free.
std::array<std::uint64_t, 4> header_of(const kelu_mem_pool &pool) {
    const address s = addr(pool.storage);
    return {word_at(s), word_at(s + 8), word_at(s + 16), word_at(s + 24)};
}

// The length comes from the registry, so the storage must still be tracked: for an untracked
// address Get_Size answers 0, and comparing two empty copies would prove nothing.
std::vector<std::uint8_t> storage_bytes(const kelu_mem_pool &pool) {
    const auto *s = static_cast<const std::uint8_t *>(pool.storage);
    return {s, s + __Kelu_C_Memory_Get_Size__(pool.storage)};
}

// One pool handle and its storage address, from which the tests compute the expected addresses:
// block k of a pool with blocks of n bytes starts at s + 32 + n * k. Only init sets s, so a test
// that calls Pool_Init on the handle itself leaves s at the old storage.
class Pool : public kelu::test::FaultyHeap {
  protected:
    kelu_mem_pool pool{};
    address s = 0;  // the storage address

    void init(std::uint64_t size, std::uint64_t count) {
        // A failed assertion returns from this helper alone; the test body would go on with s
        // still 0.
        ASSERT_EQ(__Kelu_C_Memory_Pool_Init__(&pool, size, count), KELU_MEM_OK);
        s = addr(pool.storage);
    }
    address take() { return addr(__Kelu_C_Memory_Pool_Alloc__(&pool)); }
    void give(address block) {
        __Kelu_C_Memory_Pool_Free__(&pool, reinterpret_cast<void *>(block));
    }
};

TEST_F(Pool, FreshPoolLayoutAndAscendingHandOut) {
    init(16, 4);
    EXPECT_EQ(pool.block_size, 16u);
    EXPECT_EQ(pool.block_count, 4u);
    // The storage is a single record, header included: 32 + 16 * 4 = 96 bytes.
    EXPECT_EQ(live_records(), (std::vector<kelu_mem_block>{{pool.storage, 96}}));
    EXPECT_EQ(header_of(pool), (std::array<std::uint64_t, 4>{s + 32, 16, 4, s + 32}));
    // A free block keeps the address of the next free one in its first 8 bytes. Block 0 at s + 32
    // names s + 48, and so on up to block 3 at s + 80, which ends the list with 0.
    for (address k = 0; k < 3; ++k) EXPECT_EQ(word_at(s + 32 + 16 * k), s + 32 + 16 * (k + 1)) << k;
    EXPECT_EQ(word_at(s + 32 + 16 * 3), 0u);

    // Five takes from four blocks: the fifth finds the list empty and gives null.
    for (const address expected : {s + 32, s + 48, s + 64, s + 80, address{0}})
        EXPECT_EQ(take(), expected);
    EXPECT_EQ(header_of(pool)[3], 0u) << "exhausted: free_head is 0";
    // Asking an exhausted pool again must not change the answer.
    EXPECT_EQ(take(), 0u);
}

TEST_F(Pool, ReturnsComeBackLastInFirstOut) {
    init(16, 4);
    std::array<address, 4> block;
    for (address &b : block) b = take();
    // Each return becomes the new head and links to the previous one. Returning 2, 0 and 3 to the
    // exhausted pool therefore builds the list 3, 0, 2, and block 2, the first one back, carries
    // the 0 that ends it.
    give(block[2]);
    give(block[0]);
    give(block[3]);
    EXPECT_EQ(header_of(pool)[3], block[3]);
    EXPECT_EQ(word_at(block[3]), block[0]);
    EXPECT_EQ(word_at(block[0]), block[2]);
    EXPECT_EQ(word_at(block[2]), 0u);
    for (const address expected : {block[3], block[0], block[2], address{0}})
        EXPECT_EQ(take(), expected);

    // A return goes ahead of blocks never taken.
    kelu_mem_pool fresh{};
    ASSERT_EQ(__Kelu_C_Memory_Pool_Init__(&fresh, 16, 3), KELU_MEM_OK);
    // Block 0 goes out and comes back while blocks 1 and 2 have never been taken, so the list is
    // again 0, 1, 2 and the second take after it gives the block 16 bytes on.
    void *first = __Kelu_C_Memory_Pool_Alloc__(&fresh);
    __Kelu_C_Memory_Pool_Free__(&fresh, first);
    EXPECT_EQ(__Kelu_C_Memory_Pool_Alloc__(&fresh), first);
    EXPECT_EQ(addr(__Kelu_C_Memory_Pool_Alloc__(&fresh)), addr(first) + 16);
}

TEST_F(Pool, ReturnsOutsideTheBlocksAreIgnored) {
    init(16, 4);
    // Blocks 0 and 1 out, 2 and 3 free, as after two takes; but the caller has written every
    // block while it held them all, so that every storage byte compared below is defined.
    address held[4];
    for (address &b : held) {
        b = take();
        // This overwrites the link word of each block as well. The two returns below write new
        // links into blocks 3 and 2, so the list is whole again before it is compared.
        std::memset(reinterpret_cast<void *>(b), 0x5C, 16);
    }
    // Block 3 goes first so that block 2 ends up as the head, linked to block 3, as in a pool that
    // has only seen two takes.
    give(held[3]);
    give(held[2]);
    const address b0 = held[0];
    const std::vector<std::uint8_t> before = storage_bytes(pool);
    // The blocks occupy s + 32 up to s + 96. The list takes the start of the header, its last
    // word, its last byte, the first two addresses past the blocks, one far away, and both ends of
    // the address space.
    for (const address outside :
         {address{0}, s, s + 24, s + 31, s + 96, s + 97, s + 4096, ~address{0}}) {
        give(outside);
        EXPECT_EQ(storage_bytes(pool), before) << "returned " << outside - s;
    }
    // b0 would be accepted by its own pool; with no handle, or a handle without storage, it must
    // go nowhere.
    __Kelu_C_Memory_Pool_Free__(nullptr, reinterpret_cast<void *>(b0));
    kelu_mem_pool empty{};
    __Kelu_C_Memory_Pool_Free__(&empty, reinterpret_cast<void *>(b0));
    EXPECT_EQ(storage_bytes(pool), before);

    give(b0);  // block 0, the lowest accepted address, while out
    EXPECT_EQ(header_of(pool)[3], b0);
    // The former head, block 2 at 32 + 16 * 2 = 64, is now second in the list.
    EXPECT_EQ(word_at(b0), s + 64);
}

TEST_F(Pool, UnalignedBlocksCarryTheirLinks) {
    // 13-byte blocks: every link but block 0's is unaligned (the sanitizer
    // build would flag a plain 8-byte access).
    init(13, 5);
    // With 13-byte blocks the starts are s + 32, 45, 58, 71 and 84; a link takes the first 8 bytes
    // of each and leaves 5 over.
    for (address k = 0; k < 4; ++k) EXPECT_EQ(word_at(s + 32 + 13 * k), s + 32 + 13 * (k + 1));
    EXPECT_EQ(word_at(s + 32 + 13 * 4), 0u);
    std::vector<address> out;
    for (address k = 0; k < 5; ++k) out.push_back(take());
    for (address k = 0; k < 5; ++k) EXPECT_EQ(out[k], s + 32 + 13 * k);
    // All five blocks are out, so returning 4 and then 1 leaves the list 1, 4, end.
    give(out[4]);
    give(out[1]);
    EXPECT_EQ(word_at(out[1]), out[4]);
    EXPECT_EQ(take(), out[1]);
    EXPECT_EQ(take(), out[4]);
    EXPECT_EQ(take(), 0u);
}

TEST_F(Pool, OneBlock) {
    // The smallest block size accepted, just room for a link. The single block is both head and
    // end of the list.
    init(8, 1);
    EXPECT_EQ(header_of(pool), (std::array<std::uint64_t, 4>{s + 32, 8, 1, s + 32}));
    EXPECT_EQ(word_at(s + 32), 0u);
    EXPECT_EQ(take(), s + 32);
    EXPECT_EQ(take(), 0u);
}

TEST_F(Pool, InitLimits) {
    constexpr std::uint64_t max = KELU_MEM_MAX_SIZE;
    // Sizes below 8 cannot hold a link and are refused with EINVAL whatever the count, as is a
    // count of 0. For the rest the total decides: 32768 * 31 + 32 = 1015840 fits, while 32768 * 32
    // is already the whole limit before the header is added.
    struct Case {
        std::uint64_t size, count;
        std::int32_t result;
    };
    // clang-format off
    const Case cases[] = {
        {max - 32, 1, KELU_MEM_OK},                // storage of exactly 1 MiB
        {32768, 31, KELU_MEM_OK},
        {8, (max - 32) / 8, KELU_MEM_OK},
        {max - 31, 1, KELU_MEM_ENOMEM},
        {32768, 32, KELU_MEM_ENOMEM},              // 32 bytes over
        {1, max, KELU_MEM_EINVAL},
        {std::uint64_t{1} << 32, std::uint64_t{1} << 32, KELU_MEM_ENOMEM},  // product overflows
        {UINT64_MAX, 2, KELU_MEM_ENOMEM},
        {UINT64_MAX - 31, 1, KELU_MEM_ENOMEM},     // the header pushes it over, to 0
        {UINT64_MAX - 15, 1, KELU_MEM_ENOMEM},     // ... and to 16, a size that would be given
        {0x7FFFFFFFFFFFFFF8, 2, KELU_MEM_ENOMEM},  // the same total as a product
        {UINT64_MAX - 32, 1, KELU_MEM_ENOMEM},     // fits in 64 bits, far above the limit
        {0, 4, KELU_MEM_EINVAL},
        {16, 0, KELU_MEM_EINVAL},
        {0, 0, KELU_MEM_EINVAL},
        {1, 4, KELU_MEM_EINVAL}, {2, 4, KELU_MEM_EINVAL}, {3, 4, KELU_MEM_EINVAL}, {4, 4, KELU_MEM_EINVAL},
        {5, 4, KELU_MEM_EINVAL}, {6, 4, KELU_MEM_EINVAL}, {7, 1, KELU_MEM_EINVAL},
    };
    // clang-format on
    int sentinel;
    for (const Case &c : cases) {
        // Recognisable values in all three fields, so that a write by a refused call shows.
        kelu_mem_pool h{&sentinel, 111, 222};
        const std::uint64_t requests = heap().requests;
        const std::int32_t result = __Kelu_C_Memory_Pool_Init__(&h, c.size, c.count);
        ASSERT_EQ(result, c.result) << c.size << " x " << c.count;
        if (result == KELU_MEM_OK) {
            EXPECT_EQ(h.block_size, c.size);
            EXPECT_EQ(h.block_count, c.count);
            EXPECT_EQ(live_records(),
                      (std::vector<kelu_mem_block>{{h.storage, 32 + c.size * c.count}}));
            // Leaves the registry empty for the next case, which expects its own storage to be the
            // only record.
            __Kelu_C_Memory_Deallocate__(h.storage);
            continue;
        }
        // EINVAL leaves the handle as it was. ENOMEM sets the storage to null, so the handle reads
        // as having no pool, but keeps both sizes.
        EXPECT_EQ(h.storage, result == KELU_MEM_EINVAL ? &sentinel : nullptr);
        EXPECT_EQ(h.block_size, 111u);
        EXPECT_EQ(h.block_count, 222u);
        EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
        EXPECT_EQ(heap().requests, requests) << "no storage above the limit is asked of the heap";
    }
    EXPECT_EQ(__Kelu_C_Memory_Pool_Init__(nullptr, 16, 4), KELU_MEM_EINVAL);
    EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
}

TEST_F(Pool, NoStorageWhenTheRegistryOrHeapIsFull) {
    // The storage starts out non-null so that the null written by the refused call can be seen.
    kelu_mem_pool h{&h, 5, 6};
    fill_registry();
    const auto records = live_records();
    const std::uint64_t releases = heap().releases;
    // The heap grants the storage here and only then is no record free for it, which is why one
    // release is counted.
    EXPECT_EQ(__Kelu_C_Memory_Pool_Init__(&h, 16, 4), KELU_MEM_ENOMEM);
    EXPECT_EQ(h.storage, nullptr);
    EXPECT_EQ(h.block_size, 5u);
    EXPECT_EQ(live_records(), records);
    EXPECT_EQ(heap().releases, releases + 1) << "the refused storage goes back to the heap";

    // Makes room in the registry, so that the next refusal can only come from the heap.
    kelu::test::release_all_tracked();
    grant_heap_requests(0);
    h = {&h, 5, 6};
    EXPECT_EQ(__Kelu_C_Memory_Pool_Init__(&h, 16, 4), KELU_MEM_ENOMEM);
    EXPECT_EQ(h.storage, nullptr);
    EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);

    // A handle without storage gives nothing and takes nothing back.
    EXPECT_EQ(__Kelu_C_Memory_Pool_Alloc__(&h), nullptr);
    EXPECT_EQ(__Kelu_C_Memory_Pool_Alloc__(nullptr), nullptr);
    __Kelu_C_Memory_Pool_Free__(&h, &h);
}

TEST_F(Pool, BlocksAreNotTrackedButTheStorageIs) {
    init(16, 4);
    void *block = __Kelu_C_Memory_Pool_Alloc__(&pool);
    // The block lies 32 bytes into a tracked storage, but lookups match the start of a record
    // only. Size, bounds check and memset therefore treat it as unknown.
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(block), 0u);
    EXPECT_FALSE(__Kelu_C_Memory_Bounds_Check__(block, 1));
    EXPECT_EQ(__Kelu_C_Memory_Memset__(block, 0, 1), KELU_MEM_EINVAL);
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(pool.storage), 96u);
    EXPECT_FALSE(__Kelu_C_Memory_Debug_Leak_Check__());
    const std::uint64_t requests = heap().requests;
    for (int i = 0; i < 10; ++i) {
        __Kelu_C_Memory_Pool_Free__(&pool, block);
        block = __Kelu_C_Memory_Pool_Alloc__(&pool);
    }
    EXPECT_EQ(heap().requests, requests) << "takes and returns never reach the heap";
    // Releasing the storage ends the pool with a block still out; blocks have no records of their
    // own to leave behind.
    __Kelu_C_Memory_Deallocate__(pool.storage);
    EXPECT_TRUE(__Kelu_C_Memory_Debug_Leak_Check__());
}

TEST_F(Pool, HandleSizesAreNeverRead) {
    init(16, 4);
    // By the header the blocks end at s + 96; by these sizes they would end at s + 1032.
    pool.block_size = 1;
    pool.block_count = 1000;
    const address b0 = take();
    EXPECT_EQ(take(), s + 48);
    give(s + 96);  // outside by the header's sizes, inside by the handle's
    give(s + 33 + 1000);
    // Blocks 0 and 1 are out, so the head stays block 2 if both returns were ignored.
    EXPECT_EQ(header_of(pool)[3], s + 64);
    give(b0);
    EXPECT_EQ(take(), b0);
    for (const address expected : {s + 64, s + 80, address{0}}) EXPECT_EQ(take(), expected);
}

TEST_F(Pool, ReinitialisingKeepsTheOldStorageTracked) {
    init(16, 4);
    void *old = pool.storage;
    ASSERT_EQ(__Kelu_C_Memory_Pool_Init__(&pool, 8, 2), KELU_MEM_OK);
    // The new storage takes 32 + 8 * 2 = 48 bytes. Nothing releases the old one, so its address
    // must be kept by whoever initialises the handle again.
    EXPECT_EQ(live_records(), (std::vector<kelu_mem_block>{{old, 96}, {pool.storage, 48}}));
}

}  // namespace
