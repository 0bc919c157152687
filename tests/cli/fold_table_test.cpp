// The fold table against its own data file, read here separately, and
// against the library and ICU: every row folds a character the encoding
// lacks into text it has, the presentation forms fold exactly where their
// NFKC form can be encoded, and the build's table holds the file's rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/listing.hpp"
#include "frontend/encodable.hpp"
#include "frontend/kelu_frontend.hpp"
#include "kelu_codec.h"
#include "support/byte_encoding.hpp"

#ifdef KELU_TEST_ICU
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#endif

namespace {

using namespace kelu::cli;

struct TsvRow {
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
    std::string reason;
    int line = 0;
};

std::uint32_t code_point(const std::string &field) {
    EXPECT_EQ(field.rfind("U+", 0), 0u) << field;
    return static_cast<std::uint32_t>(std::stoul(field.substr(2), nullptr, 16));
}

// The file as the format in its header says, with no help from the build.
std::vector<TsvRow> read_table() {
    std::ifstream in(KELU_FOLD_TABLE);
    EXPECT_TRUE(in) << KELU_FOLD_TABLE;
    std::vector<TsvRow> rows;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        EXPECT_EQ(fields.size(), 3u) << "line " << number;
        if (fields.size() != 3) continue;
        TsvRow row;
        row.line = number;
        row.from = code_point(fields[0]);
        std::istringstream to(fields[1]);
        for (std::string c; to >> c;) row.to.push_back(code_point(c));
        row.reason = fields[2];
        rows.push_back(row);
    }
    return rows;
}

bool encodable(std::uint32_t c) {
    kelu_codec codec = kelu_codec_init();
    std::uint8_t *bytes = nullptr;
    std::uint64_t length = 0;
    codec = kelu_encode(codec, &c, 1, &bytes, &length);
    const bool ok = codec.status == KELU_OK;
    kelu_codec_close(&codec);
    return ok;
}

TEST(FoldTable, RowsFoldWhatTheEncodingLacksIntoWhatItHas) {
    const std::vector<TsvRow> rows = read_table();
    ASSERT_FALSE(rows.empty());
    const std::set<std::string> reasons = {"letter", "digit",  "punctuation",
                                           "space",  "format", "presentation"};
    std::set<std::uint32_t> seen;
    for (const TsvRow &row : rows) {
        SCOPED_TRACE("line " + std::to_string(row.line));
        EXPECT_TRUE(seen.insert(row.from).second) << "a second row for U+" << std::hex << row.from;
        EXPECT_FALSE(encodable(row.from));
        for (std::uint32_t c : row.to) EXPECT_TRUE(encodable(c)) << std::hex << c;
        EXPECT_EQ(reasons.count(row.reason), 1u) << row.reason;
    }

    // The build's table is the file's rows, in order.
    ASSERT_EQ(kelu::fold_count(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const kelu::fold fold = kelu::fold_at(i);
        EXPECT_EQ(fold.from, rows[i].from);
        EXPECT_EQ(std::vector<std::uint32_t>(fold.to.begin(), fold.to.end()), rows[i].to);
        EXPECT_EQ(kelu::reason_name(fold.reason), rows[i].reason);
    }
    // Looking up finds exactly the rows, over the whole code space.
    std::size_t found = 0;
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (const auto fold = kelu::find_fold(c)) {
            ++found;
            EXPECT_TRUE(seen.count(c));
        }
    }
    EXPECT_EQ(found, rows.size());
}

TEST(FoldTable, HoldsTheReadingsArabicReadersShare) {
    struct Reading {
        std::uint32_t from;
        std::vector<std::uint32_t> to;
    };
    std::vector<Reading> readings = {
        {0x0671, {0x0627}},
        {0x06CC, {0x064A}},
        {0x06A9, {0x0643}},
        {0x06C1, {0x0647}},
        {0x06D5, {0x0647}},
        {0x066A, {'%'}},
        {0x066B, {'.'}},
        {0x066C, {','}},
        {0x00AB, {'"'}},
        {0x00BB, {'"'}},
        {0x201C, {'"'}},
        {0x201D, {'"'}},
        {0x2018, {'\''}},
        {0x2019, {'\''}},
        {0x2013, {'-'}},
        {0x2014, {'-'}},
        {0x2026, {'.', '.', '.'}},
        {0x00A0, {' '}},
        {0x2009, {' '}},
        {0x202F, {' '}},
        {0x003F, {0x061F}},
        {0x200E, {}},
        {0x200F, {}},
        {0x061C, {}},
        {0x200C, {}},
        {0x200D, {}},
        {0xFEFF, {}},
        // Folded once more: PDF extraction's forms of the letters above, and
        // the letters made of one of them and a mark.
        {0xFBFC, {0x064A}},
        {0xFB8E, {0x0643}},
        {0xFBA6, {0x0647}},
        {0xFB50, {0x0627}},
        {0xFDFC, {0x0631, 0x064A, 0x0627, 0x0644}},
        {0x06C0, {0x0647, 0x0654}},
        {0xFBA4, {0x0647, 0x0654}},
        {0x06C2, {0x0647, 0x0654}},
    };
    for (std::uint32_t d = 0; d < 10; ++d) {
        readings.push_back({0x0660 + d, {'0' + d}});
        readings.push_back({0x06F0 + d, {'0' + d}});
    }
    for (const Reading &r : readings) {
        const auto fold = kelu::find_fold(r.from);
        ASSERT_TRUE(fold.has_value()) << std::hex << r.from;
        EXPECT_EQ(std::vector<std::uint32_t>(fold->to.begin(), fold->to.end()), r.to)
            << std::hex << r.from;
    }
}

