// Registry primitives shared inside the memory module.
#pragma once

#include <cstdint>

#include "kelu_codec.h"
#include "memory/simd_level.hpp"

namespace kelu::detail {

// The index of the first of records[0, count) whose ptr is block, or count
// when there is none; none of them reads records at or past count. The plain
// loop, and a kernel for each vector level (registry_scan.cpp).
inline std::uint64_t first_record_plain(const kelu_mem_block *records, std::uint64_t count,
                                        const void *block) noexcept {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (records[i].ptr == block) return i;
    }
    return count;
}
#if defined(__x86_64__)
std::uint64_t first_record_sse2(const kelu_mem_block *records, std::uint64_t count,
                                const void *block) noexcept;
std::uint64_t first_record_avx2(const kelu_mem_block *records, std::uint64_t count,
                                const void *block) noexcept;
#endif

// The same with the kernel of the active level; a few records take the plain
// loop at every level.
inline std::uint64_t first_record(const kelu_mem_block *records, std::uint64_t count,
                                  const void *block) noexcept {
#if defined(__x86_64__)
    if (count <= 8) return first_record_plain(records, count, block);
    switch (active_simd_level()) {
        case simd_level::avx2:
            return first_record_avx2(records, count, block);
        case simd_level::sse2:
            return first_record_sse2(records, count, block);
        case simd_level::plain:
            break;
    }
#endif
    return first_record_plain(records, count, block);
}

// The first live record whose ptr is block, or null. Only exact starts match.
inline kelu_mem_block *find_record(const void *block) noexcept {
    const std::uint64_t count = __Kelu_C_Memory_Count__;
    const std::uint64_t i = first_record(__Kelu_C_Memory_Registry__, count, block);
    return i != count ? &__Kelu_C_Memory_Registry__[i] : nullptr;
}

inline bool registry_full() noexcept { return __Kelu_C_Memory_Count__ >= KELU_MEM_MAX_BLOCKS; }

}  // namespace kelu::detail

// Removes block's first record without releasing the block. Internal to the
// module: the dispatcher's release opcode calls it; it is not exported.
extern "C" void __Kelu_C_Memory_Remove_Block__(void *block) noexcept;
