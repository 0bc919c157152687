// Test support: every test starts and ends with an empty registry, and
// releases whatever tracked blocks it left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kelu_codec.h"

namespace kelu::test {

inline void release_all_tracked() {
    while (__Kelu_C_Memory_Count__ > 0)
        __Kelu_C_Memory_Deallocate__(__Kelu_C_Memory_Registry__[0].ptr);
}

// Allocates tracked blocks of `size` bytes until the registry holds `count` records.
inline std::vector<void *> fill_registry(std::uint64_t count = KELU_MEM_MAX_BLOCKS,
                                         std::uint64_t size = 16) {
    std::vector<void *> blocks;
    while (__Kelu_C_Memory_Count__ < count) blocks.push_back(__Kelu_C_Memory_Allocate__(size));
    return blocks;
}

// The live records, in registry order.
inline std::vector<kelu_mem_block> live_records() {
    return {__Kelu_C_Memory_Registry__, __Kelu_C_Memory_Registry__ + __Kelu_C_Memory_Count__};
}

class TrackedMemory : public ::testing::Test {
  protected:
    void SetUp() override { release_all_tracked(); }
    void TearDown() override { release_all_tracked(); }
};

}  // namespace kelu::test

inline bool operator==(const kelu_mem_block &a, const kelu_mem_block &b) {
    return a.ptr == b.ptr && a.size == b.size;
}
