// Writes the benchmark corpora that the Java charset benchmark reads: 1 MiB
// of everyday Arabic prose and 1 MiB of fully annotated text, as UTF-8, from
// the generators every other benchmark uses (the same text on every machine).
#include <cstdio>
#include <fstream>
#include <string>

#include "corpus.hpp"

namespace {

bool write(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    constexpr std::size_t size = 1 << 20;
    if (!write(folder + "/prose.txt", kelu::bench::arabic_prose(size, 8)) ||
        !write(folder + "/annotated.txt", kelu::bench::annotated_text(size, 10))) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], folder.c_str());
        return 1;
    }
    return 0;
}
