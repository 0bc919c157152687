// Code points to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kelu::cli {

// The most UTF-8 bytes one code point takes.
inline constexpr std::size_t max_utf8_length = 4;

// Writes the UTF-8 form of each code point to `out`, which has room for
// max_utf8_length bytes per code point, and returns the number of bytes
// written. A surrogate or a value past U+10FFFF, which no decoded text holds,
// is written as U+FFFD.
std::size_t write_utf8(std::span<const std::uint32_t> code_points, std::uint8_t *out) noexcept;

// One code point as a UTF-8 string.
std::string to_utf8(std::uint32_t code_point);

}  // namespace kelu::cli
