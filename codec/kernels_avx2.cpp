// The AVX2 kernels of the conversions, compiled for AVX2 with the BMI1 and
// POPCNT that every AVX2 processor has (the level is only chosen where the
// processor has all three).
#include "platform/simd_level.hpp"

#if defined(KELU_X86_64)

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "char_map.hpp"
#include "kelu_codec.h"
#include "kernel_map.hpp"
#include "kernels.hpp"
#include "platform/kernel_target.hpp"
#include "utf8_shuffles.hpp"

namespace kelu::detail {

KELU_TARGET_AVX2_BEGIN

namespace {

inline __m256i row_of(const row16 &row) noexcept {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(row.data())));
}

// The kept control characters among 32 bytes, or among 16 16-bit values.
inline __m256i controls_epi8(__m256i v) noexcept {
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(control_tab)),
                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(control_line_feed))),
        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(control_return)));
}
inline __m256i controls_epi16(__m256i w) noexcept {
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi16(w, _mm256_set1_epi16(control_tab)),
                        _mm256_cmpeq_epi16(w, _mm256_set1_epi16(control_line_feed))),
        _mm256_cmpeq_epi16(w, _mm256_set1_epi16(control_return)));
}

inline void store_code_points(std::uint32_t *to, __m256i c0, __m256i c1, __m256i c2,
                              __m256i c3) noexcept {
    auto *o = reinterpret_cast<__m256i *>(to);
    _mm256_storeu_si256(o, c0);
    _mm256_storeu_si256(o + 1, c1);
    _mm256_storeu_si256(o + 2, c2);
    _mm256_storeu_si256(o + 3, c3);
}

inline void copy_code_points(std::uint32_t *to, const std::uint32_t *from) noexcept {
    const auto *f = reinterpret_cast<const __m256i *>(from);
    store_code_points(to, _mm256_loadu_si256(f), _mm256_loadu_si256(f + 1),
                      _mm256_loadu_si256(f + 2), _mm256_loadu_si256(f + 3));
}

// Unsigned saturation to 16 bits: values from 2^31 up become 0, from 0x10000
// up 0xFFFF; neither takes a byte.
inline __m256i narrow(const __m256i *p) noexcept {
    return _mm256_packus_epi32(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1));
}

// For 16-bit code points: the byte of an ASCII one that takes its own value,
// else 0.
inline __m256i ascii_byte(__m256i w) noexcept {
    const __m256i offset = _mm256_sub_epi16(w, _mm256_set1_epi16(first_printable));
    const __m256i printable = _mm256_andnot_si256(
        _mm256_cmpeq_epi16(w, _mm256_set1_epi16(ascii_exception)),
        _mm256_cmpeq_epi16(
            _mm256_min_epu16(offset, _mm256_set1_epi16(last_ascii - first_printable)), offset));
    return _mm256_and_si256(w, _mm256_or_si256(printable, controls_epi16(w)));
}

// The page index of a page code point, else 0xFF.
inline __m256i page_index(__m256i w) noexcept {
    const __m256i index = _mm256_sub_epi16(w, _mm256_set1_epi16(page_first));
    const __m256i in_page = _mm256_cmpeq_epi16(
        _mm256_min_epu16(index, _mm256_set1_epi16(page_last - page_first)), index);
    return _mm256_blendv_epi8(_mm256_set1_epi16(0xFF), index, in_page);
}

}  // namespace

progress decode_elements_avx2(const std::uint8_t *in, std::size_t len, std::uint32_t *out,
                              std::size_t room) noexcept {
    const __m256i row0 = row_of(arabic_rows[0]), row1 = row_of(arabic_rows[1]),
                  row2 = row_of(arabic_rows[2]), row3 = row_of(arabic_rows[3]);
    const __m256i zero = _mm256_setzero_si256();
    // The block's code points, and zeros for stores that reach past them.
    alignas(32) std::uint32_t staged[72] = {};
    std::size_t i = 0, n = 0;
    while (len - i >= 32 && room - n >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        const __m256i offset = _mm256_sub_epi8(v, _mm256_set1_epi8(first_printable));
        const __m256i printable = _mm256_cmpeq_epi8(
            _mm256_min_epu8(offset,
                            _mm256_set1_epi8(static_cast<char>(last_single - first_printable))),
            offset);
        const auto mapped = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(printable, controls_epi8(v))));

        // Code points: a byte up to last_ascii is its own low byte (the
        // exception: U+061F); from there up the low byte comes from the rows
        // and the high is 0x06.
        const __m256i j = _mm256_sub_epi8(v, _mm256_set1_epi8(last_ascii + 1));
        const __m256i looked_up = _mm256_xor_si256(
            _mm256_xor_si256(_mm256_shuffle_epi8(row0, j),
                             _mm256_shuffle_epi8(row1, _mm256_sub_epi8(j, _mm256_set1_epi8(16)))),
            _mm256_xor_si256(_mm256_shuffle_epi8(row2, _mm256_sub_epi8(j, _mm256_set1_epi8(32))),
                             _mm256_shuffle_epi8(row3, _mm256_sub_epi8(j, _mm256_set1_epi8(48)))));
        const __m256i arabic = _mm256_or_si256(
            _mm256_cmpgt_epi8(zero, v), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(last_ascii + 1)));
        const __m256i question = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(ascii_exception));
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
            const auto b = static_cast<std::size_t>(std::countr_zero(others));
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
        if (into_next) [[unlikely]] {
            ++i;
            ++n;
        }
    }
    return {i, n};
}

