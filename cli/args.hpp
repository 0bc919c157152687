// The command line: `kelu COMMAND [ARGS]`.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "limits.hpp"

namespace kelu::cli {

enum class Command { none, encode, decode, check };

struct Arguments {
    Command command = Command::none;
    bool help = false;
    bool version = false;
    std::string input = "-";
    std::string output = "-";
    std::vector<std::string> files;  // check
    bool quiet = false;              // nothing on standard error but errors
    bool progress = false;           // a progress line whatever the input and standard error are
    // Input bytes per library call; smaller values make chunk boundaries
    // frequent, which the tests use (--chunk-size=N, not advertised).
    std::size_t chunk_bytes = max_chunk_bytes;
};

struct ParseResult {
    Arguments arguments;
    std::string error;  // empty when the command line is sound
};

ParseResult parse_arguments(const std::vector<std::string> &args);

// Help for a command (Command::none: the program), for standard output.
std::string help_text(Command command);
std::string version_text();

}  // namespace kelu::cli
