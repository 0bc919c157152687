// What the tests that run a program of the build share: whole files read and
// written as bytes, and how a program of this build is started here.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kelu::test {

inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// What starts a program of this build on this machine: an emulator for a
// cross build, from KELU_TEST_LAUNCHER (words separated by spaces); nothing
// where the program runs as it is.
inline std::vector<std::string> program_launcher() {
    std::vector<std::string> words;
    if (const char *text = std::getenv("KELU_TEST_LAUNCHER")) {
        std::istringstream split(text);
        for (std::string word; split >> word;) words.push_back(word);
    }
    return words;
}

}  // namespace kelu::test
