// Failures as the C interface reports them: the record with its ASCII label
// and message.
#pragma once

#include "conversion.hpp"

namespace kelu::text {

// Fills `out` (which may be null) from what stopped a conversion.
void report(const stop &stopped, kelu_text_failure *out) noexcept;
// A failure with a status alone (a bad argument, no memory before any input);
// returns the status.
std::int32_t report_status(std::int32_t status, kelu_text_failure *out) noexcept;
// "U+0671" into out[11].
std::size_t label_of(std::uint32_t code_point, char *out) noexcept;

}  // namespace kelu::text
