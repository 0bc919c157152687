// Code points to UTF-8: the front-end layer's writer, named here as the
// program's own.
#pragma once

#include "kelu_codec.hpp"

namespace kelu::cli {

using kelu::max_utf8_length;
using kelu::to_utf8;
using kelu::write_utf8;

}  // namespace kelu::cli
