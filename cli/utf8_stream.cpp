#include "utf8_stream.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kelu_codec.h"

namespace kelu::cli {
namespace {

// Bytes past a cut that the reader may look at for steps before it.
constexpr std::size_t lookahead = 3;

// How many times `value` occurs. Blocks of a fixed length let the compiler
// compare many lanes at once and sum them in narrow lanes.
template <class T>
std::uint64_t count_of(std::span<const T> values, T value) {
    constexpr std::size_t block = 240;  // a multiple of 16 whose count fits a byte
    const T *p = values.data();
    const std::size_t n = values.size();
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; n - i >= block; i += block) {
        std::uint8_t in_block = 0;
        for (std::size_t j = 0; j < block; ++j) in_block += p[i + j] == value;
        count += in_block;
    }
    for (; i < n; ++i) count += p[i] == value;
    return count;
}

// Whether every line feed byte of the chunk is a code point of its own. One
// is not only where a sequence that the end of its string cuts off takes it:
// within three bytes before a NUL or before the end of the input.
bool line_feeds_stand_alone(const utf8_chunk &chunk) {
    const std::span<const std::uint8_t> bytes = chunk.bytes;
    const std::size_t size = chunk.size;
    // The bytes reach three past the chunk unless the input ends sooner.
    const std::size_t seen = std::min(bytes.size(), size + lookahead);
    const auto line_feed_before = [&](std::size_t end) {
        const std::size_t from = end > lookahead ? end - lookahead : 0;
        const std::size_t to = std::min(end, size);
        return from < to &&
               std::find(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                         bytes.begin() + static_cast<std::ptrdiff_t>(to),
                         std::uint8_t{'\n'}) != bytes.begin() + static_cast<std::ptrdiff_t>(to);
    };
    if (bytes.size() < size + lookahead && line_feed_before(bytes.size())) return false;
    for (std::size_t at = chunk.nul_free ? size : 0; at < seen;) {
        const void *nul = std::memchr(bytes.data() + at, 0, seen - at);
        if (nul == nullptr) break;
        const auto end =
            static_cast<std::size_t>(static_cast<const std::uint8_t *>(nul) - bytes.data());
        if (line_feed_before(end)) return false;
        at = end + 1;
    }
    return true;
}

constexpr std::size_t utf8_length(std::uint32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

}  // namespace

utf8_stream::utf8_stream(byte_source &source, std::size_t chunk_bytes)
    : source_(source),
      limit_(chunk_bytes),
      buffer_(chunk_bytes + lookahead + 1),
      code_points_(chunk_bytes + lookahead + 1) {}

bool utf8_stream::next(utf8_chunk &chunk) {
    if (consumed_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + consumed_, held_ - consumed_);
        held_ -= consumed_;
        offset_ += consumed_;
        consumed_ = 0;
    }
    const std::size_t wanted = limit_ + lookahead;
    if (!at_end_ && held_ < wanted) {
        const std::size_t asked = wanted - held_;
        const std::size_t got = read_fully(source_, buffer_.data() + held_, asked);
        held_ += got;
        at_end_ = got < asked;
    }
    if (held_ == 0) return false;

    std::size_t cut = 0;
    std::size_t terminator = 0;
    std::size_t last_values = std::numeric_limits<std::size_t>::max();
    if (at_end_ && held_ <= limit_) {
        cut = held_;
        terminator = held_;
    } else {
        // Text has a safe cut within any four bytes; only malformed runs of
        // lead bytes can lack one.
        const std::uint8_t *begin = buffer_.data();
        for (std::size_t p = limit_; p >= 1 && p + lookahead >= limit_; --p) {
            if (frontend::is_safe_cut(begin, begin + p)) {
                cut = p;
                break;
            }
        }
        if (cut > 0) {
            terminator = cut;
        } else {
            // Cut where a step of the reader ends, give it the bytes it looks
            // at past the cut, and stop it after the values before the cut.
            cut = cut_by_steps(limit_, last_values);
            terminator = std::min(cut + lookahead, held_);
        }
    }
    bool nul_free = false;
    const std::size_t count = read_code_points(cut, terminator, last_values, nul_free);

