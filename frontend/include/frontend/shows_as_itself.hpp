// Which characters a message may show as themselves: not those that would act
// on the terminal or on the text around them instead of showing (controls,
// and the format characters of bidirectional text and of joining), nor
// surrogates or values past U+10FFFF. Header-only, for every front end.
#pragma once

#include <cstdint>

namespace kelu::frontend {

constexpr bool shows_as_itself(std::uint32_t c) noexcept {
    struct code_range {
        std::uint32_t first, last;
    };
    constexpr code_range hidden[] = {
        {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x061C, 0x061C},
        {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F},
        {0xD800, 0xDFFF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
    };
    for (const code_range &range : hidden) {
        if (c >= range.first && c <= range.last) return false;
    }
    return c <= 0x10FFFF;
}

}  // namespace kelu::frontend
