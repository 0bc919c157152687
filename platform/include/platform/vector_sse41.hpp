// The SSE4.1 vector operations that the kernels written once for byte
// shuffles of 128-bit lanes (codec/generic_*.hpp,
// frontend/generic_utf8_writer.hpp) are instantiated over, each one
// instruction or a few: byte lookups (shuffle) and interleaves act within
// each 128-bit lane; bits() takes the top bit of each byte, byte k as bit k.
// A kernel file includes it inside its SSE4.1 target region, in an unnamed
// namespace of its own level's, after <immintrin.h>, <array>, <cstddef>
// and <cstdint>.
#pragma once

struct vector_ops {
    using vec = __m128i;
    using mask = __m128i;  // all ones in a lane that is in it
    static constexpr std::size_t bytes = 16;

    static vec load(const void *p) noexcept {
        return _mm_loadu_si128(static_cast<const __m128i *>(p));
    }
    static void store(void *p, vec v) noexcept { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
    static vec row128(const std::array<std::uint8_t, 16> &row) noexcept { return load(row.data()); }
    // A 16-byte row's byte shuffle of one 128-bit value.
    static __m128i shuffle128(__m128i v, const std::array<std::uint8_t, 16> &row) noexcept {
        return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(row.data())));
    }
    // A vector constant for a whole loop, kept in a register or reloaded
    // from the stack in one instruction rather than built anew at each use.
    static vec held(vec v) noexcept {
        __asm__("" : "+x"(v));
        return v;
    }
    static vec row(const std::array<std::uint8_t, 16> &r) noexcept { return held(row128(r)); }
    static vec splat(unsigned byte) noexcept {
        return held(_mm_set1_epi8(static_cast<char>(byte)));
    }
    static vec zero() noexcept { return _mm_setzero_si128(); }
    static vec and_(vec a, vec b) noexcept { return _mm_and_si128(a, b); }
    static vec or_(vec a, vec b) noexcept { return _mm_or_si128(a, b); }
    static vec xor_(vec a, vec b) noexcept { return _mm_xor_si128(a, b); }
    static vec andnot(vec a, vec b) noexcept { return _mm_andnot_si128(a, b); }
    static vec eq8(vec a, vec b) noexcept { return _mm_cmpeq_epi8(a, b); }
    static vec gt8(vec a, vec b) noexcept { return _mm_cmpgt_epi8(a, b); }
    static vec min_u8(vec a, vec b) noexcept { return _mm_min_epu8(a, b); }
    static vec add8(vec a, vec b) noexcept { return _mm_add_epi8(a, b); }
    static vec sub8(vec a, vec b) noexcept { return _mm_sub_epi8(a, b); }
    static vec shuffle(vec table, vec index) noexcept { return _mm_shuffle_epi8(table, index); }
    static vec blend(vec a, vec b, vec mask) noexcept { return _mm_blendv_epi8(a, b, mask); }
    template <int k>
    static vec srli16(vec v) noexcept {
        return _mm_srli_epi16(v, k);
    }
    template <int k>
    static vec slli16(vec v) noexcept {
        return _mm_slli_epi16(v, k);
    }
    static std::uint64_t bits(vec v) noexcept {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(v));
    }
    static bool none(vec v) noexcept { return _mm_testz_si128(v, v) != 0; }
    static vec unpacklo8(vec a, vec b) noexcept { return _mm_unpacklo_epi8(a, b); }
    static vec unpackhi8(vec a, vec b) noexcept { return _mm_unpackhi_epi8(a, b); }
    static vec unpacklo64(vec a, vec b) noexcept { return _mm_unpacklo_epi64(a, b); }
    static vec unpackhi64(vec a, vec b) noexcept { return _mm_unpackhi_epi64(a, b); }
    static __m128i lane(vec v, unsigned) noexcept { return v; }
    template <class rows>
    static vec lane_rows(rows row_of) noexcept {
        return row128(row_of(0u));
    }
    static void store_lane(void *p, vec v, unsigned) noexcept { store(p, v); }
    template <int k>
    static vec before(vec previous, vec v) noexcept {
        return _mm_alignr_epi8(v, previous, 16 - k);
    }
    static void store_widened(std::uint32_t *to, __m128i eight) noexcept {
        store(to, _mm_cvtepu16_epi32(eight));
        store(to + 4, _mm_cvtepu16_epi32(_mm_srli_si128(eight, 8)));
    }
    static void store_bytes_widened(std::uint32_t *to, const std::uint8_t *from) noexcept {
        store(to, _mm_cvtepu8_epi32(_mm_loadu_si32(from)));
        store(to + 4, _mm_cvtepu8_epi32(_mm_loadu_si32(from + 4)));
    }
    static void split(const std::uint32_t *from, vec *low, vec *high) noexcept {
        // Of 8 16-bit values: their low bytes, then their high.
        const vec split = held(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
        const auto *p = reinterpret_cast<const __m128i *>(from);
        const vec ab = shuffle(_mm_packus_epi32(load(p), load(p + 1)), split);
        const vec cd = shuffle(_mm_packus_epi32(load(p + 2), load(p + 3)), split);
        *low = unpacklo64(ab, cd);
        *high = unpackhi64(ab, cd);
    }

    // For code points in 16- and 32-bit lanes.
    static vec splat16(std::int16_t v) noexcept { return _mm_set1_epi16(v); }
    static vec splat32(std::int32_t v) noexcept { return _mm_set1_epi32(v); }
    template <int k>
    static vec srli32(vec v) noexcept {
        return _mm_srli_epi32(v, k);
    }
    template <int k>
    static vec slli32(vec v) noexcept {
        return _mm_slli_epi32(v, k);
    }
    static bool all_below(vec v, std::int32_t limit) noexcept {
        return _mm_testz_si128(v, splat32(-limit)) != 0;
    }
    static bool any_surrogate(vec a, vec b) noexcept {
        const vec high = splat32(~0x7FF), first = splat32(0xD800);
        const vec surrogates =
            or_(_mm_cmpeq_epi32(and_(a, high), first), _mm_cmpeq_epi32(and_(b, high), first));
        return _mm_testz_si128(surrogates, surrogates) == 0;
    }
    static vec narrow16(vec a, vec b) noexcept { return _mm_packus_epi32(a, b); }
    static mask below16(vec w, std::int16_t limit) noexcept {
        return _mm_cmpeq_epi16(and_(w, splat16(static_cast<std::int16_t>(-limit))),
                               _mm_setzero_si128());
    }
    static mask above32(vec c, std::int32_t v) noexcept { return _mm_cmpgt_epi32(c, splat32(v)); }
    static vec select16(mask in, vec a, vec b) noexcept { return _mm_blendv_epi8(b, a, in); }
    static vec select32(mask in, vec a, vec b) noexcept { return _mm_blendv_epi8(b, a, in); }
};
