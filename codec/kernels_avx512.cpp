// The AVX-512 kernels of the conversions (F, BW, VL, VBMI, VBMI2, with the
// BMI2 and POPCNT every such processor has; the level is only chosen where
// the processor has them all). Blocks of 64: every byte or code point is
// looked up whole in 64-byte tables (vpermb, vpermi2b), and the elements are
// packed or spread with one compress per 64 bytes. Compresses go to a
// register and then to memory, since some processors compress to memory
// slowly. These kernels keep an algorithm of their own rather than the one
// the other x86 levels share (generic_*.hpp): whole-byte lookups and a
// compress replace the nibble lookups and the shuffle per group of 8 that
// those are built on, and take about half the instructions; they share the
// index bytes' parity (index_bytes.hpp).
#include "platform/simd_level.hpp"

#if defined(KELU_X86_64)

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/char_map.hpp"
#include "kelu_codec.h"
#include "kernel_map.hpp"
#include "kernels.hpp"
#include "platform/kernel_target.hpp"
#include "utf8_shuffles.hpp"

namespace kelu::detail {
namespace {

// Byte lookups that make 32-bit code points of 16 lanes of a low-byte and a
// high-byte vector (in one 128-byte table, the low bytes first): group g
// takes lanes 16g to 16g + 15. Bytes 2 and 3 of each lane are masked to 0.
using index_row = std::array<std::uint8_t, 64>;
inline constexpr std::array<index_row, 4> widen_groups = [] {
    std::array<index_row, 4> rows{};
    for (unsigned g = 0; g < 4; ++g)
        for (unsigned lane = 0; lane < 16; ++lane) {
            rows[g][4 * lane] = static_cast<std::uint8_t>(16 * g + lane);
            rows[g][4 * lane + 1] = static_cast<std::uint8_t>(64 + 16 * g + lane);
        }
    return rows;
}();

// Byte lookups that interleave a first-byte and a second-byte vector (one
// 128-byte table, first bytes first): half h holds code points 32h to
// 32h + 31 as byte pairs.
inline constexpr std::array<index_row, 2> interleave_halves = [] {
    std::array<index_row, 2> rows{};
    for (unsigned h = 0; h < 2; ++h)
        for (unsigned k = 0; k < 32; ++k) {
            rows[h][2 * k] = static_cast<std::uint8_t>(32 * h + k);
            rows[h][2 * k + 1] = static_cast<std::uint8_t>(64 + 32 * h + k);
        }
    return rows;
}();

// The low bytes, then the high bytes, of 64 code points narrowed to 16 bits
// by two packs of 32 each (one 128-byte table): a pack of a and b holds, in
// each 128-bit lane, four values of a and then the same four of b.
inline constexpr std::array<index_row, 2> split_bytes = [] {
    std::array<index_row, 2> rows{};
    for (unsigned k = 0; k < 64; ++k) {
        const unsigned pack = k / 32, of_b = k / 16 % 2, lane = k % 16 / 4, word = k % 4;
        const unsigned at = 64 * pack + 16 * lane + 8 * of_b + 2 * word;
        rows[0][k] = static_cast<std::uint8_t>(at);
        rows[1][k] = static_cast<std::uint8_t>(at + 1);
    }
    return rows;
}();

// A 16-byte row in each 128-bit lane, for in-lane byte lookups.
constexpr index_row in_every_lane(const std::array<std::uint8_t, 16> &row) {
    index_row lanes{};
    for (unsigned k = 0; k < 64; ++k) lanes[k] = row[k % 16];
    return lanes;
}

// Byte lookups of a block's bytes one and two places before each (one
// 128-byte table: the block before, then the block).
inline constexpr std::array<index_row, 2> bytes_before = [] {
    std::array<index_row, 2> rows{};
    for (unsigned k = 0; k < 64; ++k) {
        rows[0][k] = static_cast<std::uint8_t>(63 + k);
        rows[1][k] = static_cast<std::uint8_t>(62 + k);
    }
    return rows;
}();

// The encoder's form byte of each code point below 0x80 (0 where it has
// none), and of each in the Arabic page U+06xx: its single byte, or
// escape_form_mark plus its index byte, 0 where it has none. The code points
// with another high byte have escape elements only, found by their rows.
inline constexpr unsigned arabic_page = 0x06, escape_form_mark = 0xC0;
constexpr unsigned form_byte(std::uint32_t v) {
    const std::uint16_t form = encoded_form[v];
    if (!is_escape_form(form)) return form;
    return escape_form_mark + (form & 0xFF);
}
inline constexpr auto ascii_forms = straight_table<128>([](unsigned v) { return form_byte(v); });
inline constexpr auto arabic_forms =
    straight_table<256>([](unsigned low) { return form_byte(arabic_page << 8 | low); });
inline constexpr unsigned other_row_count = [] {
    unsigned n = 0;
    for (const map_row &row : escape_rows) n += row.first_code >> 8 != arabic_page;
    return n;
}();
inline constexpr std::array<escape_range, other_row_count> other_escape_rows = [] {
    std::array<escape_range, other_row_count> ranges{};
    unsigned n = 0;
    for (const map_row &row : escape_rows) {
        if (row.first_code >> 8 == arabic_page) continue;
        ranges[n++] = {static_cast<std::uint8_t>(row.first_code >> 8),
                       static_cast<std::uint8_t>(row.first_code & 0xFF),
                       static_cast<std::uint8_t>(row.count - 1), row.first};
    }
    return ranges;
}();
constexpr bool forms_as_assumed() {
    for (std::uint32_t v = 0; v < map_code_limit; ++v) {
        const std::uint16_t form = encoded_form[v];
        if (form == 0) continue;
        const unsigned high = v >> 8;
        if (is_escape_form(form)) {
            // Index bytes of the page fit under the mark; no escape element
            // has high byte 0.
            if (high == 0 || (high == arabic_page && (form & 0xFF) >= 0x100 - escape_form_mark))
                return false;
        } else if (form >= escape_form_mark || (high == 0 ? v >= 0x80 : high != arabic_page)) {
            return false;  // single bytes lie under the mark, in the two tables
        }
    }
    return true;
}
static_assert(forms_as_assumed());

}  // namespace

KELU_TARGET_AVX512_BEGIN

namespace {

template <std::size_t size>
inline __m512i table_at(const std::array<std::uint8_t, size> &table, std::size_t from) noexcept {
    return _mm512_loadu_si512(table.data() + from);
}

inline __m512i splat(unsigned byte) noexcept { return _mm512_set1_epi8(static_cast<char>(byte)); }

// A 256-byte table looked up by every byte of `index`.
struct table256 {
    __m512i q0, q1, q2, q3;
    explicit table256(const std::array<std::uint8_t, 256> &t) noexcept
        : q0(table_at(t, 0)), q1(table_at(t, 64)), q2(table_at(t, 128)), q3(table_at(t, 192)) {}
    __m512i operator()(__m512i index, __mmask64 upper) const noexcept {
        return _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(q0, index, q1),
                                      _mm512_permutex2var_epi8(q2, index, q3));
    }
};

// Stores the 64 code points of the low and high bytes as 32-bit values.
inline void store_widened(std::uint32_t *out, __m512i low, __m512i high,
                          const __m512i (&groups)[4]) noexcept {
    constexpr __mmask64 low_two_bytes = 0x3333333333333333;
#pragma GCC unroll 4
    for (unsigned g = 0; g < 4; ++g)
        _mm512_storeu_si512(out + 16 * g,
                            _mm512_maskz_permutex2var_epi8(low_two_bytes, low, groups[g], high));
}

}  // namespace

