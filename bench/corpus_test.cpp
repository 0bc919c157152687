// The benchmark's text generators: each gives the same text for the same
// seed and only characters the byte encoding holds, and the generated
// corpora keep the figures of the text they stand for. The measurement
// itself is checked on a small text worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corpus.hpp"

namespace {

using namespace kelu::bench;

using generator = std::string (*)(std::size_t, std::uint64_t);

struct named_generator {
    const char *name;
    generator make;
};

constexpr named_generator generators[] = {{"ascii", ascii_prose},
                                          {"arabic", arabic_prose},
                                          {"quranic", quranic_text},
                                          {"annotated", annotated_text}};

TEST(corpus_generators, seeded_valid_and_encodable) {
    for (const named_generator &g : generators) {
        SCOPED_TRACE(g.name);
        const std::string text = g.make(64 << 10, 11);
        EXPECT_EQ(text, g.make(64 << 10, 11));
        EXPECT_NE(text, g.make(64 << 10, 12));
        EXPECT_GE(text.size(), std::size_t{64 << 10});
        EXPECT_LT(text.size(), std::size_t{(64 << 10) + 4096});
        EXPECT_EQ(encode_utf8(decode_utf8(text)), text) << "not valid UTF-8";
        std::map<std::uint32_t, std::size_t> unencodable;
        for (const std::uint32_t c : decode_utf8(text)) {
            std::uint8_t bytes[2];
            if (kelu_encoding_of(c, bytes) == 0) ++unencodable[c];
        }
        EXPECT_TRUE(unencodable.empty()) << "first: U+" << std::hex << unencodable.begin()->first;
    }
}

// 16 + 16 + 4 characters: harakat, an escaped mark in the second block only,
// a Latin word, digits, Arabic runs of 3, 3 and 4 characters, and one
// character of three bytes.
TEST(corpus_generators, measure_worked_example) {
    const std::string text =
        "\u0628\u064E\u0628 \u0628\u0628\u0651 abcdefgh"  // block 1: runs of 3 and 3
        "12\u0628\u0628\u064E\u06E1 ........,"            // block 2: a run of 4, U+06E1
        "\n\n\n\u2026";
    const text_statistics s = measure_text(text);
    ASSERT_EQ(s.characters, 36u);
    EXPECT_EQ(s.utf8_bytes, 10 * 2 + 25 + 3u);
    EXPECT_DOUBLE_EQ(s.harakat, 3.0 / 36);
    EXPECT_DOUBLE_EQ(s.escaped, 1.0 / 36);
    EXPECT_DOUBLE_EQ(s.u06e1, 1.0 / 36);
    EXPECT_DOUBLE_EQ(s.latin, 8.0 / 36);
    EXPECT_DOUBLE_EQ(s.digits, 2.0 / 36);
    EXPECT_DOUBLE_EQ(s.three_or_four_bytes, 1.0 / 36);
    EXPECT_DOUBLE_EQ(s.blocks_16, 0.5);  // the last 4 characters make no block
    EXPECT_DOUBLE_EQ(s.blocks_32, 1.0);
    EXPECT_DOUBLE_EQ(s.arabic_run, 10.0 / 3);
}

// The figures of real, fully annotated text: 1.89 UTF-8 bytes per character,
// harakat 36%, escaped 6.3% (U+06E1 5.3%, then seven marks in this order of
// frequency, together about 1%), 69% of 16- and 90% of 32-character blocks
// holding an escaped character, verses one per line.
TEST(corpus_generators, annotated_text_keeps_the_figures_of_real_text) {
    const std::string text = annotated_text(1 << 20, 3);
    const text_statistics s = measure_text(text);
    EXPECT_NEAR(static_cast<double>(s.utf8_bytes) / s.characters, 1.89, 0.015);
    EXPECT_NEAR(s.harakat, 0.36, 0.01);
    EXPECT_NEAR(s.escaped, 0.063, 0.003);
    EXPECT_NEAR(s.u06e1, 0.053, 0.002);
    EXPECT_NEAR(s.blocks_16, 0.69, 0.02);
    EXPECT_NEAR(s.blocks_32, 0.90, 0.015);
    EXPECT_EQ(text.back(), '\n');

    std::map<std::uint32_t, std::size_t> escaped;
    for (const std::uint32_t c : decode_utf8(text)) {
        std::uint8_t bytes[2];
        if (kelu_encoding_of(c, bytes) == 2) ++escaped[c];
    }
    const std::vector<std::uint32_t> by_frequency = {0x06E1, 0x06DA, 0x06D6, 0x06E5,
                                                     0x06E6, 0x06D7, 0x06E2, 0x06DE};
    ASSERT_EQ(escaped.size(), by_frequency.size());
    for (std::size_t i = 0; i + 1 < by_frequency.size(); ++i) {
        EXPECT_GT(escaped[by_frequency[i]], escaped[by_frequency[i + 1]])
            << std::hex << "U+" << by_frequency[i] << " against U+" << by_frequency[i + 1];
    }
}

// Everyday prose: words of about five characters between spaces and
// punctuation, 3-4% Latin letters, some digits, harakat on a few words only.
TEST(corpus_generators, arabic_prose_is_everyday_prose) {
    const std::string text = arabic_prose(1 << 20, 1);
    const text_statistics s = measure_text(text);
    EXPECT_NEAR(s.arabic_run, 5.0, 0.5);
    EXPECT_GE(s.latin, 0.03);
    EXPECT_LE(s.latin, 0.04);
    EXPECT_GT(s.digits, 0.002);
    EXPECT_GT(s.harakat, 0.0);
    EXPECT_LT(s.harakat, 0.04);
    EXPECT_EQ(s.escaped, 0.0);
    for (const char *mark : {"\u060C", "\u061B", "\u061F", "."}) {
        EXPECT_NE(text.find(mark), std::string::npos) << mark;
    }
    EXPECT_EQ(s.three_or_four_bytes, 0.0);
}

// The web's form of the same prose: a few three-byte characters, each one
// the encoding lacks, and otherwise the same text.
TEST(corpus_generators, web_prose_adds_a_few_three_byte_characters) {
    const std::string text = web_prose(1 << 20, 1);
    const text_statistics s = measure_text(text);
    EXPECT_GT(s.three_or_four_bytes, 0.002);
    EXPECT_LT(s.three_or_four_bytes, 0.008);
    std::string without;
    for (const std::uint32_t c : decode_utf8(text)) {
        std::uint8_t bytes[2];
        if (c == 0x200F) continue;
        if (c == 0x2026) {
            without += '.';  // the ellipsis stands for a full stop
            continue;
        }
        if (c == 0x2013) {
            without.pop_back();  // the space before the dash
            continue;
        }
        ASSERT_NE(kelu_encoding_of(c, bytes), 0) << std::hex << "U+" << c;
        without += encode_utf8({c});
    }
    const std::string plain = arabic_prose(1 << 20, 1);
    ASSERT_LE(without.size(), plain.size());
    const auto differ = std::mismatch(without.begin(), without.end(), plain.begin());
    EXPECT_TRUE(differ.first == without.end())
        << "differs at byte " << differ.first - without.begin();
}

}  // namespace