    chunk.code_points = {code_points_.data(), count};
    chunk.bytes = {buffer_.data(), std::min(cut + lookahead, held_)};
    chunk.size = cut;
    chunk.offset = offset_;
    chunk.nul_free = nul_free;
    consumed_ = cut;
    return true;
}

std::size_t utf8_stream::cut_by_steps(std::size_t limit, std::size_t &last_stretch_values) const {
    const std::uint8_t *begin = buffer_.data();
    const std::uint8_t *end = begin + held_;
    std::size_t at = 0;
    std::size_t values = 0;  // since the last NUL
    std::size_t best = 0;
    while (at < held_) {
        const frontend::utf8_step step = frontend::read_step(begin + at, end);
        const std::size_t next = at + step.length;
        values = begin[at] == 0 ? 0 : values + 1;
        // The first step is taken whole even when it passes the limit.
        if (next > limit && best > 0) break;
        best = next;
        last_stretch_values = values;
        if (next >= limit) break;
        at = next;
    }
    return best;
}

std::size_t utf8_stream::read_code_points(std::size_t cut, std::size_t terminator,
                                          std::size_t last_values, bool &nul_free) {
    nul_free = true;
    std::uint8_t *bytes = buffer_.data();
    std::uint32_t *out = code_points_.data();
    const std::size_t room = code_points_.size();
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < cut) {
        const void *nul = std::memchr(bytes + at, 0, cut - at);
        if (nul != nullptr) {
            nul_free = false;
            const auto stop =
                static_cast<std::size_t>(static_cast<const std::uint8_t *>(nul) - bytes);
            if (stop > at) {
                count += get_codepoints(reinterpret_cast<const char *>(bytes + at), out + count,
                                        room - count);
            }
            out[count++] = 0;
            at = stop + 1;
            continue;
        }
        const std::uint8_t saved = bytes[terminator];
        bytes[terminator] = 0;
        count += get_codepoints(reinterpret_cast<const char *>(bytes + at), out + count,
                                std::min(room - count, last_values));
        bytes[terminator] = saved;
        break;
    }
    return count;
}

void text_position::advance(const utf8_chunk &chunk) {
    const std::span<const std::uint32_t> code_points = chunk.code_points;
    const auto last = std::find(code_points.rbegin(), code_points.rend(), std::uint32_t{'\n'});
    if (last == code_points.rend()) {
        column += code_points.size();
        return;
    }
    // The bytes are fewer than the code points' four each, and still in the
    // cache.
    line += line_feeds_stand_alone(chunk)
                ? count_of<std::uint8_t>(chunk.bytes.first(chunk.size), '\n')
                : count_of<std::uint32_t>(code_points, '\n');
    column = 1 + static_cast<std::uint64_t>(last - code_points.rbegin());
}

utf8_locator::utf8_locator(const utf8_chunk &chunk, text_position start)
    : chunk_(chunk), position_(start) {}

utf8_origin utf8_locator::locate(std::size_t index) {
    const std::uint8_t *begin = chunk_.bytes.data();
    const std::uint8_t *end = begin + chunk_.bytes.size();
    // The reader gives a value other than U+FFFD only for its shortest form,
    // so its length follows from the value; only a U+FFFD needs the bytes.
    while (index_ < index) {
        const std::uint32_t c = chunk_.code_points[index_];
        if (c == '\n') {
            ++position_.line;
            position_.column = 1;
        } else {
            ++position_.column;
        }
        at_ += c == frontend::replacement_character ? frontend::read_step(begin + at_, end).length
                                                    : utf8_length(c);
        ++index_;
    }
    const frontend::utf8_step step = frontend::read_step(begin + at_, end);
    return {position_, chunk_.offset + at_, step, chunk_.bytes.subspan(at_, step.length)};
}

}  // namespace kelu::cli
