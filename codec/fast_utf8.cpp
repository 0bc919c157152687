// get_codepoints' fast paths: ASCII blocks and blocks of two-byte sequences,
// many bytes at a time, handing over to the plain loop for everything else.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fast_paths.hpp"
#include "memory/simd_level.hpp"
#include "utf8_reader.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelu::detail {
namespace {

// Where a stretch of plain reading that starts at p may end so that it
// reads exactly as the whole string would: at least `stretch` bytes on, at a
// place no sequence reaches across. The plain loop tests a lead's room
// against the end it is given, so no lead among the last three bytes before
// the cut may claim bytes past it.
const std::uint8_t *plain_stretch_end(const std::uint8_t *p, const std::uint8_t *end) noexcept {
    constexpr std::ptrdiff_t stretch = 16;
    if (end - p <= stretch) return end;
    const auto leads_at_least = [](std::uint8_t b, unsigned length) {
        // C0..DF lead 2 bytes, E0..EF 3, F0..F7 4; the rest lead none.
        const unsigned n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1;
        return n >= length;
    };
    const std::uint8_t *cut = p + stretch;
    while (cut < end &&
           (leads_at_least(cut[-1], 2) || leads_at_least(cut[-2], 3) || leads_at_least(cut[-3], 4)))
        ++cut;
    return cut;
}

}  // namespace

std::uint64_t read_utf8(const std::uint8_t *begin, const std::uint8_t *end, std::uint32_t *out,
                        std::uint64_t max) noexcept {
    const simd_level level = active_simd_level();
    if (level == simd_level::plain) return read_utf8_scalar(begin, end, out, 0, max);
#if defined(__x86_64__)
    const auto kernel = level == simd_level::avx2 ? read_utf8_avx2 : read_utf8_sse2;
    const std::uint8_t *p = begin;
    std::uint64_t count = 0;
    for (;;) {
        kernel(&p, end, out, &count, max);
        if (p == end || count == max) return count;
        const std::uint8_t *cut = plain_stretch_end(p, end);
        count = read_utf8_scalar(p, cut, out, count, max);
        if (cut == end || count == max) return count;
        p = cut;
    }
#else
    return read_utf8_scalar(begin, end, out, 0, max);
#endif
}

#if defined(__x86_64__)

void read_utf8_sse2(const std::uint8_t **in, const std::uint8_t *end, std::uint32_t *out,
                    std::uint64_t *count, std::uint64_t max) noexcept {
    const std::uint8_t *p = *in;
    std::uint64_t n = *count;
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16 && max - n >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        auto *o = reinterpret_cast<__m128i *>(out + n);
        if (_mm_movemask_epi8(v) == 0) {
            const __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
            _mm_storeu_si128(o, _mm_unpacklo_epi16(low, zero));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(low, zero));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(high, zero));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(high, zero));
            p += 16;
            n += 16;
            continue;
        }
        // Eight pairs: each 16-bit lane holds a lead 110xxxxx (not C0 or C1,
        // which are overlong) in its low byte and a continuation in its high.
        const __m128i form = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xC0E0)));
        const __m128i pairs = _mm_cmpeq_epi16(form, _mm_set1_epi16(static_cast<short>(0x80C0)));
        const __m128i overlong = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(0x1E)), zero);
        if (_mm_movemask_epi8(_mm_andnot_si128(overlong, pairs)) != 0xFFFF) break;
        const __m128i value =
            _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x1F)), 6),
                         _mm_and_si128(_mm_srli_epi16(v, 8), _mm_set1_epi16(0x3F)));
        _mm_storeu_si128(o, _mm_unpacklo_epi16(value, zero));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(value, zero));
        p += 16;
        n += 8;
    }
    *in = p;
    *count = n;
}

namespace {

// For each set of sequence starts among 8 bytes (bit k: byte k starts one),
// the byte shuffle that puts start number j and the byte after it into the
// j-th 16-bit lane. Lanes past the last start are zero.
using shuffle_row = std::array<std::uint8_t, 16>;
constexpr std::array<shuffle_row, 256> pair_shuffles = [] {
    std::array<shuffle_row, 256> rows{};
    for (unsigned starts = 0; starts < 256; ++starts) {
        shuffle_row &row = rows[starts];
        row.fill(0x80);
        unsigned lane = 0;
        for (unsigned byte = 0; byte < 8; ++byte) {
            if ((starts >> byte & 1) == 0) continue;
            row[2 * lane] = static_cast<std::uint8_t>(byte);
            row[2 * lane + 1] = static_cast<std::uint8_t>(byte + 1);
            ++lane;
        }
    }
    return rows;
}();
static_assert(pair_shuffles[0xFF][14] == 7 && pair_shuffles[0xFF][15] == 8);
static_assert(pair_shuffles[0x05][2] == 2 && pair_shuffles[0x05][4] == 0x80);

}  // namespace

