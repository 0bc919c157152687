// The AVX2 kernels of the conversions, compiled for AVX2 with the BMI1 and
// POPCNT that every AVX2 processor has (the level is only chosen where the
// processor has all three).
#include "platform/simd_level.hpp"

#if defined(KELU_X86_64)

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/char_map.hpp"
#include "escape_shuffles.hpp"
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

// A vector constant for a whole loop. GCC otherwise builds a repeated-byte
// constant anew at each use, in three instructions, once the loop needs more
// registers than there are; held, it stays in a register or is reloaded from
// the stack in one.
inline __m256i held(__m256i v) noexcept {
    __asm__("" : "+x"(v));
    return v;
}
inline __m256i splat(unsigned byte) noexcept {
    return held(_mm256_set1_epi8(static_cast<char>(byte)));
}

inline void store_code_points(std::uint32_t *to, __m256i c0, __m256i c1, __m256i c2,
                              __m256i c3) noexcept {
    auto *o = reinterpret_cast<__m256i *>(to);
    _mm256_storeu_si256(o, c0);
    _mm256_storeu_si256(o + 1, c1);
    _mm256_storeu_si256(o + 2, c2);
    _mm256_storeu_si256(o + 3, c3);
}

// Unsigned saturation to 16 bits: values from 2^31 up become 0, from 0x10000
// up 0xFFFF; neither takes a byte.
inline __m256i narrow(const __m256i *p) noexcept {
    return _mm256_packus_epi32(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1));
}

}  // namespace

