// kelu_decode's fast paths: runs of single-byte elements, many bytes at a
// time, with escape elements taken in between; the plain loop handles
// errors and growth.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "char_map.hpp"
#include "conversion.hpp"
#include "fast_paths.hpp"
#include "growth.hpp"
#include "memory/simd_level.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelu::detail {
namespace {

// What the kernels assume of the single-byte table: the mapped bytes are
// tab, line feed, carriage return and 0x20..0xBB; below 0x7F each stands for
// itself but 0x3F (U+061F); from 0x7F up each stands for a code point
// U+06xx.
constexpr unsigned last_single = 0xBB;
constexpr bool single_bytes_as_assumed() {
    for (unsigned b = 0; b < 256; ++b) {
        const bool mapped = b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= last_single);
        const unsigned code = single_byte_code[b];
        if (mapped != (code != 0)) return false;
        if (!mapped) continue;
        if (b == 0x3F ? code != 0x061F : b < 0x7F ? code != b : (code >> 8) != 0x06) return false;
    }
    return true;
}
static_assert(single_bytes_as_assumed());

// Low bytes of the code points of bytes 0x7F..0xBB, 16 to a row, each row
// XOR the one before: a byte j of the range is looked up in every row with
// j - 16 * row, which picks rows 0..j/16 and zero from the rest.
using row16 = std::array<std::uint8_t, 16>;
constexpr std::uint8_t arabic_low(unsigned j) {
    const unsigned b = 0x7F + j;
    return static_cast<std::uint8_t>(b <= last_single ? single_byte_code[b] : 0);
}
constexpr std::array<row16, 4> arabic_rows = [] {
    std::array<row16, 4> rows{};
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned x = 0; x < 16; ++x)
            rows[r][x] = arabic_low(16 * r + x) ^ (r == 0 ? 0 : arabic_low(16 * (r - 1) + x));
    return rows;
}();

// Where a stretch of plain decoding from element i ends: `stretch` elements
// on, or the end.
std::uint64_t element_stretch_end(const std::uint8_t *input, std::uint64_t len,
                                  std::uint64_t i) noexcept {
    constexpr int stretch = 16;
    for (int e = 0; e < stretch && i < len; ++e) i += input[i] == KELU_ESCAPE ? 2 : 1;
    return std::min(i, len);  // past len: the input ends with an escape byte
}

// Takes the element at in[0] when it is a whole, valid escape element (avail:
// the bytes left from in): stores its code point in *out and returns true.
inline bool take_escape(const std::uint8_t *in, std::size_t avail, std::uint32_t *out) noexcept {
    if (in[0] != KELU_ESCAPE || avail < 2) return false;
    const std::uint32_t code = escape_code[in[1]];
    if (code == 0) return false;
    *out = code;
    return true;
}

}  // namespace

kelu_codec decode_all(kelu_codec state, const std::uint8_t *input, std::uint64_t input_len,
                      std::uint32_t **output, std::uint64_t *output_len) noexcept {
    const simd_level level = active_simd_level();
    if (level == simd_level::plain) {
        return decode_from(state, input, input_len, 0, 0, output, output_len);
    }
#if defined(__x86_64__)
    const auto kernel = level == simd_level::avx2 ? decode_elements_avx2 : decode_elements_sse2;
    // A stretch that ends on an element boundary decodes as it would within
    // the whole input: only an escape byte at the very end reads differently,
    // and no element starts one byte before a boundary.
    return convert_in_stretches(
        state, input, input_len, output, output_len, kernel, decode_from,
        [&](std::uint64_t i) { return element_stretch_end(input, input_len, i); });
#else
    return decode_from(state, input, input_len, 0, 0, output, output_len);
#endif
}

#if defined(__x86_64__)

progress decode_elements_sse2(const std::uint8_t *in, std::size_t len, std::uint32_t *out,
                              std::size_t room) noexcept {
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0, n = 0;
    while (len - i >= 16 && room - n >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(0x20));
        const __m128i printable = _mm_cmpeq_epi8(
            _mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(last_single - 0x20))), offset);
        const __m128i control = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x09)),
                                                          _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0A))),
                                             _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0D)));
        const unsigned mapped =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(printable, control)));
        // Bytes that stand for themselves: mapped, below 0x7F, not 0x3F.
        const __m128i other =
            _mm_or_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x7E)), _mm_cmplt_epi8(v, zero));
        const bool plain_ascii =
            _mm_movemask_epi8(_mm_or_si128(other, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x3F)))) == 0;
        if (mapped == 0xFFFF && plain_ascii) {
            auto *o = reinterpret_cast<__m128i *>(out + n);
            const __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
            _mm_storeu_si128(o, _mm_unpacklo_epi16(low, zero));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(low, zero));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(high, zero));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(high, zero));
            i += 16;
            n += 16;
            continue;
        }
        const std::size_t run =
            mapped == 0xFFFF ? 16 : static_cast<std::size_t>(__builtin_ctz(~mapped));
        for (std::size_t k = 0; k < run; ++k) out[n + k] = single_byte_code[in[i + k]];
        i += run;
        n += run;
        if (run == 16) continue;
        // The run stopped short of the block's end, so out[n] is within room.
        if (!take_escape(in + i, len - i, out + n)) break;
        i += 2;
        n += 1;
    }
    return {i, n};
}

