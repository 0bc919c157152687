// The AVX2 kernels of the conversions, compiled for AVX2 with the BMI1 and
// POPCNT that every AVX2 processor has (the level is only chosen where the
// processor has all three): the kernels written once for byte shuffles of
// 128-bit lanes (generic_*.hpp), over the operations below, in blocks of 32.
#include "platform/simd_level.hpp"

#if defined(KELU_X86_64)

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "codec/char_map.hpp"
#include "escape_shuffles.hpp"
#include "kelu_codec.h"
#include "kernel_map.hpp"
#include "kernels.hpp"
#include "platform/kernel_target.hpp"
#include "utf8_shuffles.hpp"

namespace kelu::detail {

KELU_TARGET_AVX2_BEGIN

namespace avx2 {
namespace {

#include "platform/vector_avx2.hpp"

using ops = vector_ops;

#include "generic_decoder.hpp"
#include "generic_encoder.hpp"
#include "generic_utf8_reader.hpp"

}  // namespace
}  // namespace avx2

progress decode_elements_avx2(const std::uint8_t *in, std::size_t len, std::uint32_t *out,
                              std::size_t room) noexcept {
    return avx2::decode_elements(in, len, out, room);
}

progress encode_elements_avx2(const std::uint32_t *in, std::size_t count, std::uint8_t *out,
                              std::size_t room) noexcept {
    return avx2::encode_elements(in, count, out, room);
}

void read_utf8_avx2(const std::uint8_t **in, const std::uint8_t *end, std::uint32_t *out,
                    std::uint64_t *count, std::uint64_t max) noexcept {
    avx2::read_utf8(in, end, out, count, max);
}

KELU_TARGET_END

}  // namespace kelu::detail

#endif  // KELU_X86_64
