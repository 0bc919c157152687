// The SSE4.1 kernels of the decoder and the encoder, compiled for SSE4.1 with
// the SSSE3 byte shuffle and POPCNT (the level is only chosen where the
// processor has all three). They take what the AVX2 kernels take, in blocks
// of 16; the UTF-8 reader and the registry lookup keep the SSE2 kernels.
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

namespace kelu::detail {

KELU_TARGET_SSE41_BEGIN

namespace {

inline __m128i row_of(const row16 &row) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(row.data()));
}

// A vector constant for a whole loop, kept in a register or reloaded from
// the stack in one instruction rather than built anew at each use.
inline __m128i held(__m128i v) noexcept {
    __asm__("" : "+x"(v));
    return v;
}
inline __m128i splat(unsigned byte) noexcept {
    return held(_mm_set1_epi8(static_cast<char>(byte)));
}

// Eight 16-bit values, widened, into out[0, 8).
inline void store_widened(std::uint32_t *out, __m128i w) noexcept {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(w, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi16(w, zero));
}

}  // namespace

progress decode_elements_sse41(const std::uint8_t *in, std::size_t len, std::uint32_t *out,
                               std::size_t room) noexcept {
    const __m128i row0 = held(row_of(arabic_rows[0])), row1 = held(row_of(arabic_rows[1])),
                  row2 = held(row_of(arabic_rows[2])), row3 = held(row_of(arabic_rows[3]));
    const __m128i low_deltas = held(row_of(escape_low_deltas)),
                  high_bytes = held(row_of(escape_high_bytes));
    const __m128i singles_high = held(row_of(single_bytes_lookup.high)),
                  singles_low = held(row_of(single_bytes_lookup.low)), low_nibble = splat(0x0F);
    const __m128i rows_by_nibble = held(row_of(nibble_rows)),
                  row_starts = held(row_of(row_starts_less_one));
    const __m128i zero = _mm_setzero_si128();
    const __m128i arabic_first = splat(last_ascii + 1), question_byte = splat(ascii_exception),
                  question_low = splat(0x1F), arabic_high = splat(0x06);
    const __m128i sixteen = splat(16), thirty_two = splat(32), forty_eight = splat(48);
    const __m128i escape_byte = splat(KELU_ESCAPE), one = splat(1),
                  index_span = splat(last_escape_index - 1);
    std::size_t i = 0, n = 0;
    // As in the AVX2 kernel: 1 when the last block took the index byte
    // after it, this block's first byte; the input always moves on by 16.
    std::uint32_t carried = 0;
    const __m128i itself_high = held(row_of(ascii_itself.high)),
                  itself_low = held(row_of(ascii_itself.low));
    while (len - i >= 17 && room - n >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        // ASCII that stands for itself, by the nibble lookups, in a block
        // without a byte from 0x80 up (which Arabic text has in nearly every
        // block, so that it pays one test).
        if (_mm_movemask_epi8(v) == 0 && carried == 0) {
            const __m128i self = _mm_and_si128(
                _mm_shuffle_epi8(itself_high, _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble)),
                _mm_shuffle_epi8(itself_low, v));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(self, zero)) == 0) {
                store_widened(out + n, _mm_unpacklo_epi8(v, zero));
                store_widened(out + n + 8, _mm_unpackhi_epi8(v, zero));
                i += 16;
                n += 16;
                continue;
            }
        }
        const __m128i classes = _mm_and_si128(
            _mm_shuffle_epi8(singles_high, _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble)),
            _mm_shuffle_epi8(singles_low, _mm_and_si128(v, low_nibble)));
        const auto mapped =
            ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(classes, zero))) & 0xFFFF;

        const __m128i j = _mm_sub_epi8(v, arabic_first);
        const __m128i looked_up =
            _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(row0, j),
                                        _mm_shuffle_epi8(row1, _mm_sub_epi8(j, sixteen))),
                          _mm_xor_si128(_mm_shuffle_epi8(row2, _mm_sub_epi8(j, thirty_two)),
                                        _mm_shuffle_epi8(row3, _mm_sub_epi8(j, forty_eight))));
        const __m128i arabic =
            _mm_or_si128(_mm_cmplt_epi8(v, zero), _mm_cmpeq_epi8(v, arabic_first));
        const __m128i question = _mm_cmpeq_epi8(v, question_byte);
        __m128i low =
            _mm_blendv_epi8(_mm_blendv_epi8(v, looked_up, arabic), question_low, question);
        __m128i high = _mm_and_si128(_mm_or_si128(arabic, question), arabic_high);
        if (mapped == 0xFFFF && carried == 0) {
            store_widened(out + n, _mm_unpacklo_epi8(low, high));
            store_widened(out + n + 8, _mm_unpackhi_epi8(low, high));
            i += 16;
            n += 16;
            continue;
        }

        // Escape elements, as in the AVX2 kernel.
        const __m128i escape = _mm_cmpeq_epi8(v, escape_byte);
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 1));
        const __m128i index_offset = _mm_sub_epi8(next, one);
        const __m128i good_index =
            _mm_cmpeq_epi8(_mm_min_epu8(index_offset, index_span), index_offset);
        const __m128i next_high = _mm_and_si128(_mm_srli_epi16(next, 4), low_nibble);
        const __m128i row = _mm_sub_epi8(_mm_shuffle_epi8(rows_by_nibble, next_high),
                                         _mm_cmpgt_epi8(_mm_and_si128(next, low_nibble),
                                                        _mm_shuffle_epi8(row_starts, next_high)));
        low = _mm_blendv_epi8(low, _mm_add_epi8(next, _mm_shuffle_epi8(low_deltas, row)), escape);
        high = _mm_blendv_epi8(high, _mm_shuffle_epi8(high_bytes, row), escape);

        // Index bytes: see the AVX2 kernel. Bit 16 is the byte after the block.
        constexpr std::uint64_t even_bytes = 0x5555555555555555;
        const auto escapes = static_cast<std::uint32_t>(_mm_movemask_epi8(escape)) & ~carried;
        const std::uint64_t follows = std::uint64_t{escapes} << 1 | carried;
        const std::uint64_t odd_starts = escapes & ~even_bytes & ~follows;
        const std::uint64_t index_bytes = (even_bytes ^ ((odd_starts + escapes) << 1)) & follows;
        const auto elements = ~static_cast<std::uint32_t>(index_bytes) & 0xFFFF;
        const auto good = mapped | static_cast<std::uint32_t>(index_bytes) |
                          (escapes & static_cast<std::uint32_t>(_mm_movemask_epi8(good_index)));

        // Two groups of 8 16-bit values, each packed to the front, widened
        // and stored where the last group's elements end.
        const unsigned kept0 = elements & 0xFF, kept1 = elements >> 8;
        store_widened(out + n,
                      _mm_shuffle_epi8(_mm_unpacklo_epi8(low, high), row_of(pack_pairs[kept0])));
        const std::size_t middle = n + static_cast<std::size_t>(std::popcount(kept0));
        store_widened(out + middle,
                      _mm_shuffle_epi8(_mm_unpackhi_epi8(low, high), row_of(pack_pairs[kept1])));

        const std::uint32_t bad = elements & ~good;
        if (bad != 0) {
            const auto b = static_cast<unsigned>(std::countr_zero(bad));
            const auto before = static_cast<std::size_t>(std::popcount(elements & ((1u << b) - 1)));
            return {i + b, n + before};
        }
        carried = static_cast<std::uint32_t>(index_bytes >> 16);
        i += 16;
        n = middle + static_cast<std::size_t>(std::popcount(kept1));
    }
    // An index byte carried over has been converted with its escape byte.
    return {i + carried, n};
}