progress decode_elements_avx2(const std::uint8_t *in, std::size_t len, std::uint32_t *out,
                              std::size_t room) noexcept {
    const __m256i row0 = row_of(arabic_rows[0]), row1 = row_of(arabic_rows[1]),
                  row2 = row_of(arabic_rows[2]), row3 = row_of(arabic_rows[3]);
    const __m256i low_deltas = row_of(escape_low_deltas), high_bytes = row_of(escape_high_bytes);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i singles_high = held(row_of(single_bytes_lookup.high)),
                  singles_low = held(row_of(single_bytes_lookup.low)), low_nibble = splat(0x0F);
    const __m256i rows_by_nibble = held(row_of(nibble_rows)),
                  row_starts = held(row_of(row_starts_less_one));
    const __m256i arabic_first = splat(last_ascii + 1), question_byte = splat(ascii_exception),
                  question_low = splat(0x1F), arabic_high = splat(0x06);
    const __m256i sixteen = splat(16), thirty_two = splat(32), forty_eight = splat(48);
    const __m256i escape_byte = splat(KELU_ESCAPE), one = splat(1),
                  index_span = splat(last_escape_index - 1);
    std::size_t i = 0, n = 0;
    // 1 when the last block took an escape element from its last byte and
    // the index byte after it, the first byte of this block.
    std::uint32_t carried = 0;
    // Blocks of 32 bytes, and the byte after them for an escape element
    // that begins in the last. The input moves on by 32 bytes whatever the
    // block holds, so that the next block's loads never wait for this one.
    while (len - i >= 33 && room - n >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        const __m256i classes = _mm256_and_si256(
            _mm256_shuffle_epi8(singles_high,
                                _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibble)),
            _mm256_shuffle_epi8(singles_low, _mm256_and_si256(v, low_nibble)));
        const auto mapped =
            ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, zero)));

        // Code points: a byte up to last_ascii is its own low byte (the
        // exception: U+061F); from there up the low byte comes from the rows
        // and the high is 0x06.
        const __m256i j = _mm256_sub_epi8(v, arabic_first);
        const __m256i looked_up = _mm256_xor_si256(
            _mm256_xor_si256(_mm256_shuffle_epi8(row0, j),
                             _mm256_shuffle_epi8(row1, _mm256_sub_epi8(j, sixteen))),
            _mm256_xor_si256(_mm256_shuffle_epi8(row2, _mm256_sub_epi8(j, thirty_two)),
                             _mm256_shuffle_epi8(row3, _mm256_sub_epi8(j, forty_eight))));
        const __m256i arabic =
            _mm256_or_si256(_mm256_cmpgt_epi8(zero, v), _mm256_cmpeq_epi8(v, arabic_first));
        const __m256i question = _mm256_cmpeq_epi8(v, question_byte);
        __m256i low =
            _mm256_blendv_epi8(_mm256_blendv_epi8(v, looked_up, arabic), question_low, question);
        __m256i high = _mm256_and_si256(_mm256_or_si256(arabic, question), arabic_high);
        if (mapped == 0xFFFFFFFF && carried == 0) {
            const __m256i w0 = _mm256_unpacklo_epi8(low, high);  // elements 0..7 and 16..23
            const __m256i w1 = _mm256_unpackhi_epi8(low, high);  // elements 8..15 and 24..31
            store_code_points(out + n, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(w0)),
                              _mm256_cvtepu16_epi32(_mm256_castsi256_si128(w1)),
                              _mm256_cvtepu16_epi32(_mm256_extracti128_si256(w0, 1)),
                              _mm256_cvtepu16_epi32(_mm256_extracti128_si256(w1, 1)));
            i += 32;
            n += 32;
            continue;
        }

        // Escape elements. Each 0x1C byte gets the code point of the index
        // byte after it, which is right for the escape bytes that begin
        // elements; the index bytes' lanes are dropped below.
        const __m256i escape = _mm256_cmpeq_epi8(v, escape_byte);
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i + 1));
        const __m256i index_offset = _mm256_sub_epi8(next, one);
        const __m256i good_index =
            _mm256_cmpeq_epi8(_mm256_min_epu8(index_offset, index_span), index_offset);
        // The row of each index byte, by its nibbles.
        const __m256i next_high = _mm256_and_si256(_mm256_srli_epi16(next, 4), low_nibble);
        const __m256i row =
            _mm256_sub_epi8(_mm256_shuffle_epi8(rows_by_nibble, next_high),
                            _mm256_cmpgt_epi8(_mm256_and_si256(next, low_nibble),
                                              _mm256_shuffle_epi8(row_starts, next_high)));
        low = _mm256_blendv_epi8(low, _mm256_add_epi8(next, _mm256_shuffle_epi8(low_deltas, row)),
                                 escape);
        high = _mm256_blendv_epi8(high, _mm256_shuffle_epi8(high_bytes, row), escape);
        const __m256i w0 = _mm256_unpacklo_epi8(low, high);
        const __m256i w1 = _mm256_unpackhi_epi8(low, high);

        // Which bytes are index bytes: within a run of 0x1C bytes, which can
        // only start at an element, every other one, from the run's second;
        // and the byte after a run of odd length. A run that starts on an
        // odd byte is moved out of the way by the carry of an addition, so
        // that the parity of every run's start is known. Bit 32 is the byte
        // after the block.
        constexpr std::uint64_t even_bytes = 0x5555555555555555;
        const auto escapes = static_cast<std::uint32_t>(_mm256_movemask_epi8(escape)) & ~carried;
        const std::uint64_t follows = std::uint64_t{escapes} << 1 | carried;
        const std::uint64_t odd_starts = escapes & ~even_bytes & ~follows;
        const std::uint64_t index_bytes = (even_bytes ^ ((odd_starts + escapes) << 1)) & follows;
        const auto elements = ~static_cast<std::uint32_t>(index_bytes);
        const auto good = mapped | static_cast<std::uint32_t>(index_bytes) |
                          (escapes & static_cast<std::uint32_t>(_mm256_movemask_epi8(good_index)));

        // Each group of 8 lanes packs its elements' code points to the front
        // and is stored where the last group's elements end; what lies past
        // them is scratch, which the next group overwrites.
        std::size_t at = n;
        const auto store_group = [&](__m256i values, unsigned group) {
            const unsigned kept = elements >> 8 * group & 0xFF;
            const __m256i lanes = _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pack_lanes[kept].data())));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + at),
                                _mm256_permutevar8x32_epi32(values, lanes));
            at += static_cast<std::size_t>(std::popcount(kept));
        };
        store_group(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(w0)), 0);
        store_group(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(w1)), 1);
        store_group(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(w0, 1)), 2);
        store_group(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(w1, 1)), 3);

        // Index bytes are checked with the escape byte before them, so the
        // first element that is not good is where the plain loop goes on.
        const std::uint32_t bad = elements & ~good;
        if (bad != 0) {
            const auto b = static_cast<unsigned>(std::countr_zero(bad));
            const auto before = static_cast<std::size_t>(std::popcount(elements & ((1u << b) - 1)));
            return {i + b, n + before};
        }
        carried = static_cast<std::uint32_t>(index_bytes >> 32);
        i += 32;
        n = at;
    }
    // An index byte carried over has been converted with its escape byte.
    return {i + carried, n};
}

