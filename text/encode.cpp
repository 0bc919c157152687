// Text to the byte encoding, into a bounded output: runs the encoder takes
// go through the core in calls that fit the record; each character it
// refuses goes to the policy.
#include <algorithm>

#include "conversion.hpp"
#include "forms.hpp"
#include "frontend/encodable.hpp"
#include "frontend/utf8_pieces.hpp"

namespace kelu::text {
namespace {

// The whole elements at the start of bytes[0, n) that fit in `room` bytes;
// `size` receives their bytes.
std::size_t elements_within(const std::uint8_t *bytes, std::size_t n, std::size_t room,
                            std::size_t &size) noexcept {
    std::size_t at = 0, count = 0;
    while (at < n) {
        const std::size_t next = at + (bytes[at] == KELU_ESCAPE ? 2 : 1);
        if (next > room) break;
        at = next;
        ++count;
    }
    size = at;
    return count;
}

struct encoding {
    record &r;
    const void *text;
    std::size_t length;
    std::int32_t form;
    const encode_policy &policy;
    bool more;
    bool notify;
    origin from;
    output &out;
    progress &done;
    stop &stopped;
};

// The code units of a piece's code points, retraced forward from its start
// (at unit `base` of the call's input).
class locator {
  public:
    locator(const encoding &e, std::size_t base) noexcept : e_(e), base_(base) {}
    std::size_t offset(std::size_t i) noexcept {
        for (; index_ < i; ++index_) offset_ += here().units;
        return offset_;
    }
    element at(std::size_t i) noexcept {
        offset(i);
        return here();
    }