progress encode_elements_sse41(const std::uint32_t *in, std::size_t count, std::uint8_t *out,
                               std::size_t room) noexcept {
    const __m128i zero = _mm_setzero_si128();
    // Of 8 16-bit values: their low bytes, then their high.
    const __m128i split = held(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    const __m128i self_high = held(row_of(self_ascii.high)),
                  self_low = held(row_of(self_ascii.low)), low_nibble = splat(0x0F);
    const __m128i page_low = splat(page_first & 0xFF), page_high = splat(page_first >> 8),
                  page_span = splat(page_last - page_first), outside = splat(0xFF);
    const __m128i below_printable_limit = splat(first_printable - 1),
                  escape_byte = splat(KELU_ESCAPE);
    __m128i page_shifts[page_rows];
    for (unsigned r = 1; r < page_rows; ++r) page_shifts[r] = splat(16 * r);
    __m128i range_high[outside_row_count], range_low[outside_row_count],
        range_span[outside_row_count], range_index[outside_row_count];
    for (unsigned r = 0; r < outside_row_count; ++r) {
        range_high[r] = splat(outside_escape_rows[r].high);
        range_low[r] = splat(outside_escape_rows[r].first_low);
        range_span[r] = splat(outside_escape_rows[r].last_offset);
        range_index[r] = splat(outside_escape_rows[r].first_index);
    }
    std::size_t i = 0, j = 0;
    // ASCII that stands for itself, by the nibble lookups (bytes from 0x80
    // up, which the pack makes of every larger value, find 0): runs of such
    // blocks in a loop of their own, which needs few registers.
    const __m128i itself_high = held(row_of(ascii_itself.high)),
                  itself_low = held(row_of(ascii_itself.low));
    const auto all_self = [&](__m128i bytes) {
        const __m128i classes = _mm_and_si128(
            _mm_shuffle_epi8(itself_high, _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble)),
            _mm_shuffle_epi8(itself_low, bytes));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(classes, zero)) == 0;
    };
    const auto words = [&](std::size_t k) {
        // Unsigned saturation to 16 bits, as in the AVX2 kernel.
        const auto *p = reinterpret_cast<const __m128i *>(in + i + k);
        return _mm_packus_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
    };
    // Whether the last block was ASCII alone, so that the next may be too:
    // text of other letters is not tested for blocks of ASCII it lacks.
    bool ascii_before = true;
    for (;;) {
        while (ascii_before && count - i >= 16 && room - j >= 32) {
            const __m128i bytes = _mm_packus_epi16(words(0), words(8));
            if (!all_self(bytes)) break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), bytes);
            i += 16;
            j += 16;
        }
        if (count - i < 16 || room - j < 32) break;
        const __m128i ab_words = words(0), cd_words = words(8);
        const __m128i ab = _mm_shuffle_epi8(ab_words, split);
        const __m128i cd = _mm_shuffle_epi8(cd_words, split);
        const __m128i low = _mm_unpacklo_epi64(ab, cd), high = _mm_unpackhi_epi64(ab, cd);

        const __m128i classes = _mm_and_si128(
            _mm_shuffle_epi8(self_high, _mm_and_si128(_mm_srli_epi16(low, 4), low_nibble)),
            _mm_shuffle_epi8(self_low, low));
        const __m128i ascii =
            _mm_andnot_si128(_mm_cmpeq_epi8(classes, zero), _mm_cmpeq_epi8(high, zero));
        ascii_before = _mm_movemask_epi8(ascii) == 0xFFFF;

        const __m128i index = _mm_sub_epi8(low, page_low);
        const __m128i in_page_high = _mm_cmpeq_epi8(high, page_high);
        const __m128i in_page =
            _mm_and_si128(in_page_high, _mm_cmpeq_epi8(_mm_min_epu8(index, page_span), index));
        const __m128i key = _mm_blendv_epi8(outside, index, in_page);
        __m128i form = _mm_shuffle_epi8(row_of(page_form_table[0]), key);
        for (unsigned r = 1; r < page_rows; ++r)
            form = _mm_xor_si128(form, _mm_shuffle_epi8(row_of(page_form_table[r]),
                                                        _mm_sub_epi8(key, page_shifts[r])));
        const __m128i below_printable =
            _mm_cmpeq_epi8(_mm_min_epu8(form, below_printable_limit), form);
        __m128i first =
            _mm_or_si128(_mm_and_si128(low, ascii), _mm_andnot_si128(below_printable, form));
        auto missing = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, zero)));
        if (missing == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), first);
            i += 16;
            j += 16;
            continue;
        }

        // Escape elements, as in the AVX2 kernel.
        __m128i second = _mm_and_si128(below_printable, form);
        const auto other_high =
            missing & ~static_cast<std::uint32_t>(_mm_movemask_epi8(in_page_high));
        const auto add_range = [&](unsigned r) {
            const __m128i t = _mm_sub_epi8(low, range_low[r]);
            const __m128i in_range =
                _mm_and_si128(_mm_cmpeq_epi8(high, range_high[r]),
                              _mm_cmpeq_epi8(_mm_min_epu8(t, range_span[r]), t));
            second = _mm_or_si128(second, _mm_and_si128(in_range, _mm_add_epi8(t, range_index[r])));
        };
        for (unsigned r = 0; r < outside_row_count; ++r)
            if (outside_escape_rows[r].high == page_first >> 8) add_range(r);
        if (other_high != 0) {
            for (unsigned r = 0; r < outside_row_count; ++r)
                if (outside_escape_rows[r].high != page_first >> 8) add_range(r);
        }
        const __m128i single = _mm_cmpeq_epi8(second, zero);
        first = _mm_blendv_epi8(escape_byte, first, single);
        missing = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, zero)));
        const auto two = ~static_cast<std::uint32_t>(_mm_movemask_epi8(single)) & 0xFFFF;

        // Two groups of 8 code points, each spread and stored where the last
        // group's bytes end.
        _mm_storeu_si128(
            reinterpret_cast<__m128i *>(out + j),
            _mm_shuffle_epi8(_mm_unpacklo_epi64(first, second), row_of(spread_bytes[two & 0xFF])));
        const std::size_t middle = j + 8 + static_cast<std::size_t>(std::popcount(two & 0xFF));
        _mm_storeu_si128(
            reinterpret_cast<__m128i *>(out + middle),
            _mm_shuffle_epi8(_mm_unpackhi_epi64(first, second), row_of(spread_bytes[two >> 8])));
        if (missing != 0) {
            const auto k = static_cast<unsigned>(std::countr_zero(missing));
            return {i + k, j + k + static_cast<std::size_t>(std::popcount(two & ((1u << k) - 1)))};
        }
        i += 16;
        j = middle + 8 + static_cast<std::size_t>(std::popcount(two >> 8));
    }
    return {i, j};
}

KELU_TARGET_END

}  // namespace kelu::detail

#endif  // KELU_X86_64
