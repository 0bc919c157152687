// The UTF-8 writer's NEON kernel: the AVX2 kernel's blocks at half the width,
// compacted with table lookups. NEON is the 64-bit ARM baseline, so this file
// needs no target of its own.
#include "platform/simd_level.hpp"

#if defined(KELU_AARCH64)

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "utf8_writer_kernels.hpp"

namespace kelu::frontend {
namespace {

inline std::uint8_t *store_compacted(std::uint8_t *at, uint8x16_t forms,
                                     const utf8_compaction &row) noexcept {
    vst1q_u8(at, vqtbl1q_u8(forms, vld1q_u8(row.shuffle.data())));
    return at + row.length;
}

// Eight code points below U+0800 in 16-bit lanes.
inline std::uint8_t *one_two_bytes(std::uint8_t *at, uint16x8_t w) noexcept {
    const uint16x8_t ascii = vceqq_u16(vandq_u16(w, vdupq_n_u16(0xFF80)), vdupq_n_u16(0));
    const uint16x8_t two =
        vorrq_u16(vorrq_u16(vshrq_n_u16(w, 6), vshlq_n_u16(vandq_u16(w, vdupq_n_u16(0x3F)), 8)),
                  vdupq_n_u16(0x80C0));
    const uint16x8_t forms = vbslq_u16(ascii, w, two);
    static constexpr std::uint16_t bits[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    const unsigned mask = vaddvq_u16(vandq_u16(ascii, vld1q_u16(bits)));
    return store_compacted(at, vreinterpretq_u8_u16(forms), one_two_byte_compaction[mask]);
}

// Four code points below U+10000, none a surrogate.
inline std::uint8_t *one_to_three_bytes(std::uint8_t *at, uint32x4_t c) noexcept {
    const uint32x4_t two_up = vcgtq_u32(c, vdupq_n_u32(0x7F));
    const uint32x4_t three = vcgtq_u32(c, vdupq_n_u32(0x7FF));
    const uint32x4_t low6 = vandq_u32(c, vdupq_n_u32(0x3F));
    const uint32x4_t middle6 = vandq_u32(vshrq_n_u32(c, 6), vdupq_n_u32(0x3F));
    const uint32x4_t form2 =
        vorrq_u32(vorrq_u32(vshrq_n_u32(c, 6), vshlq_n_u32(low6, 8)), vdupq_n_u32(0x80C0));
    const uint32x4_t form3 = vorrq_u32(vorrq_u32(vshrq_n_u32(c, 12), vshlq_n_u32(middle6, 8)),
                                       vorrq_u32(vshlq_n_u32(low6, 16), vdupq_n_u32(0x8080E0)));
    const uint32x4_t forms = vbslq_u32(three, form3, vbslq_u32(two_up, form2, c));
    static constexpr std::uint32_t bits[4] = {1, 2, 4, 8};
    const uint32x4_t lane_bits = vld1q_u32(bits);
    const unsigned index =
        vaddvq_u32(vandq_u32(two_up, lane_bits)) | vaddvq_u32(vandq_u32(three, lane_bits)) << 4;
    return store_compacted(at, vreinterpretq_u8_u32(forms), one_to_three_byte_compaction[index]);
}

}  // namespace

utf8_progress write_utf8_neon(const std::uint32_t *in, std::size_t count,
                              std::uint8_t *out) noexcept {
    constexpr std::size_t block = 8;
    // A compacting store writes up to 12 bytes past its own; the input left
    // over (at least 16 code points) overwrites them.
    constexpr std::size_t reserve = 32;
    std::size_t i = 0;
    std::uint8_t *at = out;
    while (count - i >= reserve) {
        const uint32x4_t a = vld1q_u32(in + i);
        const uint32x4_t b = vld1q_u32(in + i + 4);
        // The OR of every lane is below a power of two exactly when each lane is.
        const std::uint32_t highest = vmaxvq_u32(vorrq_u32(a, b));
        if (highest < 0x80) {
            const uint32x4_t c = vld1q_u32(in + i + 8);
            const uint32x4_t d = vld1q_u32(in + i + 12);
            if (vmaxvq_u32(vorrq_u32(c, d)) < 0x80) {
                const uint16x8_t ab = vcombine_u16(vmovn_u32(a), vmovn_u32(b));
                const uint16x8_t cd = vcombine_u16(vmovn_u32(c), vmovn_u32(d));
                vst1q_u8(at, vcombine_u8(vmovn_u16(ab), vmovn_u16(cd)));
                at += 16;
                i += 16;
                continue;
            }
        }
        if (highest > 0xFFFF) {
            at += put_utf8(in + i, block, at);
        } else {
            const uint16x8_t w = vcombine_u16(vmovn_u32(a), vmovn_u32(b));
            const uint16x8_t surrogates =
                vceqq_u16(vandq_u16(w, vdupq_n_u16(0xF800)), vdupq_n_u16(0xD800));
            if (vmaxvq_u16(surrogates) != 0) {
                at += put_utf8(in + i, block, at);
            } else if (highest < 0x800) {
                at = one_two_bytes(at, w);
            } else {
                at = one_to_three_bytes(at, a);
                at = one_to_three_bytes(at, b);
            }
        }
        i += block;
    }
    return {i, static_cast<std::size_t>(at - out)};
}

}  // namespace kelu::frontend

#endif
