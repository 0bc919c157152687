// A deliberately plain model of the memory module's bookkeeping: the registry as a list of
// records, the heap's fault switch, and the pools' free lists. The driver of memory_driver.hpp
// predicts every call with it and then holds the library's results, the exported registry and
// the pool headers to it.
#pragma once

#include <cstdint>
#include <vector>

#include "kelu_codec.h"

namespace kelu::reference {

// The fault-injection build's heap switch: requests are granted while any grants are left.
struct heap_model {
    std::int64_t grants_left = -1;  // heap requests still granted; -1: all
    std::uint64_t requests = 0;     // heap requests made (malloc, calloc, realloc)

    bool grants();
};

struct registry_model {
    std::vector<kelu_mem_block> records;  // in registry order
    heap_model heap;
    std::uint64_t releases = 0;  // heap releases made (free of a non-null block)

    bool full() const { return records.size() >= KELU_MEM_MAX_BLOCKS; }

    const kelu_mem_block *find(const void *p) const;

    void remove(const void *p);

    bool check(const void *p, std::uint64_t len) const;

    std::uint64_t bytes_in_use() const;

    static bool size_in_limits(std::uint64_t size);

    // Each predict_* tells whether the call hands out a block; the caller then records the
    // block the library gave with append().
    bool predict_allocate(std::uint64_t size);

    bool predict_calloc(std::uint64_t n, std::uint64_t size);

    bool predict_aligned(std::uint64_t alignment, std::uint64_t size);

    // Size 0 is refused before anything is touched, like any size out of limits.
    bool predict_realloc(const void *block, std::uint64_t size);

    void deallocate(const void *block);

    void append(void *ptr, std::uint64_t size) { records.push_back({ptr, size}); }
};

// One live pool: the header's copies of its sizes and the free list, head first.
struct pool_model {
    std::uint8_t *storage = nullptr;
    std::uint64_t block_size = 0;
    std::uint64_t block_count = 0;
    std::vector<std::uint64_t> free_list;  // block indices; back() is the head

    std::uint8_t *block(std::uint64_t k) const { return storage + 32 + k * block_size; }
    std::uint8_t *head() const { return free_list.empty() ? nullptr : block(free_list.back()); }
};

}  // namespace kelu::reference
