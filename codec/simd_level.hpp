// Which vector instructions the conversions use, chosen once per process.
#pragma once

namespace kelu::detail {

enum class simd_level : int {
    plain = 1,  // the scalar loops alone
    sse2 = 2,   // the x86-64 baseline
    avx2 = 3,
};

// The level every conversion uses: the best the processor and the operating
// system support, detected at the first call (nothing runs at load time).
simd_level active_simd_level() noexcept;

// The best level this processor supports.
simd_level supported_simd_level() noexcept;

// Makes the conversions use `level` (clamped to what is supported) from now
// on. For tests, which compare every level with the plain loops.
void force_simd_level(simd_level level) noexcept;

}  // namespace kelu::detail