namespace avx512 {
namespace {
#include "index_bytes.hpp"
}  // namespace
}  // namespace avx512

progress decode_elements_avx512(const std::uint8_t *in, std::size_t len, std::uint32_t *out,
                                std::size_t room) noexcept {
    const table256 single_low(single_lows), single_high(single_highs);
    const table256 escape_low(escape_lows), escape_high(escape_highs);
    const __m512i groups[4] = {table_at(widen_groups[0], 0), table_at(widen_groups[1], 0),
                               table_at(widen_groups[2], 0), table_at(widen_groups[3], 0)};
    const __m512i escape_byte = splat(KELU_ESCAPE);
    std::size_t i = 0, n = 0;
    // 1 when the last block ended in the escape byte of an element whose
    // index byte is this block's first byte.
    std::uint64_t carried = 0;
    // Blocks of 64 bytes. An escape element's code point is looked up by its
    // index byte and kept in the index byte's lane, its escape byte's lane
    // dropped, so that every lookup takes the block's own bytes; an element
    // whose escape byte ends a block is the next block's. The input moves on
    // by 64 bytes whatever the block holds, so that the next block's load
    // never waits for this one.
    while (len - i >= 64 && room - n >= 64) {
        const __m512i v = _mm512_loadu_si512(in + i);
        const __mmask64 upper = _mm512_movepi8_mask(v);
        __m512i low = single_low(v, upper), high = single_high(v, upper);
        const __mmask64 mapped =
            _mm512_test_epi8_mask(_mm512_or_si512(low, high), _mm512_or_si512(low, high));
        if (mapped == ~__mmask64{0} && carried == 0) {
            store_widened(out + n, low, high, groups);
            i += 64;
            n += 64;
            continue;
        }

        // Escape elements: the index bytes take the code points of the
        // escape rows.
        // The escape bytes' mask is taken to a general register first:
        // else GCC folds the carry into a masked compare, and the carry
        // from block to block passes through mask registers, whose moves
        // are slow on some processors.
        std::uint64_t escape = _mm512_cmpeq_epi8_mask(v, escape_byte);
        __asm__("" : "+r"(escape));
        const avx512::index_run run = avx512::index_run_of<64>(escape, carried);
        const __m512i index_low = escape_low(v, upper), index_high = escape_high(v, upper);
        const __mmask64 good_index = _mm512_test_epi8_mask(_mm512_or_si512(index_low, index_high),
                                                           _mm512_or_si512(index_low, index_high));
        low = _mm512_mask_blend_epi8(run.index_bytes, low, index_low);
        high = _mm512_mask_blend_epi8(run.index_bytes, high, index_high);
        // Every byte but the escape bytes that begin elements (a 0x1C can
        // be an index byte too).
        const std::uint64_t elements = ~run.escapes | run.index_bytes;
        const std::uint64_t good = (mapped & ~run.index_bytes) | (run.index_bytes & good_index);

        // The elements' bytes packed to the front, then widened and stored;
        // what lies past them is scratch, which whatever converts on
        // overwrites.
        store_widened(out + n, _mm512_maskz_compress_epi8(elements, low),
                      _mm512_maskz_compress_epi8(elements, high), groups);

        // The first element that is not good is where the plain loop goes
        // on: at its escape byte, one before an index byte (in the block
        // before, for this block's first byte).
        const std::uint64_t bad = elements & ~good;
        if (bad != 0) {
            const auto b = static_cast<unsigned>(std::countr_zero(bad));
            return {i + b - (run.index_bytes >> b & 1),
                    n + static_cast<std::size_t>(std::popcount(_bzhi_u64(elements, b)))};
        }
        carried = run.carried_out;
        i += 64;
        n += static_cast<std::size_t>(std::popcount(elements));
    }
    // An escape byte carried over is left to the plain loop with its index
    // byte.
    return {i - carried, n};
}

