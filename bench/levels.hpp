// The conversions at each vector level, side by side in one run: the test
// build of the library (the shipped sources with the level hook) loaded once
// per level this processor has, each copy started at its level.
#pragma once

#include <string>
#include <vector>

#include "kelu_codec.h"

namespace kelu::bench {

// The calls a timed loop makes, from the shipped library or from one copy.
struct codec_calls {
    decltype(&kelu_codec_init) init;
    decltype(&kelu_codec_close) close;
    decltype(&kelu_decode) decode;
    decltype(&kelu_encode) encode;
    decltype(&get_codepoints) read_utf8;
};

// The shipped library's, as the program links it.
codec_calls shipped_calls();

struct level_copy {
    std::string level;  // its name in the library's level table
    codec_calls calls;
};

// One copy of the test build at `library` (empty: the one built with this
// program) per level of the table, weakest first, of the levels this
// processor has; empty, with the reason in *why, where the copies cannot be
// loaded (no test build, a sanitizer build, another system). A build whose
// table lacks a level runs its best level in that level's copy.
std::vector<level_copy> load_level_copies(const std::string &library, std::string *why);

}  // namespace kelu::bench