progress encode_elements_avx2(const std::uint32_t *in, std::size_t count, std::uint8_t *out,
                              std::size_t room) noexcept {
    __m256i rows[page_rows];
    for (unsigned r = 0; r < page_rows; ++r) rows[r] = row_of(page_table[r]);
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
            const auto k = static_cast<std::size_t>(std::countr_zero(missing));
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

namespace {

// The byte shuffle that gathers the 16-bit lanes chosen by the low and the
// high 8 bits of `chosen` in the low and the high 128-bit lane.
inline __m256i lane_gather(unsigned low_chosen, unsigned high_chosen) noexcept {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(lane_shuffles[low_chosen].data()))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(lane_shuffles[high_chosen].data())), 1);
}

inline __m256i nibble_row(std::uint8_t n0, std::uint8_t n1, std::uint8_t n2, std::uint8_t n3,
                          std::uint8_t n4, std::uint8_t n5, std::uint8_t n6, std::uint8_t n7,
                          std::uint8_t n8, std::uint8_t n9, std::uint8_t na, std::uint8_t nb,
                          std::uint8_t nc, std::uint8_t nd, std::uint8_t ne,
                          std::uint8_t nf) noexcept {
    return _mm256_broadcastsi128_si256(_mm_setr_epi8(
        static_cast<char>(n0), static_cast<char>(n1), static_cast<char>(n2), static_cast<char>(n3),
        static_cast<char>(n4), static_cast<char>(n5), static_cast<char>(n6), static_cast<char>(n7),
        static_cast<char>(n8), static_cast<char>(n9), static_cast<char>(na), static_cast<char>(nb),
        static_cast<char>(nc), static_cast<char>(nd), static_cast<char>(ne),
        static_cast<char>(nf)));
}

// The byte pairs a block of one- to three-byte sequences refuses, found by
// looking up the high and the low half of the byte before and the high half
// of the byte itself: a flag survives the three lookups only where all three
// halves match it. The order of the sequences' bytes is checked apart.
constexpr std::uint8_t overlong_pair = 0x01;    // C0 or C1, then any byte
constexpr std::uint8_t overlong_triple = 0x02;  // E0, then 80..9F
constexpr std::uint8_t surrogate = 0x04;        // ED, then A0..BF
constexpr std::uint8_t four_or_more = 0x08;     // any byte, then F0..FF

}  // namespace

