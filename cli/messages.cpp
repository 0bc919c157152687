#include "messages.hpp"

#include <cstdio>

#include "progress.hpp"
#include "utf8_writer.hpp"
#include "windows_text.hpp"

#ifdef KELU_HAVE_CHARACTER_NAMES
#include <unicode/uchar.h>
#endif

namespace kelu::cli {
namespace {

std::string hex(std::uint32_t value, int digits, const char *prefix) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, static_cast<unsigned>(value));
    return text;
}

// Characters that would act on the terminal or on the text around them
// instead of showing: controls, and the format characters of bidirectional
// text and of joining.
bool shows_as_itself(std::uint32_t c) {
    struct Range {
        std::uint32_t first, last;
    };
    constexpr Range hidden[] = {
        {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x061C, 0x061C},
        {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F},
        {0xD800, 0xDFFF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
    };
    for (const Range &range : hidden) {
        if (c >= range.first && c <= range.last) return false;
    }
    return c <= 0x10FFFF;
}

std::string character_name(std::uint32_t c) {
#ifdef KELU_HAVE_CHARACTER_NAMES
    char name[128];
    // Controls have no name of their own, only an alias ("NULL").
    for (const UCharNameChoice choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            u_charName(static_cast<UChar32>(c), choice, name, sizeof name, &status);
        if (U_SUCCESS(status) && length > 0 && length < static_cast<int32_t>(sizeof name)) {
            return std::string(name, static_cast<std::size_t>(length));
        }
    }
#else
    (void)c;
#endif
    return {};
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

bool have_character_names() {
#ifdef KELU_HAVE_CHARACTER_NAMES
    return true;
#else
    return false;
#endif
}

std::string describe_code_point(std::uint32_t code_point) {
    std::string text = hex(code_point, 4, "U+");
    if (shows_as_itself(code_point)) text += " '" + to_utf8(code_point) + "'";
    const std::string name = character_name(code_point);
    if (!name.empty()) text += " (" + name + ")";
    return text;
}

std::string describe_bytes(std::span<const std::uint8_t> bytes) {
    std::string text = bytes.size() == 1 ? "byte" : "bytes";
    for (const std::uint8_t b : bytes) text += hex(b, 2, " ");
    return text;
}

std::string describe_position(std::string_view file, TextPosition position) {
    return std::string(file) + ":" + std::to_string(position.line) + ":" +
           std::to_string(position.column);
}

std::string describe_unencodable(const Utf8Origin &origin) {
    if (origin.step.malformed) return "invalid UTF-8 (" + describe_bytes(origin.bytes) + ")";
    return describe_code_point(origin.step.value) + " cannot be encoded";
}

std::string describe_decode_failure(std::string_view file, const DecodeFailure &failure) {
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
