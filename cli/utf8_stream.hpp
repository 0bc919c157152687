// UTF-8 input read in chunks into code points, each chunk giving exactly the
// values one reading of the whole input would give at that place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "frontend/utf8_steps.hpp"
#include "streams.hpp"

namespace kelu::cli {

// A run of code points and the input bytes they were read from. `bytes` may
// extend past `size` by a few bytes of the input that follows (never past its
// end); the reader's steps over the first `size` bytes need them.
struct utf8_chunk {
    std::span<const std::uint32_t> code_points;
    std::span<const std::uint8_t> bytes;
    std::size_t size = 0;      // input bytes the code points came from
    std::uint64_t offset = 0;  // offset of bytes[0] in the input
    bool nul_free = false;     // true: no NUL among the first `size` bytes
};

// A NUL byte ends the string the library's reader sees, so the stream reads
// the text between NULs separately and gives each NUL as the code point 0 in
// its place: the encoder then rejects it where it stands.
class utf8_stream {
  public:
    // `chunk_bytes`: the most input bytes per chunk (1 to max_chunk_bytes;
    // a chunk may exceed it by the length of one sequence when it is tiny).
    utf8_stream(byte_source &source, std::size_t chunk_bytes);

    // The next chunk; false at the end of the input. The chunk stays valid
    // until the next call.
    bool next(utf8_chunk &chunk);

  private:
    // The largest cut in (0, limit] found by following the reader's steps, and
    // how many values the last NUL-free stretch before it gives.
    std::size_t cut_by_steps(std::size_t limit, std::size_t &last_stretch_values) const;
    // Reads [0, cut) into code_points_; the stretch after the last NUL is read
    // as a string ending at `terminator`, taking at most `last_values` values.
    // `nul_free` receives whether [0, cut) holds no NUL.
    std::size_t read_code_points(std::size_t cut, std::size_t terminator, std::size_t last_values,
                                 bool &nul_free);

    byte_source &source_;
    std::size_t limit_;
    std::vector<std::uint8_t> buffer_;  // limit_ + lookahead bytes + room for a NUL
    std::size_t held_ = 0;              // bytes in buffer_
    std::size_t consumed_ = 0;          // bytes of the chunk handed out last
    bool at_end_ = false;
    std::uint64_t offset_ = 0;
    std::vector<std::uint32_t> code_points_;
};

// Line and column (1-based, the column counted in code points) where the next
// code point stands.
struct text_position {
    std::uint64_t line = 1;
    std::uint64_t column = 1;

    // Past the code points of a chunk.
    void advance(const utf8_chunk &chunk);
};

// Where one code point of a chunk came from.
struct utf8_origin {
    text_position position;
    std::uint64_t offset = 0;             // in the input
    frontend::utf8_step step{};           // the bytes it took and how
    std::span<const std::uint8_t> bytes;  // those bytes
};

// Follows the reader's steps through a chunk to find where its code points
// came from; asks must come in increasing order of index.
class utf8_locator {
  public:
    utf8_locator(const utf8_chunk &chunk, text_position start);
    utf8_origin locate(std::size_t index);

  private:
    const utf8_chunk &chunk_;
    text_position position_;
    std::size_t index_ = 0;
    std::size_t at_ = 0;
};

}  // namespace kelu::cli
