// The policies for characters the encoder refuses (strict, fold, skip,
// replace) and their report live in the front-end layer; the program names
// them here as its own.
#pragma once

#include "kelu_codec.hpp"

namespace kelu::cli {

using Fallback = kelu::fallback;
using Policy = kelu::policy;
using Outcome = kelu::outcome;
using Substitute = kelu::substitute;
using Substitutions = kelu::substitutions;
using TextPlace = kelu::text_place;
using SubstitutionReport = kelu::substitution_report;

}  // namespace kelu::cli
