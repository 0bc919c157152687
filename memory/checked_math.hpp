// Size arithmetic that reports overflow instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace kelu::detail {

// a * b into *product; false, with *product untouched, when it does not fit
// in 64 bits.
constexpr bool checked_multiply(std::uint64_t a, std::uint64_t b, std::uint64_t *product) noexcept {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return false;
    *product = a * b;
    return true;
}

// a + b into *sum; false, with *sum untouched, when it does not fit.
constexpr bool checked_add(std::uint64_t a, std::uint64_t b, std::uint64_t *sum) noexcept {
    if (b > std::numeric_limits<std::uint64_t>::max() - a) return false;
    *sum = a + b;
    return true;
}

static_assert([] {
    std::uint64_t r = 0;
    return checked_multiply(1ull << 32, (1ull << 32) - 1, &r) &&
           r == (1ull << 32) * ((1ull << 32) - 1) &&
           !checked_multiply(1ull << 32, 1ull << 32, &r) && checked_multiply(0, ~0ull, &r) &&
           r == 0 && !checked_add(~0ull, 1, &r) && checked_add(~0ull - 1, 1, &r) && r == ~0ull;
}());

}  // namespace kelu::detail
