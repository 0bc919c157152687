// The UTF-8 writer's SSE2 kernel. Without a byte shuffle it takes only the
// blocks that keep a fixed length: all ASCII, or all two-byte forms (a run of
// Arabic letters); the plain step writes the other blocks. Hence an
// algorithm of its own rather than the one the other x86 levels share
// (generic_utf8_writer.hpp).
#include "platform/simd_level.hpp"

#if defined(KELU_X86_64)

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "utf8_writer_kernels.hpp"

namespace kelu::frontend {
namespace {

inline __m128i load4(const std::uint32_t *p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline bool all_zero(__m128i v) noexcept {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace

utf8_progress write_utf8_sse2(const std::uint32_t *in, std::size_t count,
                              std::uint8_t *out) noexcept {
    constexpr std::size_t block = 8;
    std::size_t i = 0;
    std::uint8_t *at = out;
    // After a block it cannot take, the plain step writes `plain` more
    // blocks before the next test, twice as many after each miss in a row
    // (up to 64): mixed text, which it mostly cannot take, then costs it
    // little more than the plain loop.
    std::size_t plain = 0;
    while (count - i >= 2 * block) {
        if (plain != 0) {
            const std::size_t n = std::min(plain * block, (count - i) / block * block - block);
            at += put_utf8(in + i, n, at);
            i += n;
            if (count - i < 2 * block) break;
        }
        const __m128i a = load4(in + i), b = load4(in + i + 4);
        const __m128i c = load4(in + i + 8), d = load4(in + i + 12);
        const __m128i ab = _mm_or_si128(a, b);
        const __m128i cd = _mm_or_si128(c, d);
        if (all_zero(_mm_and_si128(_mm_or_si128(ab, cd), _mm_set1_epi32(~0x7F)))) {
            // Below 0x80 the signed packs keep every value.
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(at), bytes);
            at += 16;
            i += 16;
            plain = 0;
            continue;
        }
        // Eight two-byte forms: U+0080..U+07FF, tested as unsigned values.
        const __m128i below_two = _mm_or_si128(_mm_cmplt_epi32(a, _mm_set1_epi32(0x80)),
                                               _mm_cmplt_epi32(b, _mm_set1_epi32(0x80)));
        if (all_zero(_mm_and_si128(ab, _mm_set1_epi32(~0x7FF))) && all_zero(below_two)) {
            const __m128i w = _mm_packs_epi32(a, b);
            const __m128i forms = _mm_or_si128(
                _mm_or_si128(_mm_srli_epi16(w, 6),
                             _mm_slli_epi16(_mm_and_si128(w, _mm_set1_epi16(0x3F)), 8)),
                _mm_set1_epi16(static_cast<short>(0x80C0)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(at), forms);
            at += 16;
            plain = 0;
        } else {
            at += put_utf8(in + i, block, at);
            plain = plain == 0 ? 1 : std::min<std::size_t>(2 * plain, 64);
        }
        i += block;
    }
    return {i, static_cast<std::size_t>(at - out)};
}

}  // namespace kelu::frontend

#endif
