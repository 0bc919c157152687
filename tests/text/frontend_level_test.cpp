// The front-end layer's own copy of the platform layer, in its test build:
// a program started with KELU_TEST_SIMD_LEVEL runs the layer's UTF-8 writer
// at that level, as the shared test build runs the core's kernels, so every
// level entry of the matrix (cli_test.<level> too) covers both.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "frontend/kelu_frontend.hpp"
#include "frontend/utf8_writer.hpp"
#include "platform/simd_level.hpp"

namespace {

using namespace kelu::detail;

TEST(FrontendLevel, TheWriterRunsAtTheLevelTheEnvironmentNames) {
    const char *wanted = std::getenv("KELU_TEST_SIMD_LEVEL");
    if (wanted == nullptr) GTEST_SKIP() << "KELU_TEST_SIMD_LEVEL is not set";
    bool named = false;
    for (const simd_level_row &row : simd_levels) {
        if (row.name != wanted) continue;
        named = true;
        // A level the processor lacks would have stopped the program.
        EXPECT_EQ(active_simd_level(), row.level) << wanted;
    }
    EXPECT_TRUE(named) << wanted << " is no level of this build";

    // Every length of UTF-8, each in a run longer than the widest kernel's
    // blocks (which hand a block holding a four-byte form to the plain
    // step): write_utf8 gives the bytes of the writer at the active level,
    // and of the plain loop.
    std::vector<std::uint32_t> text;
    for (const std::uint32_t c : {U'a', U'\u0628', U'\u4E2D', U'\U0001F600'})
        text.insert(text.end(), c == 0x1F600 ? 3 : 150, c);
    for (int i = 0; i < 150; ++i) text.push_back(i % 3 ? 0x0628 : 'a' + i % 26);
    std::vector<std::uint8_t> written(text.size() * kelu::max_utf8_length);
    std::vector<std::uint8_t> at_level(written.size()), plain(written.size());
    const std::size_t n = kelu::write_utf8(text, written.data());
    ASSERT_EQ(kelu::frontend::write_utf8_at(active_simd_level(), text, at_level.data()), n);
    ASSERT_EQ(kelu::frontend::write_utf8_at(simd_level::plain, text, plain.data()), n);
    EXPECT_EQ(written, at_level);
    EXPECT_EQ(written, plain);
}

}  // namespace
