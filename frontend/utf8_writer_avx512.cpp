// The UTF-8 writer's AVX-512 kernel (generic_utf8_writer.hpp), over the
// operations below: blocks of 32 code points, whose forms are compacted by
// one compress into a register (some processors compress to memory slowly)
// and stored by a masked store of exactly their bytes.
#include "platform/simd_level.hpp"

#if defined(KELU_X86_64)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/kernel_target.hpp"
#include "utf8_writer_kernels.hpp"

namespace kelu::frontend {

KELU_TARGET_AVX512_BEGIN

namespace avx512 {
namespace {

// As in utf8_writer_avx2.cpp, with masks in mask registers.
struct ops {
    using vec = __m512i;
    // Operations on 32-bit lanes are written masked by every lane, which is
    // the same instruction: GCC 12 warns that the unmasked forms use an
    // undefined value.
    static constexpr __mmask16 all = 0xFFFF;

    static vec load(const std::uint32_t *p) noexcept { return _mm512_loadu_si512(p); }
    static vec or_(vec a, vec b) noexcept { return _mm512_or_si512(a, b); }
    static vec and_(vec a, vec b) noexcept { return _mm512_and_si512(a, b); }
    static vec splat16(std::int16_t v) noexcept { return _mm512_set1_epi16(v); }
    static vec splat32(std::int32_t v) noexcept { return _mm512_set1_epi32(v); }
    template <int k>
    static vec srli16(vec v) noexcept {
        return _mm512_srli_epi16(v, k);
    }
    template <int k>
    static vec slli16(vec v) noexcept {
        return _mm512_slli_epi16(v, k);
    }
    template <int k>
    static vec srli32(vec v) noexcept {
        return _mm512_maskz_srli_epi32(all, v, k);
    }
    template <int k>
    static vec slli32(vec v) noexcept {
        return _mm512_maskz_slli_epi32(all, v, k);
    }
    static bool all_below(vec v, std::int32_t limit) noexcept {
        return _mm512_test_epi32_mask(v, splat32(-limit)) == 0;
    }
    static bool any_surrogate(vec a, vec b) noexcept {
        const vec high = splat32(~0x7FF), first = splat32(0xD800);
        return (_mm512_cmpeq_epi32_mask(and_(a, high), first) |
                _mm512_cmpeq_epi32_mask(and_(b, high), first)) != 0;
    }
    // Thirty-two values below 0x10000 as 16-bit lanes, in order: the low
    // half of each 32-bit lane of a, then of b.
    static vec narrow16(vec a, vec b) noexcept {
        const vec even = _mm512_setr_epi32(0x00020000, 0x00060004, 0x000A0008, 0x000E000C,
                                           0x00120010, 0x00160014, 0x001A0018, 0x001E001C,
                                           0x00220020, 0x00260024, 0x002A0028, 0x002E002C,
                                           0x00320030, 0x00360034, 0x003A0038, 0x003E003C);
        return _mm512_permutex2var_epi16(a, even, b);
    }
    static __mmask32 below16(vec w, std::int16_t limit) noexcept {
        return _mm512_testn_epi16_mask(w, splat16(static_cast<std::int16_t>(-limit)));
    }
    static __mmask16 above32(vec c, std::int32_t v) noexcept {
        return _mm512_cmpgt_epi32_mask(c, splat32(v));
    }
    static vec select16(__mmask32 in, vec a, vec b) noexcept {
        return _mm512_mask_blend_epi16(in, b, a);
    }
    static vec select32(__mmask16 in, vec a, vec b) noexcept {
        return _mm512_mask_blend_epi32(in, b, a);
    }

    // The bytes of `keep` packed down and stored, exactly.
    static std::uint8_t *store_kept(std::uint8_t *at, vec forms, std::uint64_t keep) noexcept {
        const auto n = static_cast<unsigned>(__builtin_popcountll(keep));
        _mm512_mask_storeu_epi8(at, _bzhi_u64(~std::uint64_t{0}, n),
                                _mm512_maskz_compress_epi8(keep, forms));
        return at + n;
    }
    // Thirty-two forms of one or two bytes: each lane's first byte, and its
    // second where the lane is not ASCII.
    static std::uint8_t *compact_one_two(std::uint8_t *at, vec forms, __mmask32 ascii) noexcept {
        const std::uint64_t keep =
            0x5555555555555555 | _pdep_u64(~static_cast<std::uint32_t>(ascii), 0xAAAAAAAAAAAAAAAA);
        return store_kept(at, forms, keep);
    }
    // Sixteen forms of one, two or three bytes.
    static std::uint8_t *compact_one_to_three(std::uint8_t *at, vec forms, __mmask16 two_up,
                                              __mmask16 three) noexcept {
        const std::uint64_t keep = 0x1111111111111111 | _pdep_u64(two_up, 0x2222222222222222) |
                                   _pdep_u64(three, 0x4444444444444444);
        return store_kept(at, forms, keep);
    }
    // Sixty-four ASCII code points as 64 bytes. The packs leave, in each
    // 128-bit lane L, four bytes of each of a, b, c and d (their lane L).
    static void store_ascii(std::uint8_t *at, vec a, vec b, vec c, vec d) noexcept {
        const vec bytes = _mm512_packus_epi16(_mm512_packus_epi32(a, b), _mm512_packus_epi32(c, d));
        const vec in_order =
            _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        _mm512_storeu_si512(at, _mm512_maskz_permutexvar_epi32(all, in_order, bytes));
    }
};

#include "generic_utf8_writer.hpp"

}  // namespace
}  // namespace avx512

utf8_progress write_utf8_avx512(const std::uint32_t *in, std::size_t count,
                                std::uint8_t *out) noexcept {
    return avx512::write_utf8(in, count, out);
}

KELU_TARGET_END

}  // namespace kelu::frontend

#endif
