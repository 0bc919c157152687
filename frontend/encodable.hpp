// What the encoder takes and how many bytes it gives each code point, asked
// of the library itself: the map is the library's, never written again here.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kelu::frontend {

// Encoded size of one code point: 1 or 2 bytes, 0 when it cannot be encoded.
// Calls the encoder once.
unsigned encoded_size_of(std::uint32_t code_point);

// The encoded sizes of the Basic Multilingual Plane, found by asking the
// encoder once for each of its code points; larger values are asked as they
// come. Build it once and keep it: it takes a few milliseconds.
class encoded_size_table {
  public:
    encoded_size_table();
    unsigned operator()(std::uint32_t code_point) const {
        return code_point < plane_ ? sizes_[code_point] : encoded_size_of(code_point);
    }
    // The encoded size of a text, or 0 when some code point cannot be encoded
    // (or the text is empty).
    std::uint64_t of(std::span<const std::uint32_t> text) const;
    // The length of the longest start of `text` that can be encoded; its
    // encoded size is added to `bytes`.
    std::size_t encodable_run(std::span<const std::uint32_t> text, std::uint64_t &bytes) const;

  private:
    static constexpr std::uint32_t plane_ = 0x10000;
    std::array<std::uint8_t, plane_> sizes_{};
};

// The one table of the process, built on first use.
const encoded_size_table &encoded_sizes();

}  // namespace kelu::frontend
