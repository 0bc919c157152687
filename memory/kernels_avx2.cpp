// The registry lookup's AVX2 kernel, compiled for AVX2 (see
// kernels_sse2.cpp for the walk both kernels share).
#include "platform/simd_level.hpp"

#if defined(KELU_X86_64)

#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "kernels.hpp"
#include "platform/kernel_target.hpp"

namespace kelu::detail {

KELU_TARGET_AVX2_BEGIN

namespace {

// A comparison of one load, two records, with the key holds their pointers'
// equality in lanes 0 and 2; lanes 1 and 3 compare their sizes, which may
// equal the key too.
inline __m256i compare_2_avx2(const kelu_mem_block *records, __m256i key) noexcept {
    return _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(records)), key);
}

inline bool no_pointer_lane(__m256i any) noexcept {
    return _mm256_testz_si256(any, _mm256_setr_epi64x(-1, 0, -1, 0)) != 0;
}

// Bits 4j and 4j + 2 for the pointer lanes of the comparison of pair j.
inline unsigned pointer_lanes(__m256i e, int j) noexcept {
    return (static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(e))) & 0x5u) << 4 * j;
}

// The first match among records[0, 8), or 8.
inline std::uint64_t first_in_8_avx2(const kelu_mem_block *records, __m256i key) noexcept {
    const __m256i e0 = compare_2_avx2(records, key), e1 = compare_2_avx2(records + 2, key),
                  e2 = compare_2_avx2(records + 4, key), e3 = compare_2_avx2(records + 6, key);
    if (no_pointer_lane(_mm256_or_si256(_mm256_or_si256(e0, e1), _mm256_or_si256(e2, e3)))) {
        return 8;
    }
    // Record k is bit 2k.
    const unsigned matches =
        pointer_lanes(e0, 0) | pointer_lanes(e1, 1) | pointer_lanes(e2, 2) | pointer_lanes(e3, 3);
    return static_cast<std::uint64_t>(std::countr_zero(matches)) / 2;
}

// The first match among records[0, 16), or 16: one test for twice the
// records halves the branches of a long scan.
inline std::uint64_t first_in_16_avx2(const kelu_mem_block *records, __m256i key) noexcept {
    const __m256i e0 = compare_2_avx2(records, key), e1 = compare_2_avx2(records + 2, key),
                  e2 = compare_2_avx2(records + 4, key), e3 = compare_2_avx2(records + 6, key),
                  e4 = compare_2_avx2(records + 8, key), e5 = compare_2_avx2(records + 10, key),
                  e6 = compare_2_avx2(records + 12, key), e7 = compare_2_avx2(records + 14, key);
    const __m256i low = _mm256_or_si256(_mm256_or_si256(e0, e1), _mm256_or_si256(e2, e3));
    const __m256i high = _mm256_or_si256(_mm256_or_si256(e4, e5), _mm256_or_si256(e6, e7));
    if (no_pointer_lane(_mm256_or_si256(low, high))) return 16;
    const unsigned matches = pointer_lanes(e0, 0) | pointer_lanes(e1, 1) | pointer_lanes(e2, 2) |
                             pointer_lanes(e3, 3) | pointer_lanes(e4, 4) | pointer_lanes(e5, 5) |
                             pointer_lanes(e6, 6) | pointer_lanes(e7, 7);
    return static_cast<std::uint64_t>(std::countr_zero(matches)) / 2;
}

}  // namespace

std::uint64_t first_record_avx2(const kelu_mem_block *records, std::uint64_t count,
                                const void *block) noexcept {
    if (count <= 8) return first_record_plain(records, count, block);
    const __m256i key =
        _mm256_set1_epi64x(static_cast<long long>(reinterpret_cast<std::uintptr_t>(block)));
    const std::uint64_t newest = count - 1;
    std::uint64_t i = 0;
    for (; i + 16 <= newest; i += 16) {
        const std::uint64_t k = first_in_16_avx2(records + i, key);
        if (k != 16) return i + k;
    }
    if (i + 8 <= newest) {
        const std::uint64_t k = first_in_8_avx2(records + i, key);
        if (k != 8) return i + k;
        i += 8;
    }
    if (i != newest) {
        i = newest - 8;
        const std::uint64_t k = first_in_8_avx2(records + i, key);
        if (k != 8) return i + k;
    }
    return records[newest].ptr == block ? newest : count;
}

KELU_TARGET_END

}  // namespace kelu::detail

#endif  // KELU_X86_64
