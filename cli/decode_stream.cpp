#include "decode_stream.hpp"

namespace kelu::cli {

DecodeStream::DecodeStream(ByteSource &source, std::size_t chunk_bytes)
    : source_(source), limit_(chunk_bytes), buffer_(chunk_bytes + 1) {}

bool DecodeStream::next(kelu_codec &codec, DecodedChunk &chunk) {
    if (failure_.status != KELU_OK) return false;
    std::size_t held = carried_;
    if (!at_end_) {
        // At least one new byte, so that a carried escape byte meets its index.
        const std::size_t asked = limit_ > held ? limit_ - held : 1;
        const std::size_t got = read_fully(source_, buffer_.data() + held, asked);
        held += got;
        at_end_ = got < asked;
    }
    carried_ = 0;
    if (held == 0) return false;

    std::uint32_t *out = nullptr;
    std::uint64_t count = 0;
    codec = kelu_decode(codec, buffer_.data(), held, &out, &count);
    // 0x1C can be an index byte as well as an escape byte, so only the decoder
    // knows whether the last byte opens an element; if it does, that byte
    // waits for the next chunk and the rest is decoded again.
    if (codec.status == KELU_ERR_TRUNCATED_ESCAPE && !at_end_ && codec.position + 1 == held) {
        carried_ = 1;
        codec = kelu_decode(codec, buffer_.data(), held - 1, &out, &count);
    }
    if (codec.status != KELU_OK) {
        failure_ = {codec.status, offset_ + codec.position, codec.value};
        // Hand out what precedes the failure, so that the output holds the
        // whole text up to it wherever the chunks were cut.
        const std::size_t before = codec.position;
        if (before == 0 || codec.status == KELU_ERR_NO_MEMORY) return false;
        codec = kelu_decode(codec, buffer_.data(), before, &out, &count);
        if (codec.status != KELU_OK) return false;
    }
    chunk.code_points = {out, static_cast<std::size_t>(count)};
    chunk.offset = offset_;
    const std::size_t used = held - carried_;
    offset_ += used;
    if (carried_ > 0) buffer_[0] = buffer_[used];
    return true;
}

}  // namespace kelu::cli
