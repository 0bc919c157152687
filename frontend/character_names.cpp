/*
 * Looks up a code point's Unicode name through ICU when KELU_HAVE_CHARACTER_NAMES is defined,
 * trying the formal name before the alias. Without the macro each lookup gives an empty string,
 * and have_character_names lets a caller tell that from a character that has no name.
 */
#include "kelu_codec.hpp"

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

std::string character_name(std::uint32_t code_point) {
#ifdef KELU_HAVE_CHARACTER_NAMES
    char name[128];
    // Controls have no name of their own, only an alias ("NULL").
    for (const UCharNameChoice choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            u_charName(static_cast<UChar32>(code_point), choice, name, sizeof name, &status);
        if (U_SUCCESS(status) && length > 0 && length < static_cast<int32_t>(sizeof name)) {
            return std::string(name, static_cast<std::size_t>(length));
        }
    }
#else
    (void)code_point;
#endif
    return {};
}

}  // namespace kelu
