// Running a program end to end, its standard streams redirected to files,
// with its exit status and its peak memory. POSIX only; elsewhere every run
// reports that it cannot run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelu::bench {

struct command_result {
    bool ok = false;             // started and exited with status 0
    long peak_resident_kib = 0;  // the child's own peak resident set (wait4)
    std::string error;           // why not ok
};

// Runs args[0], looked up in PATH when it holds no '/', with standard input
// read from `input` and standard output and error written to `output` and
// `errors` (created or truncated), and waits for it. It is started through
// `measurer` (the program kelu_bench_run, see run_measured.c), which reports
// its peak memory in the file `errors` + ".peak"; with no measurer the peak
// is not known (0).
command_result run_command(const std::vector<std::string> &args, const std::string &input,
                           const std::string &output, const std::string &errors,
                           const std::string &measurer);

// The path of `name` in PATH, or empty when there is none (or on a system
// without one).
std::string find_program(const std::string &name);

// Whether the file holds exactly `block` repeated `times` times.
bool file_repeats(const std::string &path, const std::string &block, std::size_t times);

}  // namespace kelu::bench
