/*
 * Turns a byte source into code points block by block: next fills the block, feeds it to the
 * decoder in chunks, and state_ and stream_ carry the decoding from one call to the next until
 * done_ is set.
 */
#include "decode_stream.hpp"

#include <algorithm>

namespace kelu::cli {

decode_stream::decode_stream(byte_source &source, std::size_t chunk_bytes)
    : source_(source),
      chunk_bytes_(chunk_bytes),
      block_(std::make_unique_for_overwrite<std::uint8_t[]>(decode_read_block)) {}

decode_stream::~decode_stream() { kelu_codec_close(&state_); }

bool decode_stream::next(const kelu::detail::sink<std::uint32_t> &out) {
    if (done_) return false;
    const std::size_t got = read_fully(source_, block_.get(), decode_read_block);
    kelu::failure f;
    if (got == 0) {
        done_ = true;
        f = kelu::detail::decode(state_, stream_, nullptr, 0, true, true, out);
    }
    // With chunk_bytes_ at 40000, a full block of 65536 goes in as 40000 and then 25536 bytes.
    for (std::size_t at = 0; at < got && f.kind == kelu::status::ok; at += chunk_bytes_) {
        const std::size_t n = std::min(chunk_bytes_, got - at);
        f = kelu::detail::decode(state_, stream_, block_.get() + at, n, false, true, out);
    }
    if (f.kind != kelu::status::ok) {
        failure_ = {static_cast<std::int32_t>(f.kind), f.position, f.value};
        done_ = true;
    }
    return !done_;
}

}  // namespace kelu::cli
