/*
 * Converts UTF-16 to UTF-8 one character at a time. read() empties pending_ and calls
 * next_character() for more, which takes one or two units from next_unit(), which in turn refills
 * raw_ from the source. A unit or odd byte met while looking for a low surrogate is put back, so
 * the next call finds it.
 */
#include "utf16_source.hpp"

#include <algorithm>
#include <cstring>

namespace kelu::cli {

utf16_source::unit_kind utf16_source::next_unit(std::uint16_t &unit) {
    if (have_back_) {
        have_back_ = false;
        unit = back_;
        return unit_kind::unit;
    }
    if (raw_end_ - raw_at_ < 2) {
        // Keep the odd byte, if any, and fill up behind it.
        const std::size_t kept = raw_end_ - raw_at_;
        std::memmove(raw_, raw_ + raw_at_, kept);
        raw_at_ = 0;
        // read_fully() matters here: after a merely short read, one byte in raw_ would pass for
        // the odd last byte of the text. As it is, fewer than two bytes mean the source has ended.
        raw_end_ = kept + read_fully(source_, raw_ + kept, sizeof raw_ - kept);
        if (raw_end_ == 0) return unit_kind::end;
        if (raw_end_ == 1) {
            // Emptying the buffer makes the odd byte count once; the next call finds nothing and
            // reports the end.
            raw_end_ = 0;
            return unit_kind::odd_byte;
        }
    }
    const std::uint8_t first = raw_[raw_at_], second = raw_[raw_at_ + 1];
    raw_at_ += 2;
    unit = big_ ? static_cast<std::uint16_t>(first << 8 | second)
                : static_cast<std::uint16_t>(second << 8 | first);
    return unit_kind::unit;
}

bool utf16_source::next_character() {
    std::uint16_t unit = 0;
    const unit_kind kind = next_unit(unit);
    if (kind == unit_kind::end) return false;
    pending_at_ = 0;
    if (kind == unit_kind::odd_byte) {
        pending_[0] = odd_byte;
        pending_end_ = 1;
        return true;
    }
    std::uint32_t c = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        std::uint16_t low = 0;
        const unit_kind after = next_unit(low);
        if (after == unit_kind::unit && low >= 0xDC00 && low <= 0xDFFF) {
            // Each surrogate carries ten bits: for D83D DE00, 3D shifted left by ten is F400, and
            // adding 200 and 10000 gives 1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        } else if (after == unit_kind::unit) {
            // One slot is enough, since next_unit() hands this unit out before it reads another.
            // It may be a high surrogate itself: D800 D83D DE00 gives ED A0 80 and then U+1F600.
            have_back_ = true;  // not this surrogate's pair: a character of its own
            back_ = low;
        } else if (after == unit_kind::odd_byte) {
            // next_unit() has just emptied raw_, so one byte can be set at its start. Its value
            // does not matter, as next_character() writes odd_byte for it.
            raw_[0] = 0;  // the odd byte comes next, on its own
            raw_at_ = 0;
            raw_end_ = 1;
        }
    }
    // A lone surrogate is written as if it were a character: three bytes
    // that are not UTF-8, which the reader takes as one malformed piece.
    if (c < 0x80) {
        pending_[0] = static_cast<std::uint8_t>(c);
        pending_end_ = 1;
    } else if (c < 0x800) {
        pending_[0] = static_cast<std::uint8_t>(0xC0 | c >> 6);
        pending_[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        pending_end_ = 2;
    } else if (c < 0x10000) {
        pending_[0] = static_cast<std::uint8_t>(0xE0 | c >> 12);
        pending_[1] = static_cast<std::uint8_t>(0x80 | (c >> 6 & 0x3F));
        pending_[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        pending_end_ = 3;
    } else {
        pending_[0] = static_cast<std::uint8_t>(0xF0 | c >> 18);
        pending_[1] = static_cast<std::uint8_t>(0x80 | (c >> 12 & 0x3F));
        pending_[2] = static_cast<std::uint8_t>(0x80 | (c >> 6 & 0x3F));
        pending_[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        pending_end_ = 4;
    }
    return true;
}

std::size_t utf16_source::read(std::uint8_t *into, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // A character may be split between calls: with n = 2, U+20AC gives E2 82 now and AC next
        // time, from where pending_at_ stopped.
        if (pending_at_ == pending_end_ && !next_character()) break;
        const std::size_t give = std::min(n - done, pending_end_ - pending_at_);
        std::memcpy(into + done, pending_ + pending_at_, give);
        pending_at_ += give;
        done += give;
    }
    return done;
}

}  // namespace kelu::cli
