// The working buffer's growth step.
#include "growth.hpp"

#include "kelu_codec.h"

namespace kelu::detail {

bool grow(kelu_codec &state, std::uint64_t needed) noexcept {
    constexpr std::uint64_t first_capacity = 256;
    constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;
    std::uint64_t size = state.capacity != 0 ? state.capacity : first_capacity;
    // With no buffer yet and 600 bytes needed, size goes 256, 512, 1024.
    while (size < needed) {
        if (size >= top_bit) {  // doubling would wrap around
            size = needed;
            break;
        }
        size *= 2;
    }
    void *resized = __Kelu_C_Memory_Realloc__(state.buffer, size);
    // The result is held apart from state.buffer until this test, so a refusal does not lose the
    // only pointer to the old block.
    if (resized == nullptr) return false;
    state.buffer = static_cast<std::uint8_t *>(resized);
    state.capacity = size;
    return true;
}

}  // namespace kelu::detail
