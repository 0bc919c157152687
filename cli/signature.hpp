// The byte-order mark at the start of a UTF-8 file: a signature that tools
// write, not text. signature_skipper hands out a source's bytes without it and
// notes which mark, if any, the source began with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "streams.hpp"

namespace kelu::cli {

inline constexpr std::uint8_t utf8_signature[] = {0xEF, 0xBB, 0xBF};

enum class signature : std::uint8_t { none, utf8, utf16_le, utf16_be };

class signature_skipper final : public byte_source {
  public:
    explicit signature_skipper(byte_source &source) : source_(source) {}
    std::size_t read(std::uint8_t *into, std::size_t n) override;

    // What the source began with; known after the first read.
    cli::signature signature() const { return signature_; }

  private:
    byte_source &source_;
    bool started_ = false;
    cli::signature signature_ = cli::signature::none;
    std::uint8_t head_[3] = {};
    std::size_t head_at_ = 0;
    std::size_t head_end_ = 0;
};

// For a file that starts with a UTF-16 byte-order mark: what it is and the
// command that converts it, e.g. "'a.txt' starts with a UTF-16 byte-order mark
// (FF FE): it is UTF-16 text, not UTF-8; convert it first with
// iconv -f UTF-16 -t UTF-8 'a.txt'".
std::string utf16_hint(const std::string &name, const std::string &path, signature signature);

}  // namespace kelu::cli
