// The forms of text on the text side: UTF-8, UTF-16 and UTF-32 code units,
// read one element at a time and written from code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frontend/utf8_steps.hpp"
#include "kelu_text.h"

namespace kelu::text {

constexpr bool is_high_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

inline std::uint16_t unit16(const void *text, std::size_t i) {
    std::uint16_t u;
    std::memcpy(&u, static_cast<const std::uint8_t *>(text) + 2 * i, 2);
    return u;
}
inline std::uint32_t unit32(const void *text, std::size_t i) {
    std::uint32_t u;
    std::memcpy(&u, static_cast<const std::uint8_t *>(text) + 4 * i, 4);
    return u;
}

// One element of the text: a code point (a lone surrogate as itself, a
// malformed piece of UTF-8 as U+FFFD) and the units it takes. `waits`: the
// element may go on past the end of the input, which more input would decide.
struct element {
    std::uint32_t value = 0;
    std::size_t units = 0;
    bool malformed = false;
    bool waits = false;
};

// The element at unit `at` (< length) of a text in `form`.
inline element element_at(const void *text, std::size_t length, std::int32_t form,
                          std::size_t at) noexcept {
    switch (form) {
        case KELU_TEXT_UTF8: {
            const auto *p = static_cast<const std::uint8_t *>(text);
            const frontend::utf8_step step = frontend::read_step(p + at, p + length);
            const bool cut_off = step.malformed && at + step.length == length &&
                                 frontend::lead_length(p[at]) > length - at;
            return {step.value, step.length, step.malformed, cut_off};
        }
        case KELU_TEXT_UTF16: {
            const std::uint16_t u = unit16(text, at);
            if (is_high_surrogate(u)) {
                if (at + 1 == length) return {u, 1, false, true};
                const std::uint16_t low = unit16(text, at + 1);
                if (is_low_surrogate(low))
                    return {0x10000 + ((u - 0xD800u) << 10) + (low - 0xDC00u), 2, false, false};
            }
            return {u, 1, false, false};
        }
        default:
            return {unit32(text, at), 1, false, false};
    }
}

// UTF-8 bytes of a code point (a surrogate or a value past U+10FFFF, which no
// decoded text holds, as U+FFFD, as the front end's writer does).
constexpr std::size_t utf8_length(std::uint32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Code units of `form` a decoded code point takes (every one is below U+10000).
constexpr std::size_t units_of(std::uint32_t c, std::int32_t form) {
    return form == KELU_TEXT_UTF8 ? utf8_length(c) : 1;
}

}  // namespace kelu::text
