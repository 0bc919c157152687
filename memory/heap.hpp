// The standard heap, as the memory module sees it. Test builds compile the
// same sources with KELU_FAULT_INJECTION, which lets a test make any heap
// request fail on demand; the shipped library calls the heap directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kelu::detail {

#if defined(KELU_FAULT_INJECTION)
struct heap_faults {
    // Heap requests still granted before every later one fails; -1 grants all.
    std::int64_t grants_left = -1;
    std::uint64_t requests = 0;  // malloc, calloc and realloc calls made
    std::uint64_t releases = 0;  // free calls made
};
heap_faults &faults() noexcept;

inline bool refuse_request() noexcept {
    heap_faults &f = faults();
    ++f.requests;
    if (f.grants_left < 0) return false;
    if (f.grants_left == 0) return true;
    --f.grants_left;
    return false;
}
#else
constexpr bool refuse_request() noexcept { return false; }
#endif

inline void *heap_malloc(std::size_t size) noexcept {
    return refuse_request() ? nullptr : std::malloc(size);
}

inline void *heap_calloc(std::size_t n, std::size_t size) noexcept {
    return refuse_request() ? nullptr : std::calloc(n, size);
}

inline void *heap_realloc(void *block, std::size_t size) noexcept {
    return refuse_request() ? nullptr : std::realloc(block, size);
}

inline void heap_free(void *block) noexcept {
#if defined(KELU_FAULT_INJECTION)
    if (block != nullptr) ++faults().releases;
#endif
    std::free(block);
}

}  // namespace kelu::detail