__attribute__((target("avx2,bmi,popcnt"))) void read_utf8_avx2(const std::uint8_t **in,
                                                               const std::uint8_t *end,
                                                               std::uint32_t *out,
                                                               std::uint64_t *count,
                                                               std::uint64_t max) noexcept {
    // A mixed block writes 16 values, of which at least 8 are real; the rest
    // lie below max and are written again by what follows, since at least 47
    // more bytes remain and each later value takes at most 4 of them.
    constexpr std::ptrdiff_t mixed_margin = 64;
    const std::uint8_t *p = *in;
    std::uint64_t n = *count;
    for (;;) {
        const std::ptrdiff_t left = end - p;
        const std::uint64_t room = max - n;
        if (left >= 32 && room >= 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            if (_mm256_movemask_epi8(v) == 0) {
                auto *o = reinterpret_cast<__m256i *>(out + n);
                for (int k = 0; k < 4; ++k) {
                    const __m128i eight =
                        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 8 * k));
                    _mm256_storeu_si256(o + k, _mm256_cvtepu8_epi32(eight));
                }
                p += 32;
                n += 32;
                continue;
            }
        }
        if (left < mixed_margin || room < 16) break;

        // Bits of the 16 bytes and of the one after them (bit 16), by bit 7,
        // 6 and 5 of each byte.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i v2 = _mm_add_epi8(v, v), v4 = _mm_add_epi8(v2, v2);
        const unsigned next = p[16];
        const unsigned bit7 = static_cast<unsigned>(_mm_movemask_epi8(v)) | (next >> 7 & 1) << 16;
        const unsigned bit6 = static_cast<unsigned>(_mm_movemask_epi8(v2)) | (next >> 6 & 1) << 16;
        const unsigned bit5 = static_cast<unsigned>(_mm_movemask_epi8(v4)) | (next >> 5 & 1) << 16;
        if ((bit7 & bit6 & bit5 & 0xFFFF) != 0) break;  // leads of three and four, F8..FF
        const unsigned continuation = bit7 & ~bit6;
        const unsigned lead = bit7 & bit6 & 0xFFFF;
        // Every lead is followed by a continuation and every continuation
        // follows a lead; a lead in byte 15 takes the byte after the block.
        const unsigned expected = lead << 1;
        if (((continuation ^ expected) & (0xFFFF | expected)) != 0) break;
        const __m128i overlong =
            _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))),
                           _mm_set1_epi8(static_cast<char>(0xC0)));
        if (_mm_movemask_epi8(overlong) != 0) break;

        const unsigned starts = ~continuation & 0xFFFF;
        const unsigned low_starts = starts & 0xFF, high_starts = starts >> 8;
        const __m256i bytes =
            _mm256_inserti128_si256(_mm256_castsi128_si256(v),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), 1);
        const __m256i shuffle = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(
                reinterpret_cast<const __m128i *>(pair_shuffles[low_starts].data()))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(pair_shuffles[high_starts].data())),
            1);
        // Each lane: a start in its low byte, the byte after it in its high.
        const __m256i w = _mm256_shuffle_epi8(bytes, shuffle);
        const __m256i two =
            _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(w, _mm256_set1_epi16(0x1F)), 6),
                            _mm256_and_si256(_mm256_srli_epi16(w, 8), _mm256_set1_epi16(0x3F)));
        const __m256i one = _mm256_and_si256(w, _mm256_set1_epi16(0xFF));
        const __m256i is_lead = _mm256_srai_epi16(_mm256_slli_epi16(w, 8), 15);
        const __m256i value = _mm256_blendv_epi8(one, two, is_lead);
        const unsigned low_count = static_cast<unsigned>(_mm_popcnt_u32(low_starts));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + n),
                            _mm256_cvtepu16_epi32(_mm256_castsi256_si128(value)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + n + low_count),
                            _mm256_cvtepu16_epi32(_mm256_extracti128_si256(value, 1)));
        n += low_count + static_cast<unsigned>(_mm_popcnt_u32(high_starts));
        p += 16 + (lead >> 15 & 1);
    }
    *in = p;
    *count = n;
}

#endif  // __x86_64__

}  // namespace kelu::detail
