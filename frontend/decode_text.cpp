// The byte encoding to code points and to UTF-8, in pieces within the
// decoder's per-call ceiling, never splitting an escape element.
#include <algorithm>

#include "frontend/element_cut.hpp"
#include "frontend/output.hpp"

namespace kelu::detail {
namespace {

using frontend::emit;
using frontend::make_failure;

// The element that starts at p[at] of an input of n bytes: one byte, or an
// escape byte and its index byte (just the escape byte when it is the last).
failure element_failure(status kind, std::uint64_t position, std::uint32_t value,
                        const std::uint8_t *p, std::size_t n, std::size_t at) noexcept {
    const std::size_t length = p[at] == KELU_ESCAPE && at + 1 < n ? 2 : 1;
    return make_failure(kind, failure::input::encoded, position, value, p + at, length);
}

// Decodes p[0, n), which starts at an element boundary; the input offset of
// p[0] is `base`. Unless `final`, an escape byte that ends the input stays
// unread. `consumed` receives the bytes read.
template <class Emit>
failure decode_run(kelu_codec &state, std::uint64_t base, const std::uint8_t *p, std::size_t n,
                   bool final, bool partial, Emit &emit_code_points,
                   std::size_t &consumed) noexcept {
    constexpr std::size_t piece = KELU_DECODE_MAX_CODE_POINTS;  // a byte gives at most one
    std::size_t at = 0;
    while (at < n) {
        std::size_t cut = std::min(n, at + piece);
        if (cut < n || !final) cut = frontend::element_cut(p, at, cut);
        if (cut == at) break;  // only the escape byte that waits for more input
        std::uint32_t *code_points = nullptr;
        std::uint64_t count = 0;
        state = kelu_decode(state, p + at, cut - at, &code_points, &count);
        if (state.status != KELU_OK) {
            const std::size_t failed = state.position;
            const failure f = element_failure(static_cast<status>(state.status), base + at + failed,
                                              state.value, p + at, cut - at, failed);
            if (partial && failed > 0) {
                state = kelu_decode(state, p + at, failed, &code_points, &count);
                if (state.status == KELU_OK) emit_code_points(code_points, count);
            }
            consumed = at + failed;
            return f;
        }
        if (!emit_code_points(code_points, count)) {
            consumed = at;
            return element_failure(status::no_memory, base + at, p[at], p + at, cut - at, 0);
        }
        at = cut;
    }
    consumed = at;
    return {};
}

// A chunk of a stream, after the escape byte the last one may have held.
template <class Emit>
failure decode_stream(kelu_codec &state, stream_state &stream, const std::uint8_t *input,
                      std::size_t size, bool final, bool partial, Emit &emit_code_points) noexcept {
    if (stream.held_count == 1) {
        if (size == 0 && !final) return {};
        const std::uint8_t pair[2] = {KELU_ESCAPE, size > 0 ? input[0] : std::uint8_t{0}};
        std::size_t used = 0;
        const failure f = decode_run(state, stream.offset, pair, size > 0 ? 2 : 1, true, partial,
                                     emit_code_points, used);
        if (f.kind != status::ok) return stream.stopped = f;
        stream.held_count = 0;
        stream.offset += used;
        if (size > 0) ++input, --size;
    }
    std::size_t used = 0;
    const failure f =
        decode_run(state, stream.offset, input, size, final, partial, emit_code_points, used);
    if (f.kind != status::ok) return stream.stopped = f;
    stream.offset += used;
    if (used < size) {
        stream.held[0] = input[used];
        stream.held_count = 1;
    }
    return {};
}

}  // namespace

failure decode(kelu_codec &state, stream_state &stream, const std::uint8_t *input, std::size_t size,
               bool final, bool partial, const sink<std::uint32_t> &out) noexcept {
    auto emit_code_points = [&](const std::uint32_t *code_points, std::uint64_t count) {
        return emit(out, code_points, static_cast<std::size_t>(count));
    };
    return decode_stream(state, stream, input, size, final, partial, emit_code_points);
}

failure decode_to_utf8(kelu_codec &state, scratch &work, stream_state &stream,
                       const std::uint8_t *input, std::size_t size, bool final, bool partial,
                       const sink<std::uint8_t> &out) noexcept {
    auto emit_utf8 = [&](const std::uint32_t *code_points, std::uint64_t count) {
        const auto n = static_cast<std::size_t>(count);
        if (!frontend::ensure_size(work.bytes, n * max_utf8_length)) return false;
        const std::size_t length = write_utf8({code_points, n}, work.bytes.data());
        return emit(out, work.bytes.data(), length);
    };
    return decode_stream(state, stream, input, size, final, partial, emit_utf8);
}

}  // namespace kelu::detail
