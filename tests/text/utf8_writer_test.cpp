// The UTF-8 writer at every vector level this processor has (each called
// directly through its level) against the plain reference: every code point,
// every kind of value at every position of a block and across block edges,
// and random decoded-like text; with sentinels after the output to show that
// nothing past it is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/kelu_frontend.hpp"
#include "frontend/utf8_writer.hpp"
#include "support/utf8_reference.hpp"

namespace {

using kelu::detail::simd_level;
using kelu::reference::reference_utf8;

std::vector<simd_level> levels() {
    std::vector<simd_level> all;
    for (const auto &row : kelu::detail::simd_levels)
        if (row.level <= kelu::detail::supported_simd_level()) all.push_back(row.level);
    return all;
}

const char *name(simd_level l) {
    return kelu::detail::simd_levels[kelu::detail::simd_level_index(l)].name.data();
}

constexpr std::uint8_t sentinel = 0xA5;

// Writes `text`, placed `shift` code points into its allocation, at `level`
// into a buffer of exactly the room it may use plus a sentinel tail: the bytes
// must equal the reference's, and every byte past them keep its sentinel.
testing::AssertionResult writes_reference(simd_level level, const std::vector<std::uint32_t> &text,
                                          std::size_t shift = 0) {
    static std::vector<std::uint32_t> placed;
    static std::vector<std::uint8_t> out;
    placed.assign(shift, 0x41);
    placed.insert(placed.end(), text.begin(), text.end());
    const std::span<const std::uint32_t> input(placed.data() + shift, text.size());
    out.assign(text.size() * kelu::max_utf8_length + 64, sentinel);
    const std::size_t length = kelu::frontend::write_utf8_at(level, input, out.data());
    const std::vector<std::uint8_t> expected = reference_utf8(input);
    if (length != expected.size())
        return testing::AssertionFailure()
               << name(level) << ": " << length << " bytes, not " << expected.size();
    const auto differs = std::mismatch(expected.begin(), expected.end(), out.begin());
    if (differs.first != expected.end())
        return testing::AssertionFailure()
               << name(level) << ": byte " << differs.first - expected.begin() << " differs";
    const auto touched = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(length), out.end(),
                                      [](std::uint8_t b) { return b != sentinel; });
    if (touched != out.end())
        return testing::AssertionFailure()
               << name(level) << ": byte " << touched - out.begin() << " written past " << length;
    return testing::AssertionSuccess();
}

TEST(Utf8Writer, EveryCodePointAndEveryBadValueAtEveryLevel) {
    std::vector<std::uint32_t> all;
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) all.push_back(c);
    for (std::uint32_t c :
         {0x110000u, 0x1FFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x80000041u, 0xFFFFFFFFu, 0xFFFF0041u})
        all.push_back(c);
    for (simd_level level : levels()) EXPECT_TRUE(writes_reference(level, all));
}

// One value of each kind the writer tells apart, placed at every position of
// texts of every length up to three of the widest blocks (32 code points,
// AVX-512) and a few longer, in fillers that take each path of the kernels.
TEST(Utf8Writer, EachKindAtEveryPositionOfEveryLength) {
    // The edges of each length, surrogates, values past U+10FFFF (one with
    // the sign bit, whose low half is ASCII).
    const std::uint32_t kinds[] = {'x',     0x0080, 0x07FF, 0x0800,   0xFFFF,
                                   0x10000, 0xD800, 0xDFFF, 0x110000, 0x80000041};
    const std::vector<std::vector<std::uint32_t>> fillers = {
        {'a'}, {0x0628}, {'a', 0x0628, 0x064E, ' '}, {0x08A0, 'a', 0x0628}};
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 96; ++n) lengths.push_back(n);
    for (std::size_t n : {127, 128, 129, 160}) lengths.push_back(n);
    for (simd_level level : levels()) {
        for (const auto &filler : fillers) {
            for (std::size_t length : lengths) {
                std::vector<std::uint32_t> text(length);
                for (std::size_t i = 0; i < length; ++i) text[i] = filler[i % filler.size()];
                ASSERT_TRUE(writes_reference(level, text, length % 8)) << "length " << length;
                for (std::size_t at = 0; at < length; ++at) {
                    for (std::uint32_t kind : kinds) {
                        std::vector<std::uint32_t> t = text;
                        t[at] = kind;
                        ASSERT_TRUE(writes_reference(level, t, at % 8))
                            << "length " << length << ", value " << kind << " at " << at;
                    }
                }
            }
        }
    }
}

TEST(Utf8Writer, EmptyInputWritesNothing) {
    for (simd_level level : levels()) EXPECT_TRUE(writes_reference(level, {}));
}

// Text as the decoder gives it: ASCII, Arabic letters and harakat, Quranic
// marks and the three-byte letters of Arabic Extended, in random mixes and
// runs, now and then a value no decoded text holds.
TEST(Utf8Writer, RandomDecodedTextAtEveryLevel) {
    const std::uint32_t alphabet[] = {' ',    '\n',   'a',    '7',     0x0627, 0x0628, 0x0644,
                                      0x064E, 0x0650, 0x0651, 0x0670,  0x06E1, 0x06D6, 0x0750,
                                      0x08A0, 0x08F3, 0x20AC, 0x1F600, 0xD800};
    std::uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint32_t> text(next() % 300);
        // Narrow alphabets make long runs of one kind.
        const std::uint32_t width = 2 + next() % (std::size(alphabet) - 1);
        const std::uint32_t first = next() % (std::size(alphabet) - width + 1);
        for (std::uint32_t &c : text) {
            c = alphabet[first + next() % width];
            if (next() % 500 == 0) c = alphabet[std::size(alphabet) - 1 - next() % 2];
        }
        for (simd_level level : levels())
            ASSERT_TRUE(writes_reference(level, text, round % 8)) << "round " << round;
    }
}

TEST(Utf8Writer, PublicWriterIsTheSupportedLevel) {
    const std::vector<std::uint32_t> text = {'a', 0x0628, 0x08A0, 0x1F600, 0xD800};
    std::vector<std::uint8_t> out(text.size() * kelu::max_utf8_length);
    out.resize(kelu::write_utf8(text, out.data()));
    EXPECT_EQ(out, reference_utf8(text));
    EXPECT_EQ(kelu::to_utf8(0x06E1), "\xDB\xA1");
    EXPECT_EQ(kelu::to_utf8(0xDFFF), "\xEF\xBF\xBD");
}

}  // namespace
