/*
 * Turns a failure record into one line of text: where it happened, then what was wrong there.
 * describe builds the position prefix first and then picks a reason by kind, using status_text
 * alone for kinds that have no value or bytes to show.
 */
#include <cstdio>

#include "frontend/kelu_frontend.hpp"

namespace kelu {
namespace {

// digits is a minimum width, so larger values are not cut: hex(0x1F600, 4, "U+") gives "U+1F600".
// A 32-bit value has at most eight digits, which leaves room in text for a short prefix and the
// terminator.
std::string hex(std::uint32_t value, int digits, const char *prefix) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, static_cast<unsigned>(value));
    return text;
}

}  // namespace

const char *status_text(status kind) noexcept {
    switch (kind) {
        case status::ok:
            return "converted";
        case status::argument:
            return "invalid argument";
        case status::no_memory:
            return "out of memory";
        case status::invalid_input:
            return "invalid input";
        case status::truncated_escape:
            return "input ends inside an escape";
        case status::invalid_utf8:
            return "invalid UTF-8";
    }
    return "unknown status";
}

std::string describe(const failure &f) {
    // These two kinds are reported without a position.
    if (f.kind == status::ok || f.kind == status::argument) return status_text(f.kind);
    std::string text = f.from == failure::input::code_points
                           ? "character " + std::to_string(f.position) + ": "
                           : "byte offset " + std::to_string(f.position) + ": ";
    std::string bytes = f.byte_count == 1 ? "byte" : "bytes";
    for (const std::uint8_t b : f.bytes()) bytes += hex(b, 2, " ");
    switch (f.kind) {
        case status::invalid_utf8:
            return text + "invalid UTF-8 (" + bytes + ")";
        case status::invalid_input:
            if (f.from != failure::input::encoded)
                return text + hex(f.value, 4, "U+") + " has no encoding";
            // A value above 0xFF selects the escape wording and carries the index in its low eight
            // bits: 0x1FE prints as escape index 0xFE.
            if (f.value > 0xFF)
                return text + "escape index " + hex(f.value & 0xFF, 2, "0x") + " out of range";
            return text + "byte " + hex(f.value, 2, "0x") + " begins no element";
        default:
            return text + status_text(f.kind);
    }
}

}  // namespace kelu
