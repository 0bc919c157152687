// kelu_bench_corpus NAME BYTES [SEED]: one of the benchmark's generated
// corpora on standard output, so that benchmarks in other languages (the
// JavaScript package's) convert the very text kelu_bench does.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corpus.hpp"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: kelu_bench_corpus ascii|arabic|arabic-web|quranic|annotated BYTES [SEED]\n");
        return 2;
    }
    const std::string_view name = argv[1];
    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    std::string text;
    if (name == "ascii") {
        text = kelu::bench::ascii_prose(bytes, seed);
    } else if (name == "arabic") {
        text = kelu::bench::arabic_prose(bytes, seed);
    } else if (name == "arabic-web") {
        text = kelu::bench::web_prose(bytes, seed);
    } else if (name == "quranic") {
        text = kelu::bench::quranic_text(bytes, seed);
    } else if (name == "annotated") {
        text = kelu::bench::annotated_text(bytes, seed);
    } else {
        std::fprintf(stderr, "kelu_bench_corpus: no corpus named %s\n", argv[1]);
        return 2;
    }
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
