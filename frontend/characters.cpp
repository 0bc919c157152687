/*
 * Turns code points into readable text for messages. The U+ label is always present; the character
 * itself is added only when shows_as_itself allows it, and a name only when ICU is built in and
 * knows one. describe_code_point gives all three for one code point, while describe_text leaves
 * names out.
 */
#include <cstdio>

#include "frontend/kelu_frontend.hpp"
#include "frontend/shows_as_itself.hpp"

#ifdef KELU_HAVE_CHARACTER_NAMES
#include <unicode/uchar.h>
#endif

namespace kelu {

bool have_character_names() noexcept {
#ifdef KELU_HAVE_CHARACTER_NAMES
    return true;
#else
    return false;
#endif
}

std::string character_name(std::uint32_t c) {
#ifdef KELU_HAVE_CHARACTER_NAMES
    char name[128];
    // Controls have no name of their own, only an alias ("NULL").
    for (const UCharNameChoice choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
        // Reset for each choice: ICU functions return at once when handed a status that already
        // holds a failure.
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            u_charName(static_cast<UChar32>(c), choice, name, sizeof name, &status);
        // A name that exactly fills the buffer succeeds with only a warning and no terminator, so
        // a length equal to the buffer size is turned down too.
        if (U_SUCCESS(status) && length > 0 && length < static_cast<int32_t>(sizeof name)) {
            return std::string(name, static_cast<std::size_t>(length));
        }
    }
#else
    (void)c;
#endif
    return {};
}

bool shows_as_itself(std::uint32_t c) noexcept { return frontend::shows_as_itself(c); }

std::string code_point_label(std::uint32_t code_point) {
    // Eight hex digits, the prefix and the terminator take 11 bytes, so any 32-bit value fits.
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code_point));
    return text;
}

std::string describe_code_point(std::uint32_t code_point) {
    std::string text = code_point_label(code_point);
    if (shows_as_itself(code_point)) text += " '" + to_utf8(code_point) + "'";
    const std::string name = character_name(code_point);
    if (!name.empty()) text += " (" + name + ")";
    return text;
}

std::string describe_text(std::span<const std::uint32_t> code_points) {
    if (code_points.empty()) return "nothing";
    if (code_points.size() == 1) {
        const std::uint32_t c = code_points[0];
        std::string text = code_point_label(c);
        if (shows_as_itself(c)) text += " '" + to_utf8(c) + "'";
        return text;
    }
    std::string shown = "'";
    std::string labels = "(";
    // One code point that does not show drops the quoted form for the whole text. Two that do,
    // 0x41 and 0x42, give 'AB' (U+0041 U+0042).
    bool all_show = true;
    for (const std::uint32_t c : code_points) {
        all_show = all_show && shows_as_itself(c);
        shown += to_utf8(c);
        if (labels.size() > 1) labels += ' ';
        labels += code_point_label(c);
    }
    return all_show ? shown + "' " + labels + ")" : labels + ")";
}

}  // namespace kelu
