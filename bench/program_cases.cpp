// The converter programs end to end. cli/: the kelu program on a file of
// prose, encoding and checking it, and the same with characters the encoding
// lacks. pipe/: `kelu encode` and `kelu decode` from standard input to
// /dev/null beside uconv, iconv and cat on the same text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cases.hpp"
#include "kelu_codec.h"
#include "run_command.hpp"

namespace kelu::bench {
namespace {

// --- The command-line converter, end to end ---------------------------------

void kelu_cli_encode(benchmark::State &state, std::string command, std::size_t bytes) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// --- The converter programs, standard input to /dev/null ---------------------

// One text in every form the programs take: blocks that the input files
// repeat.
struct pipe_text {
    std::string name;
    std::string utf8, kelu, peer_utf8, code_page;
    std::size_t characters = 0, peer_characters = 0;
};

// An input file, written when a case first needs it, so that a run whose
// filter leaves the programs out writes nothing.
struct pipe_input {
    std::filesystem::path path;
    std::string block;
    std::size_t times = 0;
    bool written = false;
    bool write();
};

struct pipe_case {
    std::string name;
    std::vector<std::string> args;
    std::shared_ptr<pipe_input> input;
    std::size_t input_bytes = 0, characters = 0;
    std::string expected;  // the output is this block repeated
    std::size_t repeats = 0;
    std::filesystem::path scratch;
    std::string measurer;  // kelu_bench_run, or empty
};

// Each program is run once to a file whose bytes are checked, then timed
// with its output going to /dev/null. Peak memory is the largest resident
// set of any of its runs.
void pipe_command(benchmark::State &state, const std::shared_ptr<const pipe_case> &c) {
    if (!c->input->write()) {
        state.SkipWithError(("cannot write " + c->input->path.string()).c_str());
        return;
    }
    const std::string input = c->input->path.string();
    const std::string errors = (c->scratch / "errors.txt").string();
    const std::string check = (c->scratch / "check.out").string();
    const command_result first = run_command(c->args, input, check, errors, c->measurer);
    const bool same = first.ok && file_repeats(check, c->expected, c->repeats);
    std::filesystem::remove(check);
    if (!first.ok) {
        state.SkipWithError(first.error.c_str());
        return;
    }
    if (!same) {
        state.SkipWithError((c->args[0] + " wrote other bytes than the set-up's").c_str());
        return;
    }
    long peak = first.peak_resident_kib;
    for (auto _ : state) {
        const command_result r = run_command(c->args, input, "/dev/null", errors, c->measurer);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        peak = std::max(peak, r.peak_resident_kib);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->input_bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c->characters));
    state.counters["peak_RSS"] =
        benchmark::Counter(1024.0 * static_cast<double>(peak), benchmark::Counter::kDefaults,
                           benchmark::Counter::kIs1024);
}

// The same text with a character the encoding lacks after every fifth word
// (alef wasla, a Persian yeh, now and then an emoji).
std::string with_unencodable(const std::string &block) {
    std::string text;
    text.reserve(block.size() + block.size() / 16);
    std::size_t words = 0;
    for (const char c : block) {
        text.push_back(c);
        if (c != ' ' || ++words % 5 != 0) continue;
        text += words % 85 == 0 ? "\xF0\x9F\x98\x80" : words % 15 == 0 ? "\xDB\x8C" : "\xD9\xB1";
    }
    return text;
}

// Writes the end-to-end input once; the path of the file, or empty. With
// `unencodable`, a second file beside it, the same text with characters the
// encoding lacks.
std::string write_cli_input(const bench_options &options, std::filesystem::path *dir,
                            std::string *unencodable) {
    // A folder of this run's own, so that runs side by side never share files.
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) return {};
    std::random_device random;
    bool created = false;
    for (int attempt = 0; attempt < 16 && !created; ++attempt) {
        *dir = temp / ("kelu_bench-" + std::to_string(random()));
        created = std::filesystem::create_directory(*dir, error);
    }
    if (!created) return {};
    const std::string block = arabic_prose(1 << 20, 7);
    const std::filesystem::path input = *dir / "input.txt";
    std::ofstream out(input, std::ios::binary);
    for (std::size_t written = 0; written < options.cli_size; written += block.size()) {
        // Each block ends with a whole character, so the file stays valid UTF-8.
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!out) return {};
    const std::string mixed = with_unencodable(block);
    const std::filesystem::path second = *dir / "unencodable.txt";
    std::ofstream out2(second, std::ios::binary);
    for (std::size_t written = 0; written < options.cli_size; written += mixed.size()) {
        out2.write(mixed.data(), static_cast<std::streamsize>(mixed.size()));
    }
    if (out2) *unencodable = second.string();
    return input.string();
}

