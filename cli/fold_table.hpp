// The fold table lives in the front-end layer; the program names it here as
// its own.
#pragma once

#include "kelu_codec.hpp"

namespace kelu::cli {

using Fold = kelu::fold;
using FoldReason = kelu::fold_reason;
using kelu::find_fold;
using kelu::fold_at;
using kelu::fold_count;
using kelu::reason_name;

}  // namespace kelu::cli
