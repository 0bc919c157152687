// kelu_encode's fast paths: runs of code points that take one byte each,
// many at a time, with the other mapped code points taken in between; the
// plain loop handles errors and growth.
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

// What the kernels assume of the map: below 0x7F a code point takes the byte
// of its own value or none; the other single-byte code points lie in
// U+060C..U+0670 (the "page" below).
constexpr std::uint32_t page_first = 0x060C, page_last = 0x0670;
constexpr bool single_bytes_as_assumed() {
    for (std::uint32_t v = 0; v < map_code_limit; ++v) {
        const std::uint16_t form = encoded_form[v];
        if (form == 0 || is_escape_form(form)) continue;
        if (v < 0x7F ? form != v : v < page_first || v > page_last) return false;
    }
    return true;
}
static_assert(single_bytes_as_assumed());

// The byte of page code point page_first + j, 0 where it takes none (or an
// escape), 16 to a row, each row XOR the one before (as in the decoder).
using row16 = std::array<std::uint8_t, 16>;
constexpr unsigned page_rows = 7;
static_assert(page_rows * 16 > page_last - page_first);
constexpr std::uint8_t page_byte(unsigned j) {
    const std::uint32_t v = page_first + j;
    if (v > page_last || is_escape_form(encoded_form[v])) return 0;
    return static_cast<std::uint8_t>(encoded_form[v]);
}
constexpr std::array<row16, page_rows> page_table = [] {
    std::array<row16, page_rows> rows{};
    for (unsigned r = 0; r < page_rows; ++r)
        for (unsigned x = 0; x < 16; ++x)
            rows[r][x] = page_byte(16 * r + x) ^ (r == 0 ? 0 : page_byte(16 * (r - 1) + x));
    return rows;
}();

// Takes code point v when it is mapped and its element fits in out[*j, room):
// writes the element there, advances *j past it and returns true.
inline bool take_element(std::uint32_t v, std::uint8_t *out, std::size_t room,
                         std::size_t *j) noexcept {
    const std::uint16_t form = v < map_code_limit ? encoded_form[v] : 0;
    if (form == 0) return false;
    if (!is_escape_form(form)) {
        if (room - *j < 1) return false;
        out[(*j)++] = static_cast<std::uint8_t>(form);
        return true;
    }
    // An escape element is written whole or not at all.
    if (room - *j < 2) return false;
    out[*j] = KELU_ESCAPE;
    out[*j + 1] = static_cast<std::uint8_t>(form);
    *j += 2;
    return true;
}

}  // namespace

kelu_codec encode_all(kelu_codec state, const std::uint32_t *code_points, std::uint64_t count,
                      std::uint8_t **output, std::uint64_t *output_len) noexcept {
    const simd_level level = active_simd_level();
    if (level == simd_level::plain) {
        return encode_from(state, code_points, count, 0, 0, output, output_len);
    }
#if defined(__x86_64__)
    const auto kernel = level == simd_level::avx2 ? encode_elements_avx2 : encode_elements_sse2;
    // Code points convert independently, so a stretch may end anywhere.
    return convert_in_stretches(
        state, code_points, count, output, output_len, kernel, encode_from,
        [&](std::uint64_t i) { return std::min<std::uint64_t>(count, i + 16); });
#else
    return encode_from(state, code_points, count, 0, 0, output, output_len);
#endif
}

#if defined(__x86_64__)

progress encode_elements_sse2(const std::uint32_t *in, std::size_t count, std::uint8_t *out,
                              std::size_t room) noexcept {
    std::size_t i = 0, j = 0;
    while (count - i >= 16 && room - j >= 16) {
        const auto *p = reinterpret_cast<const __m128i *>(in + i);
        // Signed saturation keeps every value that is not ASCII outside
        // 0..0x7E (large ones become 0x7FFF, those from 2^31 up -0x8000).
        const __m128i ab = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
        const __m128i cd = _mm_packs_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3));
        const auto ascii = [](__m128i w) {
            const __m128i printable =
                _mm_andnot_si128(_mm_cmpeq_epi16(w, _mm_set1_epi16(0x3F)),
                                 _mm_and_si128(_mm_cmpgt_epi16(w, _mm_set1_epi16(0x1F)),
                                               _mm_cmplt_epi16(w, _mm_set1_epi16(0x7F))));
            const __m128i control =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(w, _mm_set1_epi16(0x09)),
                                          _mm_cmpeq_epi16(w, _mm_set1_epi16(0x0A))),
                             _mm_cmpeq_epi16(w, _mm_set1_epi16(0x0D)));
            return _mm_or_si128(printable, control);
        };
        const auto taken =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii(ab), ascii(cd))));
        // The whole block is stored, also past a code point that ends the
        // run: the room holds it, and what lies past the run is scratch.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), _mm_packus_epi16(ab, cd));
        if (taken == 0xFFFF) {
            i += 16;
            j += 16;
            continue;
        }
        // The rest of the block one code point at a time.
        const auto run = static_cast<std::size_t>(__builtin_ctz(~taken));
        i += run;
        j += run;
        for (const std::size_t block_end = i - run + 16; i != block_end; ++i)
            if (!take_element(in[i], out, room, &j)) return {i, j};
    }
    return {i, j};
}

