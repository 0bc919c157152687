// A deliberately plain UTF-8 reader, written step by step and one byte at a
// time, with no tables and no shortcuts. get_codepoints and every faster path
// inside it must return exactly what this returns; the tests and the fuzz
// target hold it to that, and the benchmark cuts its text with it. It uses no
// test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelu::reference {

struct utf8_step {
    std::uint32_t value;  // the code point, or U+FFFD
    std::size_t length;   // bytes taken, at least 1
};

// The value that starts at `at` in bytes[0, end), where `end` is where the
// string ends (its first NUL, or its end). A sequence cut off by `end` gives
// one U+FFFD for all the bytes left: nothing after it is read.
inline utf8_step reference_step(std::string_view bytes, std::size_t at, std::size_t end) {
    constexpr std::uint32_t replacement = 0xFFFD;
    const auto byte_at = [&](std::size_t i) { return static_cast<std::uint32_t>(bytes[i]) & 0xFF; };
    const std::uint32_t lead = byte_at(at);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t lowest = 0;
    std::uint32_t highest = 0;
    if ((lead & 0x80) == 0x00) {
        length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, lowest = 0x80, highest = 0x7FF;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, lowest = 0x800, highest = 0xFFFF;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, lowest = 0x10000, highest = 0x10FFFF;
    }

    if (length == 1) return {lead, 1};
    if (length == 0) return {replacement, 1};  // a byte that leads nothing
    if (end - at < length) return {replacement, end - at};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte_at(at + k) & 0xC0) != 0x80) return {replacement, 1};
    }
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte_at(at + k) & 0x3F);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (value < lowest || value > highest || surrogate) value = replacement;
    return {value, length};
}

// Reads `bytes` up to its first NUL (or its end, if it holds none) into at most
// max_count code points.
inline std::vector<std::uint32_t> reference_code_points(std::string_view bytes,
                                                        std::uint64_t max_count) {
    std::vector<std::uint32_t> out;
    if (max_count == 0) return out;

    std::size_t end = 0;
    while (end < bytes.size() && bytes[end] != '\0') ++end;
    for (std::size_t at = 0; at < end && out.size() < max_count;) {
        const utf8_step step = reference_step(bytes, at, end);
        out.push_back(step.value);
        at += step.length;
    }
    return out;
}

}  // namespace kelu::reference
