// Encoded input decoded in chunks that never split an escape element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelu_codec.h"
#include "streams.hpp"

namespace kelu::cli {

struct DecodedChunk {
    std::span<const std::uint32_t> code_points;  // valid until the next conversion
    std::uint64_t offset = 0;                    // input offset of the chunk's first byte
};

// What stopped the decoding: a status other than KELU_OK, and where.
struct DecodeFailure {
    std::int32_t status = KELU_OK;
    std::uint64_t offset = 0;  // in the whole input
    std::uint32_t value = 0;
};

class DecodeStream {
  public:
    // `chunk_bytes`: the most input bytes per decoder call (1 to max_chunk_bytes).
    DecodeStream(ByteSource &source, std::size_t chunk_bytes);

    // Decodes the next chunk with `codec`, which is replaced by the returned
    // record. False at the end of the input or on a failure (see failure());
    // the text before a failure comes out as a chunk first.
    bool next(kelu_codec &codec, DecodedChunk &chunk);
    const DecodeFailure &failure() const { return failure_; }

  private:
    ByteSource &source_;
    std::size_t limit_;
    std::vector<std::uint8_t> buffer_;
    std::size_t carried_ = 0;  // bytes kept from the previous chunk
    bool at_end_ = false;
    std::uint64_t offset_ = 0;
    DecodeFailure failure_;
};

}  // namespace kelu::cli
