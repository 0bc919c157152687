// kelu_bench: the library's conversions side by side with the converters a
// user would otherwise pick, on the same text, chunked alike, with output
// buffers made before timing starts. Prints Google Benchmark's table, then a
// summary with the library's ratio to each peer. The groups of cases are
// listed in cases.hpp, each in a file of its own; the summary is summary.cpp.
//
//   kelu_bench [--corpus FILE]... [--chunk N] [--size BYTES] [--pipe-size BYTES]
//              [--kelu PATH] [--levels-library PATH] [--smoke] [--stats]
//              [benchmark flags, e.g. --benchmark_repetitions=5]
//
// --levels-library is the test build whose copies run the conversions at each
// vector level (by default the one built beside this program); another
// build's, to set its levels beside this one's.
// --pipe-size is the least size of each converter program's input file
// (100 MiB). --stats only describes each corpus (the shares of harakat, escaped
// characters, Latin letters, ...) and stops.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cases.hpp"
#include "corpus.hpp"
#include "kelu_codec.h"
#include "levels.hpp"
#include "peer_cases.hpp"
#include "summary.hpp"

namespace {

using namespace kelu::bench;

bool take_value(int &argc, char **argv, int &i, const char *flag, std::string *value) {
    const std::size_t n = std::strlen(flag);
    if (std::strncmp(argv[i], flag, n) != 0) return false;
    if (argv[i][n] == '=') {
        *value = argv[i] + n + 1;
    } else if (argv[i][n] == '\0' && i + 1 < argc) {
        *value = argv[i + 1];
        std::copy(argv + i + 1, argv + argc, argv + i);
        --argc;
    } else {
        return false;
    }
    std::copy(argv + i + 1, argv + argc, argv + i);
    --argc;
    --i;
    return true;
}

bool take_flag(int &argc, char **argv, int &i, const char *flag) {
    if (std::strcmp(argv[i], flag) != 0) return false;
    std::copy(argv + i + 1, argv + argc, argv + i);
    --argc;
    --i;
    return true;
}

bench_options parse_options(int &argc, char **argv) {
    bench_options options;
    std::string value;
    for (int i = 1; i < argc; ++i) {
        if (take_value(argc, argv, i, "--corpus", &value)) {
            options.corpus_files.push_back(value);
        } else if (take_value(argc, argv, i, "--chunk", &value)) {
            options.chunk = std::clamp<std::size_t>(std::strtoull(value.c_str(), nullptr, 10), 1,
                                                    KELU_DECODE_MAX_CODE_POINTS);
        } else if (take_value(argc, argv, i, "--size", &value)) {
            options.size = std::max<std::size_t>(std::strtoull(value.c_str(), nullptr, 10), 1);
        } else if (take_value(argc, argv, i, "--pipe-size", &value)) {
            options.pipe_size = std::max<std::size_t>(std::strtoull(value.c_str(), nullptr, 10), 1);
        } else if (take_value(argc, argv, i, "--kelu", &value)) {
            options.kelu_cli = value;
        } else if (take_value(argc, argv, i, "--levels-library", &value)) {
            options.levels_library = value;
        } else if (take_flag(argc, argv, i, "--smoke")) {
            options.smoke = true;
        } else if (take_flag(argc, argv, i, "--stats")) {
            options.stats = true;
        }
    }
    if (options.smoke) {
        options.size = 64 << 10;
        options.chunk = std::min<std::size_t>(options.chunk, 4096);
        options.cli_size = 1 << 20;
        options.pipe_size = 256 << 10;
    }
    const std::filesystem::path self = std::filesystem::absolute(argv[0]).parent_path();
    if (options.kelu_cli.empty()) {
        for (const char *name : {"kelu", "kelu.exe"}) {
            if (std::filesystem::exists(self / name)) options.kelu_cli = (self / name).string();
        }
    }
    if (std::filesystem::exists(self / "kelu_bench_run")) {
        options.measurer = (self / "kelu_bench_run").string();
    }
    return options;
}

std::vector<text_corpus> build_corpora(const bench_options &options,
                                       const code_page_test &code_page,
                                       std::vector<std::string> &notes) {
    constexpr std::uint64_t seed = corpus_seed;
    std::vector<text_corpus> corpora;
    corpora.push_back(
        make_corpus("ascii", ascii_prose(options.size, seed), options.chunk, code_page));
    corpora.push_back(
        make_corpus("arabic", arabic_prose(options.size, seed + 1), options.chunk, code_page));
    corpora.push_back(
        make_corpus("arabic-web", web_prose(options.size, seed + 1), options.chunk, code_page));
    corpora.push_back(
        make_corpus("quranic", quranic_text(options.size, seed + 2), options.chunk, code_page));
    corpora.push_back(
        make_corpus("annotated", annotated_text(options.size, seed + 3), options.chunk, code_page));
    std::string words = dictionary_words(options.dictionary);
    if (!words.empty()) {
        if (options.smoke) words.resize(words.rfind('\n', options.size) + 1);
        corpora.push_back(make_corpus("hunspell-ar", words, options.chunk, code_page));
    } else {
        notes.push_back(options.dictionary +
                        " not found: no word-list corpus (Debian: hunspell-ar)");
    }
    for (const std::string &file : options.corpus_files) {
        std::size_t nuls = 0;
        const std::string text = read_file(file, &nuls);
        if (text.empty()) {
            notes.push_back(file + ": empty or unreadable, left out");
            continue;
        }
        text_corpus corpus = make_corpus(std::filesystem::path(file).filename().string(), text,
                                         options.chunk, code_page);
        if (nuls != 0) corpus.notes.push_back(std::to_string(nuls) + " NUL bytes removed");
        corpora.push_back(std::move(corpus));
    }
    return corpora;
}

}  // namespace

int main(int argc, char **argv) {
    const bench_options options = parse_options(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::vector<std::string> notes;
    note_absent_peers(notes);
    const code_page_test code_page = peer_code_page();
    const std::vector<text_corpus> corpora = build_corpora(options, code_page, notes);
    if (options.stats) {
        for (const text_corpus &corpus : corpora) {
            std::printf("%s:\n", corpus.name.c_str());
            for (const std::string &note : corpus.notes) std::printf("  %s\n", note.c_str());
        }
        return 0;
    }
    register_whole_texts(corpora);
    register_chunked(corpora);
    std::string no_levels;
    static const std::vector<level_copy> copies =
        load_level_copies(options.levels_library, &no_levels);
    if (copies.empty()) notes.push_back("vector levels not measured: " + no_levels);
    register_levels(corpora, copies);
    register_allocation();
    const std::filesystem::path scratch = register_programs(options, code_page, notes);

    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter, corpora, notes);
    print_levels(reporter, corpora, copies);
    benchmark::Shutdown();
    if (!scratch.empty()) std::filesystem::remove_all(scratch);
    return 0;
}
