// The working buffer's growth step, shared by the decoder and the encoder
// (growth.cpp).
#pragma once

#include <cstdint>

#include "kelu_codec.h"

namespace kelu::detail {

// Grows state's buffer to hold `needed` bytes: from the capacity (256 when
// empty), doubling until it suffices. False when the memory module refuses,
// with buffer and capacity left as they were.
bool grow(kelu_codec &state, std::uint64_t needed) noexcept;

// The per-element test: free when the element fits, the growth step otherwise.
inline bool make_room(kelu_codec &state, std::uint64_t needed) noexcept {
    return needed <= state.capacity || grow(state, needed);
}

}  // namespace kelu::detail
