// The UTF-8 writer's SSE4.1 kernel (generic_utf8_writer.hpp), over the
// operations below: blocks of 8 code points, compacted by byte shuffles
// (SSSE3).
#include "platform/simd_level.hpp"

#if defined(KELU_X86_64)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/kernel_target.hpp"
#include "utf8_writer_kernels.hpp"

namespace kelu::frontend {

KELU_TARGET_SSE41_BEGIN

namespace sse41 {
namespace {

#include "platform/vector_sse41.hpp"

// The writer's own: each 128-bit lane's forms compacted by a byte shuffle.
struct ops : vector_ops {
    // Stores all 16 bytes whatever row.length is, so the output needs that much room at `at`; the
    // returned pointer advances by the length alone, and the next store overwrites the surplus.
    static std::uint8_t *store_compacted(std::uint8_t *at, __m128i forms,
                                         const utf8_compaction &row) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at), shuffle128(forms, row.shuffle));
        return at + row.length;
    }
    static std::uint8_t *compact_one_two(std::uint8_t *at, vec forms, mask ascii) noexcept {
        // The pack narrows eight 16-bit masks to bytes, repeated in both halves, hence the 0xFF:
        // lanes 0 and 2 set give 0x0505, row 5.
        const auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, ascii)));
        return store_compacted(at, forms, one_two_byte_compaction[m & 0xFF]);
    }
    static std::uint8_t *compact_one_to_three(std::uint8_t *at, vec forms, mask two_up,
                                              mask three) noexcept {
        const auto two = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(two_up)));
        const auto th = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(three)));
        // One bit per 32-bit lane, `two` in the low four: two = 0110 and th = 0100 select row
        // 0x46.
        return store_compacted(at, forms, one_to_three_byte_compaction[two | th << 4]);
    }
    // The packs saturate and encode nothing, so all sixteen values must be below 0x80; 0xE9 would
    // come out as a lone byte E9.
    static void store_ascii(std::uint8_t *at, vec a, vec b, vec c, vec d) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at),
                         _mm_packus_epi16(_mm_packus_epi32(a, b), _mm_packus_epi32(c, d)));
    }
};

#include "generic_utf8_writer.hpp"

}  // namespace
}  // namespace sse41

// External linkage, unlike the kernel it calls, whose unnamed namespace keeps it private to this
// translation unit.
utf8_progress write_utf8_sse41(const std::uint32_t *in, std::size_t count,
                               std::uint8_t *out) noexcept {
    return sse41::write_utf8(in, count, out);
}

KELU_TARGET_END

}  // namespace kelu::frontend

#endif
