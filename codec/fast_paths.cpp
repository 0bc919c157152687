// The exported conversions' fast paths: the active level's kernels, and
// where each hands over to the plain loop and back.
#include "fast_paths.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "conversion.hpp"
#include "kelu_codec.h"
#include "kernels.hpp"
#include "utf8_reader.hpp"

namespace kelu::detail {
namespace {

// Where a stretch of plain decoding from element i ends: `stretch` elements
// on, or the end.
std::uint64_t element_stretch_end(const std::uint8_t *input, std::uint64_t len, std::uint64_t i,
                                  std::uint64_t stretch) noexcept {
    for (std::uint64_t e = 0; e < stretch && i < len; ++e) i += input[i] == KELU_ESCAPE ? 2 : 1;
    return std::min(i, len);  // past len: the input ends with an escape byte
}

// Where a stretch of plain reading that starts at p may end so that it
// reads exactly as the whole string would: at least `stretch` bytes on, at a
// place no sequence reaches across. The plain loop tests a lead's room
// against the end it is given, so no lead among the last three bytes before
// the cut may claim bytes past it.
const std::uint8_t *utf8_stretch_end(const std::uint8_t *p, const std::uint8_t *end,
                                     std::ptrdiff_t stretch) noexcept {
    if (end - p <= stretch) return end;
    const auto leads_at_least = [](std::uint8_t b, unsigned length) {
        return sequence_length[b] >= length;
    };
    const std::uint8_t *cut = p + stretch;
    while (cut < end &&
           (leads_at_least(cut[-1], 2) || leads_at_least(cut[-2], 3) || leads_at_least(cut[-3], 4)))
        ++cut;
    return cut;
}

}  // namespace

kelu_codec decode_all(kelu_codec state, const std::uint8_t *input, std::uint64_t input_len,
                      std::uint32_t **output, std::uint64_t *output_len) noexcept {
    decode_kernel *const kernel = active_codec_kernels().decode;
    if (kernel == nullptr) return decode_plain(state, input, input_len, 0, 0, output, output_len);
    // A stretch that ends on an element boundary decodes as it would within
    // the whole input: only an escape byte at the very end reads differently,
    // and no element starts one byte before a boundary.
    return convert_in_stretches(state, input, input_len, output, output_len, kernel, decode_plain,
                                [&](std::uint64_t i, std::uint64_t stretch) {
                                    return element_stretch_end(input, input_len, i, stretch);
                                });
}

kelu_codec encode_all(kelu_codec state, const std::uint32_t *code_points, std::uint64_t count,
                      std::uint8_t **output, std::uint64_t *output_len) noexcept {
    encode_kernel *const kernel = active_codec_kernels().encode;
    if (kernel == nullptr) {
        return encode_plain(state, code_points, count, 0, 0, output, output_len);
    }
    // Code points convert independently, so a stretch may end anywhere.
    return convert_in_stretches(
        state, code_points, count, output, output_len, kernel, encode_plain,
        [&](std::uint64_t i, std::uint64_t stretch) { return std::min(count, i + stretch); });
}

std::uint64_t read_utf8(const std::uint8_t *begin, const std::uint8_t *end, std::uint32_t *out,
                        std::uint64_t max) noexcept {
    read_utf8_kernel *const kernel = active_codec_kernels().read_utf8;
    if (kernel == nullptr) return read_utf8_plain(begin, end, out, 0, max);
    const std::uint8_t *p = begin;
    std::uint64_t count = 0;
    // The plain loop's stretch, in bytes, as convert_in_stretches sets it.
    constexpr auto shortest = static_cast<std::ptrdiff_t>(stretch_shortest),
                   longest = static_cast<std::ptrdiff_t>(stretch_longest);
    std::ptrdiff_t stretch = shortest;
    for (;;) {
        const std::uint8_t *const start = p;
        kernel(&p, end, out, &count, max);
        if (p == end || count == max) return count;
        stretch = p - start >= shortest ? std::max(stretch / 2, shortest)
                                        : std::min(2 * stretch, longest);
        const std::uint8_t *cut = utf8_stretch_end(p, end, stretch);
        count = read_utf8_plain(p, cut, out, count, max);
        if (cut == end || count == max) return count;
        p = cut;
    }
}

}  // namespace kelu::detail