progress encode_elements_avx2(const std::uint32_t *in, std::size_t count, std::uint8_t *out,
                              std::size_t room) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    // In each 128-bit lane of 8 16-bit values: their low bytes, then their high.
    const __m256i split =
        held(_mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8,
                              10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    // The packs interleave by 128-bit lane; this puts the 4-byte groups back.
    const __m256i in_order = held(_mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m256i self_high = held(row_of(self_ascii.high)),
                  self_low = held(row_of(self_ascii.low)), low_nibble = splat(0x0F);
    const __m256i page_low = splat(page_first & 0xFF), page_high = splat(page_first >> 8),
                  page_span = splat(page_last - page_first), outside = splat(0xFF);
    const __m256i below_printable_limit = splat(first_printable - 1),
                  escape_byte = splat(KELU_ESCAPE);
    __m256i page_shifts[page_rows];
    for (unsigned r = 1; r < page_rows; ++r) page_shifts[r] = splat(16 * r);
    __m256i range_high[outside_row_count], range_low[outside_row_count],
        range_span[outside_row_count], range_index[outside_row_count];
    for (unsigned r = 0; r < outside_row_count; ++r) {
        range_high[r] = splat(outside_escape_rows[r].high);
        range_low[r] = splat(outside_escape_rows[r].first_low);
        range_span[r] = splat(outside_escape_rows[r].last_offset);
        range_index[r] = splat(outside_escape_rows[r].first_index);
    }
    std::size_t i = 0, j = 0;
    while (count - i >= 32 && room - j >= 64) {
        const auto *p = reinterpret_cast<const __m256i *>(in + i);
        const __m256i ab = _mm256_shuffle_epi8(narrow(p), split);
        const __m256i cd = _mm256_shuffle_epi8(narrow(p + 2), split);
        // The low and the high byte of each code point, saturated to 16 bits.
        const __m256i low = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(ab, cd), in_order);
        const __m256i high = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(ab, cd), in_order);

        // ASCII that stands for itself: by the nibble lookups (a low byte
        // from 0x80 up finds 0 in self_low), with a high byte of 0.
        const __m256i classes = _mm256_and_si256(
            _mm256_shuffle_epi8(self_high, _mm256_and_si256(_mm256_srli_epi16(low, 4), low_nibble)),
            _mm256_shuffle_epi8(self_low, low));
        const __m256i ascii =
            _mm256_andnot_si256(_mm256_cmpeq_epi8(classes, zero), _mm256_cmpeq_epi8(high, zero));
        // A block of it alone is stored at once; 0 (which the lookups take
        // for itself, and values from 2^31 up narrow to) is not among it.
        if (static_cast<std::uint32_t>(_mm256_movemask_epi8(
                _mm256_andnot_si256(_mm256_cmpeq_epi8(low, zero), ascii))) == 0xFFFFFFFF) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j), low);
            i += 32;
            j += 32;
            continue;
        }

        // The page: a lookup by the page index, 0xFF outside the page.
        const __m256i index = _mm256_sub_epi8(low, page_low);
        const __m256i in_page_high = _mm256_cmpeq_epi8(high, page_high);
        const __m256i in_page = _mm256_and_si256(
            in_page_high, _mm256_cmpeq_epi8(_mm256_min_epu8(index, page_span), index));
        const __m256i key = _mm256_blendv_epi8(outside, index, in_page);
        __m256i form = _mm256_shuffle_epi8(row_of(page_form_table[0]), key);
