// Registry primitives shared inside the memory module.
#pragma once

#include <cstdint>

#include "kelu_codec.h"

namespace kelu::detail {

// The first live record whose ptr is block, or null. Only exact starts match.
inline kelu_mem_block *find_record(const void *block) noexcept {
    for (std::uint64_t i = 0; i < __Kelu_C_Memory_Count__; ++i) {
        if (__Kelu_C_Memory_Registry__[i].ptr == block) return &__Kelu_C_Memory_Registry__[i];
    }
    return nullptr;
}

inline bool registry_full() noexcept { return __Kelu_C_Memory_Count__ >= KELU_MEM_MAX_BLOCKS; }

}  // namespace kelu::detail

// Removes block's first record without releasing the block. Internal to the
// module: the dispatcher's release opcode calls it; it is not exported.
extern "C" void __Kelu_C_Memory_Remove_Block__(void *block) noexcept;
