// Which vector level the front-end layer's kernels may use.
#include "frontend/utf8_writer.hpp"

namespace kelu::frontend {
namespace {

detail::simd_level detect() noexcept {
#if defined(KELU_X86_64)
    // The compiler's runtime checks that the operating system saves the
    // 256-bit registers before it reports AVX2. The AVX2 kernels are built
    // with BMI1 and POPCNT too, so all three must be there.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                      __builtin_cpu_supports("popcnt");
    return avx2 ? detail::simd_level::avx2 : detail::simd_level::sse2;
#elif defined(KELU_AARCH64)
    return detail::simd_level::neon;
#else
    return detail::simd_level::plain;
#endif
}

}  // namespace

detail::simd_level supported_level() noexcept {
    static const detail::simd_level level = detect();
    return level;
}

}  // namespace kelu::frontend
