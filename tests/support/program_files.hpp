// What the tests that run a program of the build share: whole files read and
// written as bytes, and how a program of this build is started here.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelu::test {

std::string read_file(const std::filesystem::path &path);

void write_file(const std::filesystem::path &path, const std::string &bytes);

// What starts a program of this build on this machine: an emulator for a
// cross build, from KELU_TEST_LAUNCHER (words separated by spaces); nothing
// where the program runs as it is.
std::vector<std::string> program_launcher();

}  // namespace kelu::test
