// The SSE2 kernels of the conversions: the x86-64 baseline, so this file
// needs no target of its own. They keep an algorithm of their own rather
// than the one the other x86 levels share (generic_*.hpp), which is built on
// byte shuffles that SSE2 lacks: they take only blocks of one fixed shape.
#include "platform/simd_level.hpp"

#if defined(KELU_X86_64)

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/char_map.hpp"
#include "kernel_map.hpp"
#include "kernels.hpp"

namespace kelu::detail {
namespace {

// 16 bytes that are all below 0x80, each widened to a code point, into
// out[0, 16).
inline void store_ascii_widened(std::uint32_t *out, __m128i v) noexcept {
    const __m128i zero = _mm_setzero_si128();
    auto *o = reinterpret_cast<__m128i *>(out);
    const __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(high, zero));
}

// The kept control characters among 8 16-bit values.
inline __m128i controls_epi16(__m128i w) noexcept {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(w, _mm_set1_epi16(control_tab)),
                                     _mm_cmpeq_epi16(w, _mm_set1_epi16(control_line_feed))),
                        _mm_cmpeq_epi16(w, _mm_set1_epi16(control_return)));
}

}  // namespace

progress decode_elements_sse2(const std::uint8_t *in, std::size_t len, std::uint32_t *out,
                              std::size_t room) noexcept {
    std::size_t i = 0, n = 0;
    while (len - i >= 16 && room - n >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        // Bytes that stand for themselves: printable ASCII but the exception.
        const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(first_printable));
        const __m128i printable = _mm_cmpeq_epi8(
            _mm_min_epu8(offset, _mm_set1_epi8(last_ascii - first_printable)), offset);
        const __m128i question = _mm_cmpeq_epi8(v, _mm_set1_epi8(ascii_exception));
        if (_mm_movemask_epi8(_mm_andnot_si128(question, printable)) == 0xFFFF) {
            store_ascii_widened(out + n, v);
            i += 16;
            n += 16;
            continue;
        }
        // Without a byte shuffle, any other block is taken one element at a
        // time: its at most 16 code points fit the room, so each is stored
        // without the plain loop's check for room. An escape element that
        // begins in the block's last byte is taken with the byte after it.
        for (const std::size_t block_end = i + 16; i < block_end; ++n) {
            const std::uint8_t b = in[i];
            std::uint32_t code;
            if (b == KELU_ESCAPE) {
                if (len - i < 2 || (code = escape_code[in[i + 1]]) == 0) return {i, n};
                i += 2;
            } else {
                if ((code = single_byte_code[b]) == 0) return {i, n};
                i += 1;
            }
            out[n] = code;
        }
    }
    return {i, n};
}

progress encode_elements_sse2(const std::uint32_t *in, std::size_t count, std::uint8_t *out,
                              std::size_t room) noexcept {
    std::size_t i = 0, j = 0;
    while (count - i >= 16 && room - j >= 16) {
        const auto *p = reinterpret_cast<const __m128i *>(in + i);
        // Signed saturation keeps every value that is not ASCII outside
        // 0..last_ascii (large ones become 0x7FFF, those from 2^31 up -0x8000).
        const __m128i ab = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
        const __m128i cd = _mm_packs_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3));
        const auto ascii = [](__m128i w) {
            const __m128i printable = _mm_andnot_si128(
                _mm_cmpeq_epi16(w, _mm_set1_epi16(ascii_exception)),
                _mm_and_si128(_mm_cmpgt_epi16(w, _mm_set1_epi16(first_printable - 1)),
                              _mm_cmplt_epi16(w, _mm_set1_epi16(last_ascii + 1))));
            return _mm_or_si128(printable, controls_epi16(w));
        };
        const auto taken =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii(ab), ascii(cd))));
        // The whole block is stored, also past a code point that ends the
        // run: the room holds it, and what lies past the run is scratch.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), _mm_packus_epi16(ab, cd));
        if (taken != 0xFFFF) {
            // Without a byte shuffle the other code points are the plain
            // loop's, which converts them as fast one at a time.
            const auto run = static_cast<std::size_t>(std::countr_one(taken));
            return {i + run, j + run};
        }
        i += 16;
        j += 16;
    }
    return {i, j};
}

void read_utf8_sse2(const std::uint8_t **in, const std::uint8_t *end, std::uint32_t *out,
                    std::uint64_t *count, std::uint64_t max) noexcept {
    const std::uint8_t *p = *in;
    std::uint64_t n = *count;
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16 && max - n >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (_mm_movemask_epi8(v) == 0) {
            store_ascii_widened(out + n, v);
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
        auto *o = reinterpret_cast<__m128i *>(out + n);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(value, zero));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(value, zero));
        p += 16;
        n += 8;
    }
    *in = p;
    *count = n;
}

}  // namespace kelu::detail

#endif  // KELU_X86_64