namespace {
__attribute__((target("avx2"))) __m256i arabic_row(int r) noexcept {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(arabic_rows[r].data())));
}
__attribute__((target("avx2"))) inline void store_code_points(std::uint32_t *to, __m256i c0,
                                                              __m256i c1, __m256i c2,
                                                              __m256i c3) noexcept {
    auto *o = reinterpret_cast<__m256i *>(to);
    _mm256_storeu_si256(o, c0);
    _mm256_storeu_si256(o + 1, c1);
    _mm256_storeu_si256(o + 2, c2);
    _mm256_storeu_si256(o + 3, c3);
}

__attribute__((target("avx2"))) inline void copy_code_points(std::uint32_t *to,
                                                             const std::uint32_t *from) noexcept {
    const auto *f = reinterpret_cast<const __m256i *>(from);
    store_code_points(to, _mm256_loadu_si256(f), _mm256_loadu_si256(f + 1),
                      _mm256_loadu_si256(f + 2), _mm256_loadu_si256(f + 3));
}

}  // namespace

__attribute__((target("avx2,bmi"))) progress decode_elements_avx2(const std::uint8_t *in,
                                                                  std::size_t len,
                                                                  std::uint32_t *out,
                                                                  std::size_t room) noexcept {
    const __m256i row0 = arabic_row(0), row1 = arabic_row(1), row2 = arabic_row(2),
                  row3 = arabic_row(3);
    const __m256i zero = _mm256_setzero_si256();
    // The block's code points, and zeros for stores that reach past them.
    alignas(32) std::uint32_t staged[72] = {};
    std::size_t i = 0, n = 0;
    while (len - i >= 32 && room - n >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        const __m256i offset = _mm256_sub_epi8(v, _mm256_set1_epi8(0x20));
        const __m256i printable = _mm256_cmpeq_epi8(
            _mm256_min_epu8(offset, _mm256_set1_epi8(static_cast<char>(last_single - 0x20))),
            offset);
        const __m256i control =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x09)),
                                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x0A))),
                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x0D)));
        const auto mapped =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(printable, control)));

        // Code points: a byte below 0x7F is its own low byte (0x3F: U+061F);
        // from 0x7F up the low byte comes from the rows and the high is 0x06.
        const __m256i j = _mm256_sub_epi8(v, _mm256_set1_epi8(0x7F));
        const __m256i looked_up = _mm256_xor_si256(
            _mm256_xor_si256(_mm256_shuffle_epi8(row0, j),
                             _mm256_shuffle_epi8(row1, _mm256_sub_epi8(j, _mm256_set1_epi8(16)))),
            _mm256_xor_si256(_mm256_shuffle_epi8(row2, _mm256_sub_epi8(j, _mm256_set1_epi8(32))),
                             _mm256_shuffle_epi8(row3, _mm256_sub_epi8(j, _mm256_set1_epi8(48)))));
        const __m256i arabic = _mm256_or_si256(_mm256_cmpgt_epi8(zero, v),
                                               _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7F)));
        const __m256i question = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x3F));
        const __m256i low = _mm256_blendv_epi8(_mm256_blendv_epi8(v, looked_up, arabic),
                                               _mm256_set1_epi8(0x1F), question);
        const __m256i high =
            _mm256_and_si256(_mm256_or_si256(arabic, question), _mm256_set1_epi8(0x06));
        const __m256i w0 = _mm256_unpacklo_epi8(low, high);  // elements 0..7 and 16..23
        const __m256i w1 = _mm256_unpackhi_epi8(low, high);  // elements 8..15 and 24..31
        const __m256i c0 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(w0));
        const __m256i c1 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(w1));
        const __m256i c2 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(w0, 1));
        const __m256i c3 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(w1, 1));
        // The whole block is stored, also past a byte that ends the run: the
        // room holds it, and what lies past the run is scratch.
        store_code_points(out + n, c0, c1, c2, c3);
        if (mapped == 0xFFFFFFFF) {
            i += 32;
            n += 32;
            continue;
        }
        // Escape elements within the block. The block's input always moves
        // on by 32 bytes (33 when its last byte begins an escape element),
        // so the next block's loads do not wait for this walk. Each escape
        // element puts its code point in place of its 0x1C, and the code
        // points of the bytes after its index byte are stored again one
        // place further back, from the staged copy.
        store_code_points(staged, c0, c1, c2, c3);
        std::uint64_t others = ~static_cast<std::uint64_t>(mapped) & 0xFFFFFFFF;
        std::size_t escapes = 0;
        bool into_next = false;  // the block ends with an escape byte, its index follows
        do {
            const auto b = static_cast<std::size_t>(__builtin_ctzll(others));
            const std::size_t at = n + b - escapes;  // where byte b's code point goes
            if (in[i + b] != KELU_ESCAPE || i + b + 1 == len) return {i + b, at};
            const std::uint32_t code = escape_code[in[i + b + 1]];
            // The plain loop takes an element whose following store would
            // not fit in the room.
            if (code == 0 || room - at < 33) return {i + b, at};
            out[at] = code;
            ++escapes;
            copy_code_points(out + at + 1, staged + b + 2);
            others &= ~std::uint64_t{0} << (b + 2);  // the index byte is no element
            into_next = b == 31;
        } while (others != 0);
        i += 32;
        n += 32 - escapes;
        if (__builtin_expect(into_next, 0)) {
            ++i;
            ++n;
        }
    }
    return {i, n};
}

#endif  // __x86_64__

}  // namespace kelu::detail
