// Copies, fills and compares that first confirm each range against the
// registry, plus the unchecked secure wipe, the statistics record and the
// barrier.
//
// Every refusal returns before the first byte of either range is touched.
#include <cstdint>
#include <cstring>

#include "kelu_codec.h"
#include "registry.hpp"

namespace {

// A range passes when it starts exactly at a tracked block and fits in its
// recorded size; a pointer into the middle of a block finds no record.
bool range_tracked(const void *start, std::uint64_t len) noexcept {
    const kelu_mem_block *record = kelu::detail::find_record(start);
    return record != nullptr && len <= record->size;
}

// Both checked copies see ranges that start at tracked blocks, so they are
// either disjoint or the very same range; the latter needs no copy, and
// skipping it keeps memcpy clear of overlapping arguments.
void copy(void *dst, const void *src, std::uint64_t len) noexcept {
    if (dst != src) std::memcpy(dst, src, len);
}

}  // namespace

extern "C" {

bool __Kelu_C_Memory_Bounds_Check__(const void *block, uint64_t len) noexcept {
    return range_tracked(block, len);
}

int32_t __Kelu_C_Memory_Read__(const void *src, void *dst, uint64_t len) noexcept {
    if (dst == nullptr || len == 0 || src == nullptr) return KELU_MEM_EINVAL;
    if (!range_tracked(src, len) || !range_tracked(dst, len)) return KELU_MEM_EINVAL;
    copy(dst, src, len);
    return KELU_MEM_OK;
}

int32_t __Kelu_C_Memory_Write__(void *dst, const void *src, uint64_t len) noexcept {
    if (src == nullptr || len == 0 || dst == nullptr) return KELU_MEM_EINVAL;
    if (!range_tracked(dst, len)) return KELU_MEM_EINVAL;
    copy(dst, src, len);
    return KELU_MEM_OK;
}

int32_t __Kelu_C_Memory_Memset__(void *dst, int32_t fill, uint64_t len) noexcept {
    if (dst == nullptr || len == 0) return KELU_MEM_EINVAL;
    if (!range_tracked(dst, len)) return KELU_MEM_EINVAL;
    std::memset(dst, static_cast<unsigned char>(fill), len);
    return KELU_MEM_OK;
}

int32_t __Kelu_C_Memory_Memcpy__(void *dst, const void *src, uint64_t len) noexcept {
    if (src == nullptr || len == 0 || dst == nullptr) return KELU_MEM_EINVAL;
    if (!range_tracked(dst, len) || !range_tracked(src, len)) return KELU_MEM_EINVAL;
    copy(dst, src, len);
    return KELU_MEM_OK;
}

int32_t __Kelu_C_Memory_Memcmp__(const void *a, const void *b, uint64_t len) noexcept {
    if (a == nullptr || b == nullptr) return -1;
    if (!range_tracked(a, len) || !range_tracked(b, len)) return -1;
    return static_cast<int32_t>(std::memcmp(a, b, len));
}

int32_t __Kelu_C_Memory_Secure_Wipe__(void *dst, uint64_t len) noexcept {
    if (dst == nullptr || len == 0) return KELU_MEM_EINVAL;
    // Volatile stores: the compiler must keep every one of them, even when the
    // memory is released right afterwards.
    volatile unsigned char *byte = static_cast<volatile unsigned char *>(dst);
    for (uint64_t i = 0; i < len; ++i) byte[i] = 0;
    return KELU_MEM_OK;
}

int32_t __Kelu_C_Memory_Get_Mallinfo__(kelu_mem_mallinfo *info) noexcept {
    if (info == nullptr) return KELU_MEM_EINVAL;
    *info = {};
    return KELU_MEM_OK;
}

void __Kelu_C_Memory_Barrier__(void) noexcept {}

}  // extern "C"
