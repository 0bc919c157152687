// The block registry and the allocation functions that keep it.
//
// Every block the module hands out comes straight from the heap, without a
// header or guard bytes; all bookkeeping lives in the fixed registry below.
#include <cstring>

#include "checked_math.hpp"
#include "heap.hpp"
#include "kelu_codec.h"
#include "registry.hpp"

extern "C" {
kelu_mem_block __Kelu_C_Memory_Registry__[KELU_MEM_MAX_BLOCKS];
uint64_t __Kelu_C_Memory_Count__;
}

namespace {

using namespace kelu::detail;

// One comparison covers both 0 and anything above the limit.
constexpr bool size_in_limits(std::uint64_t size) noexcept { return size - 1 < KELU_MEM_MAX_SIZE; }

// The caller has made sure the registry has room.
void append(void *block, std::uint64_t size) noexcept {
    __Kelu_C_Memory_Registry__[__Kelu_C_Memory_Count__] = {block, size};
    ++__Kelu_C_Memory_Count__;
}

// Records a block the heap has just given, or releases it again when the
// registry is full, so that a refusal leaves no block behind.
void *track(void *block, std::uint64_t size) noexcept {
    if (block == nullptr) return nullptr;
    if (registry_full()) {
        heap_free(block);
        return nullptr;
    }
    append(block, size);
    return block;
}

// Closes the gap with one overlapping move; the vacated last slot keeps its
// old contents.
void remove_record(kelu_mem_block *record) noexcept {
    const std::uint64_t index = static_cast<std::uint64_t>(record - __Kelu_C_Memory_Registry__);
    const std::uint64_t later = __Kelu_C_Memory_Count__ - 1 - index;
    if (later != 0) std::memmove(record, record + 1, later * sizeof(kelu_mem_block));
    --__Kelu_C_Memory_Count__;
}

}  // namespace

extern "C" {

void __Kelu_C_Memory_Init__(void) noexcept { __Kelu_C_Memory_Count__ = 0; }

void *__Kelu_C_Memory_Allocate__(uint64_t size) noexcept {
    if (!size_in_limits(size)) return nullptr;
    return track(heap_malloc(size), size);
}

void *__Kelu_C_Memory_Realloc__(void *block, uint64_t size) noexcept {
    // Size 0 is refused like any size out of limits: the heap might release
    // the block on a zero-size reallocation, and a null result must always
    // leave the old block valid.
    if (!size_in_limits(size)) return nullptr;
    kelu_mem_block *record = block != nullptr ? find_record(block) : nullptr;
    if (block != nullptr && record == nullptr && registry_full()) return nullptr;

    void *resized = heap_realloc(block, size);
    if (resized == nullptr) return nullptr;
    if (record != nullptr) remove_record(record);
    // Full only when block was null: a tracked block has just freed its entry
    // and an untracked one was turned away above.
    return track(resized, size);
}

void __Kelu_C_Memory_Deallocate__(void *block) noexcept {
    if (block == nullptr) return;
    if (kelu_mem_block *record = find_record(block)) remove_record(record);
    heap_free(block);
}

void *__Kelu_C_Memory_Calloc__(uint64_t n, uint64_t size) noexcept {
    uint64_t total = 0;
    if (!checked_multiply(n, size, &total) || !size_in_limits(total)) return nullptr;
    return track(heap_calloc(n, size), total);
}

void *__Kelu_C_Memory_Aligned_Alloc__(uint64_t alignment, uint64_t size) noexcept {
    if (!size_in_limits(size)) return nullptr;
    // Heap blocks are aligned to at least 16 bytes on every 64-bit target.
    if (alignment == 0 || alignment > 16) return nullptr;
    return __Kelu_C_Memory_Allocate__(size);
}

int32_t __Kelu_C_Memory_Error_Recovery__(void **out, uint64_t size) noexcept {
    if (out == nullptr) return KELU_MEM_EINVAL;
    *out = __Kelu_C_Memory_Allocate__(size);
    return *out != nullptr ? KELU_MEM_OK : KELU_MEM_ENOMEM;
}

uint64_t __Kelu_C_Memory_Get_Size__(const void *block) noexcept {
    const kelu_mem_block *record = find_record(block);
    return record != nullptr ? record->size : 0;
}

int32_t __Kelu_C_Memory_Get_Stats__(kelu_mem_stats *stats) noexcept {
    if (stats == nullptr) return KELU_MEM_EINVAL;
    uint64_t bytes = 0;
    for (uint64_t i = 0; i < __Kelu_C_Memory_Count__; ++i)
        bytes += __Kelu_C_Memory_Registry__[i].size;
    *stats = {bytes, 0, __Kelu_C_Memory_Count__};
    return KELU_MEM_OK;
}

bool __Kelu_C_Memory_Debug_Leak_Check__(void) noexcept { return __Kelu_C_Memory_Count__ == 0; }

int32_t __Kelu_C_Memory_Custom_Alloc_Init__(kelu_mem_allocator *table) noexcept {
    if (table == nullptr) return KELU_MEM_EINVAL;
    *table = {__Kelu_C_Memory_Allocate__, __Kelu_C_Memory_Deallocate__, __Kelu_C_Memory_Realloc__};
    return KELU_MEM_OK;
}

}  // extern "C"