progress encode_elements_avx512(const std::uint32_t *in, std::size_t count, std::uint8_t *out,
                                std::size_t room) noexcept {
    const __m512i lows = table_at(split_bytes[0], 0), highs = table_at(split_bytes[1], 0);
    const __m512i halves[2] = {table_at(interleave_halves[0], 0),
                               table_at(interleave_halves[1], 0)};
    const __m512i ascii0 = table_at(ascii_forms, 0), ascii1 = table_at(ascii_forms, 64);
    const table256 arabic(arabic_forms);
    const __m512i arabic_high = splat(arabic_page), escape_mark = splat(escape_form_mark),
                  escape_byte = splat(KELU_ESCAPE);
    __m512i range_high[other_row_count], range_low[other_row_count], range_span[other_row_count],
        range_index[other_row_count];
    for (unsigned r = 0; r < other_row_count; ++r) {
        range_high[r] = splat(other_escape_rows[r].high);
        range_low[r] = splat(other_escape_rows[r].first_low);
        range_span[r] = splat(other_escape_rows[r].last_offset);
        range_index[r] = splat(other_escape_rows[r].first_index);
    }
    std::size_t i = 0, j = 0;
    while (count - i >= 64 && room - j >= 128) {
        // Unsigned saturation to 16 bits: values from 2^31 up become 0, from
        // 0x10000 up 0xFFFF; neither takes a byte.
        const auto narrow = [&](std::size_t k) {
            return _mm512_packus_epi32(_mm512_loadu_si512(in + i + k),
                                       _mm512_loadu_si512(in + i + k + 16));
        };
        const __m512i w0 = narrow(0), w1 = narrow(32);
        const __m512i low = _mm512_permutex2var_epi8(w0, lows, w1);
        const __m512i high = _mm512_permutex2var_epi8(w0, highs, w1);

        // Each code point's form byte by its low byte, in the table of its
        // high byte: 0 or the Arabic page's (the others have escape
        // elements alone, found by their rows below).
        const __mmask64 upper = _mm512_movepi8_mask(low);
        const __mmask64 high_zero = _mm512_testn_epi8_mask(high, high);
        const __mmask64 in_arabic = _mm512_cmpeq_epi8_mask(high, arabic_high);
        const __m512i form =
            _mm512_mask_blend_epi8(high_zero, _mm512_maskz_mov_epi8(in_arabic, arabic(low, upper)),
                                   _mm512_maskz_permutex2var_epi8(~upper, ascii0, low, ascii1));
        __mmask64 two = _mm512_cmpge_epu8_mask(form, escape_mark);
        __m512i first = _mm512_mask_mov_epi8(form, two, escape_byte);
        __m512i second = _mm512_maskz_sub_epi8(two, form, escape_mark);
        const __mmask64 missing = _mm512_testn_epi8_mask(first, first);
        if ((missing | two) == 0) {
            _mm512_storeu_si512(out + j, first);
            i += 64;
            j += 64;
            continue;
        }
        if ((missing & ~(high_zero | in_arabic)) != 0) {
#pragma GCC unroll 16
            for (unsigned r = 0; r < other_row_count; ++r) {
                const __m512i t = _mm512_sub_epi8(low, range_low[r]);
                const __mmask64 in_range = _mm512_mask_cmple_epu8_mask(
                    _mm512_cmpeq_epi8_mask(high, range_high[r]), t, range_span[r]);
                second = _mm512_mask_add_epi8(second, in_range, t, range_index[r]);
                two |= in_range;
            }
            first = _mm512_mask_mov_epi8(first, two, escape_byte);
        }
        const __mmask64 unmapped = _mm512_testn_epi8_mask(first, first);

        // Each half of 32 code points as byte pairs, of which the second
        // bytes of single-byte elements are packed out.
        std::size_t at = j;
        for (unsigned h = 0; h < 2; ++h) {
            const auto two_half = static_cast<std::uint32_t>(two >> 32 * h);
            const std::uint64_t kept = _pdep_u64(two_half, 0xAAAAAAAAAAAAAAAA) | 0x5555555555555555;
            const __m512i pairs = _mm512_permutex2var_epi8(first, halves[h], second);
            _mm512_storeu_si512(out + at, _mm512_maskz_compress_epi8(kept, pairs));
            at += 32 + static_cast<std::size_t>(std::popcount(two_half));
        }
        if (unmapped != 0) {
            // The plain loop takes the first code point that has no element.
            const auto k = static_cast<unsigned>(std::countr_zero(unmapped));
            return {i + k, j + k + static_cast<std::size_t>(std::popcount(_bzhi_u64(two, k)))};
        }
        i += 64;
        j = at;
    }
    return {i, j};
}

