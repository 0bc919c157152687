// How a code point is shown to people ("U+0671 'ٱ' (ARABIC LETTER ALEF
// WASLA)"): the front-end layer's wording, named here as the program's own.
#pragma once

#include "kelu_codec.hpp"

namespace kelu::cli {

using kelu::character_name;
using kelu::code_point_label;
using kelu::describe_code_point;
using kelu::describe_text;
using kelu::have_character_names;
using kelu::shows_as_itself;

}  // namespace kelu::cli
