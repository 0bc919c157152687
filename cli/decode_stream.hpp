// Encoded input decoded in blocks by the front-end layer's decoder, which
// keeps an escape element split between reads whole. The code points go to
// the caller straight from the library's working buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "frontend/kelu_frontend.hpp"
#include "kelu_codec.h"
#include "streams.hpp"

namespace kelu::cli {

// What stopped the decoding: a status other than KELU_OK, and where.
struct decode_failure {
    std::int32_t status = KELU_OK;
    std::uint64_t offset = 0;  // in the whole input
    std::uint32_t value = 0;
};

// Input is read in blocks of this size, however small the calls: small
// enough that the block is still in the processor's cache when the decoder
// reads it.
inline constexpr std::size_t decode_read_block = std::size_t{1} << 16;

class decode_stream {
  public:
    // `chunk_bytes`: the most input bytes per library call (1 to
    // max_chunk_bytes), so each run of code points holds at most as many.
    decode_stream(byte_source &source, std::size_t chunk_bytes);
    decode_stream(const decode_stream &) = delete;
    decode_stream &operator=(const decode_stream &) = delete;
    ~decode_stream();

    // Decodes the next block of input and hands its code points to `out` in
    // runs, each valid only during its call. False at the end of the input or
    // on a failure (see failure()); the text before a failure reaches `out`
    // first, so that the output is whole up to it wherever reads were cut.
    bool next(const kelu::detail::sink<std::uint32_t> &out);
    const decode_failure &failure() const { return failure_; }

  private:
    byte_source &source_;
    std::size_t chunk_bytes_;
    std::unique_ptr<std::uint8_t[]> block_;
    kelu_codec state_ = kelu_codec_init();
    kelu::detail::stream_state stream_;
    bool done_ = false;
    decode_failure failure_;
};

}  // namespace kelu::cli
