// Code points to UTF-8 at each vector level of the front-end layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/simd_level.hpp"

namespace kelu::frontend {

// write_utf8 at `level` (at most detail::supported_simd_level()): the same bytes as the
// plain loop, and nothing written past them. `out` has room for
// max_utf8_length bytes per code point.
std::size_t write_utf8_at(detail::simd_level level, std::span<const std::uint32_t> code_points,
                          std::uint8_t *out) noexcept;

}  // namespace kelu::frontend
