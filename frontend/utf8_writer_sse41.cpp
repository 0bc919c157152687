// The UTF-8 writer's SSE4.1 kernel (generic_utf8_writer.hpp), over the
// operations below: blocks of 8 code points, compacted by byte shuffles
// (SSSE3).
#include "platform/simd_level.hpp"

#if defined(KELU_X86_64)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "frontend/utf8_writer_kernels.hpp"
#include "platform/kernel_target.hpp"

namespace kelu::frontend {

KELU_TARGET_SSE41_BEGIN

namespace sse41 {
namespace {

// As in utf8_writer_avx2.cpp, for one 128-bit lane.
struct ops {
    using vec = __m128i;
    using mask = __m128i;

    static vec load(const std::uint32_t *p) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    static vec or_(vec a, vec b) noexcept { return _mm_or_si128(a, b); }
    static vec and_(vec a, vec b) noexcept { return _mm_and_si128(a, b); }
    static vec splat16(std::int16_t v) noexcept { return _mm_set1_epi16(v); }
    static vec splat32(std::int32_t v) noexcept { return _mm_set1_epi32(v); }
    template <int k>
    static vec srli16(vec v) noexcept {
        return _mm_srli_epi16(v, k);
    }
    template <int k>
    static vec slli16(vec v) noexcept {
        return _mm_slli_epi16(v, k);
    }
    template <int k>
    static vec srli32(vec v) noexcept {
        return _mm_srli_epi32(v, k);
    }
    template <int k>
    static vec slli32(vec v) noexcept {
        return _mm_slli_epi32(v, k);
    }
    static bool all_below(vec v, std::int32_t limit) noexcept {
        return _mm_testz_si128(v, splat32(-limit)) != 0;
    }
    static bool any_surrogate(vec a, vec b) noexcept {
        const vec high = splat32(~0x7FF), first = splat32(0xD800);
        const vec surrogates =
            or_(_mm_cmpeq_epi32(and_(a, high), first), _mm_cmpeq_epi32(and_(b, high), first));
        return _mm_testz_si128(surrogates, surrogates) == 0;
    }
    static vec narrow16(vec a, vec b) noexcept { return _mm_packus_epi32(a, b); }
    static mask below16(vec w, std::int16_t limit) noexcept {
        return _mm_cmpeq_epi16(and_(w, splat16(static_cast<std::int16_t>(-limit))),
                               _mm_setzero_si128());
    }
    static mask above32(vec c, std::int32_t v) noexcept { return _mm_cmpgt_epi32(c, splat32(v)); }
    static vec select16(mask in, vec a, vec b) noexcept { return _mm_blendv_epi8(b, a, in); }
    static vec select32(mask in, vec a, vec b) noexcept { return _mm_blendv_epi8(b, a, in); }

    static std::uint8_t *store_compacted(std::uint8_t *at, __m128i forms,
                                         const utf8_compaction &row) noexcept {
        const __m128i shuffle =
            _mm_load_si128(reinterpret_cast<const __m128i *>(row.shuffle.data()));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at), _mm_shuffle_epi8(forms, shuffle));
        return at + row.length;
    }
    static std::uint8_t *compact_one_two(std::uint8_t *at, vec forms, mask ascii) noexcept {
        const auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, ascii)));
        return store_compacted(at, forms, one_two_byte_compaction[m & 0xFF]);
    }
    static std::uint8_t *compact_one_to_three(std::uint8_t *at, vec forms, mask two_up,
                                              mask three) noexcept {
        const auto two = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(two_up)));
        const auto th = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(three)));
        return store_compacted(at, forms, one_to_three_byte_compaction[two | th << 4]);
    }
    static void store_ascii(std::uint8_t *at, vec a, vec b, vec c, vec d) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at),
                         _mm_packus_epi16(_mm_packus_epi32(a, b), _mm_packus_epi32(c, d)));
    }
};

#include "frontend/generic_utf8_writer.hpp"

}  // namespace
}  // namespace sse41

utf8_progress write_utf8_sse41(const std::uint32_t *in, std::size_t count,
                               std::uint8_t *out) noexcept {
    return sse41::write_utf8(in, count, out);
}

KELU_TARGET_END

}  // namespace kelu::frontend

#endif
