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

#include "char_map.hpp"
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

// The operations the kernels are written over, each one instruction or a
// few: byte lookups (shuffle) and interleaves act within each 128-bit lane;
// bits() takes the top bit of each byte, byte k as bit k.
struct ops {
    using vec = __m256i;
    static constexpr std::size_t bytes = 32;

    static vec load(const void *p) noexcept {
        return _mm256_loadu_si256(static_cast<const __m256i *>(p));
    }
    static void store(void *p, vec v) noexcept {
        _mm256_storeu_si256(static_cast<__m256i *>(p), v);
    }
    static __m128i row128(const std::array<std::uint8_t, 16> &row) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(row.data()));
    }
    // A vector constant for a whole loop. GCC otherwise builds a
    // repeated-byte constant anew at each use, in three instructions, once
    // the loop needs more registers than there are; held, it stays in a
    // register or is reloaded from the stack in one.
    static vec held(vec v) noexcept {
        __asm__("" : "+x"(v));
        return v;
    }
    static vec row(const std::array<std::uint8_t, 16> &r) noexcept {
        return held(_mm256_broadcastsi128_si256(row128(r)));
    }
    static vec splat(unsigned byte) noexcept {
        return held(_mm256_set1_epi8(static_cast<char>(byte)));
    }
    static vec zero() noexcept { return _mm256_setzero_si256(); }
    static vec and_(vec a, vec b) noexcept { return _mm256_and_si256(a, b); }
    static vec or_(vec a, vec b) noexcept { return _mm256_or_si256(a, b); }
    static vec xor_(vec a, vec b) noexcept { return _mm256_xor_si256(a, b); }
    static vec andnot(vec a, vec b) noexcept { return _mm256_andnot_si256(a, b); }  // ~a & b
    static vec eq8(vec a, vec b) noexcept { return _mm256_cmpeq_epi8(a, b); }
    static vec gt8(vec a, vec b) noexcept { return _mm256_cmpgt_epi8(a, b); }  // signed
    static vec min_u8(vec a, vec b) noexcept { return _mm256_min_epu8(a, b); }
    static vec add8(vec a, vec b) noexcept { return _mm256_add_epi8(a, b); }
    static vec sub8(vec a, vec b) noexcept { return _mm256_sub_epi8(a, b); }
    static vec shuffle(vec table, vec index) noexcept { return _mm256_shuffle_epi8(table, index); }
    static vec blend(vec a, vec b, vec mask) noexcept { return _mm256_blendv_epi8(a, b, mask); }
    template <int k>
    static vec srli16(vec v) noexcept {
        return _mm256_srli_epi16(v, k);
    }
    template <int k>
    static vec slli16(vec v) noexcept {
        return _mm256_slli_epi16(v, k);
    }
    static std::uint64_t bits(vec v) noexcept {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    }
    static bool none(vec v) noexcept { return _mm256_testz_si256(v, v) != 0; }
    static vec unpacklo8(vec a, vec b) noexcept { return _mm256_unpacklo_epi8(a, b); }
    static vec unpackhi8(vec a, vec b) noexcept { return _mm256_unpackhi_epi8(a, b); }
    static vec unpacklo64(vec a, vec b) noexcept { return _mm256_unpacklo_epi64(a, b); }
    static vec unpackhi64(vec a, vec b) noexcept { return _mm256_unpackhi_epi64(a, b); }
    static __m128i lane(vec v, unsigned l) noexcept {
        return l == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
    }
    // Each byte of the block from k places before it, across `previous`.
    template <int k>
    static vec before(vec previous, vec v) noexcept {
        return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(previous, v, 0x21), 16 - k);
    }
    // Eight 16-bit values, or eight bytes at `from`, as code points.
    static void store_widened(std::uint32_t *to, __m128i eight) noexcept {
        store(to, _mm256_cvtepu16_epi32(eight));
    }
    static void store_bytes_widened(std::uint32_t *to, const std::uint8_t *from) noexcept {
        store(to, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(from))));
    }
    // The low and the high byte of each of 32 code points, saturated to 16
    // bits without sign: values from 2^31 up become 0, from 0x10000 up
    // 0xFFFF; neither takes a byte.
    static void split(const std::uint32_t *from, vec *low, vec *high) noexcept {
        const auto *p = reinterpret_cast<const __m256i *>(from);
        // In each 128-bit lane of 8 16-bit values: their low bytes, then
        // their high; the packs interleave by 128-bit lane, which the last
        // permutation puts back in order.
        const vec split =
            held(_mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6,
                                  8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
        const vec in_order = held(_mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        const vec ab = shuffle(_mm256_packus_epi32(load(p), load(p + 1)), split);
        const vec cd = shuffle(_mm256_packus_epi32(load(p + 2), load(p + 3)), split);
        *low = _mm256_permutevar8x32_epi32(unpacklo64(ab, cd), in_order);
        *high = _mm256_permutevar8x32_epi32(unpackhi64(ab, cd), in_order);
    }
};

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
