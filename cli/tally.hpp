// Counting occurrences by key: the front-end layer's tally, named here as the
// program's own.
#pragma once

#include "frontend/tally.hpp"

namespace kelu::cli {

using kelu::frontend::Tally;

}  // namespace kelu::cli
