// The registry lookup's kernels of each level.
#include "kernels.hpp"

#include "platform/simd_level.hpp"

namespace kelu::detail {

// clang-format off
constexpr memory_kernels memory_kernel_table[simd_level_count] = {
    {simd_level::plain, first_record_plain},
#if defined(KELU_X86_64)
    {simd_level::sse2,  first_record_sse2},
    {simd_level::sse41, first_record_sse2},
    {simd_level::avx2,  first_record_avx2},
    // The registry's 128 entries take a few AVX2 compares; wider ones gain nothing.
    {simd_level::avx512, first_record_avx2},
#elif defined(KELU_AARCH64)
    {simd_level::neon,  first_record_neon},
#endif
};
// clang-format on

consteval bool rows_in_level_order() {
    for (int i = 0; i < simd_level_count; ++i) {
        if (memory_kernel_table[i].level != simd_levels[i].level) return false;
    }
    return true;
}
static_assert(rows_in_level_order(), "memory_kernel_table[i] must hold the kernels of level i + 1");

}  // namespace kelu::detail
