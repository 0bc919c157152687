// The UTF-8 writer's AVX2 kernel: blocks of ASCII packed down, blocks of one-
// and two-byte forms made in 16-bit lanes, blocks with three-byte forms in
// 32-bit lanes, each block compacted by byte shuffles; a block with a
// four-byte form, a surrogate or a value past U+10FFFF is written by the
// plain step.
#include "platform/simd_level.hpp"

#if defined(KELU_X86_64)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/kernel_target.hpp"
#include "utf8_writer_kernels.hpp"

namespace kelu::frontend {

KELU_TARGET_AVX2_BEGIN

namespace {

inline __m128i compact(__m128i forms, const utf8_compaction &row) noexcept {
    return _mm_shuffle_epi8(forms,
                            _mm_load_si128(reinterpret_cast<const __m128i *>(row.shuffle.data())));
}

inline std::uint8_t *store_compacted(std::uint8_t *at, __m128i forms,
                                     const utf8_compaction &row) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), compact(forms, row));
    return at + row.length;
}

// Sixteen code points below U+0800 in 16-bit lanes.
inline std::uint8_t *one_two_bytes(std::uint8_t *at, __m256i w) noexcept {
    const __m256i ascii =
        _mm256_cmpeq_epi16(_mm256_and_si256(w, _mm256_set1_epi16(-0x80)), _mm256_setzero_si256());
    const __m256i two = _mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi16(w, 6),
                        _mm256_slli_epi16(_mm256_and_si256(w, _mm256_set1_epi16(0x3F)), 8)),
        _mm256_set1_epi16(static_cast<short>(0x80C0)));
    const __m256i forms = _mm256_blendv_epi8(two, w, ascii);
    // Bits 0-7: lanes 0-7; bits 16-23: lanes 8-15.
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(ascii, ascii)));
    at = store_compacted(at, _mm256_castsi256_si128(forms), one_two_byte_compaction[mask & 0xFF]);
    return store_compacted(at, _mm256_extracti128_si256(forms, 1),
                           one_two_byte_compaction[(mask >> 16) & 0xFF]);
}

// Eight code points below U+10000, none a surrogate, in 32-bit lanes.
inline std::uint8_t *one_to_three_bytes(std::uint8_t *at, __m256i c) noexcept {
    const __m256i two_up = _mm256_cmpgt_epi32(c, _mm256_set1_epi32(0x7F));
    const __m256i three = _mm256_cmpgt_epi32(c, _mm256_set1_epi32(0x7FF));
    const __m256i low6 = _mm256_and_si256(c, _mm256_set1_epi32(0x3F));
    const __m256i middle6 = _mm256_and_si256(_mm256_srli_epi32(c, 6), _mm256_set1_epi32(0x3F));
    const __m256i form2 =
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(c, 6), _mm256_slli_epi32(low6, 8)),
                        _mm256_set1_epi32(0x80C0));
    const __m256i form3 =
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(c, 12), _mm256_slli_epi32(middle6, 8)),
                        _mm256_or_si256(_mm256_slli_epi32(low6, 16), _mm256_set1_epi32(0x8080E0)));
    const __m256i forms = _mm256_blendv_epi8(_mm256_blendv_epi8(c, form2, two_up), form3, three);
    const auto two_mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(two_up)));
    const auto three_mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three)));
    at = store_compacted(at, _mm256_castsi256_si128(forms),
                         one_to_three_byte_compaction[(two_mask & 0xF) | (three_mask & 0xF) << 4]);
    return store_compacted(at, _mm256_extracti128_si256(forms, 1),
                           one_to_three_byte_compaction[two_mask >> 4 | (three_mask & 0xF0)]);
}

inline __m256i load8(const std::uint32_t *p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Thirty-two ASCII code points to 32 bytes.
inline void pack_ascii32(std::uint8_t *at, __m256i a, __m256i b, __m256i c, __m256i d) noexcept {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i *>(at),
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

}  // namespace

utf8_progress write_utf8_avx2(const std::uint32_t *in, std::size_t count,
                              std::uint8_t *out) noexcept {
    constexpr std::size_t block = 16;
    // A compacting store writes up to 16 bytes past its own; a block of the
    // input left over (at least 16 bytes) overwrites them.
    constexpr std::size_t reserve = 2 * block;
    std::size_t i = 0;
    std::uint8_t *at = out;
    while (count - i >= reserve) {
        const __m256i a = load8(in + i);
        const __m256i b = load8(in + i + 8);
        const __m256i any = _mm256_or_si256(a, b);
        if (_mm256_testz_si256(any, _mm256_set1_epi32(~0x7F))) {
            const __m256i c = load8(in + i + 16);
            const __m256i d = load8(in + i + 24);
            if (_mm256_testz_si256(_mm256_or_si256(c, d), _mm256_set1_epi32(~0x7F))) {
                pack_ascii32(at, a, b, c, d);
                i += 32;
                at += 32;
                continue;
            }
        }
        if (_mm256_testz_si256(any, _mm256_set1_epi32(~0x7FF))) {
            // Below U+0800 (so no surrogate) the values fit 16-bit lanes, in
            // order after the pack.
            at = one_two_bytes(at, _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8));
            i += block;
            continue;
        }
        if (_mm256_testz_si256(any, _mm256_set1_epi32(~0xFFFF))) {
            const __m256i high = _mm256_set1_epi32(~0x7FF), first = _mm256_set1_epi32(0xD800);
            const __m256i surrogates =
                _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(a, high), first),
                                _mm256_cmpeq_epi32(_mm256_and_si256(b, high), first));
            if (_mm256_testz_si256(surrogates, surrogates)) {
                at = one_to_three_bytes(at, a);
                at = one_to_three_bytes(at, b);
                i += block;
                continue;
            }
        }
        at += put_utf8(in + i, block, at);
        i += block;
    }
    return {i, static_cast<std::size_t>(at - out)};
}

KELU_TARGET_END

}  // namespace kelu::frontend

#endif