TEST(EncodedSizes, EqualTheReferenceMapForEveryCodePoint) {
    const kelu::frontend::encoded_size_table &sizes = kelu::frontend::encoded_sizes();
    for (std::uint32_t c = 0; c <= 0x10FFFF + 0x100; ++c) {
        const kelu::test::Encoded want = kelu::test::reference_encode({c});
        const unsigned expected =
            want.status == KELU_OK ? static_cast<unsigned>(want.output.size()) : 0;
        ASSERT_EQ(sizes(c), expected) << std::hex << c;
    }
    for (std::uint32_t c : {0x80000610u, 0xFFFFFFFFu}) EXPECT_EQ(sizes(c), 0u);
    const std::vector<std::uint32_t> text = {'a', 0x0627, 0x06E6};
    EXPECT_EQ(sizes.of(text), 4u);
    EXPECT_EQ(sizes.of(std::vector<std::uint32_t>{'a', '?'}), 0u);
}

// Every code point under every policy against the policy's rule written out
// plainly over the rows read from the file.
TEST(Substitutions, EveryCodePointUnderEveryPolicy) {
    std::map<std::uint32_t, std::vector<std::uint32_t>> folds;
    for (const TsvRow &row : read_table()) folds[row.from] = row.to;
    const kelu::policy policies[] = {
        {false, kelu::fallback::error, 0x061F}, {true, kelu::fallback::error, 0x061F},
        {false, kelu::fallback::skip, 0x061F},  {true, kelu::fallback::skip, 0x061F},
        {false, kelu::fallback::replace, '*'},  {true, kelu::fallback::replace, 0x061F},
    };
    for (const kelu::policy &policy : policies) {
        const kelu::substitutions substitutions(policy);
        EXPECT_EQ(policy.strict(), !policy.fold && policy.fallback == kelu::fallback::error);
        for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
            const kelu::substitute got = substitutions.instead_of(c);
            const std::vector<std::uint32_t> text(got.text.begin(), got.text.end());
            const auto fold = folds.find(c);
            if (policy.fold && fold != folds.end()) {
                ASSERT_EQ(got.outcome, kelu::outcome::folded) << std::hex << c;
                ASSERT_EQ(text, fold->second) << std::hex << c;
            } else if (policy.fallback == kelu::fallback::skip) {
                ASSERT_EQ(got.outcome, kelu::outcome::skipped) << std::hex << c;
                ASSERT_TRUE(text.empty());
            } else if (policy.fallback == kelu::fallback::replace) {
                ASSERT_EQ(got.outcome, kelu::outcome::replaced) << std::hex << c;
                ASSERT_EQ(text, std::vector<std::uint32_t>{policy.replacement});
            } else {
                ASSERT_EQ(got.outcome, kelu::outcome::error) << std::hex << c;
                ASSERT_TRUE(text.empty());
            }
        }
    }
}

