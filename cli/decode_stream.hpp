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

struct decoded_chunk {
    std::span<const std::uint32_t> code_points;  // valid until the next call
    std::uint64_t offset = 0;                    // input offset of the chunk's first byte
};

// What stopped the decoding: a status other than KELU_OK, and where.
struct decode_failure {
    std::int32_t status = KELU_OK;
    std::uint64_t offset = 0;  // in the whole input
    std::uint32_t value = 0;
};

class decode_stream {
  public:
    // `chunk_bytes`: the most input bytes per read (1 to max_chunk_bytes).
    decode_stream(byte_source &source, std::size_t chunk_bytes);

    // The next chunk's code points. False at the end of the input or on a
    // failure (see failure()); the text before a failure comes out as a
    // chunk first.
    bool next(decoded_chunk &chunk);
    const decode_failure &failure() const { return failure_; }

  private:
    byte_source &source_;
    std::vector<std::uint8_t> buffer_;
    kelu::decoder decoder_;
    std::vector<std::uint32_t> code_points_;
    bool done_ = false;
    decode_failure failure_;
};

}  // namespace kelu::cli
