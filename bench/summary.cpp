// The summary's tables, from the results summary_reporter kept.
#include "summary.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace kelu::bench {
namespace {

// Prints the benchmark's closing report to standard output from results the reporter has already
// collected, so it must run after the benchmarks. Each result is looked up by its case name,
// rebuilt here from a prefix, a corpus or text name and a contender's key; these strings must
// match the registered names exactly, since a name that is not found drops its row or table
// without a message. print_levels compares the vector levels with one another, while print_summary
// compares the library with its peers and then lists the notes. Both read the reporter's results
// and change nothing in them.
struct contender_row {
    std::string key, label;
};

// The first contender is the library itself, the one the other rows are measured against, so the
// list must not be empty and its order matters.
void print_group(const summary_reporter &reporter, const std::string &title,
                 const std::string &prefix, const std::vector<contender_row> &contenders) {
    const auto &results = reporter.results();
    const auto kelu = results.find(prefix + contenders.front().key);
    // Without the library's own result there is no ratio to give, so the whole table is dropped,
    // title included. A missing peer costs just its own row.
    if (kelu == results.end()) return;
    std::printf("\n%-44s %10s %10s %12s\n", title.c_str(), "MB/s", "Mchar/s", "kelu ratio");
    for (const contender_row &c : contenders) {
        const auto it = results.find(prefix + c.key);
        if (it == results.end()) continue;
        const timing &r = it->second;
        // The row is recognised by its address in the list, which is why the loop must go by
        // reference: a copy would never compare equal. Its ratio column stays blank.
        if (&c == &contenders.front()) {
            std::printf("  %-42s %10.1f %10.1f %12s\n", c.label.c_str(), r.bytes_per_second / 1e6,
                        r.items_per_second / 1e6, "");
        } else {
            // The ratio divides characters per second, not bytes, because the contenders read
            // different encodings of the text. At 600 Mchar/s for the library and 200 for a peer
            // it prints 3.00x.
            std::printf("  %-42s %10.1f %10.1f %11.2fx\n", c.label.c_str(),
                        r.bytes_per_second / 1e6, r.items_per_second / 1e6,
                        kelu->second.items_per_second / r.items_per_second);
        }
    }
}

// The jobs of the vector levels' cases (level/<corpus>/<job>/<level>).
const char *const level_jobs[] = {"get_codepoints", "decode", "encode", "write_utf8"};

}  // namespace

// Each conversion at each vector level in characters per second, and every
// level slower than the one below it by more than the run's noise: the
// fast path of a level is only worth its place where it is at least as fast.
void print_levels(const summary_reporter &reporter, const std::vector<text_corpus> &corpora,
                  const std::vector<level_copy> &copies) {
    // The copies must come in order from the lowest level to the highest, as each is compared with
    // the one measured before it.
    if (copies.empty()) return;
    constexpr double noise = 0.05;
    const auto &results = reporter.results();
    std::vector<std::string> inversions;
    std::printf("\n%-30s", "vector levels (Mchar/s)");
    for (const level_copy &copy : copies) std::printf(" %9s", copy.level.c_str());
    std::printf("\n");
    for (const text_corpus &corpus : corpora) {
        for (const char *job : level_jobs) {
            const std::string prefix = "level/" + corpus.name + "/" + job + "/";
            // The results are sorted by name, so the first key not less than the prefix starts
            // with it if any key does. One lookup thus tells whether this job ran at any level,
            // before a row is begun.
            if (results.lower_bound(prefix) == results.end() ||
                results.lower_bound(prefix)->first.rfind(prefix, 0) != 0)
                continue;  // left out of this run
            std::printf("  %-28s", (corpus.name + ", " + job).c_str());
            double below = 0;
            std::string below_name;
            for (const level_copy &copy : copies) {
                const auto it = results.find(prefix + copy.level);
                if (it == results.end()) {
                    // The dash keeps the later columns under their headings. The level to compare
                    // with is left as it was, so the next one is held against the nearest lower
                    // level that has a result.
                    std::printf(" %9s", "-");
                    continue;
                }
                const double rate = it->second.items_per_second;
                std::printf(" %9.1f", rate / 1e6);
                // The zero start exempts the first measured level. With 1000 Mchar/s below, the
                // limit is 950: a rate of 960 passes as noise, while 940 is reported as -6%.
                if (below > 0 && rate < (1 - noise) * below) {
                    char line[200];
                    std::snprintf(line, sizeof line,
                                  "%s, %s: %s %.1f below %s %.1f Mchar/s (%.0f%%)",
                                  corpus.name.c_str(), job, copy.level.c_str(), rate / 1e6,
                                  below_name.c_str(), below / 1e6, 100 * (rate / below - 1));
                    inversions.push_back(line);
                }
                // Updated even after an inversion, so each level is judged against its neighbour
                // and not the best so far: after 1000 and 940, a rate of 930 adds no second line.
                below = rate;
                below_name = copy.level;
            }
            std::printf("\n");
        }
    }
    if (inversions.empty()) {
        std::printf("  no level is more than %.0f%% slower than the level below it\n", 100 * noise);
    } else {
        std::printf("  LEVEL INVERSIONS (more than %.0f%% slower than the level below):\n",
                    100 * noise);
        for (const std::string &line : inversions) std::printf("    %s\n", line.c_str());
    }
}

