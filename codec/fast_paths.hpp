// The conversions' fast paths: the active level's kernels (kernels.hpp) for
// the common runs, handing over to the plain loops (conversion.hpp,
// utf8_reader.hpp) for everything else.
#pragma once

#include <algorithm>
#include <cstdint>

#include "conversion.hpp"
#include "kelu_codec.h"
#include "kernels.hpp"

namespace kelu::detail {

// Converts in[0, len) with a fast kernel, handing each stretch the kernel
// stops at to the plain loop and going back to the kernel after it. The
// kernel writes only where the buffer already has room; the plain loop grows
// it, element by element, exactly as it always does. `stretch_end(i, s)` is
// where the plain loop's stretch of s elements from input element i ends;
// `plain` is the plain loop (decode_plain, encode_plain) and completes the
// call as it does. The stretch is half the last (down to stretch_shortest)
// after a kernel that took at least that much, else twice the last (up to
// stretch_longest), so that input the kernel cannot take is not offered to
// it block after block.
inline constexpr std::uint64_t stretch_shortest = 16, stretch_longest = 4096;
template <typename In, typename Out, typename Kernel, typename Plain, typename StretchEnd>
kelu_codec convert_in_stretches(kelu_codec state, const In *in, std::uint64_t len, Out **output,
                                std::uint64_t *output_len, Kernel kernel, Plain plain,
                                StretchEnd stretch_end) noexcept {
    std::uint64_t i = 0, n = 0, stretch = stretch_shortest;
    for (;;) {
        auto *out = reinterpret_cast<Out *>(state.buffer);
        progress p{0, 0};
        if (out != nullptr) {
            p = kernel(in + i, len - i, out + n, state.capacity / sizeof(Out) - n);
            i += p.read;
            n += p.written;
        }
        stretch = p.read >= stretch_shortest ? std::max(stretch / 2, stretch_shortest)
                                             : std::min(2 * stretch, stretch_longest);
        if (i == len) {
            *output_len = n;
            *output = out;
            return outcome(state, KELU_OK, len, 0);
        }
        const std::uint64_t cut = stretch_end(i, stretch);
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
