// Which vector level the front-end layer's kernels may use.
#include "frontend/utf8_writer.hpp"

namespace kelu::frontend {
namespace {

detail::simd_level detect() noexcept {
#if defined(KELU_X86_64)
    // The compiler's runtime checks that the operating system saves the
    // 256-bit registers before it reports AVX2. The AVX2 kernels are built
    // with BMI1 and POPCNT too, so all three must be there.
    // Likewise the 512-bit and opmask registers before it reports AVX-512.
    __builtin_cpu_init();
    const bool sse41 = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3") &&
                       __builtin_cpu_supports("popcnt");
    const bool avx2 = sse41 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512vbmi") &&
                        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
    return avx512  ? detail::simd_level::avx512
           : avx2  ? detail::simd_level::avx2
           : sse41 ? detail::simd_level::sse41
                   : detail::simd_level::sse2;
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
