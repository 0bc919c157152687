// The UTF-8 reader's plain loop, the one every faster path hands over to.
#pragma once

#include <cstdint>

namespace kelu::detail {

inline constexpr std::uint32_t replacement_character = 0xFFFD;

// Reads [begin, end) into out[count], out[count + 1], ... until the input ends
// or count reaches max, and returns the new count. `end` must be the true end
// of the string: a sequence cut off by it gives one U+FFFD and ends the scan.
// A faster path may convert a prefix that ends on a sequence boundary and call
// this with the position and count it reached; the result is then the same as
// one call from the start.
std::uint64_t read_utf8_scalar(const std::uint8_t *begin, const std::uint8_t *end,
                               std::uint32_t *out, std::uint64_t count, std::uint64_t max) noexcept;

}  // namespace kelu::detail
