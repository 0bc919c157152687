// Processor feature detection for the fast paths.
#include "simd_level.hpp"

#include <atomic>

#if defined(KELU_X86_64)
#include <cpuid.h>
#endif
#if defined(KELU_TEST_HOOKS)
#include <cstdlib>
#endif

namespace kelu::detail {
namespace {

#if defined(KELU_X86_64)
// AVX2 needs the instructions (with the BMI1 and POPCNT that its kernels use)
// and an operating system that saves the 256-bit registers (XCR0 bits 1, 2).
bool avx2_usable() noexcept {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool os_saves_avx = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0;
    if (!os_saves_avx || (ecx & bit_POPCNT) == 0) return false;
    unsigned xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6) != 0x6) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0 && (ebx & bit_BMI) != 0;
}

// SSE4.1 with the SSSE3 it builds on and the POPCNT its kernels use.
bool sse41_usable() noexcept {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0 && (ecx & bit_POPCNT) != 0;
}
#endif

simd_level detect() noexcept {
#if defined(KELU_X86_64)
    if (avx2_usable()) return simd_level::avx2;
    return sse41_usable() ? simd_level::sse41 : simd_level::sse2;
#elif defined(KELU_AARCH64)
    return simd_level::neon;
#else
    return simd_level::plain;
#endif
}

// 0 until the first call, as active_level is.
std::atomic<int> supported{0};

#if defined(KELU_TEST_HOOKS)
int clamped(simd_level level) noexcept {
    const int best = static_cast<int>(supported_simd_level());
    const int wanted = static_cast<int>(level);
    return wanted < best ? wanted : best;
}

// The level named by KELU_TEST_SIMD_LEVEL, clamped, else the supported one.
int first_level() noexcept {
    const char *wanted = std::getenv("KELU_TEST_SIMD_LEVEL");
    if (wanted != nullptr) {
        for (const simd_level_row &row : simd_levels) {
            if (row.name == wanted) return clamped(row.level);
        }
    }
    return static_cast<int>(supported_simd_level());
}
#else
int first_level() noexcept { return static_cast<int>(supported_simd_level()); }
#endif

}  // namespace

std::atomic<int> active_level{0};

simd_level supported_simd_level() noexcept {
    int level = supported.load(std::memory_order_relaxed);
    if (level == 0) {
        level = static_cast<int>(detect());
        supported.store(level, std::memory_order_relaxed);
    }
    return static_cast<simd_level>(level);
}

simd_level detect_active_simd_level() noexcept {
    const int level = first_level();
    active_level.store(level, std::memory_order_relaxed);
    return static_cast<simd_level>(level);
}

#if defined(KELU_TEST_HOOKS)
void force_simd_level(simd_level level) noexcept {
    active_level.store(clamped(level), std::memory_order_relaxed);
}
#endif

}  // namespace kelu::detail
