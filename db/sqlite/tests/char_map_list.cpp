// Prints every encodable code point with its encoding, from the plain model
// of the character map, one per line: "0627 7F", "06D6 1C0C".
#include <cstdio>

#include "support/char_map_reference.hpp"

int main() {
    for (std::uint32_t c : kelu::reference::encodable_code_points()) {
        const auto r = kelu::reference::encode(&c, 1);
        std::printf("%04X ", static_cast<unsigned>(c));
        for (std::uint8_t b : r.output) std::printf("%02X", static_cast<unsigned>(b));
        std::printf("\n");
    }
    return 0;
}
