// The AVX2 vector operations that the kernels written once for byte
// shuffles of 128-bit lanes (codec/generic_*.hpp,
// frontend/generic_utf8_writer.hpp) are instantiated over, each one
// instruction or a few: byte lookups (shuffle) and interleaves act within
// each 128-bit lane; bits() takes the top bit of each byte, byte k as bit k.
// A kernel file includes it inside its AVX2 target region, in an unnamed
// namespace of its own level's, after <immintrin.h>, <array>, <cstddef>
// and <cstdint>.
#pragma once

struct vector_ops {
    using vec = __m256i;
    using mask = __m256i;  // all ones in a lane that is in it
    static constexpr std::size_t bytes = 32;

    static vec load(const void *p) noexcept {
        return _mm256_loadu_si256(static_cast<const __m256i *>(p));
    }
    static void store(void *p, vec v) noexcept {
        _mm256_storeu_si256(static_cast<__m256i *>(p), v);
    }
    static __m128i row128(const std::array<std::uint8_t, 16> &row) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(row.data()));
    }
    // A 16-byte row's byte shuffle of one 128-bit value.
    static __m128i shuffle128(__m128i v, const std::array<std::uint8_t, 16> &row) noexcept {
        return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(row.data())));
    }
    // A vector constant for a whole loop. GCC otherwise builds a
    // repeated-byte constant anew at each use, in three instructions, once
    // the loop needs more registers than there are; held, it stays in a
    // register or is reloaded from the stack in one.
    static vec held(vec v) noexcept {
        __asm__("" : "+x"(v));
        return v;
    }
    static vec row(const std::array<std::uint8_t, 16> &r) noexcept {
        return held(_mm256_broadcastsi128_si256(row128(r)));
    }
    static vec splat(unsigned byte) noexcept {
        return held(_mm256_set1_epi8(static_cast<char>(byte)));
    }
    static vec zero() noexcept { return _mm256_setzero_si256(); }
    static vec and_(vec a, vec b) noexcept { return _mm256_and_si256(a, b); }
    static vec or_(vec a, vec b) noexcept { return _mm256_or_si256(a, b); }
    static vec xor_(vec a, vec b) noexcept { return _mm256_xor_si256(a, b); }
    static vec andnot(vec a, vec b) noexcept { return _mm256_andnot_si256(a, b); }  // ~a & b
    static vec eq8(vec a, vec b) noexcept { return _mm256_cmpeq_epi8(a, b); }
    static vec gt8(vec a, vec b) noexcept { return _mm256_cmpgt_epi8(a, b); }  // signed
    static vec min_u8(vec a, vec b) noexcept { return _mm256_min_epu8(a, b); }
    static vec add8(vec a, vec b) noexcept { return _mm256_add_epi8(a, b); }
    static vec sub8(vec a, vec b) noexcept { return _mm256_sub_epi8(a, b); }
    static vec shuffle(vec table, vec index) noexcept { return _mm256_shuffle_epi8(table, index); }
    static vec blend(vec a, vec b, vec mask) noexcept { return _mm256_blendv_epi8(a, b, mask); }
    template <int k>
    static vec srli16(vec v) noexcept {
        return _mm256_srli_epi16(v, k);
    }
    template <int k>
    static vec slli16(vec v) noexcept {
        return _mm256_slli_epi16(v, k);
    }
    static std::uint64_t bits(vec v) noexcept {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    }
    static bool none(vec v) noexcept { return _mm256_testz_si256(v, v) != 0; }
    static vec unpacklo8(vec a, vec b) noexcept { return _mm256_unpacklo_epi8(a, b); }
    static vec unpackhi8(vec a, vec b) noexcept { return _mm256_unpackhi_epi8(a, b); }
    static vec unpacklo64(vec a, vec b) noexcept { return _mm256_unpacklo_epi64(a, b); }
    static vec unpackhi64(vec a, vec b) noexcept { return _mm256_unpackhi_epi64(a, b); }
    static __m128i lane(vec v, unsigned l) noexcept {
        return l == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
    }
    // A vector of one 16-byte row per 128-bit lane, row_of(l) in lane l: two
    // loads, neither on the shuffle port.
    template <class rows>
    static vec lane_rows(rows row_of) noexcept {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(row128(row_of(0u))),
                                       row128(row_of(1u)), 1);
    }
    // Stores 128-bit lane l of v at p: the high lane's extraction is a store
    // of its own, not a shuffle.
    static void store_lane(void *p, vec v, unsigned l) noexcept {
        _mm_storeu_si128(static_cast<__m128i *>(p), lane(v, l));
    }
    // Each byte of the block from k places before it, across `previous`.
    template <int k>
    static vec before(vec previous, vec v) noexcept {
        return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(previous, v, 0x21), 16 - k);
    }
    // Eight 16-bit values, or eight bytes at `from`, as code points.
    static void store_widened(std::uint32_t *to, __m128i eight) noexcept {
        store(to, _mm256_cvtepu16_epi32(eight));
    }
    static void store_bytes_widened(std::uint32_t *to, const std::uint8_t *from) noexcept {
        store(to, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(from))));
    }
    // The low and the high byte of each of 32 code points, saturated to 16
    // bits without sign: values from 2^31 up become 0, from 0x10000 up
    // 0xFFFF; neither takes a byte.
    static void split(const std::uint32_t *from, vec *low, vec *high) noexcept {
        const auto *p = reinterpret_cast<const __m256i *>(from);
        // In each 128-bit lane of 8 16-bit values: their low bytes, then
        // their high; the packs interleave by 128-bit lane, which the last
        // permutation puts back in order.
        const vec split =
            held(_mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6,
                                  8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
        const vec in_order = held(_mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        const vec ab = shuffle(_mm256_packus_epi32(load(p), load(p + 1)), split);
        const vec cd = shuffle(_mm256_packus_epi32(load(p + 2), load(p + 3)), split);
        *low = _mm256_permutevar8x32_epi32(unpacklo64(ab, cd), in_order);
        *high = _mm256_permutevar8x32_epi32(unpackhi64(ab, cd), in_order);
    }

    // For code points in 16- and 32-bit lanes.
    static vec splat16(std::int16_t v) noexcept { return _mm256_set1_epi16(v); }
    static vec splat32(std::int32_t v) noexcept { return _mm256_set1_epi32(v); }
    template <int k>
    static vec srli32(vec v) noexcept {
        return _mm256_srli_epi32(v, k);
    }
    template <int k>
    static vec slli32(vec v) noexcept {
        return _mm256_slli_epi32(v, k);
    }
    // Whether every 32-bit value is below `limit`, a power of two.
    static bool all_below(vec v, std::int32_t limit) noexcept {
        return _mm256_testz_si256(v, splat32(-limit)) != 0;
    }
    static bool any_surrogate(vec a, vec b) noexcept {
        const vec high = splat32(~0x7FF), first = splat32(0xD800);
        const vec surrogates =
            or_(_mm256_cmpeq_epi32(and_(a, high), first), _mm256_cmpeq_epi32(and_(b, high), first));
        return _mm256_testz_si256(surrogates, surrogates) == 0;
    }
    // Sixteen values below 0x10000 as 16-bit lanes, in order.
    static vec narrow16(vec a, vec b) noexcept {
        return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
    }
    // The 16-bit lanes below `limit`, a power of two.
    static mask below16(vec w, std::int16_t limit) noexcept {
        return _mm256_cmpeq_epi16(and_(w, splat16(static_cast<std::int16_t>(-limit))),
                                  _mm256_setzero_si256());
    }
    static mask above32(vec c, std::int32_t v) noexcept {
        return _mm256_cmpgt_epi32(c, splat32(v));
    }
    // Lanes of `in` from a, the others from b.
    static vec select16(mask in, vec a, vec b) noexcept { return _mm256_blendv_epi8(b, a, in); }
    static vec select32(mask in, vec a, vec b) noexcept { return _mm256_blendv_epi8(b, a, in); }
};
