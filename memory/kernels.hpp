// The registry lookup's kernels, one row of them per level.
//
// Callers may write the exported registry directly, so nothing beside it can
// be trusted to know where a pointer stands: every lookup scans the records
// themselves, and never reads at or past count.
#pragma once

#include <cstdint>

#include "kelu_codec.h"
#include "platform/simd_level.hpp"

namespace kelu::detail {

// The index of the first of records[0, count) whose ptr is block, or count
// when there is none; none of them reads records at or past count.
using first_record_kernel = std::uint64_t(const kelu_mem_block *records, std::uint64_t count,
                                          const void *block) noexcept;

// The plain loop.
inline std::uint64_t first_record_plain(const kelu_mem_block *records, std::uint64_t count,
                                        const void *block) noexcept {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (records[i].ptr == block) return i;
    }
    return count;
}

#if defined(KELU_X86_64)
first_record_kernel first_record_sse2;  // kernels_sse2.cpp
first_record_kernel first_record_avx2;  // kernels_avx2.cpp
#elif defined(KELU_AARCH64)
first_record_kernel first_record_neon;  // kernels_neon.cpp
#endif

struct memory_kernels {
    simd_level level;
    first_record_kernel *first_record;
};

// One row per entry of simd_levels, in the same order (kernels.cpp).
extern const memory_kernels memory_kernel_table[simd_level_count];

// The kernels of the active level.
inline const memory_kernels &active_memory_kernels() noexcept {
    return memory_kernel_table[simd_level_index(active_simd_level())];
}

}  // namespace kelu::detail