namespace {

// Unsigned saturation to 16 bits: values from 2^31 up become 0, from 0x10000
// up 0xFFFF; neither takes a byte.
__attribute__((target("avx2"))) __m256i narrow(const __m256i *p) noexcept {
    return _mm256_packus_epi32(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1));
}

// For 16-bit code points: the byte of an ASCII one that takes its own value,
// else 0.
__attribute__((target("avx2"))) __m256i ascii_byte(__m256i w) noexcept {
    const __m256i offset = _mm256_sub_epi16(w, _mm256_set1_epi16(0x20));
    const __m256i printable = _mm256_andnot_si256(
        _mm256_cmpeq_epi16(w, _mm256_set1_epi16(0x3F)),
        _mm256_cmpeq_epi16(_mm256_min_epu16(offset, _mm256_set1_epi16(0x7E - 0x20)), offset));
    const __m256i control =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi16(w, _mm256_set1_epi16(0x09)),
                                        _mm256_cmpeq_epi16(w, _mm256_set1_epi16(0x0A))),
                        _mm256_cmpeq_epi16(w, _mm256_set1_epi16(0x0D)));
    return _mm256_and_si256(w, _mm256_or_si256(printable, control));
}

// The page index of a page code point, else 0xFF.
__attribute__((target("avx2"))) __m256i page_index(__m256i w) noexcept {
    const __m256i index = _mm256_sub_epi16(w, _mm256_set1_epi16(page_first));
    const __m256i in_page = _mm256_cmpeq_epi16(
        _mm256_min_epu16(index, _mm256_set1_epi16(page_last - page_first)), index);
    return _mm256_blendv_epi8(_mm256_set1_epi16(0xFF), index, in_page);
}

}  // namespace

__attribute__((target("avx2,bmi"))) progress encode_elements_avx2(const std::uint32_t *in,
                                                                  std::size_t count,
                                                                  std::uint8_t *out,
                                                                  std::size_t room) noexcept {
    __m256i rows[page_rows];
    for (unsigned r = 0; r < page_rows; ++r) {
        rows[r] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(page_table[r].data())));
    }
    const __m256i zero = _mm256_setzero_si256();
    // The packs interleave by 128-bit lane; this puts the 4-byte groups back.
    const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // The block's bytes, and zeros for loads that reach past them.
    alignas(32) std::uint8_t staged[64] = {};
    std::size_t i = 0, j = 0;
    while (count - i >= 32 && room - j >= 32) {
        const auto *p = reinterpret_cast<const __m256i *>(in + i);
        const __m256i ab = narrow(p), cd = narrow(p + 2);
        const __m256i ascii = _mm256_packus_epi16(ascii_byte(ab), ascii_byte(cd));
        const __m256i index = _mm256_packus_epi16(page_index(ab), page_index(cd));
        __m256i page = _mm256_shuffle_epi8(rows[0], index);
#pragma GCC unroll 8
        for (unsigned r = 1; r < page_rows; ++r) {
            const __m256i shifted =
                _mm256_sub_epi8(index, _mm256_set1_epi8(static_cast<char>(16 * r)));
            page = _mm256_xor_si256(page, _mm256_shuffle_epi8(rows[r], shifted));
        }
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_or_si256(ascii, page), in_order);
        auto missing =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, zero)));
        // The whole block is stored, also past a code point that ends the
        // run: the room holds it, and what lies past the run is scratch.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j), bytes);
        if (missing == 0) {
            i += 32;
            j += 32;
            continue;
        }
        // Escape elements within the block. The block's input always moves
        // on by 32 code points, so the next block's loads do not wait for
        // this walk. Each escape element is written in place of its missing
        // byte, and the bytes after it are stored again one place further
        // on, from the staged copy.
        _mm256_store_si256(reinterpret_cast<__m256i *>(staged), bytes);
        std::size_t escapes = 0;
        do {
            const auto k = static_cast<std::size_t>(__builtin_ctz(missing));
            const std::size_t at = j + k + escapes;  // where code point k's element goes
            const std::uint32_t v = in[i + k];
            const std::uint16_t form = v < map_code_limit ? encoded_form[v] : 0;
            // The plain loop takes an element whose following store would
            // not fit in the room.
            if (!is_escape_form(form) || room - at < 34) return {i + k, at};
            out[at] = KELU_ESCAPE;
            out[at + 1] = static_cast<std::uint8_t>(form);
            ++escapes;
            _mm256_storeu_si256(
                reinterpret_cast<__m256i *>(out + at + 2),
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(staged + k + 1)));
            missing &= missing - 1;
        } while (missing != 0);
        i += 32;
        j += 32 + escapes;
    }
    return {i, j};
}

#endif  // __x86_64__

}  // namespace kelu::detail
