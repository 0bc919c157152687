// The registry lookup kernels against a deliberately plain scan: every
// position of the first match, every count, decoys that equal the pointer in
// one 32-bit half or in the size field, duplicates, stale matches past count,
// and null pointers; then the same rule through the exported functions at
// every vector level.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kelu_codec.h"
#include "memory/registry.hpp"
#include "platform/simd_level.hpp"
#include "support/heap_faults.hpp"

namespace {

using kelu::detail::force_simd_level;
using kelu::detail::simd_level;
using kelu::detail::supported_simd_level;

constexpr std::uint64_t capacity = KELU_MEM_MAX_BLOCKS;

std::uint64_t reference_first(const kelu_mem_block *records, std::uint64_t count,
                              const void *block) {
    std::uint64_t i = 0;
    while (i < count && records[i].ptr != block) ++i;
    return i;
}

using kernel = std::uint64_t (*)(const kelu_mem_block *, std::uint64_t, const void *) noexcept;
struct named_kernel {
    const char *name;
    kernel scan;
};

// Every level's kernel this processor can run, from the module's own table.
std::vector<named_kernel> kernels() {
    std::vector<named_kernel> all;
    for (int i = 0; i < kelu::detail::simd_level_count; ++i) {
        if (kelu::detail::simd_levels[i].level > supported_simd_level()) break;
        all.push_back({kelu::detail::simd_levels[i].name.data(),
                       kelu::detail::memory_kernel_table[i].first_record});
    }
    return all;
}

std::vector<simd_level> levels() {
    std::vector<simd_level> all;
    for (const auto &row : kelu::detail::simd_levels)
        if (row.level <= supported_simd_level()) all.push_back(row.level);
    return all;
}

struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 16;
    }
};

void *as_pointer(std::uintptr_t value) { return reinterpret_cast<void *>(value); }

// A full array of records none of which starts at key before `first`: its
// neighbours differ from key in one bit, in the low half only or in the high
// half only, or are null (unless key is), and sizes often equal key. key
// stands at `first` (none when first is the capacity) and again at random
// later places.
std::vector<kelu_mem_block> registry_with_first(std::uintptr_t key, std::uint64_t first,
                                                Random &random) {
    std::vector<kelu_mem_block> records(capacity);
    for (std::uint64_t i = 0; i < capacity; ++i) {
        const std::uint64_t r = random.next();
        std::uintptr_t decoy;
        switch (r % 5) {
            case 0:
                decoy = key ^ (std::uintptr_t{1} << (r >> 8) % 64);
                break;
            case 1:
                decoy = key ^ (std::uintptr_t{0xFFFFFFFF} << 32);
                break;
            case 2:
                decoy = key ^ 0xFFFFFFFF;
                break;
            case 3:
                decoy = key != 0 ? 0 : 0x10;
                break;
            default:
                decoy = (r << 4) == key ? key + 16 : r << 4;
                break;
        }
        const bool again = i > first && (r >> 20) % 4 == 0;
        records[i].ptr = as_pointer(i == first || again ? key : decoy);
        records[i].size = (r >> 24) % 2 == 0 ? key : (r >> 30) % KELU_MEM_MAX_SIZE + 1;
    }
    return records;
}

TEST(RegistryScan, EveryKernelFindsTheFirstLiveMatchAndReadsNothingPastCount) {
    const auto all = kernels();
    Random random{0x5CA9};
    for (const std::uintptr_t key :
         {std::uintptr_t{0}, std::uintptr_t{0x00007F3A12345670}, std::uintptr_t{0xFFFFFFFF00000010},
          std::uintptr_t{0x0000000100000000}}) {
        for (std::uint64_t first = 0; first <= capacity; ++first) {
            const auto records = registry_with_first(key, first, random);
            for (std::uint64_t count = 0; count <= capacity; ++count) {
                const std::uint64_t want = reference_first(records.data(), count, as_pointer(key));
                ASSERT_EQ(want, first < count ? first : count);
                // The same live records alone, so that a read past them is
                // one past the allocation.
                const std::vector<kelu_mem_block> live(
                    records.begin(), records.begin() + static_cast<std::ptrdiff_t>(count));
                for (const named_kernel &k : all) {
                    ASSERT_EQ(k.scan(records.data(), count, as_pointer(key)), want)
                        << k.name << " key " << key << " first " << first << " count " << count;
                    ASSERT_EQ(k.scan(live.data(), count, as_pointer(key)), want)
                        << k.name << " (live records only) key " << key << " first " << first
                        << " count " << count;
                }
            }
        }
    }
}

class RegistryLookup : public kelu::test::FaultyHeap {
  protected:
    void TearDown() override {
        force_simd_level(supported_simd_level());
        FaultyHeap::TearDown();
    }
};

// The exported array as callers may leave it: full, with duplicates, with a
// shorter count over stale records.
TEST_F(RegistryLookup, ExportedLookupsTakeTheFirstLiveRecordAtEveryLevel) {
    std::vector<char *> blocks;
    for (std::uint64_t i = 0; i < capacity; ++i) {
        blocks.push_back(static_cast<char *>(__Kelu_C_Memory_Allocate__(i + 1)));
        ASSERT_NE(blocks.back(), nullptr);
    }
    for (const simd_level level : levels()) {
        force_simd_level(level);
        SCOPED_TRACE(static_cast<int>(level));
        for (std::uint64_t i = 0; i < capacity; ++i) {
            EXPECT_EQ(__Kelu_C_Memory_Get_Size__(blocks[i]), i + 1) << i;
            EXPECT_TRUE(__Kelu_C_Memory_Bounds_Check__(blocks[i], i + 1)) << i;
            EXPECT_FALSE(__Kelu_C_Memory_Bounds_Check__(blocks[i], i + 2)) << i;
            EXPECT_EQ(__Kelu_C_Memory_Get_Size__(blocks[i] + 1), 0u) << i;
        }
        EXPECT_EQ(__Kelu_C_Memory_Get_Size__(nullptr), 0u);

        // A second record for block 70 at the end: the first one still wins.
        const kelu_mem_block last = __Kelu_C_Memory_Registry__[capacity - 1];
        __Kelu_C_Memory_Registry__[capacity - 1] = {blocks[70], 5000};
        EXPECT_EQ(__Kelu_C_Memory_Get_Size__(blocks[70]), 71u);
        __Kelu_C_Memory_Registry__[capacity - 1] = last;

        // Records past count are stale, even where they would match.
        __Kelu_C_Memory_Count__ = 100;
        EXPECT_EQ(__Kelu_C_Memory_Get_Size__(blocks[99]), 100u);
        EXPECT_EQ(__Kelu_C_Memory_Get_Size__(blocks[100]), 0u);
        EXPECT_EQ(__Kelu_C_Memory_Get_Size__(blocks[127]), 0u);

        __Kelu_C_Memory_Count__ = capacity;
    }
    // Releases take the first record too, wherever it stands.
    void *untracked = blocks[127];
    __Kelu_C_Memory_Registry__[capacity - 1] = {blocks[3], 7};
    __Kelu_C_Memory_Deallocate__(blocks[3]);
    EXPECT_EQ(__Kelu_C_Memory_Count__, capacity - 1);
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(blocks[3]), 7u);  // compares addresses only
    // And a record in the last live slot, where the vector kernels take the
    // newest record alone.
    __Kelu_C_Memory_Registry__[capacity - 2] = {untracked, 7};  // its record was overwritten above
    __Kelu_C_Memory_Deallocate__(untracked);
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(untracked), 0u);
}

}  // namespace
