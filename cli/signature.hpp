// The byte-order mark at the start of a text file: a signature that tools
// write, not text. signature_skipper hands out a source's text as UTF-8
// without it: UTF-8 as it is, UTF-16 (after its mark) converted. It notes
// which mark, if any, the source began with, and whether a source without one
// looks like UTF-16 all the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "streams.hpp"
#include "utf16_source.hpp"

namespace kelu::cli {

inline constexpr std::uint8_t utf8_signature[] = {0xEF, 0xBB, 0xBF};

enum class signature : std::uint8_t { none, utf8, utf16_le, utf16_be };

class signature_skipper final : public byte_source {
  public:
    explicit signature_skipper(byte_source &source) : source_(source), raw_(*this) {}
    std::size_t read(std::uint8_t *into, std::size_t n) override;

    // What the source began with; known after the first read.
    cli::signature signature() const { return signature_; }
    bool utf16() const {
        return signature_ == signature::utf16_le || signature_ == signature::utf16_be;
    }
    // For a source without a mark: utf16_le or utf16_be when its first KiB
    // has a NUL in every other byte (as UTF-16 text of Latin letters or
    // digits has), else none.
    cli::signature looks_like() const { return looks_like_; }
    // The source's bytes after its mark, as read so far: its size in its own
    // form once the end is read.
    std::uint64_t text_bytes() const { return text_bytes_; }

  private:
    // The source's bytes after the mark, untouched.
    class raw_text final : public byte_source {
      public:
        explicit raw_text(signature_skipper &skipper) : skipper_(skipper) {}
        std::size_t read(std::uint8_t *into, std::size_t n) override;

      private:
        signature_skipper &skipper_;
    };
    void start();

    byte_source &source_;
    raw_text raw_;
    std::unique_ptr<utf16_source> utf16_;
    bool started_ = false;
    cli::signature signature_ = cli::signature::none;
    cli::signature looks_like_ = cli::signature::none;
    std::uint64_t text_bytes_ = 0;
    std::uint8_t head_[1024] = {};
    std::size_t head_at_ = 0;
    std::size_t head_end_ = 0;
};

// For a file that looks like UTF-16 without a mark: what it seems to be and
// the command that converts it into a new file, e.g. "a.txt looks like UTF-16
// text without a byte-order mark (a NUL in every other byte); convert it
// first with iconv -f UTF-16LE -t UTF-8 'a.txt' > 'a.utf8.txt'".
std::string utf16_hint(const std::string &name, const std::string &path, signature looks_like);

}  // namespace kelu::cli
