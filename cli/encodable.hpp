// What the encoder takes and how many bytes it gives each code point: the
// front-end layer's table, named here as the program's own.
#pragma once

#include "frontend/encodable.hpp"

namespace kelu::cli {

using kelu::frontend::encoded_size_of;
using kelu::frontend::encoded_sizes;
using kelu::frontend::EncodedSizes;

}  // namespace kelu::cli