void read_utf8_avx512(const std::uint8_t **in, const std::uint8_t *end, std::uint32_t *out,
                      std::uint64_t *count, std::uint64_t max) noexcept {
    // A block takes the sequences that end within its 64 bytes; a sequence
    // that begins in its last two bytes is left to the next block, which
    // sees the bytes before its own through `previous`. A block stores 64
    // values from the count, below max, where at least 256 bytes follow it:
    // each later value takes at most 4 of them, so whatever reads on writes
    // the slots past its own values again. Nearer the end it stores exactly
    // its values, by masked stores.
    constexpr std::ptrdiff_t margin = 64 + 4 * 64;
    const __m512i before_high = table_at(in_every_lane(pair_flags.before_high), 0),
                  before_low = table_at(in_every_lane(pair_flags.before_low), 0),
                  byte_high = table_at(in_every_lane(pair_flags.byte_high), 0);
    const __m512i nibble = splat(0x0F), six_bits = splat(0x3F), top_two = splat(0xC0),
                  top_four = splat(0xF0);
    const __m512i below_lead = splat(0xC0);  // signed: 80..BF are below it
    const __m512i above_two = splat(0xDF);   // signed: E0..FF (and ASCII) are above it
    const __m512i one_before = table_at(bytes_before[0], 0),
                  two_before = table_at(bytes_before[1], 0);
    const __m512i groups[4] = {table_at(widen_groups[0], 0), table_at(widen_groups[1], 0),
                               table_at(widen_groups[2], 0), table_at(widen_groups[3], 0)};
    const std::uint8_t *p = *in;
    std::uint64_t n = *count;
    __m512i previous = _mm512_setzero_si512();  // the block before, zeros at the start
    // What the block before leaves to this one: the continuation bytes its
    // last sequence still expects (bits 0 and 1), and how many of that
    // sequence's bytes it holds.
    std::uint64_t expects = 0;
    unsigned held = 0;
    while (end - p >= 64 && max - n >= 64) {
        const __m512i v = _mm512_loadu_si512(p);
        const std::uint64_t high_bits = _mm512_movepi8_mask(v);
        if ((high_bits | expects) == 0) {
            // Widened from memory (masked by every lane, the same
            // instruction: GCC 12 warns that the unmasked form uses an
            // undefined value).
#pragma GCC unroll 4
            for (unsigned g = 0; g < 4; ++g)
                _mm512_storeu_si512(
                    out + n + 16 * g,
                    _mm512_maskz_cvtepu8_epi32(
                        0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * g))));
            previous = v;
            p += 64;
            n += 64;
            continue;
        }

        // Byte i of b1 and b2: the byte one and two places before byte i.
        const __m512i b1 = _mm512_permutex2var_epi8(previous, one_before, v);
        const __m512i b2 = _mm512_permutex2var_epi8(previous, two_before, v);
        const __m512i flags = _mm512_and_si512(
            _mm512_and_si512(_mm512_shuffle_epi8(
                                 before_high, _mm512_and_si512(_mm512_srli_epi16(b1, 4), nibble)),
                             _mm512_shuffle_epi8(before_low, _mm512_and_si512(b1, nibble))),
            _mm512_shuffle_epi8(byte_high, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
        // Each lead of two expects a continuation after it, each lead of
        // three two; every continuation must be expected. Leads of four and
        // F8..FF are among the flags. What reaches past the block's last byte
        // goes to the next block.
        const std::uint64_t continuation = _mm512_cmplt_epi8_mask(v, below_lead);
        const std::uint64_t leads = high_bits & ~continuation;
        const std::uint64_t three = _mm512_cmpgt_epi8_mask(v, above_two) & high_bits;
        const std::uint64_t expected = expects | leads << 1 | three << 2;
        const std::uint64_t expects_next = leads >> 63 | three >> 62;
        if (_mm512_test_epi8_mask(flags, flags) != 0 || expected != continuation) break;

        // Each byte's 16-bit value as the end of its sequence: an ASCII byte
        // is its own value; a continuation puts its six bits under the bits
        // of the byte before (the lead of two, whose bit 5 is 0, or the
        // middle of three) and, after a middle byte, the four of the lead of
        // three. Only the ends are kept.
        const __m512i low_byte = _mm512_mask_blend_epi8(
            high_bits, v,
            _mm512_or_si512(_mm512_and_si512(v, six_bits),
                            _mm512_and_si512(_mm512_slli_epi16(b1, 6), top_two)));
        const __m512i from_before = _mm512_and_si512(_mm512_srli_epi16(b1, 2), nibble);
        const __m512i with_lead =
            _mm512_or_si512(from_before, _mm512_and_si512(_mm512_slli_epi16(b2, 4), top_four));
        const __m512i high_byte = _mm512_maskz_mov_epi8(
            high_bits,
            _mm512_mask_blend_epi8(_mm512_cmplt_epi8_mask(b1, below_lead), from_before, with_lead));
        // A byte ends a sequence where the next is no expected continuation.
        const std::uint64_t ends = ~(expected >> 1 | expects_next << 63);
        const __m512i lows = _mm512_maskz_compress_epi8(ends, low_byte);
        const __m512i highs = _mm512_maskz_compress_epi8(ends, high_byte);
        const auto taken = static_cast<unsigned>(std::popcount(ends));
        if (end - p >= margin) {
            store_widened(out + n, lows, highs, groups);
        } else {
#pragma GCC unroll 4
            for (unsigned g = 0; g < 4; ++g) {
                const unsigned in_group = taken > 16 * g ? taken - 16 * g : 0;
                const auto lanes =
                    static_cast<__mmask16>(in_group >= 16 ? 0xFFFF : (1u << in_group) - 1);
                _mm512_mask_storeu_epi32(
                    out + n + 16 * g, lanes,
                    _mm512_maskz_permutex2var_epi8(0x3333333333333333, lows, groups[g], highs));
            }
        }
        n += taken;
        previous = v;
        expects = expects_next;
        held = static_cast<unsigned>(std::countl_zero(ends));
        p += 64;
    }
    // A sequence the last block left to the next one is read on from its lead.
    *in = p - held;
    *count = n;
}

KELU_TARGET_END

}  // namespace kelu::detail

#endif  // KELU_X86_64
