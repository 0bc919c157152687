// The encoder's kernel for byte shuffles of 128-bit lanes, written once over
// a level's vector operations `ops` (see platform/vector_avx2.hpp for the
// members it uses). A level file includes it inside its target region, in
// an unnamed namespace of its own level's, after everything it needs:
// char_map.hpp, escape_shuffles.hpp, kernel_map.hpp, kernels.hpp and <bit>.
// It takes what the description of encode_kernel says, in blocks of
// ops::bytes code points.
#pragma once

progress encode_elements(const std::uint32_t *in, std::size_t count, std::uint8_t *out,
                         std::size_t room) noexcept {
    using vec = ops::vec;
    constexpr std::size_t block = ops::bytes;
    constexpr std::uint64_t all = (std::uint64_t{1} << block) - 1;
    static_assert(block < 64);
    const vec zero = ops::zero();
    const vec self_high = ops::row(self_ascii.high), self_low = ops::row(self_ascii.low),
              low_nibble = ops::splat(0x0F);
    const vec page_low = ops::splat(page_first & 0xFF), page_high = ops::splat(page_first >> 8),
              page_span = ops::splat(page_last - page_first), outside = ops::splat(0xFF);
    const vec below_printable_limit = ops::splat(first_printable - 1),
              escape_byte = ops::splat(KELU_ESCAPE);
    vec page_shifts[page_rows];
    for (unsigned r = 1; r < page_rows; ++r) page_shifts[r] = ops::splat(16 * r);
    vec range_high[outside_row_count], range_low[outside_row_count], range_span[outside_row_count],
        range_index[outside_row_count];
    for (unsigned r = 0; r < outside_row_count; ++r) {
        range_high[r] = ops::splat(outside_escape_rows[r].high);
        range_low[r] = ops::splat(outside_escape_rows[r].first_low);
        range_span[r] = ops::splat(outside_escape_rows[r].last_offset);
        range_index[r] = ops::splat(outside_escape_rows[r].first_index);
    }
    std::size_t i = 0, j = 0;
    while (count - i >= block && room - j >= 2 * block) {
        // The low and the high byte of each code point, saturated to 16 bits.
        vec low, high;
        ops::split(in + i, &low, &high);

        // ASCII that stands for itself: by the nibble lookups (a low byte
        // from 0x80 up finds 0 in self_low), with a high byte of 0.
        const vec classes =
            ops::and_(ops::shuffle(self_high, ops::and_(ops::srli16<4>(low), low_nibble)),
                      ops::shuffle(self_low, low));
        const vec ascii = ops::andnot(ops::eq8(classes, zero), ops::eq8(high, zero));
        // A block of it alone is stored at once; 0 (which the lookups take
        // for itself, and values from 2^31 up narrow to) is not among it.
        if (ops::bits(ops::andnot(ops::eq8(low, zero), ascii)) == all) {
            ops::store(out + j, low);
            i += block;
            j += block;
            continue;
        }

        // The page: a lookup by the page index, 0xFF outside the page.
        const vec index = ops::sub8(low, page_low);
        const vec in_page_high = ops::eq8(high, page_high);
        const vec in_page = ops::and_(in_page_high, ops::eq8(ops::min_u8(index, page_span), index));
        const vec key = ops::blend(outside, index, in_page);
        vec form = ops::shuffle(ops::row(page_form_table[0]), key);
#pragma GCC unroll 8
        for (unsigned r = 1; r < page_rows; ++r)
            form = ops::xor_(
                form, ops::shuffle(ops::row(page_form_table[r]), ops::sub8(key, page_shifts[r])));
        const vec below_printable = ops::eq8(ops::min_u8(form, below_printable_limit), form);
        vec first = ops::or_(ops::and_(low, ascii), ops::andnot(below_printable, form));
        std::uint64_t missing = ops::bits(ops::eq8(first, zero));
        if (missing == 0) {
            ops::store(out + j, first);
            i += block;
            j += block;
            continue;
        }

        // Escape elements: the index byte of each, from the page's lookup or
        // from the rows outside the page, 0 for the rest. The rows whose
        // code points share the page's high byte are looked at always; the
        // others only when a missing code point has another high byte.
        vec second = ops::and_(below_printable, form);
        const std::uint64_t other_high = missing & ~ops::bits(in_page_high);
        const auto add_range = [&](unsigned r) {
            const vec t = ops::sub8(low, range_low[r]);
            const vec in_range = ops::and_(ops::eq8(high, range_high[r]),
                                           ops::eq8(ops::min_u8(t, range_span[r]), t));
            second = ops::or_(second, ops::and_(in_range, ops::add8(t, range_index[r])));
        };
#pragma GCC unroll 16
        for (unsigned r = 0; r < outside_row_count; ++r)
            if (outside_escape_rows[r].high == page_first >> 8) add_range(r);
        if (other_high != 0) {
#pragma GCC unroll 16
            for (unsigned r = 0; r < outside_row_count; ++r)
                if (outside_escape_rows[r].high != page_first >> 8) add_range(r);
        }
        const vec single = ops::eq8(second, zero);
        first = ops::blend(escape_byte, first, single);
        missing = ops::bits(ops::eq8(first, zero));
        const std::uint64_t two = ~ops::bits(single) & all;

        // Groups of 8 code points: group 2L + h from 128-bit lane L of the
        // first bytes' and the second bytes' low (h = 0) or high (h = 1)
        // halves, spread by one byte shuffle of each half with a row per
        // lane: two shuffles a block at any width, where a shuffle per
        // group and the lanes' extractions would crowd the shuffle port
        // that the lookups above already keep busy. Each group's bytes go
        // where the last group's end; what lies past them is scratch, which
        // the next group overwrites.
        const auto spread = [&](vec half, unsigned h) {
            return ops::shuffle(half, ops::lane_rows([&](unsigned l) -> const auto & {
                                    return spread_bytes[two >> 8 * (2 * l + h) & 0xFF];
                                }));
        };
        const vec halves[2] = {spread(ops::unpacklo64(first, second), 0),
                               spread(ops::unpackhi64(first, second), 1)};
        // Each group's place from the count of the two-byte code points
        // before it, so that no store waits for the one before (with two
        // groups, as fast as adding each group's count to the last place).
        const auto end_of = [&](unsigned groups) {
            const std::uint64_t below = two & ((std::uint64_t{1} << 8 * groups) - 1);
            return j + 8 * groups + static_cast<std::size_t>(std::popcount(below));
        };
        std::size_t at = j;
#pragma GCC unroll 8
        for (unsigned g = 0; g < block / 8; ++g) {
            const unsigned group = two >> 8 * g & 0xFF;
            if constexpr (block / 8 > 2) at = end_of(g);
            ops::store_lane(out + at, halves[g % 2], g / 2);
            if constexpr (block / 8 <= 2) at += 8 + static_cast<std::size_t>(std::popcount(group));
        }
        if constexpr (block / 8 > 2) at = end_of(block / 8);
        if (missing != 0) {
            // The plain loop takes the first code point that has no element.
            const auto k = static_cast<unsigned>(std::countr_zero(missing));
            return {i + k, j + k +
                               static_cast<std::size_t>(
                                   std::popcount(two & ((std::uint64_t{1} << k) - 1)))};
        }
        i += block;
        j = at;
    }
    return {i, j};
}
