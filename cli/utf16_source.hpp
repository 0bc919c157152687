// UTF-16 text handed out as UTF-8, so that everything after it (positions,
// the encoder, the policies) reads one form of text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "streams.hpp"

namespace kelu::cli {

// Reads UTF-16 code units from `source` (little- or big-endian) and gives
// their UTF-8. What is not UTF-16 gives bytes the UTF-8 reader takes as one
// malformed piece each, so it stays an error and is told apart: an unpaired
// surrogate gives its own three bytes (ED A0 80 for D800), an odd last byte
// gives FF.
class utf16_source final : public byte_source {
  public:
    utf16_source(byte_source &source, bool big_endian) : source_(source), big_(big_endian) {}
    std::size_t read(std::uint8_t *into, std::size_t n) override;

    // The byte an odd last byte becomes.
    static constexpr std::uint8_t odd_byte = 0xFF;

  private:
    enum class unit_kind { end, unit, odd_byte };
    unit_kind next_unit(std::uint16_t &unit);
    // The next character's UTF-8 into pending_; false at the end.
    bool next_character();

    byte_source &source_;
    bool big_;
    std::uint8_t raw_[8192];
    std::size_t raw_at_ = 0;
    std::size_t raw_end_ = 0;
    bool have_back_ = false;  // a unit read after a high surrogate, kept for the next call
    std::uint16_t back_ = 0;
    std::uint8_t pending_[4];
    std::size_t pending_at_ = 0;
    std::size_t pending_end_ = 0;
};

}  // namespace kelu::cli
