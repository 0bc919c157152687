// `kelu list`: what the encoding has, and the fold table, as tab-separated
// lines for people and for tools.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelu::cli {

// What `kelu list` needs to know of a character beyond the library's map.
enum class character_kind : std::uint8_t { other, mark, control, format, unassigned };

// For the characters the encoding has (as of Unicode 15.0); other code
// points than those are not described and give `other`.
character_kind kind_of_encodable(std::uint32_t code_point);

// The standard abbreviation of a control or format character ("LF", "ZWNJ"),
// or empty.
std::string_view abbreviation(std::uint32_t code_point);

// One line per encodable character, in order of code point:
// "U+064E\tA4\t◌َ\tARABIC FATHA\tassigned\n" (code point, bytes in hex, the
// character as shown, its name where the build has names, assigned or
// unassigned).
std::string list_encodable();

// One line per fold: "U+0671\tٱ\tNAME\tU+0627\tا\tletter\n" (code point, the
// character, its name, what it folds to as code points and as text, reason).
std::string list_folds();

}  // namespace kelu::cli
