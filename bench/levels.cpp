// Loads the test build once per vector level: each copy is a file of its own
// (a second load of one file would give the same copy), opened with its own
// symbols bound first, after KELU_TEST_SIMD_LEVEL names its level, which the
// copy reads as it loads. The processor's levels come from the platform layer
// compiled into this program, so no copy is asked for a level it would stop
// at.
#include "levels.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/simd_level.hpp"

#if defined(KELU_BENCH_LEVELS_LIBRARY) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#define KELU_BENCH_LEVELS 1
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace kelu::bench {

codec_calls shipped_calls() {
    return {kelu_codec_init, kelu_codec_close, kelu_decode, kelu_encode, get_codepoints};
}

#if defined(KELU_BENCH_LEVELS)
namespace {

template <typename F>
bool find(void *library, const char *name, F *to) {
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) return false;
    *to = reinterpret_cast<F>(symbol);
    return true;
}

// Removes the copies' folder when the program ends; the loaded copies stay
// mapped until then.
struct copies_folder {
    std::filesystem::path path;
    ~copies_folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::vector<level_copy> load_level_copies(const std::string &path, std::string *why) {
    static copies_folder folder;
    std::vector<level_copy> copies;
    const std::filesystem::path library = path.empty() ? KELU_BENCH_LEVELS_LIBRARY : path;
    std::error_code error;
    folder.path = std::filesystem::temp_directory_path(error) /
                  ("kelu_bench_levels." + std::to_string(getpid()));
    std::filesystem::create_directories(folder.path, error);
    if (error) {
        *why = "no folder for the library's copies: " + error.message();
        return copies;
    }
    const char *before = std::getenv("KELU_TEST_SIMD_LEVEL");
    const std::string restore = before != nullptr ? before : "";
    for (const detail::simd_level_row &row : detail::simd_levels) {
        if (row.level > detail::supported_simd_level()) continue;
        const std::string name(row.name);
        const std::filesystem::path copy = folder.path / ("libkelu_codec." + name + ".so");
        std::filesystem::copy_file(library, copy, std::filesystem::copy_options::overwrite_existing,
                                   error);
        if (error) {
            *why = library.string() + ": " + error.message();
            copies.clear();
            break;
        }
        setenv("KELU_TEST_SIMD_LEVEL", name.c_str(), 1);
        void *handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        level_copy loaded{name, {}};
        codec_calls &c = loaded.calls;
        if (handle == nullptr || !find(handle, "kelu_codec_init", &c.init) ||
            !find(handle, "kelu_codec_close", &c.close) ||
            !find(handle, "kelu_decode", &c.decode) || !find(handle, "kelu_encode", &c.encode) ||
            !find(handle, "get_codepoints", &c.read_utf8)) {
            const char *message = dlerror();
            *why = copy.string() + ": " + (message != nullptr ? message : "a call is missing");
            copies.clear();
            break;
        }
        copies.push_back(loaded);
    }
    if (before != nullptr) {
        setenv("KELU_TEST_SIMD_LEVEL", restore.c_str(), 1);
    } else {
        unsetenv("KELU_TEST_SIMD_LEVEL");
    }
    return copies;
}
#else
std::vector<level_copy> load_level_copies(const std::string &, std::string *why) {
#if !defined(KELU_BENCH_LEVELS_LIBRARY)
    *why = "the build has no test build of the library (KELU_BUILD_TESTS off)";
#elif defined(__SANITIZE_ADDRESS__)
    *why = "not in a sanitizer build";
#else
    *why = "only on Linux";
#endif
    return {};
}
#endif

}  // namespace kelu::bench
