// What the encoder takes and how many bytes it gives each code point: the
// character map's own tables, built from its rows at compile time, so the
// answer never depends on the block registry or on anything at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/char_map.hpp"

namespace kelu::frontend {

// Encoded size of one code point: 1 or 2 bytes, 0 when it cannot be encoded.
constexpr unsigned encoded_size_of(std::uint32_t code_point) noexcept {
    if (code_point >= detail::map_code_limit) return 0;
    const std::uint16_t form = detail::encoded_form[code_point];
    return form == 0 ? 0 : detail::is_escape_form(form) ? 2 : 1;
}

static_assert(encoded_size_of(0x0041) == 1 && encoded_size_of(0x06E6) == 2 &&
              encoded_size_of(0x003F) == 0 && encoded_size_of(0x80000610) == 0);

// The encoded sizes as the policies ask them, over a text.
class encoded_size_table {
  public:
    constexpr unsigned operator()(std::uint32_t code_point) const noexcept {
        return encoded_size_of(code_point);
    }
    // The encoded size of a text, or 0 when some code point cannot be encoded
    // (or the text is empty).
    std::uint64_t of(std::span<const std::uint32_t> text) const noexcept;
    // The length of the longest start of `text` that can be encoded; its
    // encoded size is added to `bytes`.
    std::size_t encodable_run(std::span<const std::uint32_t> text,
                              std::uint64_t &bytes) const noexcept;
};

// The one table (it holds nothing of its own).
const encoded_size_table &encoded_sizes() noexcept;

}  // namespace kelu::frontend