void print_summary(const summary_reporter &reporter, const std::vector<text_corpus> &corpora,
                   const std::vector<std::string> &notes) {
    std::printf(
        "\nSummary (medians where repetitions were run). MB/s counts each contender's own "
        "input;\nthe ratio is the library's characters (or allocate + release pairs) per second "
        "over the\npeer's (above 1: the library is faster; against memcpy, the share of the copy "
        "floor\nreached).\n");
    for (const text_corpus &corpus : corpora) {
        const std::string name = corpus.name;
        // The keys are the last part of the case names and the labels are what is printed. For the
        // memcpy row, 500 Mchar/s against 2000 prints 0.25x, a quarter of the copy's speed.
        print_group(reporter, "get_codepoints, " + name, "utf8/" + name + "/",
                    {{"kelu_get_codepoints", "get_codepoints"},
                     {"icu_U8_NEXT", "ICU U8_NEXT loop to UTF-32"},
                     {"icu_ucnv_toUChars", "ICU ucnv_toUChars from UTF-8 (UTF-16)"},
                     {"iconv", "iconv UTF-8 to UTF-32LE"},
                     {"memcpy", "memcpy of the UTF-32 output"}});
        print_group(reporter, "kelu_decode, " + name, "decode/" + name + "/",
                    {{"kelu_decode", "kelu_decode"},
                     {"icu_windows-1256", "ICU windows-1256 to UTF-16"},
                     {"iconv_CP1256", "iconv CP1256 to UTF-32LE"},
                     {"memcpy", "memcpy of the UTF-32 output"}});
        print_group(reporter, "kelu_encode, " + name, "encode/" + name + "/",
                    {{"kelu_encode", "kelu_encode (from UTF-32)"},
                     {"icu_windows-1256", "ICU UTF-16 to windows-1256"},
                     {"iconv_CP1256", "iconv UTF-32LE to CP1256"},
                     {"memcpy", "memcpy of the encoded output"}});
    }
    const auto &results = reporter.results();
    bool whole_header = false;
    for (const text_corpus &corpus : corpora) {
        for (const char *op : {"encode", "encode_utf8", "decode"}) {
            const std::string prefix = "whole/" + corpus.name + "/";
            const auto c = results.find(prefix + "c_" + op + "_copy");
            const auto cpp = results.find(prefix + "cpp_" + op);
            // The overhead needs both sides, so a pair with one half filtered out of the run is
            // skipped.
            if (c == results.end() || cpp == results.end()) continue;
            // The heading waits for the first complete pair, so a run without these cases prints
            // no empty table.
            if (!whole_header) {
                std::printf("\n%-44s %10s %10s %12s\n", "whole text: C++ against C calls + copy",
                            "C Mchar/s", "C++ Mchar/s", "C++ extra");
                whole_header = true;
            }
            // The rates are divided C over C++, which gives the extra time per character: 200
            // Mchar/s in C and 160 in C++ print 25.0%. A negative figure means the C++ call was
            // faster.
            std::printf("  %-42s %10.1f %10.1f %11.1f%%\n", (corpus.name + ", " + op).c_str(),
                        c->second.items_per_second / 1e6, cpp->second.items_per_second / 1e6,
                        100.0 * (c->second.items_per_second / cpp->second.items_per_second - 1));
        }
    }
    bool header = false;
    // The numbers of live blocks end the case names, as in alloc/kelu_pair/64, so they must stay
    // equal to the arguments those cases are registered with.
    for (int live : {0, 64, 127}) {
        const std::string suffix = "/" + std::to_string(live);
        const auto kelu = results.find("alloc/kelu_pair" + suffix);
        const auto plain = results.find("alloc/malloc_free" + suffix);
        if (kelu == results.end() || plain == results.end()) continue;
        if (!header) {
            std::printf("\n%-44s %10s %10s %12s\n", "allocate + release, 64 bytes", "kelu ns",
                        "malloc ns", "kelu ratio");
            header = true;
        }
        // These are times, not rates, so the peer goes on top to keep above 1 meaning that the
        // library is faster: 20 ns for malloc and 5 ns for kelu give 4.00x.
        std::printf(
            "  %-42s %10.1f %10.1f %11.2fx\n", (std::to_string(live) + " blocks live").c_str(),
            kelu->second.seconds_per_iteration * 1e9, plain->second.seconds_per_iteration * 1e9,
            plain->second.seconds_per_iteration / kelu->second.seconds_per_iteration);
    }
    // Each case against the same command on the all-encodable file, per byte.
    const struct {
        const char *key, *label, *baseline;
    } cli_cases[] = {
        {"cli/kelu_encode_file", "kelu encode FILE -o OUT", "cli/kelu_encode_file"},
        {"cli/kelu_check_file", "kelu check FILE", "cli/kelu_check_file"},
        {"cli/kelu_check_unencodable", "kelu check, unencodable every 5 words",
         "cli/kelu_check_file"},
        {"cli/kelu_check_fold_skip", "kelu check --fold --skip, the same", "cli/kelu_check_file"},
        {"cli/kelu_encode_fold_skip", "kelu encode --fold --skip, the same",
         "cli/kelu_encode_file"},
    };
    // Real-time cases carry the suffix in their names.
    const auto cli_result = [&results](const std::string &key) {
        // UseRealTime makes the benchmark library append this suffix to the name. The plain name
        // is tried next, and the end iterator comes back when neither exists, so callers must test
        // for it.
        const auto it = results.find(key + "/real_time");
        return it != results.end() ? it : results.find(key);
    };
    bool cli_header = false;
    for (const auto &c : cli_cases) {
        const auto it = cli_result(c.key);
        if (it == results.end()) continue;
        if (!cli_header) {
            std::printf("\n%-44s %10s %12s\n", "kelu, end to end", "MB/s", "time/byte");
            cli_header = true;
        }
        std::printf("  %-42s %10.1f", c.label, it->second.bytes_per_second / 1e6);
        // Speeds are divided baseline over case, giving relative time per byte: 400 MB/s against
        // 200 prints 2.00x. A row that is its own baseline shows 1.00x, and the column stays empty
        // when the baseline did not run.
        if (const auto base = cli_result(c.baseline); base != results.end()) {
            std::printf(" %11.2fx", base->second.bytes_per_second / it->second.bytes_per_second);
        }
        std::printf("\n");
    }
    // The converter programs: characters per second of each one's own input,
    // so the peers are not charged for the characters windows-1256 lacks.
    for (const char *text : {"annotated", "arabic"}) {
        for (const char *op : {"encode", "decode"}) {
            const std::string prefix = std::string("pipe/") + text + "/" + op + "/";
            const auto kelu = cli_result(prefix + "kelu");
            if (kelu == results.end()) continue;
            std::printf("\n%-44s %10s %10s %9s %12s\n",
                        (std::string("kelu ") + op + ", " + text + ": stdin to /dev/null").c_str(),
                        "MB/s", "Mchar/s", "peak MiB", "kelu ratio");
            const bool encode = op[0] == 'e';
            const struct {
                const char *key, *label;
            } rows[] = {
                {"kelu", encode ? "kelu encode" : "kelu decode"},
                {"uconv",
                 encode ? "uconv -f utf-8 -t windows-1256" : "uconv -f windows-1256 -t utf-8"},
                {"iconv", encode ? "iconv -f UTF-8 -t CP1256" : "iconv -f CP1256 -t UTF-8"},
                {"cat", "cat of kelu's input"},
            };
            for (const auto &row : rows) {
                const auto it = cli_result(prefix + row.key);
                if (it == results.end()) continue;
                const timing &r = it->second;
                std::printf("  %-42s %10.1f %10.1f", row.label, r.bytes_per_second / 1e6,
                            r.items_per_second / 1e6);
                // Without kelu_bench_run the recorded peak is 0, which means not measured, so a
                // dash is printed instead of a size.
                if (r.peak_resident_bytes > 0) {
                    std::printf(" %9.1f", r.peak_resident_bytes / (1 << 20));
                } else {
                    std::printf(" %9s", "-");
                }
                // Comparing iterators finds the library's own row, which gets no ratio.
                if (it != kelu) {
                    std::printf(" %11.2fx", kelu->second.items_per_second / r.items_per_second);
                }
                std::printf("\n");
            }
        }
    }
    std::printf("\nNotes:\n");
    for (const text_corpus &corpus : corpora) {
        std::printf("  %s: %zu bytes of UTF-8, %zu characters, %zu chunks of at most %zu\n",
                    corpus.name.c_str(), corpus.utf8_bytes, corpus.code_points,
                    corpus.chunks.size(), corpus.largest_chunk_code_points);
        for (const std::string &note : corpus.notes) std::printf("    %s\n", note.c_str());
    }
    // Registering the programs adds to these notes, so that has to happen before the summary is
    // printed.
    for (const std::string &note : notes) std::printf("  %s\n", note.c_str());
}

}  // namespace kelu::bench
