// The level hook of the test builds, which the suites' level matrix relies
// on: a program started with KELU_TEST_SIMD_LEVEL runs at that level (one
// the processor lacks skips it; an unknown name stops it, which
// tests/CMakeLists.txt checks), and each layer reads the kernels of that level.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/kernels.hpp"
#include "memory/kernels.hpp"
#include "platform/simd_level.hpp"

namespace {

using namespace kelu::detail;

TEST(SimdLevel, TheProgramStartsAtTheLevelItsEnvironmentNames) {
    const char *wanted = std::getenv("KELU_TEST_SIMD_LEVEL");
    if (wanted == nullptr) GTEST_SKIP() << "KELU_TEST_SIMD_LEVEL is not set";
    const simd_level started = active_simd_level();
    bool named = false;
    for (const simd_level_row &row : simd_levels) {
        if (row.name != wanted) continue;
        named = true;
        // A level the processor lacks would have stopped the program.
        EXPECT_EQ(started, row.level) << wanted;
        EXPECT_EQ(active_codec_kernels().level, started);
        EXPECT_EQ(active_memory_kernels().level, started);
    }
    EXPECT_TRUE(named) << wanted << " is no level of this build";
}

// The matrix's levels are those the build system found in the table; a level
// it missed would go untested by every suite that relies on the hook.
TEST(SimdLevel, TheTestMatrixHasEveryLevelOfTheTable) {
    std::string names;
    for (const simd_level_row &row : simd_levels) {
        if (!names.empty()) names += ',';
        names += row.name;
    }
    EXPECT_EQ(names, KELU_MATRIX_LEVELS);
}

}  // namespace