bool pipe_input::write() {
    if (written) return true;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < times; ++i) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    written = static_cast<bool>(out.flush());
    return written;
}

pipe_text pipe_forms(std::string name, const std::string &block, const code_page_test &code_page) {
    pipe_text t;
    t.name = std::move(name);
    t.utf8 = block;
    const text_corpus corpus = make_corpus(t.name, block, KELU_DECODE_MAX_CODE_POINTS, code_page);
    std::vector<std::uint32_t> peer;
    for (const text_chunk &chunk : corpus.chunks) {
        t.kelu.append(chunk.kelu.begin(), chunk.kelu.end());
        t.code_page.append(chunk.code_page.begin(), chunk.code_page.end());
        peer.insert(peer.end(), chunk.peer_utf32.begin(), chunk.peer_utf32.end());
    }
    t.peer_utf8 = encode_utf8(peer);
    t.characters = corpus.kelu_code_points;
    t.peer_characters = peer.size();
    return t;
}

// The converter programs' cases: for each text, `kelu encode` and `kelu
// decode` reading a file of at least `pipe_size` bytes on standard input,
// beside uconv and iconv converting the peers' form of the same text between
// UTF-8 and windows-1256, and cat of kelu's input as the floor. A program
// that is not installed is left out with a note.
std::vector<pipe_case> pipe_cases(const bench_options &options, const std::filesystem::path &dir,
                                  const code_page_test &code_page,
                                  std::vector<std::string> &notes) {
    std::vector<pipe_case> cases;
    const std::string uconv = find_program("uconv"), iconv = find_program("iconv"),
                      cat = find_program("cat");
    if (uconv.empty()) notes.push_back("uconv not found (Debian: icu-devtools): left out");
    if (iconv.empty()) notes.push_back("iconv not found: left out");
    if (cat.empty()) notes.push_back("cat not found: left out");
    if (!code_page) {
        notes.push_back(
            "built without ICU and iconv: no windows-1256 form, uconv and iconv "
            "left out");
    }
    if (options.measurer.empty()) {
        notes.push_back("no kelu_bench_run beside kelu_bench: peak memory not measured");
    }
    const bool peers = static_cast<bool>(code_page);
    const std::size_t block = std::min<std::size_t>(options.pipe_size, 1 << 20);
    const pipe_text texts[] = {
        pipe_forms("annotated", annotated_text(block, corpus_seed + 3), code_page),
        pipe_forms("arabic", arabic_prose(block, 7), code_page)};
    for (const pipe_text &t : texts) {
        const std::size_t encode_times = (options.pipe_size + t.utf8.size() - 1) / t.utf8.size();
        const std::size_t decode_times = (options.pipe_size + t.kelu.size() - 1) / t.kelu.size();
        const auto file = [&](const char *suffix, const std::string &bytes, std::size_t times) {
            auto f = std::make_shared<pipe_input>();
            f->path = dir / (t.name + suffix);
            f->block = bytes;
            f->times = times;
            return f;
        };
        const auto utf8 = file(".txt", t.utf8, encode_times),
                   kelu = file(".kelu", t.kelu, decode_times),
                   peer_utf8 = file(".peer.txt", t.peer_utf8, encode_times),
                   code_page_file = file(".cp1256", t.code_page, decode_times);
        char note[256];
        std::snprintf(note, sizeof note,
                      "pipe/%s: encode reads %.1f MiB of UTF-8 (%zu characters), decode %.1f MiB "
                      "of the byte encoding (%zu characters); windows-1256 holds %.1f%% of them",
                      t.name.c_str(), static_cast<double>(encode_times * t.utf8.size()) / (1 << 20),
                      encode_times * t.characters,
                      static_cast<double>(decode_times * t.kelu.size()) / (1 << 20),
                      decode_times * t.characters,
                      100.0 * static_cast<double>(t.peer_characters) / t.characters);
        notes.push_back(note);
        const auto add = [&](const char *op, const char *who, std::vector<std::string> args,
                             const std::shared_ptr<pipe_input> &input, std::size_t times,
                             std::size_t characters, const std::string &expected) {
            pipe_case c;
            c.name = "pipe/" + t.name + "/" + op + "/" + who;
            c.args = std::move(args);
            c.input = input;
            c.input_bytes = input->block.size() * input->times;
            c.characters = times * characters;
            c.expected = expected;
            c.repeats = times;
            c.scratch = dir;
            c.measurer = options.measurer;
            cases.push_back(std::move(c));
        };
        // Every character of the generated texts has an encoding, so decoding
        // gives back the UTF-8 block itself.
        const std::size_t n = t.characters, peer_n = t.peer_characters;
        add("encode", "kelu", {options.kelu_cli, "encode"}, utf8, encode_times, n, t.kelu);
        if (peers && !uconv.empty()) {
            add("encode", "uconv", {uconv, "-f", "utf-8", "-t", "windows-1256"}, peer_utf8,
                encode_times, peer_n, t.code_page);
        }
        if (peers && !iconv.empty()) {
            add("encode", "iconv", {iconv, "-f", "UTF-8", "-t", "CP1256"}, peer_utf8, encode_times,
                peer_n, t.code_page);
        }
        if (!cat.empty()) add("encode", "cat", {cat}, utf8, encode_times, n, t.utf8);
        add("decode", "kelu", {options.kelu_cli, "decode"}, kelu, decode_times, n, t.utf8);
        if (peers && !uconv.empty()) {
            add("decode", "uconv", {uconv, "-f", "windows-1256", "-t", "utf-8"}, code_page_file,
                decode_times, peer_n, t.peer_utf8);
        }
        if (peers && !iconv.empty()) {
            add("decode", "iconv", {iconv, "-f", "CP1256", "-t", "UTF-8"}, code_page_file,
                decode_times, peer_n, t.peer_utf8);
        }
        if (!cat.empty()) add("decode", "cat", {cat}, kelu, decode_times, n, t.kelu);
    }
    return cases;
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// The cases of kelu on files, given its input file and the one with
// characters the encoding lacks (empty when it could not be written).
void register_files(const bench_options &options, const std::filesystem::path &scratch,
                    const std::string &input, const std::string &unencodable) {
    const std::string kelu = quoted(options.kelu_cli);
    const std::string out = " -o " + quoted((scratch / "output.kelu").string());
    const std::string quiet = " >" + quoted((scratch / "report.txt").string()) + " 2>&1";
    const auto size_of = [](const std::string &file) {
        return static_cast<std::size_t>(std::filesystem::file_size(file));
    };
    struct cli_case {
        const char *name;
        std::string command;
        std::size_t bytes;
    };
    std::vector<cli_case> cases = {
        {"cli/kelu_encode_file", kelu + " encode " + quoted(input) + out, size_of(input)},
        {"cli/kelu_check_file", kelu + " check " + quoted(input) + quiet, size_of(input)},
    };
    if (!unencodable.empty()) {
        // check exits with 1 on these: the shell's `|| true` keeps the status 0.
        const std::string mixed = "\"" + unencodable + "\"";
        cases.push_back({"cli/kelu_check_unencodable",
                         kelu + " check " + mixed + quiet + " || true", size_of(unencodable)});
        cases.push_back({"cli/kelu_check_fold_skip", kelu + " check --fold --skip " + mixed + quiet,
                         size_of(unencodable)});
        cases.push_back({"cli/kelu_encode_fold_skip",
                         kelu + " encode --fold --skip " + mixed + out + quiet,
                         size_of(unencodable)});
    }
    for (const cli_case &c : cases) {
        benchmark::RegisterBenchmark(c.name, kelu_cli_encode, c.command, c.bytes)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

std::filesystem::path register_programs(const bench_options &options,
                                        const code_page_test &code_page,
                                        std::vector<std::string> &notes) {
    std::filesystem::path scratch;
    std::string unencodable;
    if (options.kelu_cli.empty()) {
        notes.push_back("no kelu program beside kelu_bench (or --kelu PATH): end to end skipped");
    } else if (const std::string input = write_cli_input(options, &scratch, &unencodable);
               input.empty()) {
        notes.push_back("cannot write the end-to-end input: end to end skipped");
    } else {
        register_files(options, scratch, input, unencodable);
    }
    if (!options.kelu_cli.empty() && !scratch.empty()) {
        for (pipe_case &c : pipe_cases(options, scratch, code_page, notes)) {
            const auto held = std::make_shared<const pipe_case>(std::move(c));
            benchmark::RegisterBenchmark(held->name.c_str(), pipe_command, held)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    return scratch;
}

}  // namespace kelu::bench
