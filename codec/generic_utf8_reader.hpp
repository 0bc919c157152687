// The UTF-8 reader's kernel for byte shuffles of 128-bit lanes, written once
// over a level's vector operations `ops` (see platform/vector_avx2.hpp for
// the members it uses). A level file includes it inside its target region,
// in an unnamed namespace of its own level's, after everything it needs:
// kernels.hpp, utf8_shuffles.hpp and <bit>. It takes what the description
// of read_utf8_kernel says of the SSE4.1 and AVX2 kernels, in blocks of
// ops::bytes.
#pragma once

void read_utf8(const std::uint8_t **in, const std::uint8_t *end, std::uint32_t *out,
               std::uint64_t *count, std::uint64_t max) noexcept {
    using vec = ops::vec;
    constexpr std::size_t block = ops::bytes;
    constexpr std::uint64_t all = (std::uint64_t{1} << block) - 1;
    static_assert(block < 64);
    // A block takes the sequences that end within it; a sequence that
    // begins in its last two bytes is left to the next block, which sees the
    // bytes before its own through `previous`. A mixed block writes a block
    // of values from the count, of which the last group of 8 holds at least
    // 2 real ones, so at most 6 lie past the new count, below max; at least
    // 32 bytes remain after the block and each later value takes at most 4
    // of them, so whatever reads on writes those slots again.
    constexpr std::ptrdiff_t mixed_margin = block + 32;
    const vec before_high = ops::row(pair_flags.before_high),
              before_low = ops::row(pair_flags.before_low),
              byte_high = ops::row(pair_flags.byte_high);
    const vec nibble = ops::splat(0x0F), six_bits = ops::splat(0x3F), top_two = ops::splat(0xC0),
              top_four = ops::splat(0xF0), zero = ops::zero();
    const vec below_lead = ops::splat(0xC0);  // signed: 80..BF
    const vec above_two = ops::splat(0xDF);   // signed: E0..FF
    const std::uint8_t *p = *in;
    std::uint64_t n = *count;
    vec previous = zero;  // the block before, zeros at the start
    // What the block before leaves to this one: the continuation bytes its
    // last sequence still expects (bits 0 and 1), and how many of that
    // sequence's bytes it holds.
    std::uint64_t expects = 0;
    unsigned held = 0;
    for (;;) {
        const std::ptrdiff_t left = end - p;
        if (left < static_cast<std::ptrdiff_t>(block) || max - n < block) break;
        const vec v = ops::load(p);
        const std::uint64_t high_bits = ops::bits(v);
        if ((high_bits | expects) == 0) {
#pragma GCC unroll 8
            for (unsigned g = 0; g < block / 8; ++g)
                ops::store_bytes_widened(out + n + 8 * g, p + 8 * g);
            previous = v;
            p += block;
            n += block;
            continue;
        }
        if (left < mixed_margin) break;

        // Byte i of b1 and b2: the byte one and two places before byte i.
        const vec b1 = ops::before<1>(previous, v);
        const vec b2 = ops::before<2>(previous, v);
        const vec flags =
            ops::and_(ops::and_(ops::shuffle(before_high, ops::and_(ops::srli16<4>(b1), nibble)),
                                ops::shuffle(before_low, ops::and_(b1, nibble))),
                      ops::shuffle(byte_high, ops::and_(ops::srli16<4>(v), nibble)));
        // Each lead of two expects a continuation after it, each lead of
        // three two; every continuation must be expected. Leads of four and
        // F8..FF are among the flags.
        const std::uint64_t continuation = ops::bits(ops::gt8(below_lead, v));
        const std::uint64_t three = ops::bits(ops::gt8(v, above_two)) & high_bits;
        const std::uint64_t expected = expects | (high_bits & ~continuation) << 1 | three << 2;
        if (!ops::none(flags) || (expected & all) != continuation) break;

        // Each byte's 16-bit value as the end of its sequence: an ASCII byte
        // is its own value; a continuation puts its six bits under the bits
        // of the byte before (the lead of two, whose bit 5 is 0, or the
        // middle of three) and, after a middle byte, the four of the lead of
        // three. Only the ends are kept.
        const vec low_byte = ops::blend(
            v, ops::or_(ops::and_(v, six_bits), ops::and_(ops::slli16<6>(b1), top_two)), v);
        const vec after_middle = ops::gt8(below_lead, b1);
        const vec high_byte =
            ops::blend(zero,
                       ops::or_(ops::and_(ops::srli16<2>(b1), nibble),
                                ops::and_(ops::and_(ops::slli16<4>(b2), top_four), after_middle)),
                       v);
        // Groups of 8 bytes in order: group 2L + h from 128-bit lane L of the
        // interleave of the lanes' low (h = 0) or high (h = 1) halves. In
        // order, each store puts its group's values over the slots the one
        // before wrote past its own.
        const vec halves[2] = {ops::unpacklo8(low_byte, high_byte),
                               ops::unpackhi8(low_byte, high_byte)};
        const std::uint64_t ends = ~(expected >> 1) & all;
        std::uint64_t at = n;
#pragma GCC unroll 8
        for (unsigned g = 0; g < block / 8; ++g) {
            const unsigned group = ends >> 8 * g & 0xFF;
            ops::store_widened(
                out + at, ops::shuffle128(ops::lane(halves[g % 2], g / 2), lane_shuffles[group]));
            at += static_cast<unsigned>(std::popcount(group));
        }
        n = at;
        previous = v;
        expects = expected >> block;
        held = static_cast<unsigned>(std::countl_zero(ends << (64 - block)));
        p += block;
    }
    // A sequence the last block left to the next one is read on from its lead.
    *in = p - held;
    *count = n;
}
