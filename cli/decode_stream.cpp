#include "decode_stream.hpp"

namespace kelu::cli {

decode_stream::decode_stream(byte_source &source, std::size_t chunk_bytes)
    : source_(source), buffer_(chunk_bytes) {}

bool decode_stream::next(decoded_chunk &chunk) {
    while (!done_) {
        const std::uint64_t offset = decoder_.position();
        const std::size_t got = read_fully(source_, buffer_.data(), buffer_.size());
        code_points_.clear();
        const kelu::result<void> r =
            got > 0 ? decoder_.decode({buffer_.data(), got}, code_points_) : decoder_.finish();
        if (!r) {
            const kelu::failure &f = r.error();
            failure_ = {static_cast<std::int32_t>(f.kind), f.position, f.value};
        }
        done_ = !r || got == 0;
        // What precedes a failure comes out first, so that the output holds
        // the whole text up to it wherever the chunks were cut.
        if (!code_points_.empty()) {
            chunk.code_points = code_points_;
            chunk.offset = offset;
            return true;
        }
    }
    return false;
}

}  // namespace kelu::cli