  private:
    element here() const noexcept {
        return element_at(e_.text, e_.length, e_.form, base_ + offset_);
    }
    const encoding &e_;
    std::size_t base_;
    std::size_t index_ = 0;
    std::size_t offset_ = 0;
};

// A failure at the refused character that starts at unit `unit`: the run of
// characters next to it that the policy also keeps errors ends it.
std::int32_t fail_at(encoding &e, std::size_t unit, std::uint64_t index, const element &first) {
    stop &s = e.stopped;
    s = stop{};
    s.form = e.form;
    s.position = e.from.position + unit;
    s.index = e.from.index + index;
    s.value = first.value;
    if (e.form == KELU_TEXT_UTF8) {
        s.byte_count = static_cast<std::uint8_t>(first.units);
        std::memcpy(s.bytes, static_cast<const std::uint8_t *>(e.text) + unit, first.units);
    }
    if (first.malformed) {
        s.status = KELU_TEXT_ERR_INVALID_UTF8;
        s.end = s.position + first.units;
        s.end_index = s.index + 1;
        return s.status;
    }
    s.status = KELU_TEXT_ERR_INVALID_INPUT;
    std::size_t at = unit;
    std::uint64_t count = 0;
    while (at < e.length) {
        const element next = element_at(e.text, e.length, e.form, at);
        if (next.malformed || (next.waits && e.more) ||
            frontend::encoded_size_of(next.value) != 0 ||
            e.policy.subs.instead_of(next.value).outcome != outcome::error)
            break;
        at += next.units;
        ++count;
    }
    s.end = e.from.position + at;
    s.end_index = s.index + count;
    return s.status;
}

std::int32_t stop_here(encoding &e, std::int32_t status, std::size_t unit, std::uint64_t index,
                       std::uint32_t value) {
    e.stopped = stop{};
    e.stopped.status = status;
    e.stopped.form = e.form;
    e.stopped.position = e.stopped.end = e.from.position + unit;
    e.stopped.index = e.stopped.end_index = e.from.index + index;
    e.stopped.value = value;
    return status;
}

// Encodes cps[0, count), which start at unit `base` of the input and at
// element e.done.elements; `used` receives the code points taken.
std::int32_t encode_piece(encoding &e, const std::uint32_t *cps, std::size_t count,
                          std::size_t base, std::size_t &used) noexcept {
    locator units(e, base);
    const std::uint64_t first_index = e.done.elements;
    std::size_t i = 0;
    const auto finish = [&](std::int32_t status) {
        used = i;
        return status;
    };
    while (i < count) {
        const std::size_t room = e.out.room();
        // Each code point takes a byte at least: no more than fit are tried,
        // and one when none fits, since a skipped character takes nothing.
        const std::size_t n = std::min({count - i, encode_step, std::max<std::size_t>(room, 1)});
        std::uint8_t *bytes = nullptr;
        std::uint64_t length = 0;
        e.r.codec = kelu_encode(e.r.codec, cps + i, n, &bytes, &length);
        std::size_t good = n;
        if (e.r.codec.status == KELU_ERR_INVALID_INPUT) {
            good = static_cast<std::size_t>(e.r.codec.position);
            length = 0;
            if (good > 0) e.r.codec = kelu_encode(e.r.codec, cps + i, good, &bytes, &length);
        }
        if (e.r.codec.status != KELU_OK && e.r.codec.status != KELU_ERR_INVALID_INPUT)
            return finish(stop_here(e, KELU_TEXT_ERR_NO_MEMORY, base + units.offset(i),
                                    first_index + i, cps[i]));
        std::size_t size = static_cast<std::size_t>(length);
        // Output that fits whole is taken whole: only a cut needs its
        // elements counted.
        std::size_t fit = good;
        if (!e.out.counting() && size > room) fit = elements_within(bytes, size, room, size);
        e.out.put(bytes, size);
        i += fit;
        if (fit < good) return finish(KELU_TEXT_OUTPUT_FULL);
        if (good == n) continue;

        // cps[i] is refused: a malformed piece of UTF-8 stays an error.
        const element refused = units.at(i);
        const substitute instead =
            refused.malformed ? substitute{} : e.policy.subs.instead_of(cps[i]);
        if (instead.outcome == outcome::error)
            return finish(fail_at(e, base + units.offset(i), first_index + i, refused));
        length = 0;
        if (!instead.text.empty()) {
            e.r.codec =
                kelu_encode(e.r.codec, instead.text.data(), instead.text.size(), &bytes, &length);
            if (e.r.codec.status != KELU_OK)
                return finish(stop_here(e, KELU_TEXT_ERR_NO_MEMORY, base + units.offset(i),
                                        first_index + i, cps[i]));
        }
        if (length > e.out.room()) return finish(KELU_TEXT_OUTPUT_FULL);
        if (e.notify && e.policy.observer != nullptr) {
            kelu_text_substitution told{};
            told.position = e.from.position + base + units.offset(i);
            told.index = e.from.index + first_index + i;
            told.code_point = cps[i];
            told.outcome = instead.outcome == outcome::folded    ? KELU_TEXT_FOLDED
                           : instead.outcome == outcome::skipped ? KELU_TEXT_SKIPPED
                                                                 : KELU_TEXT_REPLACED;
            told.text = instead.text.data();
            told.text_length = instead.text.size();
            if (e.policy.observer(e.policy.context, &told) != 0)
                return finish(stop_here(e, KELU_TEXT_ERR_STOPPED, base + units.offset(i),
                                        first_index + i, cps[i]));
        }
        e.out.put(bytes, static_cast<std::size_t>(length));
        ++i;
    }
    return finish(KELU_TEXT_OK);
}

// Encodes a piece of `units` input units: the input read so far and the
// elements are counted.
std::int32_t take_piece(encoding &e, const std::uint32_t *cps, std::size_t count, std::size_t base,
                        std::size_t units) noexcept {
    std::size_t used = 0;
    const std::int32_t status = encode_piece(e, cps, count, base, used);
    e.done.read = base + (used == count ? units : locator(e, base).offset(used));
    e.done.elements += used;
    return status;
}

std::int32_t encode_utf8(encoding &e) noexcept {
    const auto *p = static_cast<const std::uint8_t *>(e.text);
    std::size_t at = 0;
    while (at < e.length) {
        const std::size_t n = std::min(e.length - at, read_step_units);
        const bool last = at + n == e.length;
        std::int32_t status = KELU_TEXT_OK;
        std::size_t consumed = 0;
        const frontend::pieces_end end =
            frontend::read_pieces(e.r.work, p + at, n, last && !e.more, consumed,
                                  [&](const std::uint32_t *cps, std::size_t count,
                                      std::size_t begin, std::size_t cut, const std::uint8_t *) {
                                      status = take_piece(e, cps, count, at + begin, cut - begin);
                                      return status == KELU_TEXT_OK;
                                  });
        if (end == frontend::pieces_end::no_memory)
            return stop_here(e, KELU_TEXT_ERR_NO_MEMORY, at, e.done.elements, 0);
        if (status != KELU_TEXT_OK) return status;
        at += consumed;
        e.done.read = at;
        if (last) break;  // what is left waits for more input
    }
    return KELU_TEXT_OK;
}

std::int32_t encode_utf16(encoding &e) noexcept {
    std::uint32_t *cps = e.r.work.code_points.data();
    std::size_t at = 0;
    while (at < e.length) {
        std::size_t end = std::min(e.length, at + read_step_units);
        std::size_t count = 0;
        std::size_t u = at;
        while (u < end) {
            // Blocks without surrogates, the common case, are widened as they
            // are; a block with one goes element by element.
            constexpr std::size_t block = 16;
            if (end - u >= block) {
                std::uint16_t units[block];
                std::memcpy(units, static_cast<const std::uint8_t *>(e.text) + 2 * u, sizeof units);
                unsigned surrogates = 0;
                for (std::size_t k = 0; k < block; ++k) {
                    cps[count + k] = units[k];
                    surrogates |= (units[k] & 0xF800u) == 0xD800u;
                }
                if (surrogates == 0) {
                    count += block;
                    u += block;
                    continue;
                }
            }
            const std::uint16_t unit = unit16(e.text, u);
            if (is_high_surrogate(unit) && u + 1 == end) {
                // Its low half is in the next step, or more input decides.
                if (end < e.length || e.more) break;
            }
            const element c = element_at(e.text, e.length, KELU_TEXT_UTF16, u);
            if (u + c.units > end) break;
            cps[count++] = c.value;
            u += c.units;
        }
        if (count == 0) break;  // a high surrogate that waits for more input
        const std::int32_t status = take_piece(e, cps, count, at, u - at);
        if (status != KELU_TEXT_OK) return status;
        at = u;
    }
    e.done.read = at;
    return KELU_TEXT_OK;
}

std::int32_t encode_utf32(encoding &e) noexcept {
    // Aligned input goes to the encoder as it is; other input is copied.
    const bool aligned = reinterpret_cast<std::uintptr_t>(e.text) % alignof(std::uint32_t) == 0;
    std::size_t at = 0;
    while (at < e.length) {
        const std::size_t n = std::min(e.length - at, encode_step);
        const std::uint32_t *cps = nullptr;
        if (aligned) {
            cps = static_cast<const std::uint32_t *>(e.text) + at;
        } else {
            std::memcpy(e.r.work.code_points.data(),
                        static_cast<const std::uint8_t *>(e.text) + 4 * at, 4 * n);
            cps = e.r.work.code_points.data();
        }
        const std::int32_t status = take_piece(e, cps, n, at, n);
        if (status != KELU_TEXT_OK) return status;
        at += n;
    }
    e.done.read = at;
    return KELU_TEXT_OK;
}

}  // namespace

std::int32_t encode(record &r, const void *text, std::size_t length, std::int32_t form,
                    const encode_policy &policy, bool more, bool notify, origin from, output &out,
                    progress &done, stop &stopped) noexcept {
    encoding e{r, text, length, form, policy, more, notify, from, out, done, stopped};
    done = progress{};
    std::int32_t status = KELU_TEXT_OK;
    switch (form) {
        case KELU_TEXT_UTF8:
            status = encode_utf8(e);
            break;
        case KELU_TEXT_UTF16:
            status = encode_utf16(e);
            break;
        default:
            status = encode_utf32(e);
            break;
    }
    done.written = out.written();
    return status;
}

}  // namespace kelu::text
