// The conversion kernels of each level.
#include "kernels.hpp"

#include "platform/simd_level.hpp"

namespace kelu::detail {

// clang-format off
constexpr codec_kernels codec_kernel_table[simd_level_count] = {
    {simd_level::plain, nullptr,        nullptr,              nullptr},
#if defined(KELU_X86_64)
    {simd_level::sse2,  read_utf8_sse2, decode_elements_sse2,  encode_elements_sse2},
    {simd_level::sse41, read_utf8_sse41, decode_elements_sse41, encode_elements_sse41},
    {simd_level::avx2,  read_utf8_avx2, decode_elements_avx2,  encode_elements_avx2},
    {simd_level::avx512, read_utf8_avx512, decode_elements_avx512, encode_elements_avx512},
#elif defined(KELU_AARCH64)
    {simd_level::neon,  read_utf8_neon, decode_elements_neon, encode_elements_neon},
#endif
};
// clang-format on

consteval bool rows_in_level_order() {
    // Runs to simd_level_count rather than over the rows written out, so rows left out of the
    // table, which are zero-filled, are compared as well.
    for (int i = 0; i < simd_level_count; ++i) {
        // Compares the level tag alone; that a row's three pointers belong to its level rests on
        // the table's text.
        if (codec_kernel_table[i].level != simd_levels[i].level) return false;
    }
    return true;
}
// active_codec_kernels() indexes the table by level without looking at the row's tag, so a row out
// of place would run another instruction set's kernels.
static_assert(rows_in_level_order(), "codec_kernel_table[i] must hold the kernels of level i + 1");

}  // namespace kelu::detail
