// The UTF-8 writer's AVX2 kernel (generic_utf8_writer.hpp), over the
// operations below: blocks of 16 code points, each 128-bit lane's forms
// compacted by a byte shuffle.
#include "platform/simd_level.hpp"

#if defined(KELU_X86_64)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/kernel_target.hpp"
#include "utf8_writer_kernels.hpp"

namespace kelu::frontend {

KELU_TARGET_AVX2_BEGIN

namespace avx2 {
namespace {

#include "platform/vector_avx2.hpp"

// The writer's own: each 128-bit lane's forms compacted by a byte shuffle.
struct ops : vector_ops {
    static std::uint8_t *store_compacted(std::uint8_t *at, __m128i forms,
                                         const utf8_compaction &row) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at), shuffle128(forms, row.shuffle));
        return at + row.length;
    }
    // Sixteen forms of one or two bytes (two where `ascii` lacks the lane).
    static std::uint8_t *compact_one_two(std::uint8_t *at, vec forms, mask ascii) noexcept {
        // Bits 0-7: lanes 0-7; bits 16-23: lanes 8-15.
        const auto m =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(ascii, ascii)));
        at = store_compacted(at, _mm256_castsi256_si128(forms), one_two_byte_compaction[m & 0xFF]);
        return store_compacted(at, _mm256_extracti128_si256(forms, 1),
                               one_two_byte_compaction[m >> 16 & 0xFF]);
    }
    // Eight forms of one, two or three bytes.
    static std::uint8_t *compact_one_to_three(std::uint8_t *at, vec forms, mask two_up,
                                              mask three) noexcept {
        const auto two = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(two_up)));
        const auto th = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three)));
        at = store_compacted(at, _mm256_castsi256_si128(forms),
                             one_to_three_byte_compaction[(two & 0xF) | (th & 0xF) << 4]);
        return store_compacted(at, _mm256_extracti128_si256(forms, 1),
                               one_to_three_byte_compaction[two >> 4 | (th & 0xF0)]);
    }
    // Thirty-two ASCII code points as 32 bytes.
    static void store_ascii(std::uint8_t *at, vec a, vec b, vec c, vec d) noexcept {
        const vec bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(at),
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    }
};

#include "generic_utf8_writer.hpp"

}  // namespace
}  // namespace avx2

utf8_progress write_utf8_avx2(const std::uint32_t *in, std::size_t count,
                              std::uint8_t *out) noexcept {
    return avx2::write_utf8(in, count, out);
}

KELU_TARGET_END

}  // namespace kelu::frontend

#endif
