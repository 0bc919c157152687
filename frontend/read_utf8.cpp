// UTF-8 to code points in chunks, exactly as one reading of the whole input.
#include <algorithm>

#include "frontend/output.hpp"
#include "frontend/utf8_pieces.hpp"

namespace kelu::detail {

using frontend::emit;
using frontend::make_failure;

// Malformed input does not stop the reading: it comes out as U+FFFD and, when malformed is given,
// is also reported there. Only memory running out returns a failure.
failure read_utf8(scratch &work, stream_state &stream, const std::uint8_t *input, std::size_t size,
                  bool final, const sink<std::uint32_t> &out,
                  const sink<malformed_utf8> *malformed) noexcept {
    failure stopped;
    // read_stream asks for a consumer once for held bytes joined with the start of this chunk, and
    // again for the chunk itself. base is the stream offset of memory[0], so base + s is a
    // position in the whole input.
    const auto consume_at = [&](std::uint64_t base, const std::uint8_t *memory) {
        return [&, base, memory](const std::uint32_t *code_points, std::size_t count,
                                 std::size_t begin, std::size_t, const std::uint8_t *step_end) {
            if (!emit(out, code_points, count)) {
                stopped = make_failure(status::no_memory, failure::input::utf8, base + begin, 0);
                return false;
            }
            // Only a piece holding a U+FFFD is retraced, to tell bad bytes
            // from an encoded U+FFFD.
            if (malformed != nullptr &&
                std::find(code_points, code_points + count, frontend::replacement_character) !=
                    code_points + count) {
                // s and i move together, one step per code point. Bytes 41 FF EF BF BD give
                // U+0041, U+FFFD, U+FFFD, and only the FF is reported, at index 1 and offset 1
                // from the start of the piece.
                std::size_t s = begin;
                for (std::size_t i = 0; i < count; ++i) {
                    const frontend::utf8_step step = frontend::read_step(memory + s, step_end);
                    if (step.malformed) {
                        malformed_utf8 piece;
                        piece.index = stream.values + i;
                        piece.offset = base + s;
                        piece.byte_count = static_cast<std::uint8_t>(step.length);
                        std::copy_n(memory + s, step.length, piece.byte_storage.begin());
                        if (!emit(*malformed, &piece, 1)) {
                            stopped =
                                make_failure(status::no_memory, failure::input::utf8, base + s, 0);
                            return false;
                        }
                    }
                    s += step.length;
                }
            }
            // Advanced only after the retrace, which needs the count before this piece to number
            // its code points across chunks.
            stream.values += count;
            return true;
        };
    };
    bool no_memory = false;
    if (frontend::read_stream(work, stream, input, size, final, no_memory, consume_at)) return {};
    // Here the scratch buffers could not grow, so no consumer has filled stopped. stream.offset is
    // still the first byte not yet read.
    if (no_memory)
        stopped = make_failure(status::no_memory, failure::input::utf8, stream.offset, 0);
    // The failure is also kept in the stream, beyond this call.
    return stream.stopped = stopped;
}

}  // namespace kelu::detail
