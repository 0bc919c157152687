// Compiled (never run) while the build is configured: the names of the
// vector levels this build has, as the compiler sees the level table for the
// target, spelled into the object file between markers that
// KeluSimdLevels.cmake reads back. A cross build cannot run a program to ask.
#include <array>
#include <cstddef>
#include <string_view>

#include "platform/simd_level.hpp"

namespace {

constexpr std::size_t text_size = 256;

constexpr std::array<char, text_size> spelled() {
    std::array<char, text_size> text{};
    std::size_t n = 0;
    const auto put = [&](std::string_view s) {
        for (const char c : s) text[n++] = c;
    };
    put("KELU_SIMD_LEVELS:");
    for (const kelu::detail::simd_level_row &row : kelu::detail::simd_levels) {
        put(row.name);
        put(",");
    }
    put(":KELU_SIMD_LEVELS");
    return text;
}

}  // namespace

extern const std::array<char, text_size> kelu_simd_level_names;
const std::array<char, text_size> kelu_simd_level_names = spelled();
