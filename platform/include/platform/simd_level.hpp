// Which vector instructions the fast paths use (the conversions and the
// registry lookup), chosen once per process. The bottom layer: it knows the
// processor, nothing of the library above it.
#pragma once

#include <atomic>
#include <string_view>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KELU_X86_64 1
#endif
// NEON is part of every 64-bit ARM processor that runs these systems. The
// level is for the little-endian ones only: its kernels put code points
// together byte by byte in memory order.
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__AARCH64EL__) && \
    (defined(__GNUC__) || defined(__clang__))
#define KELU_AARCH64 1
#endif

namespace kelu::detail {

// Each level includes the ones below it; every layer keeps one table of
// kernels indexed by level. A build has the levels of its architecture only.
enum class simd_level : int {
    plain = 1,  // the scalar loops alone
#if defined(KELU_X86_64)
    sse2 = 2,   // the x86-64 baseline
    sse41 = 3,  // SSE4.1, with the SSSE3 byte shuffle
    avx2 = 4,
    avx512 = 5,  // AVX-512 F, BW, VL, VBMI and VBMI2
#elif defined(KELU_AARCH64)
    neon = 2,  // the 64-bit ARM baseline
#endif
};

struct simd_level_row {
    simd_level level;
    std::string_view name;
};

// The levels this build has kernels for, weakest first. The test matrix
// (tests/CMakeLists.txt) takes the names from these rows as the compiler
// sees them (cmake/KeluSimdLevels.cmake), so a level added here runs every
// suite.
// clang-format off
inline constexpr simd_level_row simd_levels[] = {
    {simd_level::plain, "plain"},
#if defined(KELU_X86_64)
    {simd_level::sse2, "sse2"},
    {simd_level::sse41, "sse41"},
    {simd_level::avx2, "avx2"},
    {simd_level::avx512, "avx512"},
#elif defined(KELU_AARCH64)
    {simd_level::neon, "neon"},
#endif
};
// clang-format on

inline constexpr int simd_level_count = sizeof simd_levels / sizeof simd_levels[0];

consteval bool simd_levels_in_order() {
    for (int i = 0; i < simd_level_count; ++i) {
        if (static_cast<int>(simd_levels[i].level) != i + 1) return false;
    }
    return true;
}
static_assert(simd_levels_in_order(), "simd_levels[i] must hold level i + 1");

// A layer's kernel table has one row per level; this is the row of `level`.
constexpr int simd_level_index(simd_level level) noexcept { return static_cast<int>(level) - 1; }

// The active level as an int, 0 until the first call of active_simd_level.
// Relaxed order suffices: every thread that races on the first call computes
// and stores the same value.
extern std::atomic<int> active_level;

// Detects the level and makes it the active one.
simd_level detect_active_simd_level() noexcept;

// The level every fast path uses: the best the processor and the operating
// system support, detected at the first call (nothing runs at load time).
// Inline, since the registry lookup asks on every call.
inline simd_level active_simd_level() noexcept {
    const int level = active_level.load(std::memory_order_relaxed);
    return level != 0 ? static_cast<simd_level>(level) : detect_active_simd_level();
}

// The best level this processor supports.
simd_level supported_simd_level() noexcept;

#if defined(KELU_TEST_HOOKS)
// Test builds only. Makes the fast paths use `level` (clamped to what is
// supported) from now on; tests compare every level with the plain loops.
// These builds also start at the level named by the environment variable
// KELU_TEST_SIMD_LEVEL (a name of simd_levels), so that suites which load
// the library run at every level too; the shipped library reads no
// environment variable. They read it as the program starts: a name the table
// lacks stops the program with the names it has, and a level the processor
// lacks stops it with test_level_missing, which the test matrix counts as a
// skip, so that no suite passes at a level it never ran.
inline constexpr int test_level_missing = 77;
void force_simd_level(simd_level level) noexcept;
#endif

}  // namespace kelu::detail
