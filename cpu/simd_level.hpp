// Which vector instructions the fast paths use (the conversions and the
// registry lookup), chosen once per process.
#pragma once

#include <atomic>

namespace kelu::detail {

enum class simd_level : int {
    plain = 1,  // the scalar loops alone
    sse2 = 2,   // the x86-64 baseline
    avx2 = 3,
};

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

// Makes the fast paths use `level` (clamped to what is supported) from now
// on. For tests, which compare every level with the plain loops.
void force_simd_level(simd_level level) noexcept;

}  // namespace kelu::detail
