// The command line: `kelu COMMAND [ARGS]`.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kelu_codec.hpp"
#include "limits.hpp"

namespace kelu::cli {

enum class command { none, encode, decode, check, list };

struct arguments {
    cli::command command = cli::command::none;
    bool help = false;
    bool version = false;
    // The inputs, converted in order into one output (encode, decode) or
    // checked one by one (check); "-" is standard input.
    std::vector<std::string> files = {"-"};
    std::string output = "-";
    kelu::policy policy;     // encode, check: --fold, --skip, --replace[=CHAR]
    bool bom = false;        // decode: --bom
    bool list_fold = false;  // list: --fold
    bool quiet = false;      // --quiet: nothing on standard error but errors
    bool progress = false;   // --progress: show progress even when not on a terminal
    bool force = false;      // encode --force: write the encoding to a terminal too
    bool all = false;        // check --all: list every kind, not only the most frequent
    // Input bytes per library call; smaller values make chunk boundaries
    // frequent, which the tests use (--chunk-size=N, not advertised).
    std::size_t chunk_bytes = max_chunk_bytes;
};

struct parse_result {
    cli::arguments arguments;
    std::string error;  // empty when the command line is sound
};

parse_result parse_arguments(const std::vector<std::string> &args);

// Help for a command (command::none: the program), for standard output.
std::string help_text(command command);
std::string version_text();

}  // namespace kelu::cli
