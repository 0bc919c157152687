// Encoded input decoded in chunks by the front-end layer's decoder, which
// keeps an escape element split between chunks whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelu_codec.h"
#include "kelu_codec.hpp"
#include "streams.hpp"

namespace kelu::cli {

struct DecodedChunk {
    std::span<const std::uint32_t> code_points;  // valid until the next call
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
    // `chunk_bytes`: the most input bytes per read (1 to max_chunk_bytes).
    DecodeStream(ByteSource &source, std::size_t chunk_bytes);

    // The next chunk's code points. False at the end of the input or on a
    // failure (see failure()); the text before a failure comes out as a
    // chunk first.
    bool next(DecodedChunk &chunk);
    const DecodeFailure &failure() const { return failure_; }

  private:
    ByteSource &source_;
    std::vector<std::uint8_t> buffer_;
    kelu::decoder decoder_;
    std::vector<std::uint32_t> code_points_;
    bool done_ = false;
    DecodeFailure failure_;
};

}  // namespace kelu::cli
