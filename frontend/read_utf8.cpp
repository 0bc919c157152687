// UTF-8 to code points in chunks, exactly as one reading of the whole input.
#include "frontend/output.hpp"
#include "frontend/utf8_pieces.hpp"

namespace kelu::detail {

using frontend::emit;
using frontend::make_failure;

failure read_utf8(scratch &work, stream_state &stream, const std::uint8_t *input, std::size_t size,
                  bool final, const sink<std::uint32_t> &out) noexcept {
    failure stopped;
    const auto consume_at = [&](std::uint64_t base, const std::uint8_t *) {
        return [&, base](const std::uint32_t *code_points, std::size_t count, std::size_t begin,
                         std::size_t, const std::uint8_t *) {
            if (emit(out, code_points, count)) return true;
            stopped = make_failure(status::no_memory, failure::input::utf8, base + begin, 0);
            return false;
        };
    };
    bool no_memory = false;
    if (frontend::read_stream(work, stream, input, size, final, no_memory, consume_at)) return {};
    if (no_memory)
        stopped = make_failure(status::no_memory, failure::input::utf8, stream.offset, 0);
    return stream.stopped = stopped;
}

}  // namespace kelu::detail
