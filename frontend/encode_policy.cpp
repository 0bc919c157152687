// Encoding with a policy: each character the encoder refuses is replaced by
// what the policy gives for it, and the first one it gives nothing for stops
// the conversion there.
#include <algorithm>
#include <vector>

#include "frontend/encodable.hpp"
#include "frontend/output.hpp"
#include "frontend/utf8_pieces.hpp"

namespace kelu::detail {
namespace {

using frontend::emit;
using frontend::make_failure;

// Encodes text whose every code point has an encoding, in calls within the
// ceiling (substitutes can make a piece longer than it came).
bool encode_all(kelu_codec &state, std::span<const std::uint32_t> text,
                const sink<std::uint8_t> &out) noexcept {
    // Two bytes per code point is the most the encoding takes, so a part of this length stays
    // within the ceiling.
    constexpr std::size_t piece = KELU_ENCODE_MAX_BYTES / 2;
    while (!text.empty()) {
        const std::span<const std::uint32_t> part = text.first(std::min(text.size(), piece));
        std::uint8_t *bytes = nullptr;
        std::uint64_t length = 0;
        state = kelu_encode(state, part.data(), part.size(), &bytes, &length);
        // The bytes are handed on before the next kelu_encode call, because they live in the
        // record's buffer only until then.
        if (state.status != KELU_OK || !emit(out, bytes, static_cast<std::size_t>(length)))
            return false;
        text = text.subspan(part.size());
    }
    return true;
}

// What stopped a piece: a status and the index of the code point in it.
struct stop {
    status kind = status::ok;
    // Counted from the start of the piece; the callers add the piece's own place in the stream.
    std::size_t index = 0;
    // Set when the refused U+FFFD stood for bad bytes, which makes the callers report invalid_utf8
    // instead of invalid_input.
    bool malformed = false;
};

// One piece of at most the encoder's ceiling in code points. Malformed(i):
// the U+FFFD at index i stands for bad bytes. Noted(i, code point, substitute).
template <class Malformed, class Noted>
stop encode_piece(kelu_codec &state, const std::uint32_t *input, std::size_t count,
                  const substitutions &subs, Malformed &&malformed, Noted &&noted, bool partial,
                  const sink<std::uint8_t> &out) noexcept {
    std::uint8_t *bytes = nullptr;
    std::uint64_t length = 0;
    // The piece is first tried as it stands, so text that needs no substitutes is encoded without
    // a copy. Only invalid input goes on to the slow path; other statuses are returned as they
    // are.
    state = kelu_encode(state, input, count, &bytes, &length);
    if (state.status == KELU_OK) {
        if (emit(out, bytes, static_cast<std::size_t>(length))) return {};
        return {status::no_memory, 0};
    }
    if (state.status != KELU_ERR_INVALID_INPUT)
        return {static_cast<status>(state.status), state.position};

    const std::span<const std::uint32_t> text(input, count);
    // The encoder stops at the first code point it refuses, so everything before this index is
    // known to be encodable and is copied without asking the size table.
    const std::size_t first = state.position;
    std::vector<std::uint32_t> substituted;
#if defined(__cpp_exceptions)
    // The function is noexcept, so an allocation failure that escaped from the vector would end
    // the program; it becomes a no_memory status instead.
    try {
#endif
        substituted.reserve(count + 16);
        substituted.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(first));
        const frontend::encoded_size_table &sizes = frontend::encoded_sizes();
        for (std::size_t i = first; i < count; ++i) {
            if (i != first) {
                std::uint64_t unused = 0;
                // Copies the encodable stretch in one go and lands on the next refused code point.
                // With refusals at 2 and 5 of 6, the pass for i = 3 finds a run of 2, copies 3 and
                // 4, and handles 5 in the same pass.
                const std::size_t run = sizes.encodable_run(text.subspan(i), unused);
                substituted.insert(substituted.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                                   text.begin() + static_cast<std::ptrdiff_t>(i + run));
                i += run;
                if (i == count) break;
            }
            const std::uint32_t c = text[i];
            // U+FFFD may also be a genuine character of the text, so malformed is asked, and only
            // for this code point. Bad bytes bypass the policy and take a default substitute.
            const bool bad_bytes = c == frontend::replacement_character && malformed(i);
            const substitute instead = bad_bytes ? substitute{} : subs.instead_of(c);
            if (instead.outcome == outcome::error) {
                // With partial set, the text before the stop still goes out, substitutes included.
                // If that output fails, no_memory takes the place of the refusal.
                if (partial && !encode_all(state, substituted, out)) return {status::no_memory, i};
                return {status::invalid_input, i, bad_bytes};
            }
            substituted.insert(substituted.end(), instead.text.begin(), instead.text.end());
            // The observer hears of a substitution before the piece is encoded, so it may have
            // been told of some whose bytes never reach the output.
            noted(i, c, instead);
        }
#if defined(__cpp_exceptions)
    } catch (...) {
        return {status::no_memory, first};
    }
#endif
    // Substitutes may differ in length from what they replace, so a failure here has no matching
    // index in the input and is placed at the start of the piece.
    if (!encode_all(state, substituted, out)) return {status::no_memory, 0};
    return {};
}

}  // namespace

