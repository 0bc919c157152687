// How much one library call may be given.
#pragma once

#include <algorithm>
#include <cstddef>

#include "kelu_codec.h"

namespace kelu::cli {

// Input bytes per conversion call, so that no call reaches the library's
// per-call ceiling. Decoding, every element is at least one byte, so a chunk
// gives at most as many code points as it has bytes. Encoding, every UTF-8
// byte gives at most one code point, of at most two encoded bytes.
inline constexpr std::size_t max_chunk_bytes =
    std::min<std::size_t>(KELU_DECODE_MAX_CODE_POINTS, KELU_ENCODE_MAX_BYTES / 2);

}  // namespace kelu::cli