TEST(SubstitutionReport, CountsByCharacterAndKeepsTheFirstPlace) {
    kelu::substitution_report report;
    EXPECT_TRUE(report.empty());
    EXPECT_TRUE(report.summary().empty());
    const std::uint32_t a = report.add_file("a.txt");
    const std::uint32_t b = report.add_file("b.txt");
    std::uint32_t replacement = 'x';
    int places_asked = 0;
    auto at = [&](std::uint32_t file, std::uint64_t line, std::uint64_t column) {
        return [=, &places_asked] {
            ++places_asked;
            return kelu::text_place{file, line, column};
        };
    };
    for (int i = 0; i < 3; ++i)
        report.note(0x2026, {kelu::outcome::replaced, {&replacement, 1}},
                    at(b, 9, static_cast<unsigned>(i) + 1));
    report.note(0x0671, {kelu::outcome::skipped, {}}, at(a, 2, 5));
    report.note(0x1F600, {kelu::outcome::skipped, {}}, at(b, 1, 1));
    replacement = 'y';           // the report keeps its own copy
    EXPECT_EQ(places_asked, 3);  // once per character
    EXPECT_EQ(report.total(), 5u);
    const std::vector<std::string> lines = report.summary(2);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "folded, skipped or replaced 5 characters the encoding lacks:");
    EXPECT_EQ(lines[1].rfind("  3 times U+2026 ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" replaced by U+0078 'x', first at b.txt:9:1"), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2].rfind("  1 time U+0671 ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(" skipped, first at a.txt:2:5"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "  and 1 more kind, 1 time in all");
}

#ifdef KELU_TEST_ICU
std::vector<std::uint32_t> normalized(const icu::Normalizer2 *normalizer, std::uint32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text =
        normalizer->normalize(icu::UnicodeString(static_cast<UChar32>(c)), status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::vector<std::uint32_t> out;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 x = text.char32At(i);
        out.push_back(static_cast<std::uint32_t>(x));
        i += U16_LENGTH(x);
    }
    return out;
}

// A decomposition of `c` folded character by character: each kept where the
// encoding has it, else replaced by its own row (a letter, digit or other
// row, not a presentation form's). False where some character has neither.
bool fold_parts(std::uint32_t c, const std::vector<std::uint32_t> &parts,
                std::vector<std::uint32_t> &folded) {
    folded.clear();
    if (parts == std::vector<std::uint32_t>{c}) return false;  // no decomposition
    for (const std::uint32_t x : parts) {
        if (encodable(x)) {
            folded.push_back(x);
            continue;
        }
        const auto row = kelu::find_fold(x);
        if (!row || row->reason == kelu::fold_reason::presentation) return false;
        folded.insert(folded.end(), row->to.begin(), row->to.end());
    }
    return true;
}

// Both ways: a presentation form has a row exactly where its NFKC form folds
// whole (FBFC Farsi yeh's forms through U+06CC's row, U+FDFC rial through
// its yeh), and the row is that folded form.
TEST(FoldTable, PresentationFormsFoldExactlyWhereTheirNfkcFolds) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfkc = icu::Normalizer2::getNFKCInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::size_t rows = 0;
    for (const auto &[first, last] :
         {std::pair<std::uint32_t, std::uint32_t>{0xFB50, 0xFDFF}, {0xFE70, 0xFEFC}}) {
        for (std::uint32_t c = first; c <= last; ++c) {
            std::vector<std::uint32_t> form;
            const bool whole = fold_parts(c, normalized(nfkc, c), form);
            const auto fold = kelu::find_fold(c);
            EXPECT_EQ(fold.has_value(), whole) << std::hex << c;
            if (!fold) continue;
            ++rows;
            EXPECT_EQ(std::vector<std::uint32_t>(fold->to.begin(), fold->to.end()), form)
                << std::hex << c;
            EXPECT_EQ(fold->reason, kelu::fold_reason::presentation) << std::hex << c;
        }
    }
    EXPECT_GT(rows, 500u);
}

// Both ways: an Arabic letter made of a letter and a mark has a row exactly
// where every part folds or is encoded (U+06C0 as U+06D5's heh and hamza
// above), and the row is the parts folded.
TEST(FoldTable, DecomposableArabicLettersFoldExactlyWhereTheirPartsDo) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::size_t rows = 0;
    for (const auto &[first, last] : {std::pair<std::uint32_t, std::uint32_t>{0x0600, 0x06FF},
                                      {0x0750, 0x077F},
                                      {0x0870, 0x08FF}}) {
        for (std::uint32_t c = first; c <= last; ++c) {
            if (encodable(c) || u_charType(static_cast<UChar32>(c)) != U_OTHER_LETTER) continue;
            std::vector<std::uint32_t> parts;
            if (!fold_parts(c, normalized(nfd, c), parts)) {
                const auto fold = kelu::find_fold(c);
                // The plain letters of other keyboards (U+06CC) have rows of their own.
                if (fold) {
                    EXPECT_EQ(normalized(nfd, c), std::vector<std::uint32_t>{c});
                }
                continue;
            }
            const auto fold = kelu::find_fold(c);
            ASSERT_TRUE(fold.has_value()) << std::hex << c;
            ++rows;
            EXPECT_EQ(std::vector<std::uint32_t>(fold->to.begin(), fold->to.end()), parts)
                << std::hex << c;
            EXPECT_EQ(fold->reason, kelu::fold_reason::letter) << std::hex << c;
        }
    }
    EXPECT_EQ(rows, 2u);  // U+06C0, U+06C2
}

TEST(Listing, KindsOfTheEncodableCharactersAgreeWithIcu) {
    // ICU may know a later Unicode than the listing's 15.0: newer characters
    // count as unassigned there.
    UVersionInfo unicode_15 = {15, 0, 0, 0};
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!encodable(c)) continue;
        UVersionInfo age;
        u_charAge(static_cast<UChar32>(c), age);
        const bool newer = std::memcmp(age, unicode_15, sizeof age) > 0;
        const int8_t type = u_charType(static_cast<UChar32>(c));
        character_kind want = character_kind::other;
        if (type == U_UNASSIGNED || newer) {
            want = character_kind::unassigned;
        } else if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK ||
                   type == U_ENCLOSING_MARK) {
            want = character_kind::mark;
        } else if (type == U_CONTROL_CHAR) {
            want = character_kind::control;
        } else if (type == U_FORMAT_CHAR) {
            want = character_kind::format;
        }
        EXPECT_EQ(static_cast<int>(kind_of_encodable(c)), static_cast<int>(want)) << std::hex << c;
    }
}
#endif

}  // namespace