// Runs the input through encode_piece and turns each piece index into a stream position.
// stream.offset counts code points here and moves only when the whole input succeeds; on a stop,
// output from earlier pieces has already been emitted.
failure encode_code_points_with(kelu_codec &state, stream_state &stream, const std::uint32_t *input,
                                std::size_t count, const substitutions &subs,
                                substitution_observer *observer, bool partial,
                                const sink<std::uint8_t> &out) noexcept {
    constexpr std::size_t piece = KELU_ENCODE_MAX_BYTES / 2;
    for (std::size_t at = 0; at < count;) {
        const std::size_t n = std::min(piece, count - at);
        const std::uint64_t base = stream.offset + at;
        const stop s = encode_piece(
            state, input + at, n, subs,
            [&](std::size_t i) { return observer != nullptr && observer->malformed(base + i); },
            [&](std::size_t i, std::uint32_t c, const substitute &instead) {
                if (observer != nullptr) observer->substituted(base + i, c, instead);
            },
            partial, out);
        if (s.kind != status::ok) {
            // The index comes from the encoder's reported position and is checked before it is
            // used to read the input.
            const std::uint32_t value = s.index < n ? input[at + s.index] : 0;
            return stream.stopped =
                       make_failure(s.malformed ? status::invalid_utf8 : s.kind,
                                    failure::input::code_points, base + s.index, value);
        }
        at += n;
    }
    stream.offset += count;
    return {};
}

// read_stream cuts the bytes into pieces and hands each to the consumer built by consume_at. The
// base ties an offset in memory to its place in the stream, so failures and substitutions are
// reported in bytes, not code points.
failure encode_utf8_with(kelu_codec &state, scratch &work, stream_state &stream,
                         const std::uint8_t *input, std::size_t size, bool final,
                         const substitutions &subs, substitution_observer *observer, bool partial,
                         const sink<std::uint8_t> &out) noexcept {
    failure stopped;
    const auto consume_at = [&](std::uint64_t base, const std::uint8_t *memory) {
        return [&, base, memory](const std::uint32_t *code_points, std::size_t count,
                                 std::size_t begin, std::size_t, const std::uint8_t *step_end) {
            // Steps are retraced from the piece's start as far as asked, and
            // asks come in increasing order of index.
            std::size_t index = 0, offset = begin;
            // Each code point came from one step, so adding step lengths finds its first byte. For
            // steps of 1, 2 and 3 bytes, step_to(2) moves offset to begin + 3 and returns the
            // 3-byte step. It cannot go back, so a smaller index asked later would get the wrong
            // step.
            const auto step_to = [&](std::size_t i) {
                for (; index < i; ++index)
                    offset += frontend::read_step(memory + offset, step_end).length;
                return frontend::read_step(memory + offset, step_end);
            };
            const stop s = encode_piece(
                state, code_points, count, subs,
                [&](std::size_t i) { return step_to(i).malformed; },
                [&](std::size_t i, std::uint32_t c, const substitute &instead) {
                    // Called to move offset to this character; the malformed callback has done so
                    // only when the character was U+FFFD.
                    step_to(i);
                    if (observer != nullptr) observer->substituted(base + offset, c, instead);
                },
                partial, out);
            if (s.kind == status::ok) return true;
            if (s.index < count) {
                const frontend::utf8_step step = step_to(s.index);
                stopped =
                    make_failure(s.malformed ? status::invalid_utf8 : s.kind, failure::input::utf8,
                                 base + offset, code_points[s.index], memory + offset, step.length);
            } else {
                // Without a code point to point at, the failure is placed at the first byte of the
                // piece with value 0.
                stopped = make_failure(s.kind, failure::input::utf8, base + begin, 0);
            }
            return false;
        };
    };
    bool no_memory = false;
    if (frontend::read_stream(work, stream, input, size, final, no_memory, consume_at)) return {};
    // When read_stream itself ran out of memory the consumer has not filled in stopped, so the
    // failure is made here.
    if (no_memory)
        stopped = make_failure(status::no_memory, failure::input::utf8, stream.offset, 0);
    return stream.stopped = stopped;
}

}  // namespace kelu::detail
