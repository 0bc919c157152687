// The registry lookup's SSE2 kernel: the x86-64 baseline, so this file
// needs no target of its own.
//
// The vector kernels compare groups of pointers at once (8 with SSE2, 16
// with AVX2) and look closer only at a group with a match. They leave the
// newest record to a plain 64-bit load: it has usually just been appended,
// and a wider load that overlaps a store still on its way to the cache waits
// for that store to land instead of taking its value from it.
#include "platform/simd_level.hpp"

#if defined(KELU_X86_64)

#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "kernels.hpp"

namespace kelu::detail {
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
    return matches != 0 ? static_cast<std::uint64_t>(std::countr_zero(matches)) / 2 : 8;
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

}  // namespace kelu::detail

#endif  // KELU_X86_64
