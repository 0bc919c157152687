// Registry primitives shared inside the memory module.
#pragma once

#include <cstdint>

#include "kelu_codec.h"
#include "kernels.hpp"

namespace kelu::detail {

// The index of the first of records[0, count) whose ptr is block, or count
// when there is none, with the kernel of the active level; a few records
// take the plain loop at every level.
inline std::uint64_t first_record(const kelu_mem_block *records, std::uint64_t count,
                                  const void *block) noexcept {
    if (count <= 8) return first_record_plain(records, count, block);
    return active_memory_kernels().first_record(records, count, block);
}

// The first live record whose ptr is block, or null. Only exact starts match.
inline kelu_mem_block *find_record(const void *block) noexcept {
    const std::uint64_t count = __Kelu_C_Memory_Count__;
    const std::uint64_t i = first_record(__Kelu_C_Memory_Registry__, count, block);
    return i != count ? &__Kelu_C_Memory_Registry__[i] : nullptr;
}

inline bool registry_full() noexcept { return __Kelu_C_Memory_Count__ >= KELU_MEM_MAX_BLOCKS; }

}  // namespace kelu::detail
