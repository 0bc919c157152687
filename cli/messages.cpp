#include "messages.hpp"

#include <cstdio>

#include "progress.hpp"
#include "windows_text.hpp"

namespace kelu::cli {
namespace {

std::string hex(std::uint32_t value, int digits, const char *prefix) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, static_cast<unsigned>(value));
    return text;
}

}  // namespace

void report(std::string_view text) {
    clear_progress_line();
    std::string line;
    line.reserve(program_name.size() + 2 + text.size() + 1);
    line.append(program_name).append(": ").append(text).push_back('\n');
#ifdef _WIN32
    // A console shows UTF-16 whatever its code page; a file or pipe gets UTF-8.
    windows::write_text(stderr, line);
#else
    std::fwrite(line.data(), 1, line.size(), stderr);
#endif
    std::fflush(stderr);
}

std::string describe_bytes(std::span<const std::uint8_t> bytes) {
    std::string text = bytes.size() == 1 ? "byte" : "bytes";
    for (const std::uint8_t b : bytes) text += hex(b, 2, " ");
    return text;
}

std::string describe_position(std::string_view file, text_position position) {
    return std::string(file) + ":" + std::to_string(position.line) + ":" +
           std::to_string(position.column);
}

std::string describe_unencodable(const utf8_origin &origin) {
    if (origin.step.malformed) return "invalid UTF-8 (" + describe_bytes(origin.bytes) + ")";
    return describe_code_point(origin.step.value) + " cannot be encoded";
}

std::string describe_decode_failure(std::string_view file, const decode_failure &failure) {
    std::string text = std::string(file) + ": byte offset " + std::to_string(failure.offset) + ": ";
    switch (failure.status) {
        case KELU_ERR_INVALID_INPUT:
            if (failure.value > 0xFF) {
                return text + "escape index " + hex(failure.value & 0xFF, 2, "0x") +
                       " out of range";
            }
            return text + "byte " + hex(failure.value, 2, "0x") + " begins no element";
        case KELU_ERR_TRUNCATED_ESCAPE:
            return text + "input ends inside an escape";
        case KELU_ERR_NO_MEMORY:
            return text + "out of memory";
        default:
            return text + "the decoder failed with status " + std::to_string(failure.status);
    }
}

}  // namespace kelu::cli
