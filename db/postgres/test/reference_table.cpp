// Prints every encodable code point and its bytes (in hex), one per line and
// tab-separated, from the plain model of the character map, for the SQL test
// to hold the extension to.
#include <cstdio>

#include "support/char_map_reference.hpp"

int main() {
    for (const std::uint32_t code_point : kelu::reference::encodable_code_points()) {
        const auto encoded = kelu::reference::encode(&code_point, 1);
        std::printf("%u\t", static_cast<unsigned>(code_point));
        for (const std::uint8_t b : encoded.output) std::printf("%02x", static_cast<unsigned>(b));
        std::printf("\n");
    }
    return 0;
}
