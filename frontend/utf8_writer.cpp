#include "kelu_codec.hpp"

namespace kelu {

std::size_t write_utf8(std::span<const std::uint32_t> code_points, std::uint8_t *out) noexcept {
    std::uint8_t *at = out;
    for (std::uint32_t c : code_points) {
        if (c < 0x80) {
            *at++ = static_cast<std::uint8_t>(c);
            continue;
        }
        if (c < 0x800) {
            at[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
            at[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
            at += 2;
            continue;
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        if (c < 0x10000) {
            at[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
            at[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            at[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
            at += 3;
        } else {
            at[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
            at[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
            at[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            at[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
            at += 4;
        }
    }
    return static_cast<std::size_t>(at - out);
}

std::string to_utf8(std::uint32_t code_point) {
    std::uint8_t bytes[max_utf8_length];
    const std::size_t n = write_utf8({&code_point, 1}, bytes);
    return std::string(reinterpret_cast<const char *>(bytes), n);
}

}  // namespace kelu
