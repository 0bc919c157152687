// What kelu_bench runs: its options, and the groups of cases it registers
// with Google Benchmark, one file each. main() registers them in the order
// below, which is the order of the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "levels.hpp"

namespace kelu::bench {

struct bench_options {
    std::vector<std::string> corpus_files;
    std::size_t chunk = 32768;          // code points per call
    std::size_t size = 1 << 20;         // bytes of each generated corpus
    std::size_t cli_size = 64 << 20;    // bytes of the end-to-end input
    std::size_t pipe_size = 100 << 20;  // bytes of each converter program's input
    std::string dictionary = "/usr/share/hunspell/ar.dic";
    std::string kelu_cli;
    std::string levels_library;  // the test build to load once per level
    std::string measurer;        // kelu_bench_run beside kelu_bench
    bool smoke = false;
    bool stats = false;  // describe the corpora and stop
};

// The generated corpora's seed; each corpus adds its own offset.
inline constexpr std::uint64_t corpus_seed = 0x6B656C75;

// whole_cases.cpp: each corpus as one text, the C++ interface's whole-text
// calls beside raw C calls plus one copy (whole/<corpus>/<case>).
void register_whole_texts(const std::vector<text_corpus> &corpora);

// chunked_cases.cpp: the library's three conversions chunk by chunk beside
// the peers' and a memcpy of the same output (utf8/, decode/ and encode/
// <corpus>/<contender>).
void register_chunked(const std::vector<text_corpus> &corpora);

// chunked_cases.cpp: the same three conversions once per vector level
// (level/<corpus>/<job>/<level>).
void register_levels(const std::vector<text_corpus> &corpora,
                     const std::vector<level_copy> &copies);

// alloc_cases.cpp: the tracked allocation pair against malloc and free,
// with 0, 64 and 127 blocks live (alloc/<who>/<live>).
void register_allocation();

// program_cases.cpp: the kelu program end to end on files (cli/), and the
// converter programs from standard input to /dev/null (pipe/). Returns the
// folder of their input files, for main() to remove after the run (empty
// when there is none); what was left out, and why, goes to `notes`.
std::filesystem::path register_programs(const bench_options &options,
                                        const code_page_test &code_page,
                                        std::vector<std::string> &notes);

}  // namespace kelu::bench
