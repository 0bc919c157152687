// The registry lookup kernels: the first of the live records that starts at
// a pointer.
//
// Callers may write the exported registry directly, so nothing beside it can
// be trusted to know where a pointer stands: every lookup scans the records
// themselves, and never reads at or past count.
//
// The vector kernels compare groups of pointers at once (8 with SSE2, 16
// with AVX2) and look closer only at a group with a match. They leave the
// newest record to a plain 64-bit load: it has usually just been appended,
// and a wider load that overlaps a store still on its way to the cache waits
// for that store to land instead of taking its value from it.
#include <cstdint>

#include "registry.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelu::detail {

#if defined(__x86_64__)

namespace {

// Equality of the pointers of records[0, 4) with key, one 32-bit lane each in
// record order. SSE2 compares 32-bit halves only, so the low and the high
// halves are gathered apart and their equalities combined.
inline __m128i pointers_equal_sse2(const kelu_mem_block *records, __m128i key_low,
                                   __m128i key_high) noexcept {
    const auto *r = reinterpret_cast<const __m128i *>(records);
    const __m128 pair01 =
        _mm_castsi128_ps(_mm_unpacklo_epi64(_mm_loadu_si128(r), _mm_loadu_si128(r + 1)));
    const __m128 pair23 =
        _mm_castsi128_ps(_mm_unpacklo_epi64(_mm_loadu_si128(r + 2), _mm_loadu_si128(r + 3)));
    const __m128i low = _mm_castps_si128(_mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i high = _mm_castps_si128(_mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_and_si128(_mm_cmpeq_epi32(low, key_low), _mm_cmpeq_epi32(high, key_high));
}

// The first match among records[0, 8), or 8: two bits per record, both set
// for a match.
std::uint64_t first_in_8_sse2(const kelu_mem_block *records, __m128i key_low,
                              __m128i key_high) noexcept {
    const __m128i words = _mm_packs_epi32(pointers_equal_sse2(records, key_low, key_high),
                                          pointers_equal_sse2(records + 4, key_low, key_high));
    const auto matches = static_cast<unsigned>(_mm_movemask_epi8(words));
    return matches != 0 ? static_cast<std::uint64_t>(__builtin_ctz(matches)) / 2 : 8;
}

// A comparison of one load, two records, with the key holds their pointers'
// equality in lanes 0 and 2; lanes 1 and 3 compare their sizes, which may
// equal the key too.
__attribute__((target("avx2"))) inline __m256i compare_2_avx2(const kelu_mem_block *records,
                                                              __m256i key) noexcept {
    return _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(records)), key);
}

__attribute__((target("avx2"))) inline bool no_pointer_lane(__m256i any) noexcept {
    return _mm256_testz_si256(any, _mm256_setr_epi64x(-1, 0, -1, 0)) != 0;
}

// Bits 4j and 4j + 2 for the pointer lanes of the comparison of pair j.
__attribute__((target("avx2"))) inline unsigned pointer_lanes(__m256i e, int j) noexcept {
    return (static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(e))) & 0x5u) << 4 * j;
}

// The first match among records[0, 8), or 8.
__attribute__((target("avx2"))) inline std::uint64_t first_in_8_avx2(const kelu_mem_block *records,
                                                                     __m256i key) noexcept {
    const __m256i e0 = compare_2_avx2(records, key), e1 = compare_2_avx2(records + 2, key),
                  e2 = compare_2_avx2(records + 4, key), e3 = compare_2_avx2(records + 6, key);
    if (no_pointer_lane(_mm256_or_si256(_mm256_or_si256(e0, e1), _mm256_or_si256(e2, e3)))) {
        return 8;
    }
    // Record k is bit 2k.
    const unsigned matches =
        pointer_lanes(e0, 0) | pointer_lanes(e1, 1) | pointer_lanes(e2, 2) | pointer_lanes(e3, 3);
    return static_cast<std::uint64_t>(__builtin_ctz(matches)) / 2;
}

// The first match among records[0, 16), or 16: one test for twice the
// records halves the branches of a long scan.
__attribute__((target("avx2"))) inline std::uint64_t first_in_16_avx2(const kelu_mem_block *records,
                                                                      __m256i key) noexcept {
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
    return static_cast<std::uint64_t>(__builtin_ctz(matches)) / 2;
}

}  // namespace

// Both vector kernels walk the records below the newest one, records[0,
// count - 1), in groups, then take the newest alone. A last group of eight
// that would reach the newest record is moved back to end just before it:
// the records it shares with the groups before are known not to match.

std::uint64_t first_record_sse2(const kelu_mem_block *records, std::uint64_t count,
                                const void *block) noexcept {
    if (count <= 8) return first_record_plain(records, count, block);
    const auto key = reinterpret_cast<std::uintptr_t>(block);
    const __m128i key_low = _mm_set1_epi32(static_cast<int>(key & 0xFFFFFFFFu));
    const __m128i key_high = _mm_set1_epi32(static_cast<int>(key >> 32));
    const std::uint64_t newest = count - 1;
    std::uint64_t i = 0;
    for (; i + 8 <= newest; i += 8) {
        const std::uint64_t k = first_in_8_sse2(records + i, key_low, key_high);
        if (k != 8) return i + k;
    }
    if (i != newest) {
        i = newest - 8;
        const std::uint64_t k = first_in_8_sse2(records + i, key_low, key_high);
        if (k != 8) return i + k;
    }
    return records[newest].ptr == block ? newest : count;
}

__attribute__((target("avx2"))) std::uint64_t first_record_avx2(const kelu_mem_block *records,
                                                                std::uint64_t count,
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

#endif

}  // namespace kelu::detail
