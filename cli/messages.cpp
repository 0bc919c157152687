/*
 * Words the program's diagnostics and writes them out. The describing functions only build
 * strings, and the caller decides where these go; report adds the program's name and sends a line
 * to standard error. File names pass through one check, character by character, which decides
 * whether a name is shown unchanged or in escaped form.
 */
#include "messages.hpp"

#include <cstdio>

#include "progress.hpp"
#include "windows_text.hpp"

namespace kelu::cli {
namespace {

// The digits are a minimum, padded with zeros: value 5 with two digits and the prefix "0x" gives
// "0x05". Eight digits and a two-character prefix still fit the buffer.
std::string hex(std::uint32_t value, int digits, const char *prefix) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, static_cast<unsigned>(value));
    return text;
}

// The length of the UTF-8 character at the start of `s` that a terminal
// shows as text, or 0 for a control character or a byte that starts none.
std::size_t printable_length(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Needs a string that is not empty; both callers stop before the end of the name.
    const unsigned char lead = byte(0);
    if (lead < 0x20 || lead == 0x7F) return 0;
    if (lead < 0x80) return 1;
    // Lead bytes 0x80 to 0xC1 give 0: they are continuation bytes, or could only begin an overlong
    // form.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || s.size() < length) return 0;
    // Keeps the payload bits of the lead byte. For D9 B1 the mask is 0x1F, which leaves 0x19, and
    // the next byte adds 0x31: the result is U+0671.
    std::uint32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        c = c << 6 | (byte(i) & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. E0 80 80 decodes to 0,
    // below 0x800, and is refused as overlong.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return c >= 0x80 && c <= 0x9F ? 0 : length;  // C1 controls
}

bool plain_name(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = printable_length(name.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string escaped_name(std::string_view name) {
    std::string text = "$'";
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = printable_length(name.substr(i));
        if (n > 0) {
            if (name[i] == '\\' || name[i] == '\'') text += '\\';
            text.append(name.substr(i, n));
            i += n;
            continue;
        }
        // Only this one byte is escaped, and the scan resumes at the next, so a sound character
        // after a broken one is still shown as text.
        const auto b = static_cast<unsigned char>(name[i++]);
        switch (b) {
            case '\n':
                text += "\\n";
                break;
            case '\t':
                text += "\\t";
                break;
            case '\r':
                text += "\\r";
                break;
            default: {
                char octal[8];
                // Always three digits, so that a digit following in the name is not read as part
                // of the escape: byte 0x1B becomes \033.
                std::snprintf(octal, sizeof octal, "\\%03o", b);
                text += octal;
            }
        }
    }
    return text + "'";
}

}  // namespace

std::string shown_name(std::string_view name) {
    return plain_name(name) ? std::string(name) : escaped_name(name);
}

std::string quoted_name(std::string_view name) {
    // The escaped form brings its own quotes, so none are added to it.
    return plain_name(name) ? "'" + std::string(name) + "'" : escaped_name(name);
}

std::string count_of(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

void report(std::string_view text) {
    // The progress line goes first, or the message would land on the same line as it.
    clear_progress_line();
    std::string line;
    line.reserve(program_name.size() + 2 + text.size() + 1);
    line.append(program_name).append(": ").append(text).push_back('\n');
    // The line goes out in one call, prefix and line feed included, rather than in pieces.
    write_text(stderr, line);
    std::fflush(stderr);
}

bool write_text(std::FILE *stream, std::string_view text) {
#ifdef _WIN32
    // A console shows UTF-16 whatever its code page; a file or pipe gets UTF-8.
    return windows::write_text(stream, text);
#else
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
#endif
}

std::string describe_bytes(std::span<const std::uint8_t> bytes) {
    std::string text = bytes.size() == 1 ? "byte" : "bytes";
    for (const std::uint8_t b : bytes) text += hex(b, 2, " ");
    return text;
}

std::string describe_position(std::string_view file, text_position position) {
    return shown_name(file) + ":" + std::to_string(position.line) + ":" +
           std::to_string(position.column);
}

std::string describe_malformed(std::span<const std::uint8_t> bytes, bool utf16) {
    if (!utf16) return "invalid UTF-8 (" + describe_bytes(bytes) + ")";
    if (bytes.size() == 3 && bytes[0] == 0xED) {
        // Rebuilds the surrogate from its three-byte form: ED A0 80 gives 0xD000 with 0x20 shifted
        // left by 6, which is D800.
        const std::uint32_t unit = 0xD000 | (bytes[1] & 0x3Fu) << 6 | (bytes[2] & 0x3Fu);
        return "invalid UTF-16 (unpaired surrogate " + hex(unit, 4, "") + ")";
    }
    return "invalid UTF-16 (an odd last byte)";
}

std::string describe_unencodable(const utf8_origin &origin, bool utf16) {
    if (origin.step.malformed) return describe_malformed(origin.bytes, utf16);
    return describe_code_point(origin.step.value) + " cannot be encoded";
}

std::string describe_decode_failure(std::string_view file, const decode_failure &failure) {
    std::string text = shown_name(file) + ": byte offset " + std::to_string(failure.offset) + ": ";
    switch (failure.status) {
        case KELU_ERR_INVALID_INPUT:
            // A value wider than one byte marks an escape that was refused; its low byte is the
            // index, so 0x1C95 would be reported as 0x95.
            if (failure.value > 0xFF) {
                return text + "escape index " + hex(failure.value & 0xFF, 2, "0x") +
                       " out of range";
            }
            return text + "byte " + hex(failure.value, 2, "0x") + " begins no element";
        case KELU_ERR_TRUNCATED_ESCAPE:
            return text +
                   "the text ends inside a two-byte character (escape byte 0x1C "
                   "without the byte after it)";
        case KELU_ERR_NO_MEMORY:
            return text + "out of memory";
        default:
            return text + "the decoder failed with status " + std::to_string(failure.status);
    }
}

}  // namespace kelu::cli
