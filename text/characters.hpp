// What the library tells of single characters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelu::text {

// The most bytes a fold's text encodes to per code unit of `form` that the
// folded character takes, rounded up.
std::size_t fold_bytes_per_unit(std::int32_t form) noexcept;

}  // namespace kelu::text
