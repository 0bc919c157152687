// Pieces shared by the decoder and the encoder.
#pragma once

#include <cstdint>

#include "kelu_codec.h"

namespace kelu::detail {

// A record carrying only the buffer of `state`, with the given outcome: every
// conversion's result, whether it succeeds or fails.
inline kelu_codec outcome(const kelu_codec &state, std::int32_t status, std::uint64_t position,
                          std::uint32_t value) noexcept {
    return {status, static_cast<std::uint32_t>(position), value, state.buffer, state.capacity};
}

// True when `count` elements of `element_size` bytes from `input` share a byte
// with [buffer, buffer + capacity). Written without forming either end
// address, so no length, however large, can wrap around.
inline bool overlaps_buffer(const void *input, std::uint64_t count, std::uint64_t element_size,
                            const kelu_codec &state) noexcept {
    if (count == 0 || state.capacity == 0) return false;
    const auto in = reinterpret_cast<std::uintptr_t>(input);
    const auto buf = reinterpret_cast<std::uintptr_t>(state.buffer);
    if (in >= buf) return in - buf < state.capacity;
    return (buf - in) / element_size < count;
}

// The plain loops. Each converts from input element `i` on, with `written`
// output elements (code points, or bytes) already at the start of the buffer,
// and completes the call: it stores the outcome through output and
// output_len, which the caller has already set to null and 0.
kelu_codec decode_plain(kelu_codec state, const std::uint8_t *input, std::uint64_t input_len,
                        std::uint64_t i, std::uint64_t written, std::uint32_t **output,
                        std::uint64_t *output_len) noexcept;

kelu_codec encode_plain(kelu_codec state, const std::uint32_t *code_points, std::uint64_t count,
                        std::uint64_t i, std::uint64_t written, std::uint8_t **output,
                        std::uint64_t *output_len) noexcept;

}  // namespace kelu::detail
