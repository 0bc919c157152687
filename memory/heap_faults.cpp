// Storage for the test builds' heap fault switch.
#include "heap.hpp"

#if defined(KELU_FAULT_INJECTION)
namespace kelu::detail {
heap_faults &faults() noexcept {
    static heap_faults state;
    return state;
}
}  // namespace kelu::detail
#endif
