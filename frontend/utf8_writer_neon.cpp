// The UTF-8 writer's NEON kernel (generic_utf8_writer.hpp), over the
// operations below: blocks of 8 code points, compacted with table lookups.
// NEON is the 64-bit ARM baseline, so this file needs no target of its own.
#include "platform/simd_level.hpp"

#if defined(KELU_AARCH64)

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "utf8_writer_kernels.hpp"

namespace kelu::frontend {
namespace neon {
namespace {

// As in utf8_writer_avx2.cpp. One vector type for lanes of every width,
// taken as 16-bit lanes where the name says so; a mask is all ones in each
// lane that is in it.
struct ops {
    using vec = uint32x4_t;
    using mask = uint32x4_t;

    static vec as32(uint16x8_t v) noexcept { return vreinterpretq_u32_u16(v); }
    static uint16x8_t as16(vec v) noexcept { return vreinterpretq_u16_u32(v); }

    static vec load(const std::uint32_t *p) noexcept { return vld1q_u32(p); }
    static vec or_(vec a, vec b) noexcept { return vorrq_u32(a, b); }
    static vec and_(vec a, vec b) noexcept { return vandq_u32(a, b); }
    static vec splat16(std::int16_t v) noexcept {
        return as32(vdupq_n_u16(static_cast<std::uint16_t>(v)));
    }
    static vec splat32(std::int32_t v) noexcept {
        return vdupq_n_u32(static_cast<std::uint32_t>(v));
    }
    template <int k>
    static vec srli16(vec v) noexcept {
        return as32(vshrq_n_u16(as16(v), k));
    }
    template <int k>
    static vec slli16(vec v) noexcept {
        return as32(vshlq_n_u16(as16(v), k));
    }
    template <int k>
    static vec srli32(vec v) noexcept {
        return vshrq_n_u32(v, k);
    }
    template <int k>
    static vec slli32(vec v) noexcept {
        return vshlq_n_u32(v, k);
    }
    // The OR of every lane is below a power of two exactly when each lane is.
    static bool all_below(vec v, std::int32_t limit) noexcept {
        return vmaxvq_u32(v) < static_cast<std::uint32_t>(limit);
    }
    static bool any_surrogate(vec a, vec b) noexcept {
        const vec high = splat32(~0x7FF), first = splat32(0xD800);
        return vmaxvq_u32(or_(vceqq_u32(and_(a, high), first), vceqq_u32(and_(b, high), first))) !=
               0;
    }
    static vec narrow16(vec a, vec b) noexcept {
        return as32(vcombine_u16(vmovn_u32(a), vmovn_u32(b)));
    }
    static mask below16(vec w, std::int16_t limit) noexcept {
        const uint16x8_t high = vdupq_n_u16(static_cast<std::uint16_t>(-limit));
        return as32(vceqq_u16(vandq_u16(as16(w), high), vdupq_n_u16(0)));
    }
    static mask above32(vec c, std::int32_t v) noexcept { return vcgtq_u32(c, splat32(v)); }
    static vec select16(mask in, vec a, vec b) noexcept { return vbslq_u32(in, a, b); }
    static vec select32(mask in, vec a, vec b) noexcept { return vbslq_u32(in, a, b); }

    static std::uint8_t *store_compacted(std::uint8_t *at, vec forms,
                                         const utf8_compaction &row) noexcept {
        vst1q_u8(at, vqtbl1q_u8(vreinterpretq_u8_u32(forms), vld1q_u8(row.shuffle.data())));
        return at + row.length;
    }
    static std::uint8_t *compact_one_two(std::uint8_t *at, vec forms, mask ascii) noexcept {
        static constexpr std::uint16_t bits[8] = {1, 2, 4, 8, 16, 32, 64, 128};
        const unsigned m = vaddvq_u16(vandq_u16(as16(ascii), vld1q_u16(bits)));
        return store_compacted(at, forms, one_two_byte_compaction[m]);
    }
    static std::uint8_t *compact_one_to_three(std::uint8_t *at, vec forms, mask two_up,
                                              mask three) noexcept {
        static constexpr std::uint32_t bits[4] = {1, 2, 4, 8};
        const uint32x4_t lane_bits = vld1q_u32(bits);
        const unsigned index =
            vaddvq_u32(vandq_u32(two_up, lane_bits)) | vaddvq_u32(vandq_u32(three, lane_bits)) << 4;
        return store_compacted(at, forms, one_to_three_byte_compaction[index]);
    }
    static void store_ascii(std::uint8_t *at, vec a, vec b, vec c, vec d) noexcept {
        const uint16x8_t ab = vcombine_u16(vmovn_u32(a), vmovn_u32(b));
        const uint16x8_t cd = vcombine_u16(vmovn_u32(c), vmovn_u32(d));
        vst1q_u8(at, vcombine_u8(vmovn_u16(ab), vmovn_u16(cd)));
    }
};

#include "generic_utf8_writer.hpp"

}  // namespace
}  // namespace neon

utf8_progress write_utf8_neon(const std::uint32_t *in, std::size_t count,
                              std::uint8_t *out) noexcept {
    return neon::write_utf8(in, count, out);
}

}  // namespace kelu::frontend

#endif
