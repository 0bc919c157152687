// The converter's step reader (cli/utf8_steps) against the library's own
// reader, get_codepoints, over every string of up to three bytes and every
// four-byte string over byte classes (each lead kind at its range edges,
// continuation bytes at the edges that decide overlong, surrogate and
// out-of-range values, ASCII, NUL and bytes that lead nothing).
//
// The two sides treat a NUL differently: get_codepoints stops at the first one,
// while the step reader makes it a step of its own (value 0) and reads on. So
// the steps up to the first NUL step must give exactly the library's values.
// Along the way every step is checked for what the converter relies on: steps
// tile the input, a step is 1 to 4 bytes, `malformed` says U+FFFD stands for
// bad bytes and not for an encoded U+FFFD, and a cut that is_safe_cut accepts
// splits the input into two pieces read alike.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/utf8_steps.hpp"
#include "kelu_codec.h"

namespace {

using kelu::frontend::read_step;
using kelu::frontend::utf8_step;

constexpr std::size_t longest = 4;

struct Steps {
    std::array<utf8_step, longest> step{};
    std::array<std::size_t, longest> start{};
    std::size_t count = 0;
};

Steps steps_of(const std::uint8_t *s, std::size_t n) {
    Steps r;
    for (std::size_t at = 0; at < n; at += r.step[r.count++].length) {
        r.start[r.count] = at;
        r.step[r.count] = read_step(s + at, s + n);
    }
    return r;
}

std::string hex(const std::uint8_t *s, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) out += ' ';
        out += digits[s[i] >> 4];
        out += digits[s[i] & 15];
    }
    return out.empty() ? "(empty)" : out;
}

// get_codepoints on s[0, n), NUL-terminated, into `out`; the count.
std::uint64_t library_read(const std::uint8_t *s, std::size_t n, std::uint32_t *out) {
    char text[longest + 1] = {};
    if (n != 0) std::memcpy(text, s, n);
    return get_codepoints(text, out, longest + 1);
}

// Every check for one string; false (with a failure recorded) at the first
// difference, so a sweep stops there instead of flooding the log.
bool agrees(const std::uint8_t *s, std::size_t n) {
    const Steps whole = steps_of(s, n);
    std::size_t covered = 0;
    for (std::size_t k = 0; k < whole.count; ++k) {
        const utf8_step &st = whole.step[k];
        const std::uint8_t *bytes = s + whole.start[k];
        const bool encoded_replacement =
            st.length == 3 && bytes[0] == 0xEF && bytes[1] == 0xBF && bytes[2] == 0xBD;
        if (whole.start[k] != covered || st.length < 1 || st.length > longest ||
            st.malformed != (st.value == 0xFFFD && !encoded_replacement)) {
            ADD_FAILURE() << "step " << k << " of " << hex(s, n) << ": length " << st.length
                          << ", value 0x" << std::hex << st.value << ", malformed " << st.malformed;
            return false;
        }
        covered += st.length;
    }
    if (covered != n) {
        ADD_FAILURE() << "steps of " << hex(s, n) << " cover " << covered << " bytes";
        return false;
    }

    // The library reads what the steps say up to the first NUL step. What
    // the steps give after it, or from any later step, is what they give for
    // that shorter string alone (a step looks only forward), which the sweep
    // compares with the library on its own.
    std::uint32_t got[longest + 1];
    const std::uint64_t count = library_read(s, n, got);
    std::uint64_t expected = 0;  // steps up to the first NUL step
    bool read_alike = true;
    for (; expected < whole.count && s[whole.start[expected]] != 0; ++expected)
        read_alike = read_alike && expected < count && got[expected] == whole.step[expected].value;
    if (!read_alike || count != expected) {
        ADD_FAILURE() << hex(s, n) << ": the library reads " << count << " values, the steps give "
                      << expected << " up to the first NUL, or other values";
        return false;
    }

    // A safe cut splits the string into two pieces read alike.
    for (std::size_t cut = 1; cut < n; ++cut) {
        if (!kelu::frontend::is_safe_cut(s, s + cut)) continue;
        const Steps head = steps_of(s, cut);
        const Steps tail = steps_of(s + cut, n - cut);
        bool same = head.count + tail.count == whole.count;
        for (std::size_t k = 0; same && k < whole.count; ++k) {
            const utf8_step &piece = k < head.count ? head.step[k] : tail.step[k - head.count];
            same = piece.value == whole.step[k].value && piece.length == whole.step[k].length;
        }
        if (!same) {
            ADD_FAILURE() << hex(s, n) << " is read otherwise when cut before byte " << cut;
            return false;
        }
    }
    return true;
}

TEST(Utf8Steps, EveryStringOfUpToThreeBytesReadsAsTheLibraryReadsIt) {
    std::uint8_t s[3] = {};
    ASSERT_TRUE(agrees(s, 0));
    for (unsigned a = 0; a < 256; ++a) {
        s[0] = static_cast<std::uint8_t>(a);
        ASSERT_TRUE(agrees(s, 1));
        for (unsigned b = 0; b < 256; ++b) {
            s[1] = static_cast<std::uint8_t>(b);
            ASSERT_TRUE(agrees(s, 2));
            for (unsigned c = 0; c < 256; ++c) {
                s[2] = static_cast<std::uint8_t>(c);
                ASSERT_TRUE(agrees(s, 3));
            }
        }
    }
}

TEST(Utf8Steps, EveryFourByteStringOverByteClassesReadsAsTheLibraryReadsIt) {
    // Each class by the bytes at its edges and the ones that change a
    // sequence's value range (E0 and F0 allow overlongs below A0 and 90, ED
    // surrogates from A0, F4 values above U+10FFFF from 90).
    static constexpr std::uint8_t classes[] = {
        0x00, 0x41, 0x7F,                    // NUL and ASCII
        0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,  // continuation bytes
        0xC0, 0xC1, 0xC2, 0xDF,              // two-byte leads
        0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF,  // three-byte leads
        0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7,  // four-byte leads
        0xF8, 0xFB, 0xFC, 0xFE, 0xFF,        // bytes that lead nothing
    };
    std::uint8_t s[4] = {};
    for (std::uint8_t a : classes)
        for (std::uint8_t b : classes)
            for (std::uint8_t c : classes)
                for (std::uint8_t d : classes) {
                    s[0] = a, s[1] = b, s[2] = c, s[3] = d;
                    ASSERT_TRUE(agrees(s, 4));
                }
}

}  // namespace
