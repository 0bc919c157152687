// The registry lookup's NEON kernel: the 64-bit ARM baseline, so this file
// needs no target of its own. It walks the records as the SSE2 kernel does
// (see kernels_sse2.cpp): groups of 8 below the newest record, a last group
// moved back to end just before it, and the newest alone.
#include "platform/simd_level.hpp"

#if defined(KELU_AARCH64)

#include <arm_neon.h>

#include <bit>
#include <cstdint>

#include "kernels.hpp"

namespace kelu::detail {
namespace {

// Equality of the pointers of records[0, 2) with key, one 64-bit lane each:
// the two-way load puts the pointers in one register and the sizes in the
// other, so a size that equals the key is never compared.
inline uint64x2_t pointers_equal(const kelu_mem_block *records, uint64x2_t key) noexcept {
    const uint64x2x2_t fields = vld2q_u64(reinterpret_cast<const std::uint64_t *>(records));
    return vceqq_u64(fields.val[0], key);
}

// The first match among records[0, 8), or 8.
std::uint64_t first_in_8(const kelu_mem_block *records, uint64x2_t key) noexcept {
    const uint64x2_t e0 = pointers_equal(records, key), e1 = pointers_equal(records + 2, key),
                     e2 = pointers_equal(records + 4, key), e3 = pointers_equal(records + 6, key);
    const uint64x2_t any = vorrq_u64(vorrq_u64(e0, e1), vorrq_u64(e2, e3));
    if (vmaxvq_u32(vreinterpretq_u32_u64(any)) == 0) return 8;
    // Narrowed to one byte per record, in record order.
    const uint32x4_t low = vcombine_u32(vmovn_u64(e0), vmovn_u64(e1));
    const uint32x4_t high = vcombine_u32(vmovn_u64(e2), vmovn_u64(e3));
    const uint8x8_t bytes = vmovn_u16(vcombine_u16(vmovn_u32(low), vmovn_u32(high)));
    const std::uint64_t matches = vget_lane_u64(vreinterpret_u64_u8(bytes), 0);
    return static_cast<std::uint64_t>(std::countr_zero(matches)) / 8;
}

}  // namespace

std::uint64_t first_record_neon(const kelu_mem_block *records, std::uint64_t count,
                                const void *block) noexcept {
    if (count <= 8) return first_record_plain(records, count, block);
    const uint64x2_t key = vdupq_n_u64(reinterpret_cast<std::uintptr_t>(block));
    const std::uint64_t newest = count - 1;
    std::uint64_t i = 0;
    for (; i + 8 <= newest; i += 8) {
        const std::uint64_t k = first_in_8(records + i, key);
        if (k != 8) return i + k;
    }
    if (i != newest) {
        i = newest - 8;
        const std::uint64_t k = first_in_8(records + i, key);
        if (k != 8) return i + k;
    }
    return records[newest].ptr == block ? newest : count;
}

}  // namespace kelu::detail

#endif  // KELU_AARCH64