void read_utf8_avx2(const std::uint8_t **in, const std::uint8_t *end, std::uint32_t *out,
                    std::uint64_t *count, std::uint64_t max) noexcept {
    // A block takes the sequences that end within its 32 bytes; a sequence
    // that begins in its last two bytes is left to the next block, which sees
    // the bytes before its own through `previous`. A mixed block writes 32
    // values from the count, of which the last group of 8 holds at least 2
    // real ones, so at most 6 lie past the new count, below max; at least 32
    // bytes remain after the block and each later value takes at most 4 of
    // them, so whatever reads on writes those slots again.
    constexpr std::ptrdiff_t mixed_margin = 64;
    constexpr std::uint8_t any = four_or_more;
    const __m256i before_high =
        nibble_row(any, any, any, any, any, any, any, any, any, any, any, any, any | overlong_pair,
                   any, any | overlong_triple | surrogate, any);
    const __m256i before_low =
        nibble_row(any | overlong_pair | overlong_triple, any | overlong_pair, any, any, any, any,
                   any, any, any, any, any, any, any, any | surrogate, any, any);
    constexpr std::uint8_t low = overlong_pair;  // the flags that take any second byte
    const __m256i byte_high = nibble_row(
        low, low, low, low, low, low, low, low, low | overlong_triple, low | overlong_triple,
        low | surrogate, low | surrogate, low, low, low, low | four_or_more);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i below_lead = _mm256_set1_epi8(static_cast<char>(0xC0));  // signed: 80..BF
    const __m256i above_two = _mm256_set1_epi8(static_cast<char>(0xDF));   // signed: E0..FF
    const std::uint8_t *p = *in;
    std::uint64_t n = *count;
    __m256i previous = _mm256_setzero_si256();  // the block before, zeros at the start
    // What the block before leaves to this one: the continuation bytes its
    // last sequence still expects (bits 0 and 1), and how many of that
    // sequence's bytes it holds.
    std::uint64_t expects = 0;
    unsigned held = 0;
    for (;;) {
        const std::ptrdiff_t left = end - p;
        if (left < 32 || max - n < 32) break;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const auto high_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
        if ((high_bits | expects) == 0) {
            auto *o = reinterpret_cast<__m256i *>(out + n);
            for (int k = 0; k < 4; ++k) {
                const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 8 * k));
                _mm256_storeu_si256(o + k, _mm256_cvtepu8_epi32(eight));
            }
            previous = v;
            p += 32;
            n += 32;
            continue;
        }
        if (left < mixed_margin) break;

        // Byte i of b1 and b2: the byte one and two places before byte i.
        const __m256i straddle = _mm256_permute2x128_si256(previous, v, 0x21);
        const __m256i b1 = _mm256_alignr_epi8(v, straddle, 15);
        const __m256i b2 = _mm256_alignr_epi8(v, straddle, 14);
        const __m256i flags = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(
                                 before_high, _mm256_and_si256(_mm256_srli_epi16(b1, 4), nibble)),
                             _mm256_shuffle_epi8(before_low, _mm256_and_si256(b1, nibble))),
            _mm256_shuffle_epi8(byte_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        // Each lead of two expects a continuation after it, each lead of
        // three two; every continuation must be expected. Leads of four and
        // F8..FF are among the flags.
        const auto continuation =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(below_lead, v)));
        const auto three =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, above_two))) &
            high_bits;
        const std::uint64_t expected =
            expects | std::uint64_t{high_bits & ~continuation} << 1 | std::uint64_t{three} << 2;
        if (!_mm256_testz_si256(flags, flags) ||
            static_cast<std::uint32_t>(expected) != continuation)
            break;

        // Each byte's 16-bit value as the end of its sequence: an ASCII byte
        // is its own value; a continuation puts its six bits under the bits
        // of the byte before (the lead of two, whose bit 5 is 0, or the
        // middle of three) and, after a middle byte, the four of the lead of
        // three. Only the ends are kept.
        const __m256i low_byte = _mm256_blendv_epi8(
            v,
            _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi8(0x3F)),
                            _mm256_and_si256(_mm256_slli_epi16(b1, 6),
                                             _mm256_set1_epi8(static_cast<char>(0xC0)))),
            v);
        const __m256i after_middle = _mm256_cmpgt_epi8(below_lead, b1);
        const __m256i high_byte = _mm256_blendv_epi8(
            _mm256_setzero_si256(),
            _mm256_or_si256(
                _mm256_and_si256(_mm256_srli_epi16(b1, 2), nibble),
                _mm256_and_si256(_mm256_and_si256(_mm256_slli_epi16(b2, 4),
                                                  _mm256_set1_epi8(static_cast<char>(0xF0))),
                                 after_middle)),
            v);
        const __m256i w0 = _mm256_unpacklo_epi8(low_byte, high_byte);  // bytes 0..7, 16..23
        const __m256i w1 = _mm256_unpackhi_epi8(low_byte, high_byte);  // bytes 8..15, 24..31
        const auto ends = ~static_cast<std::uint32_t>(expected >> 1);
        const __m256i s0 = _mm256_shuffle_epi8(w0, lane_gather(ends & 0xFF, ends >> 16 & 0xFF));
        const __m256i s1 = _mm256_shuffle_epi8(w1, lane_gather(ends >> 8 & 0xFF, ends >> 24));
        const auto c0 = static_cast<unsigned>(std::popcount(ends & 0xFF));
        const auto c1 = static_cast<unsigned>(std::popcount(ends & 0xFFFF));
        const auto c2 = static_cast<unsigned>(std::popcount(ends & 0xFFFFFF));
        // In order: each store puts its group's values over the slots the
        // one before wrote past its own.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + n),
                            _mm256_cvtepu16_epi32(_mm256_castsi256_si128(s0)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + n + c0),
                            _mm256_cvtepu16_epi32(_mm256_castsi256_si128(s1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + n + c1),
                            _mm256_cvtepu16_epi32(_mm256_extracti128_si256(s0, 1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + n + c2),
                            _mm256_cvtepu16_epi32(_mm256_extracti128_si256(s1, 1)));
        n += static_cast<unsigned>(std::popcount(ends));
        previous = v;
        expects = expected >> 32;
        held = static_cast<unsigned>(std::countl_zero(ends));
        p += 32;
    }
    // A sequence the last block left to the next one is read on from its lead.
    *in = p - held;
    *count = n;
}

KELU_TARGET_END

}  // namespace kelu::detail

#endif  // KELU_X86_64
