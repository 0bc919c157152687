// How a code point is shown to people: "U+0671 'ٱ' (ARABIC LETTER ALEF
// WASLA)". Needs nothing but the standard library (and ICU for names, where
// the build has it).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kelu::cli {

// True when the build can name characters (ICU was found).
bool have_character_names();

// The Unicode name of a code point ("ARABIC LETTER ALEF"), or for a control
// its alias ("CHARACTER TABULATION"); empty without names or for none.
std::string character_name(std::uint32_t code_point);

// False for characters that would act on the terminal or on the text around
// them instead of showing: controls, and the format characters of
// bidirectional text and of joining.
bool shows_as_itself(std::uint32_t code_point);

// "U+0671 'ٱ' (ARABIC LETTER ALEF WASLA)": the code point, the character
// itself unless it is a control or formatting character, and its Unicode name
// where the build has names.
std::string describe_code_point(std::uint32_t code_point);

// "U+0627 'ا'" for one code point, "'...' (U+002E U+002E U+002E)" for several
// (the text itself when every one of them shows as itself), "nothing" for none.
std::string describe_text(std::span<const std::uint32_t> code_points);

// "U+0671", with at least four hex digits.
std::string code_point_label(std::uint32_t code_point);

}  // namespace kelu::cli
