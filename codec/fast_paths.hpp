// The conversions' fast paths: vector kernels for the common runs, each
// stopping before the first element it cannot take, so that the plain loop
// (conversion.hpp, utf8_reader.hpp) decides everything else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelu_codec.h"

namespace kelu::detail {

// ---- UTF-8 reader ----
// Converts whole blocks from *in: ASCII, and (AVX2) any mix of ASCII and
// well-formed two-byte sequences C2..DF 80..BF; the SSE2 kernel takes
// blocks that are all pairs. It advances *in and *count past what it
// converted and stops at a block it cannot take, or when the input or the
// room under max grows short. The AVX2 kernel may write up to 16 values past
// the new count, but only below max and only where the rest of the input is
// sure to write again (see the margins there), so the caller's array ends
// exactly as the plain loop leaves it.
void read_utf8_sse2(const std::uint8_t **in, const std::uint8_t *end, std::uint32_t *out,
                    std::uint64_t *count, std::uint64_t max) noexcept;
void read_utf8_avx2(const std::uint8_t **in, const std::uint8_t *end, std::uint32_t *out,
                    std::uint64_t *count, std::uint64_t max) noexcept;

// ---- Decoder ----
// Converts the single-byte elements at the start of in[0, len) into out, in
// whole blocks, and returns how many it converted: it stops at the first
// byte that is not a mapped single byte (0x1C included) or before a tail
// shorter than a block. Writes out[0, returned) and nothing else.
std::size_t decode_singles_sse2(const std::uint8_t *in, std::size_t len,
                                std::uint32_t *out) noexcept;
std::size_t decode_singles_avx2(const std::uint8_t *in, std::size_t len,
                                std::uint32_t *out) noexcept;

// ---- Encoder ----
// Converts the code points at the start of in[0, count) that take one byte
// each, likewise (SSE2: the ASCII ones only). Writes out[0, returned) and
// nothing else.
std::size_t encode_singles_sse2(const std::uint32_t *in, std::size_t count,
                                std::uint8_t *out) noexcept;
std::size_t encode_singles_avx2(const std::uint32_t *in, std::size_t count,
                                std::uint8_t *out) noexcept;

// The exported conversions' bodies after the argument checks: the fast path
// of the active level, handing over to the plain loop as described above.
std::uint64_t read_utf8(const std::uint8_t *begin, const std::uint8_t *end, std::uint32_t *out,
                        std::uint64_t max) noexcept;
kelu_codec decode_all(kelu_codec state, const std::uint8_t *input, std::uint64_t input_len,
                      std::uint32_t **output, std::uint64_t *output_len) noexcept;
kelu_codec encode_all(kelu_codec state, const std::uint32_t *code_points, std::uint64_t count,
                      std::uint8_t **output, std::uint64_t *output_len) noexcept;

}  // namespace kelu::detail
