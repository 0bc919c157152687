// The UTF-8 reader's advance rule lives in the front-end layer; the program
// names it here as its own.
#pragma once

#include "frontend/utf8_steps.hpp"

namespace kelu::cli {

using kelu::frontend::is_safe_cut;
using kelu::frontend::lead_length;
using kelu::frontend::read_step;
using kelu::frontend::replacement_character;
using kelu::frontend::Utf8Step;

}  // namespace kelu::cli
