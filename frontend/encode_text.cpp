// Code points and UTF-8 to the byte encoding, in pieces within the encoder's
// per-call ceiling.
#include <algorithm>

#include "frontend/output.hpp"
#include "frontend/utf8_pieces.hpp"

namespace kelu::detail {

using frontend::emit;
using frontend::make_failure;

// Encodes piece by piece and emits each result before the next call reuses the record's buffer.
// stream.offset counts code points and moves only after the last piece, so until then a position
// is offset + at + the index within the piece.
failure encode_code_points(kelu_codec &state, stream_state &stream, const std::uint32_t *input,
                           std::size_t count, bool partial,
                           const sink<std::uint8_t> &out) noexcept {
    // At most two bytes per code point keeps every call within the ceiling.
    constexpr std::size_t piece = KELU_ENCODE_MAX_BYTES / 2;
    for (std::size_t at = 0; at < count;) {
        const std::size_t n = std::min(piece, count - at);
        std::uint8_t *bytes = nullptr;
        std::uint64_t length = 0;
        state = kelu_encode(state, input + at, n, &bytes, &length);
        if (state.status != KELU_OK) {
            const std::size_t failed = state.position;
            // Built before the partial output below, since encoding the start of the piece again
            // replaces the record and its status, position and value.
            const failure f =
                make_failure(static_cast<status>(state.status), failure::input::code_points,
                             stream.offset + at + failed, state.value);
            if (partial && failed > 0) {
                // Everything before the failing index was accepted, so that part is encoded again
                // by itself to obtain its bytes. The original failure is returned whatever comes
                // of it.
                state = kelu_encode(state, input + at, failed, &bytes, &length);
                if (state.status == KELU_OK) emit(out, bytes, static_cast<std::size_t>(length));
            }
            return stream.stopped = f;
        }
        if (!emit(out, bytes, static_cast<std::size_t>(length))) {
            // The sink took none of this piece as far as the caller is told, so the failure names
            // its first code point.
            return stream.stopped = make_failure(status::no_memory, failure::input::code_points,
                                                 stream.offset + at, input[at]);
        }
        at += n;
    }
    stream.offset += count;
    return {};
}

failure encode_utf8(kelu_codec &state, scratch &work, stream_state &stream,
                    const std::uint8_t *input, std::size_t size, bool final, bool partial,
                    const sink<std::uint8_t> &out) noexcept {
    failure stopped;
    // Builds the consumer that read_stream calls for each piece: it returns true to go on, or
    // fills in stopped and returns false. The base turns offsets within memory into stream
    // positions.
    const auto consume_at = [&](std::uint64_t base, const std::uint8_t *memory) {
        return [&, base, memory](const std::uint32_t *code_points, std::size_t count,
                                 std::size_t begin, std::size_t, const std::uint8_t *step_end) {
            std::uint8_t *bytes = nullptr;
            std::uint64_t length = 0;
            state = kelu_encode(state, code_points, count, &bytes, &length);
            if (state.status == KELU_OK) {
                if (emit(out, bytes, static_cast<std::size_t>(length))) return true;
                stopped = make_failure(status::no_memory, failure::input::utf8, base + begin,
                                       code_points[0]);
                return false;
            }
            // The failing code point's bytes: the steps of its piece retraced.
            const std::size_t failed = state.position;
            // The encoder reports an index in code points, while the caller needs a byte position.
            // After steps of 1 and 2 bytes, a failure at index 2 gives s = begin + 3, and the step
            // read there supplies the length.
            std::size_t s = begin;
            for (std::size_t i = 0; i < failed; ++i)
                s += frontend::read_step(memory + s, step_end).length;
            const frontend::utf8_step step = frontend::read_step(memory + s, step_end);
            // Bad bytes reach the encoder as U+FFFD and are refused like a genuine one; the step
            // read from the bytes tells the two apart.
            const bool malformed = state.status == KELU_ERR_INVALID_INPUT && step.malformed;
            stopped =
                make_failure(malformed ? status::invalid_utf8 : static_cast<status>(state.status),
                             failure::input::utf8, base + s, state.value, memory + s, step.length);
            if (partial && failed > 0) {
                state = kelu_encode(state, code_points, failed, &bytes, &length);
                if (state.status == KELU_OK) emit(out, bytes, static_cast<std::size_t>(length));
            }
            return false;
        };
    };
    bool no_memory = false;
    if (frontend::read_stream(work, stream, input, size, final, no_memory, consume_at)) return {};
    // A false result has two sources: the consumer, which has already set stopped, or
    // read_stream's own lack of memory, reported here at the stream's current offset.
    if (no_memory)
        stopped = make_failure(status::no_memory, failure::input::utf8, stream.offset, 0);
    return stream.stopped = stopped;
}

}  // namespace kelu::detail
