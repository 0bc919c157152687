// Code points to UTF-8 at each vector level of the front-end layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/simd_level.hpp"

namespace kelu::frontend {

// The best vector level this processor and operating system support for the
// front-end layer's own kernels. The shipped library keeps its detection
// hidden, so this layer asks the processor itself (once).
detail::simd_level supported_level() noexcept;

// write_utf8 at `level` (at most supported_level()): the same bytes as the
// plain loop, and nothing written past them. `out` has room for
// max_utf8_length bytes per code point.
std::size_t write_utf8_at(detail::simd_level level, std::span<const std::uint32_t> code_points,
                          std::uint8_t *out) noexcept;

}  // namespace kelu::frontend
