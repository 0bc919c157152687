// The conversions' fast paths: vector kernels for the common runs, each
// stopping before the first element it cannot take, so that the plain loop
// (conversion.hpp, utf8_reader.hpp) decides everything else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "growth.hpp"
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

// ---- Decoder and encoder ----
// How far a kernel got: input elements read (bytes for the decoder, code
// points for the encoder) and output elements written (code points, bytes).
struct progress {
    std::size_t read;
    std::size_t written;
};

// Converts the elements at the start of in[0, len) into out[0, room): runs of
// single-byte elements in whole blocks, and each escape element met on the
// way, taken whole (0x1C and a valid index byte, both before len). It stops at
// the first byte it cannot take (an unmapped byte, a bad index, 0x1C as the
// last byte), or before a block when the rest of the input or of the room
// grows shorter than a block, so the plain loop decides everything else.
// Reads nothing at or past len. May write anywhere in out[0, room): values
// past `written` are scratch, which whatever converts on overwrites before
// they count as output.
progress decode_elements_sse2(const std::uint8_t *in, std::size_t len, std::uint32_t *out,
                              std::size_t room) noexcept;
progress decode_elements_avx2(const std::uint8_t *in, std::size_t len, std::uint32_t *out,
                              std::size_t room) noexcept;

// Converts the code points at the start of in[0, count) into out[0, room)
// likewise: whole blocks of code points that take one byte each (SSE2: the
// ASCII ones only), and each other mapped code point met on the way, one or
// two bytes, when it fits in the room. Stops at an unmapped code point, at one
// that does not fit, or before a block as the decoder does; writes likewise.
progress encode_elements_sse2(const std::uint32_t *in, std::size_t count, std::uint8_t *out,
                              std::size_t room) noexcept;
progress encode_elements_avx2(const std::uint32_t *in, std::size_t count, std::uint8_t *out,
                              std::size_t room) noexcept;

// Converts in[0, len) with a fast kernel, handing each stretch the kernel
// stops at to the plain loop and going back to the kernel after it. The
// kernel writes only where the buffer already has room; the plain loop grows
// it, element by element, exactly as it always does. `stretch_end(i)` is where
// the plain loop's stretch from input element i ends; `plain` is the plain
// loop (decode_from, encode_from) and completes the call as it does.
template <typename In, typename Out, typename Kernel, typename Plain, typename StretchEnd>
kelu_codec convert_in_stretches(kelu_codec state, const In *in, std::uint64_t len, Out **output,
                                std::uint64_t *output_len, Kernel kernel, Plain plain,
                                StretchEnd stretch_end) noexcept {
    std::uint64_t i = 0, n = 0;
    for (;;) {
        auto *out = reinterpret_cast<Out *>(state.buffer);
        if (out != nullptr) {
            const progress p = kernel(in + i, len - i, out + n, state.capacity / sizeof(Out) - n);
            i += p.read;
            n += p.written;
        }
        if (i == len) {
            *output_len = n;
            *output = out;
            return outcome(state, KELU_OK, len, 0);
        }
        const std::uint64_t cut = stretch_end(i);
        state = plain(state, in, cut, i, n, output, output_len);
        if (state.status != KELU_OK || cut == len) return state;
        i = cut;
        n = *output_len;
        *output_len = 0;
        *output = nullptr;
    }
}

// The exported conversions' bodies after the argument checks: the fast path
// of the active level, handing over to the plain loop as described above.
std::uint64_t read_utf8(const std::uint8_t *begin, const std::uint8_t *end, std::uint32_t *out,
                        std::uint64_t max) noexcept;
kelu_codec decode_all(kelu_codec state, const std::uint8_t *input, std::uint64_t input_len,
                      std::uint32_t **output, std::uint64_t *output_len) noexcept;
kelu_codec encode_all(kelu_codec state, const std::uint32_t *code_points, std::uint64_t count,
                      std::uint8_t **output, std::uint64_t *output_len) noexcept;

}  // namespace kelu::detail
