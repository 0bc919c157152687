// The byte-order mark at the start of a UTF-8 file: a signature that tools
// write, not text. SignatureSkipper hands out a source's bytes without it and
// notes which mark, if any, the source began with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "streams.hpp"

namespace kelu::cli {

inline constexpr std::uint8_t utf8_signature[] = {0xEF, 0xBB, 0xBF};

enum class Signature : std::uint8_t { none, utf8, utf16_le, utf16_be };

class SignatureSkipper final : public ByteSource {
  public:
    explicit SignatureSkipper(ByteSource &source) : source_(source) {}
    std::size_t read(std::uint8_t *into, std::size_t n) override;

    // What the source began with; known after the first read.
    Signature signature() const { return signature_; }

  private:
    ByteSource &source_;
    bool started_ = false;
    Signature signature_ = Signature::none;
    std::uint8_t head_[3] = {};
    std::size_t head_at_ = 0;
    std::size_t head_end_ = 0;
};

// For a file that starts with a UTF-16 byte-order mark: what it is and the
// command that converts it, e.g. "'a.txt' starts with a UTF-16 byte-order mark
// (FF FE): it is UTF-16 text, not UTF-8; convert it first with
// iconv -f UTF-16 -t UTF-8 'a.txt'".
std::string utf16_hint(const std::string &name, const std::string &path, Signature signature);

}  // namespace kelu::cli
