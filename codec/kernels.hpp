// The conversions' vector kernels, one row of them per level. Each kernel
// stops before the first element it cannot take, so that the plain loop
// (conversion.hpp, utf8_reader.hpp) decides everything else; fast_paths.hpp
// hands over between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/simd_level.hpp"

namespace kelu::detail {

// ---- UTF-8 reader ----
// Converts whole blocks from *in: ASCII; (SSE4.1, AVX2, AVX-512) any mix of
// ASCII and well-formed sequences of two and three bytes; (NEON) any mix of ASCII and
// well-formed two-byte sequences C2..DF 80..BF; (SSE2) blocks that are all
// such pairs. It advances *in and *count past what it converted, always to
// the end of a sequence, and stops at a block it cannot take, or when the
// input or the room under max grows short. The SSE4.1, AVX2 and NEON kernels may
// write up to 16 values past the new count, but only below max and only
// where the rest of the input is sure to write again (see the margins
// there), so the caller's array ends exactly as the plain loop leaves it.
using read_utf8_kernel = void(const std::uint8_t **in, const std::uint8_t *end, std::uint32_t *out,
                              std::uint64_t *count, std::uint64_t max) noexcept;

// ---- Decoder and encoder ----
// How far a kernel got: input elements read (bytes for the decoder, code
// points for the encoder) and output elements written (code points, bytes).
struct progress {
    std::size_t read;
    std::size_t written;
};

// Converts the elements at the start of in[0, len) into out[0, room): whole
// blocks of single-byte elements, with the escape elements among them
// (AVX2, AVX-512: any mix, all at once; NEON: the same blocks, their escape
// elements one at a time; SSE2: blocks of ASCII at once, any other block one
// element at a time). An escape element is taken whole, 0x1C and a valid
// index byte both before len, or not at all; one that begins in a block's
// last byte is taken with the byte after the block, never read as an element
// of its own. It stops at the first element it cannot take (an unmapped byte,
// a bad index, 0x1C as the last byte), or before a block when the rest of the
// input or of the room grows shorter than a block, so the plain loop decides
// everything else. Reads nothing at or past len. May write anywhere in
// out[0, room): values past `written` are scratch, which whatever converts on
// overwrites before they count as output.
using decode_kernel = progress(const std::uint8_t *in, std::size_t len, std::uint32_t *out,
                               std::size_t room) noexcept;

// Converts the code points at the start of in[0, count) into out[0, room)
// likewise: whole blocks of code points that take one or two bytes each
// (AVX2, AVX-512: any mix, all at once; NEON: the same blocks, their
// two-byte code points one at a time; SSE2: runs of ASCII alone). Stops at
// the first code point it cannot take (an unmapped one; for SSE2 any but
// ASCII), or before a block when the rest of the input grows shorter than a
// block or the room shorter than the most the block may write; writes
// likewise.
using encode_kernel = progress(const std::uint32_t *in, std::size_t count, std::uint8_t *out,
                               std::size_t room) noexcept;

#if defined(KELU_X86_64)
// kernels_sse2.cpp, kernels_sse41.cpp, kernels_avx2.cpp, kernels_avx512.cpp
read_utf8_kernel read_utf8_sse2, read_utf8_sse41, read_utf8_avx2, read_utf8_avx512;
// kernels_sse2.cpp, kernels_sse41.cpp, kernels_avx2.cpp, kernels_avx512.cpp
decode_kernel decode_elements_sse2, decode_elements_sse41, decode_elements_avx2,
    decode_elements_avx512;
encode_kernel encode_elements_sse2, encode_elements_sse41, encode_elements_avx2,
    encode_elements_avx512;
#elif defined(KELU_AARCH64)
read_utf8_kernel read_utf8_neon;     // kernels_neon.cpp
decode_kernel decode_elements_neon;  // likewise
encode_kernel encode_elements_neon;  // likewise
#endif

// One level's kernels; null where the level has none and the plain loop
// does all the work.
struct codec_kernels {
    simd_level level;
    read_utf8_kernel *read_utf8;
    decode_kernel *decode;
    encode_kernel *encode;
};

// One row per entry of simd_levels, in the same order (kernels.cpp).
extern const codec_kernels codec_kernel_table[simd_level_count];

// The kernels of the active level.
inline const codec_kernels &active_codec_kernels() noexcept {
    return codec_kernel_table[simd_level_index(active_simd_level())];
}

}  // namespace kelu::detail