#pragma GCC unroll 8
        for (unsigned r = 1; r < page_rows; ++r)
            form =
                _mm256_xor_si256(form, _mm256_shuffle_epi8(row_of(page_form_table[r]),
                                                           _mm256_sub_epi8(key, page_shifts[r])));
        const __m256i below_printable =
            _mm256_cmpeq_epi8(_mm256_min_epu8(form, below_printable_limit), form);
        __m256i first = _mm256_or_si256(_mm256_and_si256(low, ascii),
                                        _mm256_andnot_si256(below_printable, form));
        auto missing =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(first, zero)));
        if (missing == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j), first);
            i += 32;
            j += 32;
            continue;
        }

        // Escape elements: the index byte of each, from the page's lookup or
        // from the rows outside the page, 0 for the rest. The rows whose
        // code points share the page's high byte are looked at always; the
        // others only when a missing code point has another high byte.
        __m256i second = _mm256_and_si256(below_printable, form);
        const auto other_high =
            missing & ~static_cast<std::uint32_t>(_mm256_movemask_epi8(in_page_high));
        const auto add_range = [&](unsigned r) {
            const __m256i t = _mm256_sub_epi8(low, range_low[r]);
            const __m256i in_range =
                _mm256_and_si256(_mm256_cmpeq_epi8(high, range_high[r]),
                                 _mm256_cmpeq_epi8(_mm256_min_epu8(t, range_span[r]), t));
            second = _mm256_or_si256(
                second, _mm256_and_si256(in_range, _mm256_add_epi8(t, range_index[r])));
        };
#pragma GCC unroll 16
        for (unsigned r = 0; r < outside_row_count; ++r)
            if (outside_escape_rows[r].high == page_first >> 8) add_range(r);
        if (other_high != 0) {
#pragma GCC unroll 16
            for (unsigned r = 0; r < outside_row_count; ++r)
                if (outside_escape_rows[r].high != page_first >> 8) add_range(r);
        }
        const __m256i single = _mm256_cmpeq_epi8(second, zero);
        first = _mm256_blendv_epi8(escape_byte, first, single);
        missing = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(first, zero)));
        const auto two = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(single));

        // Groups of 8 code points: 0..7 and 16..23 from the first bytes'
        // and the second bytes' low halves, 8..15 and 24..31 from the high
        // halves. Each group's bytes go where the last group's end; what
        // lies past them is scratch, which the next group overwrites.
        const auto spread = [&](unsigned a, unsigned b) {
            return _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(
                    reinterpret_cast<const __m128i *>(spread_bytes[two >> 8 * a & 0xFF].data()))),
                _mm_loadu_si128(
                    reinterpret_cast<const __m128i *>(spread_bytes[two >> 8 * b & 0xFF].data())),
                1);
        };
        const __m256i even_groups =
            _mm256_shuffle_epi8(_mm256_unpacklo_epi64(first, second), spread(0, 2));
        const __m256i odd_groups =
            _mm256_shuffle_epi8(_mm256_unpackhi_epi64(first, second), spread(1, 3));
        const auto end_of = [&](unsigned groups) {
            const std::uint32_t below = groups == 4 ? two : two & ((1u << 8 * groups) - 1);
            return j + 8 * groups + static_cast<std::size_t>(std::popcount(below));
        };
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), _mm256_castsi256_si128(even_groups));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + end_of(1)),
                         _mm256_castsi256_si128(odd_groups));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + end_of(2)),
                         _mm256_extracti128_si256(even_groups, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + end_of(3)),
                         _mm256_extracti128_si256(odd_groups, 1));
        if (missing != 0) {
            // The plain loop takes the first code point that has no element.
            const auto k = static_cast<unsigned>(std::countr_zero(missing));
            return {i + k, j + k + static_cast<std::size_t>(std::popcount(two & ((1u << k) - 1)))};
        }
        i += 32;
        j = end_of(4);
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
    const __m256i before_high = row_of(pair_flags.before_high),
                  before_low = row_of(pair_flags.before_low),
                  byte_high = row_of(pair_flags.byte_high);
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
