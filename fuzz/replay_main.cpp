// The entry point of a fuzz target's replay build: runs the target's function once over each
// input named on the command line, a file or every file in a folder (in name order), so that
// the seed corpora and any saved finding run as ordinary tests in every build, compilers
// without libFuzzer and the Windows build included. A finding aborts inside the target, as
// under libFuzzer; the name of the input being run is printed first so the log shows which.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The files an argument names: itself, or the regular files in the folder, sorted.
bool collect(const fs::path &arg, std::vector<fs::path> &inputs) {
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
        std::vector<fs::path> found;
        for (const fs::directory_entry &e : fs::directory_iterator(arg, ec))
            if (e.is_regular_file(ec)) found.push_back(e.path());
        if (ec) return false;
        std::sort(found.begin(), found.end());
        inputs.insert(inputs.end(), found.begin(), found.end());
        return true;
    }
    if (!fs::is_regular_file(arg, ec)) return false;
    inputs.push_back(arg);
    return true;
}

// The input in an allocation of exactly its size, as libFuzzer hands it over, so that a
// sanitizer sees a read past its end.
bool replay(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    if (in.bad()) return false;
    const auto data = std::make_unique<std::uint8_t[]>(bytes.empty() ? 1 : bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.get());
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.string().c_str(), bytes.size());
    std::fflush(stderr);
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], inputs)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    // A folder that holds nothing most likely means a wrong path: nothing would be tested.
    if (inputs.empty()) {
        std::fprintf(stderr, "%s: no inputs found\n", argv[0]);
        return 2;
    }
    for (const fs::path &file : inputs) {
        if (!replay(file)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.string().c_str());
            return 2;
        }
    }
    std::printf("%zu inputs replayed, no finding\n", inputs.size());
    return 0;
}
