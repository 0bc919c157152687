// The fixed-size block pool: one tracked storage block holding a 32-byte
// header and the blocks right after it, with the free blocks chained through
// their first 8 bytes.
//
// Storage layout (64-bit words in native byte order):
//   offset  0  first_block  address of block 0 (storage + 32)
//   offset  8  block_size
//   offset 16  block_count
//   offset 24  free_head    first free block, or 0
//   offset 32  block k at 32 + k * block_size
//
// Blocks need not be 8-byte aligned (any block size from 8 up is allowed), so
// every word goes through memcpy. Only the header's copies of the sizes are
// read after initialisation; the handle's are for the caller.
#include <cstdint>
#include <cstring>

#include "checked_math.hpp"
#include "kelu_codec.h"

namespace {

constexpr std::uint64_t header_size = KELU_MEM_POOL_HEADER_SIZE;
constexpr std::uint64_t link_size = sizeof(std::uint64_t);

enum header_word : std::uint64_t {
    first_block_at = 0,
    block_size_at = 8,
    block_count_at = 16,
    free_head_at = 24,
};
static_assert(free_head_at + sizeof(std::uint64_t) == header_size);

std::uint64_t load(std::uintptr_t address) noexcept {
    std::uint64_t word;
    std::memcpy(&word, reinterpret_cast<const void *>(address), sizeof word);
    return word;
}

void store(std::uintptr_t address, std::uint64_t word) noexcept {
    std::memcpy(reinterpret_cast<void *>(address), &word, sizeof word);
}

std::uintptr_t storage_of(const kelu_mem_pool *pool) noexcept {
    return pool != nullptr ? reinterpret_cast<std::uintptr_t>(pool->storage) : 0;
}

}  // namespace

extern "C" {

int32_t __Kelu_C_Memory_Pool_Init__(kelu_mem_pool *pool, uint64_t block_size,
                                    uint64_t block_count) noexcept {
    // Below 8 bytes the links of neighbouring blocks would overlap and the last
    // one would reach past the storage.
    if (pool == nullptr || block_size < link_size || block_count == 0) return KELU_MEM_EINVAL;

    std::uint64_t payload = 0;
    std::uint64_t total = 0;
    const bool overflows = !kelu::detail::checked_multiply(block_size, block_count, &payload) ||
                           !kelu::detail::checked_add(payload, header_size, &total);
    // A total that does not fit in 64 bits is far above the size limit; it is
    // answered without asking for it.
    pool->storage = overflows ? nullptr : __Kelu_C_Memory_Allocate__(total);
    if (pool->storage == nullptr) return KELU_MEM_ENOMEM;

    const std::uintptr_t storage = storage_of(pool);
    const std::uintptr_t first = storage + header_size;
    store(storage + first_block_at, first);
    store(storage + block_size_at, block_size);
    store(storage + block_count_at, block_count);
    store(storage + free_head_at, first);

    // Ascending order, so a fresh pool hands out block 0 first.
    std::uintptr_t block = first;
    for (std::uint64_t k = 1; k < block_count; ++k, block += block_size)
        store(block, block + block_size);
    store(block, 0);

    pool->block_size = block_size;
    pool->block_count = block_count;
    return KELU_MEM_OK;
}

void *__Kelu_C_Memory_Pool_Alloc__(kelu_mem_pool *pool) noexcept {
    const std::uintptr_t storage = storage_of(pool);
    if (storage == 0) return nullptr;
    const std::uint64_t head = load(storage + free_head_at);
    if (head == 0) return nullptr;
    store(storage + free_head_at, load(head));
    return reinterpret_cast<void *>(head);
}

void __Kelu_C_Memory_Pool_Free__(kelu_mem_pool *pool, void *block) noexcept {
    const std::uintptr_t storage = storage_of(pool);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
    if (storage == 0 || address == 0) return;
    // The header lies below first_block, so it is refused with everything else
    // outside the blocks.
    const std::uint64_t first = load(storage + first_block_at);
    const std::uint64_t end =
        first + load(storage + block_size_at) * load(storage + block_count_at);
    if (address >= end || address < first) return;
    store(address, load(storage + free_head_at));
    store(storage + free_head_at, address);
}

}  // extern "C"
