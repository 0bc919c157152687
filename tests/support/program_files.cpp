/*
 * Reads and writes whole files in binary mode, so no line ending is translated, and splits the
 * launcher setting into words.
 */
#include "support/program_files.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kelu::test {

std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::vector<std::string> program_launcher() {
    std::vector<std::string> words;
    if (const char *text = std::getenv("KELU_TEST_LAUNCHER")) {
        std::istringstream split(text);
        // Extraction skips runs of whitespace, so no empty words arise; quotes do not group.
        for (std::string word; split >> word;) words.push_back(word);
    }
    return words;
}

}  // namespace kelu::test
