// A deliberately plain UTF-8 reader: one lead byte at a time, each rule written out as it
// reads, with no table and no shortcut. The fuzz target holds the library to it.
#pragma once

#include <cstdint>
#include <vector>

namespace kelu::fuzz {

// The code points read from bytes[0 .. len) (no NUL inside), at most max_count of them.
inline std::vector<std::uint32_t> reference_read_utf8(const unsigned char *bytes, std::uint64_t len,
                                                      std::uint64_t max_count) {
    constexpr std::uint32_t replacement = 0xFFFD;
    std::vector<std::uint32_t> out;
    if (max_count == 0) return out;
    std::uint64_t i = 0;
    while (i < len) {
        const unsigned lead = bytes[i];
        std::uint32_t value = replacement;
        std::uint64_t length = 1;
        std::uint32_t lowest = 0, highest = 0;
        if (lead < 0x80) {
            value = lead;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            length = 2, value = lead & 0x1F, lowest = 0x80, highest = 0x7FF;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, value = lead & 0x0F, lowest = 0x800, highest = 0xFFFF;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            length = 4, value = lead & 0x07, lowest = 0x10000, highest = 0x10FFFF;
        }
        if (length == 1) {
            ++i;
        } else if (len - i < length) {
            // Cut off by the end of the string: one replacement, and nothing after it.
            out.push_back(replacement);
            return out;
        } else {
            bool continued = true;
            for (std::uint64_t k = 1; k < length; ++k) {
                if ((bytes[i + k] & 0xC0) != 0x80) continued = false;
            }
            if (!continued) {
                value = replacement;
                ++i;
            } else {
                for (std::uint64_t k = 1; k < length; ++k)
                    value = (value << 6) | (bytes[i + k] & 0x3F);
                const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
                if (value < lowest || value > highest || surrogate) value = replacement;
                i += length;
            }
        }
        out.push_back(value);
        if (out.size() == max_count) return out;
    }
    return out;
}

}  // namespace kelu::fuzz
