// The decoder's kernel for byte shuffles of 128-bit lanes, written once over
// a level's vector operations `ops` (see platform/vector_avx2.hpp for the
// members it uses). A level file includes it inside its target region, in an unnamed
// namespace of its own level's, after everything it needs: char_map.hpp,
// escape_shuffles.hpp, kernel_map.hpp, kernels.hpp, <bit> and <type_traits>.
// It takes what the description of decode_kernel says, in blocks of
// ops::bytes.
#pragma once

#include "index_bytes.hpp"  // likewise inside the region

progress decode_elements(const std::uint8_t *in, std::size_t len, std::uint32_t *out,
                         std::size_t room) noexcept {
    using vec = ops::vec;
    constexpr std::size_t block = ops::bytes;
    constexpr std::uint64_t all = block == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << block) - 1;
    const vec row0 = ops::row(arabic_rows[0]), row1 = ops::row(arabic_rows[1]),
              row2 = ops::row(arabic_rows[2]), row3 = ops::row(arabic_rows[3]);
    const vec low_deltas = ops::row(escape_low_deltas), high_bytes = ops::row(escape_high_bytes);
    const vec singles_high = ops::row(single_bytes_lookup.high),
              singles_low = ops::row(single_bytes_lookup.low), low_nibble = ops::splat(0x0F);
    const vec itself_high = ops::row(ascii_itself.high), itself_low = ops::row(ascii_itself.low);
    const vec rows_by_nibble = ops::row(nibble_rows), row_starts = ops::row(row_starts_less_one);
    const vec zero = ops::zero();
    const vec arabic_first = ops::splat(last_ascii + 1),
              question_byte = ops::splat(ascii_exception), question_low = ops::splat(0x1F),
              arabic_high = ops::splat(0x06);
    const vec sixteen = ops::splat(16), thirty_two = ops::splat(32), forty_eight = ops::splat(48);
    const vec escape_byte = ops::splat(KELU_ESCAPE), one = ops::splat(1),
              index_span = ops::splat(last_escape_index - 1);
    // Groups of 8 elements in order, as 16-bit values from the low and the
    // high bytes: group 2L + h is 128-bit lane L of the interleave of the
    // lanes' low (h = 0) or high (h = 1) halves.
    // Where `pack` is true, only the lanes of `kept`, each group's packed
    // to its front and stored where the last group's end; what lies past
    // them is scratch, which the next group overwrites.
    const auto store_groups = [&](std::uint32_t *to, vec low, vec high, std::uint64_t kept,
                                  auto pack) {
        const vec halves[2] = {ops::unpacklo8(low, high), ops::unpackhi8(low, high)};
        std::uint32_t *at = to;
#pragma GCC unroll 8
        for (unsigned g = 0; g < block / 8; ++g) {
            const __m128i values = ops::lane(halves[g % 2], g / 2);
            if constexpr (decltype(pack)::value) {
                const unsigned group = kept >> 8 * g & 0xFF;
                ops::store_widened(at, ops::shuffle128(values, pack_pairs[group]));
                at += std::popcount(group);
            } else {
                ops::store_widened(at, values);
                at += 8;
            }
        }
        return at;
    };
    std::size_t i = 0, n = 0;
    // 1 when the last block took an escape element from its last byte and
    // the index byte after it, the first byte of this block.
    std::uint64_t carried = 0;
    // Blocks, and the byte after each for an escape element that begins in
    // its last. The input moves on by a block whatever it holds, so that the
    // next block's loads never wait for this one.
    while (len - i >= block + 1 && room - n >= block) {
        const vec v = ops::load(in + i);
        // ASCII that stands for itself, by the nibble lookups, in a block
        // without a byte from 0x80 up (which Arabic text has in nearly every
        // block, so that it pays one test).
        if (ops::bits(v) == 0 && carried == 0) {
            const vec self =
                ops::and_(ops::shuffle(itself_high, ops::and_(ops::srli16<4>(v), low_nibble)),
                          ops::shuffle(itself_low, v));
            if (ops::bits(ops::eq8(self, zero)) == 0) {
                store_groups(out + n, v, zero, all, std::false_type{});
                i += block;
                n += block;
                continue;
            }
        }
        const vec classes =
            ops::and_(ops::shuffle(singles_high, ops::and_(ops::srli16<4>(v), low_nibble)),
                      ops::shuffle(singles_low, ops::and_(v, low_nibble)));
        const std::uint64_t mapped = ~ops::bits(ops::eq8(classes, zero)) & all;

        // Code points: a byte up to last_ascii is its own low byte (the
        // exception: U+061F); from there up the low byte comes from the rows
        // and the high is 0x06.
        const vec j = ops::sub8(v, arabic_first);
        const vec looked_up =
            ops::xor_(ops::xor_(ops::shuffle(row0, j), ops::shuffle(row1, ops::sub8(j, sixteen))),
                      ops::xor_(ops::shuffle(row2, ops::sub8(j, thirty_two)),
                                ops::shuffle(row3, ops::sub8(j, forty_eight))));
        const vec arabic = ops::or_(ops::gt8(zero, v), ops::eq8(v, arabic_first));
        const vec question = ops::eq8(v, question_byte);
        vec low = ops::blend(ops::blend(v, looked_up, arabic), question_low, question);
        vec high = ops::and_(ops::or_(arabic, question), arabic_high);
        if (mapped == all && carried == 0) {
            store_groups(out + n, low, high, all, std::false_type{});
            i += block;
            n += block;
            continue;
        }

        // Escape elements. Each 0x1C byte gets the code point of the index
        // byte after it, which is right for the escape bytes that begin
        // elements; the index bytes' lanes are dropped below.
        const vec escape = ops::eq8(v, escape_byte);
        const vec next = ops::load(in + i + 1);
        const vec index_offset = ops::sub8(next, one);
        const vec good_index = ops::eq8(ops::min_u8(index_offset, index_span), index_offset);
        // The row of each index byte, by its nibbles.
        const vec next_high = ops::and_(ops::srli16<4>(next), low_nibble);
        const vec row =
            ops::sub8(ops::shuffle(rows_by_nibble, next_high),
                      ops::gt8(ops::and_(next, low_nibble), ops::shuffle(row_starts, next_high)));
        low = ops::blend(low, ops::add8(next, ops::shuffle(low_deltas, row)), escape);
        high = ops::blend(high, ops::shuffle(high_bytes, row), escape);

        const index_run run = index_run_of<block>(ops::bits(escape), carried);
        const std::uint64_t elements = ~run.index_bytes & all;
        const std::uint64_t good = mapped | run.index_bytes | (run.escapes & ops::bits(good_index));

        const std::uint32_t *end = store_groups(out + n, low, high, elements, std::true_type{});

        // Index bytes are checked with the escape byte before them, so the
        // first element that is not good is where the plain loop goes on.
        const std::uint64_t bad = elements & ~good;
        if (bad != 0) {
            const auto b = static_cast<unsigned>(std::countr_zero(bad));
            const auto before =
                static_cast<std::size_t>(std::popcount(elements & ((std::uint64_t{1} << b) - 1)));
            return {i + b, n + before};
        }
        carried = run.carried_out;
        i += block;
        n = static_cast<std::size_t>(end - out);
    }
    // An index byte carried over has been converted with its escape byte.
    return {i + carried, n};
}
