// The UTF-8 writer's kernel, written once over a level's vector operations
// `ops` (see utf8_writer_avx2.cpp, utf8_writer_avx512.cpp and
// utf8_writer_neon.cpp for the members it uses): blocks of ASCII packed
// down, blocks of one- and two-byte forms made in 16-bit lanes, blocks with
// three-byte forms in 32-bit lanes, each block's forms compacted by the
// level (byte shuffles of 128-bit lanes, table lookups, or one compress); a
// block with a four-byte form, a surrogate or a value past U+10FFFF is
// written by the plain step. A level file includes it inside its target
// region (where it has one), in an unnamed namespace of its own level's,
// after utf8_writer_kernels.hpp.
#pragma once

utf8_progress write_utf8(const std::uint32_t *in, std::size_t count, std::uint8_t *out) noexcept {
    using vec = ops::vec;
    // Code points per vector, and per block of two vectors.
    constexpr std::size_t lanes = sizeof(vec) / 4, block = 2 * lanes;
    // A compacting store may write up to 16 bytes past its own; at least
    // 16 code points left over (of a byte at least each) overwrite them.
    constexpr std::size_t reserve = block + 16 > 2 * block ? block + 16 : 2 * block;
    std::size_t i = 0;
    std::uint8_t *at = out;
    const auto load = [&](std::size_t k) { return ops::load(in + i + k); };
    while (count - i >= reserve) {
        const vec a = load(0), b = load(lanes);
        const vec any = ops::or_(a, b);
        if (ops::all_below(any, 0x80)) {
            const vec c = load(2 * lanes), d = load(3 * lanes);
            if (ops::all_below(ops::or_(c, d), 0x80)) {
                ops::store_ascii(at, a, b, c, d);
                i += 2 * block;
                at += 2 * block;
                continue;
            }
        }
        if (ops::all_below(any, 0x800)) {
            // Below U+0800 (so no surrogate) the values fit 16-bit lanes.
            const vec w = ops::narrow16(a, b);
            const auto ascii = ops::below16(w, 0x80);
            const vec two = ops::or_(
                ops::or_(ops::srli16<6>(w), ops::slli16<8>(ops::and_(w, ops::splat16(0x3F)))),
                ops::splat16(static_cast<std::int16_t>(0x80C0)));
            at = ops::compact_one_two(at, ops::select16(ascii, w, two), ascii);
            i += block;
            continue;
        }
        if (ops::all_below(any, 0x10000) && !ops::any_surrogate(a, b)) {
            const auto one_to_three = [&](vec c) {
                const auto two_up = ops::above32(c, 0x7F), three = ops::above32(c, 0x7FF);
                const vec low6 = ops::and_(c, ops::splat32(0x3F));
                const vec middle6 = ops::and_(ops::srli32<6>(c), ops::splat32(0x3F));
                const vec form2 = ops::or_(ops::or_(ops::srli32<6>(c), ops::slli32<8>(low6)),
                                           ops::splat32(0x80C0));
                const vec form3 = ops::or_(ops::or_(ops::srli32<12>(c), ops::slli32<8>(middle6)),
                                           ops::or_(ops::slli32<16>(low6), ops::splat32(0x8080E0)));
                at = ops::compact_one_to_three(
                    at, ops::select32(three, form3, ops::select32(two_up, form2, c)), two_up,
                    three);
            };
            one_to_three(a);
            one_to_three(b);
            i += block;
            continue;
        }
        at += put_utf8(in + i, block, at);
        i += block;
    }
    return {i, static_cast<std::size_t>(at - out)};
}
