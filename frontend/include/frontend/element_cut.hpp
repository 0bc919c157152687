// Where a run of the byte encoding may be cut without splitting an element.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelu_codec.h"

namespace kelu::frontend {

// `cut`, or one byte less when p[cut - 1] is an escape byte whose index byte
// lies at or past `cut`; p[at] starts an element. 0x1C is an escape byte or
// an index byte; in a run of them that starts after an element they pair up
// from the start, so an odd run ends with an escape byte.
inline std::size_t element_cut(const std::uint8_t *p, std::size_t at, std::size_t cut) noexcept {
    std::size_t run = 0;
    while (cut - run > at && p[cut - 1 - run] == KELU_ESCAPE) ++run;
    return run % 2 == 1 ? cut - 1 : cut;
}

}  // namespace kelu::frontend
