// The commands. Each returns the program's exit status.
#pragma once

#include "args.hpp"

namespace kelu::cli {

inline constexpr int exit_converted = 0;
inline constexpr int exit_unconvertible = 1;  // the input cannot be converted
inline constexpr int exit_trouble = 2;        // usage or I/O error

int run_encode(const arguments &arguments);
int run_decode(const arguments &arguments);
int run_check(const arguments &arguments);
int run_list(const arguments &arguments);

}  // namespace kelu::cli
