// A deliberately plain UTF-8 writer: the length from the value's range, then
// the lead byte and six bits per continuation byte, highest bits first.
// write_utf8 at every level must write exactly these bytes. It uses no test
// framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelu::reference {

inline std::vector<std::uint8_t> reference_utf8(std::span<const std::uint32_t> code_points) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t c : code_points) {
        // No decoded text holds these; they are written as U+FFFD.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        std::size_t length = 4;
        if (c <= 0x7F) {
            length = 1;
        } else if (c <= 0x7FF) {
            length = 2;
        } else if (c <= 0xFFFF) {
            length = 3;
        }
        if (length == 1) {
            out.push_back(static_cast<std::uint8_t>(c));
            continue;
        }
        const std::uint32_t lead_marks[] = {0, 0, 0xC0, 0xE0, 0xF0};
        out.push_back(static_cast<std::uint8_t>(lead_marks[length] | (c >> (6 * (length - 1)))));
        for (std::size_t k = 1; k < length; ++k) {
            const std::size_t shift = 6 * (length - 1 - k);
            out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> shift) & 0x3F)));
        }
    }
    return out;
}

}  // namespace kelu::reference
