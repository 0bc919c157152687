// Processor feature detection for the fast paths.
#include "platform/simd_level.hpp"

#include <atomic>

#if defined(KELU_X86_64)
#include <cpuid.h>
#endif
#if defined(KELU_TEST_HOOKS)
#include <cstdio>
#include <cstdlib>
#endif

namespace kelu::detail {
namespace {

#if defined(KELU_X86_64)
// The registers' state the operating system saves (XCR0), or 0 where it
// offers no XGETBV.
unsigned saved_state() noexcept {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return 0;
    unsigned xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    return xcr0_low;
}

// XCR0: the SSE and the AVX halves of the 256-bit registers; and for AVX-512
// the opmask registers, the upper halves of ZMM0-15 and all of ZMM16-31.
constexpr unsigned ymm_state = 0x6, zmm_state = 0xE0;

// AVX2 needs the instructions (with the BMI1 and POPCNT that its kernels use)
// and an operating system that saves the 256-bit registers.
bool avx2_usable() noexcept {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    if ((ecx & bit_AVX) == 0 || (ecx & bit_POPCNT) == 0) return false;
    if ((saved_state() & ymm_state) != ymm_state) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0 && (ebx & bit_BMI) != 0;
}

// AVX-512 F, BW, VL, VBMI and VBMI2 (with the BMI2 its kernels use) on top of
// AVX2, and an operating system that saves the opmask and the 512-bit
// registers too.
bool avx512_usable() noexcept {
    if (!avx2_usable()) return false;
    if ((saved_state() & (ymm_state | zmm_state)) != (ymm_state | zmm_state)) return false;
    unsigned eax, ebx, ecx, edx;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const unsigned needed_ebx = bit_AVX512F | bit_AVX512BW | bit_AVX512VL | bit_BMI2;
    const unsigned needed_ecx = bit_AVX512VBMI | bit_AVX512VBMI2;
    return (ebx & needed_ebx) == needed_ebx && (ecx & needed_ecx) == needed_ecx;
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
    if (avx512_usable()) return simd_level::avx512;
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

// Stops the program: a test build must not run some other level's kernels
// in place of the one its environment names.
[[noreturn]] void stop(const char *wanted, const char *why, int status) noexcept {
    std::fprintf(stderr, "KELU_TEST_SIMD_LEVEL=%s %s", wanted, why);
    if (status != test_level_missing) {
        for (int i = 0; i < simd_level_count; ++i)
            std::fprintf(stderr, "%s%.*s", i == 0 ? "" : ", ",
                         static_cast<int>(simd_levels[i].name.size()), simd_levels[i].name.data());
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // Without running exit handlers: this may run while the library loads.
    std::_Exit(status);
}

// The level named by KELU_TEST_SIMD_LEVEL, else the supported one.
int first_level() noexcept {
    const char *wanted = std::getenv("KELU_TEST_SIMD_LEVEL");
    if (wanted == nullptr) return static_cast<int>(supported_simd_level());
    for (const simd_level_row &row : simd_levels) {
        if (row.name != wanted) continue;
        if (row.level > supported_simd_level())
            stop(wanted, "is a level this processor or its operating system lacks: skipped",
                 test_level_missing);
        return static_cast<int>(row.level);
    }
    stop(wanted, "names no level; the known levels are ", EXIT_FAILURE);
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

namespace {
// Test builds take their level as the program starts (or the library
// loads), so that a wrong name stops it before any test has run.
[[maybe_unused]] const simd_level started_level = detect_active_simd_level();
}  // namespace
#endif

}  // namespace kelu::detail
