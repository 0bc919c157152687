// UTF-8 read in pieces that each give exactly the code points one reading of
// the whole input gives there, for the library's fast reader to read alone.
#pragma once

#include <algorithm>
#include <cstring>

#include "frontend/output.hpp"
#include "frontend/utf8_steps.hpp"

namespace kelu::frontend {

// Bytes per piece: each gives at most one code point, which the encoder
// turns into at most two bytes, so a piece never reaches its ceiling.
inline constexpr std::size_t utf8_piece_bytes = KELU_ENCODE_MAX_BYTES / 2;

enum class pieces_end { done, refused, no_memory };

// Reads p[0, n) and hands each piece to
//   consume(code_points, count, begin, end, step_end) -> bool
// with the code points of p[begin, end); read_step(p + s, step_end) retraces
// its steps. A NUL byte ends the string the library's reader sees: it is a
// piece of its own, the code point 0. Unless `final`, a tail of up to three
// bytes whose reading the input after it could change is left: `consumed`
// receives the bytes read. Stops when consume returns false.
template <class Consume>
pieces_end read_pieces(detail::scratch &work, const std::uint8_t *p, std::size_t n, bool final,
                       std::size_t &consumed, Consume &&consume) noexcept {
    const std::size_t room = std::min(n, utf8_piece_bytes) + 1;
    if (!ensure_size(work.bytes, room) || !ensure_size(work.code_points, room)) {
        consumed = 0;
        return pieces_end::no_memory;
    }
    std::size_t at = 0;
    while (at < n) {
        const void *nul = std::memchr(p + at, 0, n - at);
        const std::size_t stretch_end =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(nul) - p)
                           : n;
        // A stretch that a NUL or the true end closes is read to its end.
        const bool closed = nul != nullptr || final;
        while (at < stretch_end) {
            const std::size_t limit = std::min(stretch_end, at + utf8_piece_bytes);
            std::size_t cut = 0;
            if (limit == stretch_end && closed) {
                cut = limit;
            } else {
                // Text has a safe cut within any four bytes; only runs of
                // lead bytes lack one.
                for (std::size_t c = limit; c > at && c + 3 >= limit; --c) {
                    if (is_safe_cut(p + at, p + c)) {
                        cut = c;
                        break;
                    }
                }
            }
            std::size_t count = 0;
            const std::uint8_t *step_end = nullptr;
            if (cut != 0) {
                std::memcpy(work.bytes.data(), p + at, cut - at);
                work.bytes[cut - at] = 0;
                count = get_codepoints(reinterpret_cast<const char *>(work.bytes.data()),
                                       work.code_points.data(), cut - at + 1);
                step_end = p + cut;
            } else {
                // Step by step, as far as the bytes at hand decide each step.
                std::size_t s = at;
                while (s < limit && (closed || s + lead_length(p[s]) <= stretch_end)) {
                    const utf8_step step = read_step(p + s, p + stretch_end);
                    work.code_points[count++] = step.value;
                    s += step.length;
                }
                if (s == at) break;  // the tail waits for more input
                cut = s;
                step_end = p + stretch_end;
            }
            if (!consume(work.code_points.data(), count, at, cut, step_end)) {
                consumed = at;
                return pieces_end::refused;
            }
            at = cut;
        }
        if (at < stretch_end || nul == nullptr) break;
        const std::uint32_t zero = 0;
        if (!consume(&zero, 1, at, at + 1, p + at + 1)) {
            consumed = at;
            return pieces_end::refused;
        }
        ++at;
    }
    consumed = at;
    return pieces_end::done;
}

// One chunk of a UTF-8 stream: the bytes held from the last chunk are read
// together with the first bytes of this one, then the rest of the chunk.
// consume_at(base, memory) gives the consumer for pieces of `memory`, whose
// first byte is input offset `base`. False when a piece was refused or memory
// ran out (no_memory set).
template <class ConsumerAt>
bool read_stream(detail::scratch &work, detail::stream_state &stream, const std::uint8_t *p,
                 std::size_t n, bool final, bool &no_memory, ConsumerAt &&consume_at) noexcept {
    no_memory = false;
    if (stream.held_count > 0) {
        // Held bytes are at most three, and a step spans at most four, so
        // four bytes more decide every step that starts among them.
        std::uint8_t joined[3 + 4];
        const std::size_t held = stream.held_count;
        const std::size_t take = std::min<std::size_t>(n, 4);
        std::memcpy(joined, stream.held.data(), held);
        if (take > 0) std::memcpy(joined + held, p, take);
        const bool all = take == n;
        std::size_t used = 0;
        const pieces_end end = read_pieces(work, joined, held + take, final && all, used,
                                           consume_at(stream.offset, joined));
        if (end != pieces_end::done) {
            no_memory = end == pieces_end::no_memory;
            return false;
        }
        stream.offset += used;
        if (all) {
            stream.held_count = static_cast<std::uint8_t>(held + take - used);
            std::memmove(stream.held.data(), joined + used, stream.held_count);
            return true;
        }
        stream.held_count = 0;
        p += used - held;
        n -= used - held;
    }
    std::size_t used = 0;
    const pieces_end end = read_pieces(work, p, n, final, used, consume_at(stream.offset, p));
    if (end != pieces_end::done) {
        no_memory = end == pieces_end::no_memory;
        return false;
    }
    stream.offset += used;
    stream.held_count = static_cast<std::uint8_t>(n - used);
    if (n > used) std::memcpy(stream.held.data(), p + used, n - used);
    return true;
}

}  // namespace kelu::frontend
