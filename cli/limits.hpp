// How much one library call may be given.
#pragma once

#include <cstddef>

namespace kelu::cli {

// Input bytes per conversion call. A decoder call may produce at most 262,144
// code points and each element is at least one byte; an encoder call may
// produce at most 1 MiB and each UTF-8 byte gives at most one code point of at
// most two encoded bytes. So this bound keeps every call under both ceilings.
inline constexpr std::size_t max_chunk_bytes = 262144;

}  // namespace kelu::cli
