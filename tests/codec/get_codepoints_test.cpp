// get_codepoints: worked examples, an exhaustive and a random differential run
// against the plain reference reader, and calls that must touch nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "kelu_codec.h"
#include "support/utf8_reference.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Points = std::vector<std::uint32_t>;
using kelu::reference::reference_code_points;

constexpr std::uint32_t untouched = 0xA5A5A5A5;
constexpr std::uint32_t R = 0xFFFD;

template <typename Values>
std::string hex(const Values &values, const char *format) {
    std::string text;
    char cell[16];
    for (const auto v : values) {
        std::snprintf(cell, sizeof cell, format, static_cast<unsigned>(v));
        text += cell;
    }
    return text;
}

std::string hex(const Bytes &bytes) { return bytes.empty() ? "(empty) " : hex(bytes, "%02X "); }

std::string_view view(const Bytes &bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// The input in a heap block of exactly its length plus the NUL, so that
// AddressSanitizer reports any read past the terminator; the output array has
// one slot per input byte and one more, all preset, so that any write past the
// counted entries shows.
::testing::AssertionResult reads_as(const Bytes &input, std::uint64_t max_count,
                                    const Points &expected) {
    auto text = std::make_unique<char[]>(input.size() + 1);
    if (!input.empty()) std::memcpy(text.get(), input.data(), input.size());
    text[input.size()] = '\0';
    Points slots(input.size() + 1, untouched);

    const std::uint64_t count = get_codepoints(text.get(), slots.data(), max_count);

    Points expected_slots = expected;
    expected_slots.resize(slots.size(), untouched);
    if (count == expected.size() && slots == expected_slots) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "input " << hex(input) << "max_count " << max_count << ": count " << count
            << " (expected " << expected.size() << "), slots " << hex(slots, "%X ");
    return failure;
}

struct Example {
    Bytes input;
    Points expected;
    std::uint64_t max_count = UINT64_MAX;
};

TEST(GetCodepoints, Examples) {
    const Example examples[] = {
        {{}, {}},
        {{0x61, 0x62, 0x00, 0x63, 0x64}, {0x61, 0x62}},
        // Well-formed, including the edges of each length's range.
        {{0xC3, 0xA9}, {0xE9}},
        {{0xD8, 0xB3, 0xD9, 0x84, 0xD8, 0xA7, 0xD9, 0x85}, {0x633, 0x644, 0x627, 0x645}},
        {{0xE2, 0x82, 0xAC}, {0x20AC}},
        {{0xF0, 0x90, 0x80, 0x80}, {0x10000}},
        {{0xF4, 0x8F, 0xBF, 0xBF}, {0x10FFFF}},
        {{0x7F, 0xC2, 0x80, 0xDF, 0xBF}, {0x7F, 0x80, 0x7FF}},
        {{0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80}, {0x800, 0xD7FF, 0xE000}},
        // Noncharacters, the byte order mark and an encoded U+FFFD are values like any other.
        {{0xEF, 0xBB, 0xBF, 0xEF, 0xBF, 0xBE, 0xEF, 0xBF, 0xBF, 0xEF, 0xBF, 0xBD},
         {0xFEFF, 0xFFFE, 0xFFFF, 0xFFFD}},
        // Bytes that lead nothing.
        {{0x41, 0xBF, 0x42}, {0x41, R, 0x42}},
        {{0x80, 0x81, 0xBF}, {R, R, R}},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, {R, R, R, R, R}},
        {{0xFE, 0xFF, 0x41}, {R, R, 0x41}},
        // Overlong forms, surrogates and values past U+10FFFF: one U+FFFD per sequence.
        {{0xC0, 0x80}, {R}},
        {{0xC1, 0xBF}, {R}},
        {{0xC0, 0xAF, 0x41}, {R, 0x41}},
        {{0xE0, 0x80, 0x80}, {R}},
        {{0xE0, 0x9F, 0xBF}, {R}},
        {{0xF0, 0x80, 0x80, 0x80}, {R}},
        {{0xF0, 0x8F, 0xBF, 0xBF}, {R}},
        {{0xED, 0xA0, 0x80}, {R}},
        {{0xED, 0xBF, 0xBF, 0x41}, {R, 0x41}},
        {{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, {R, R}},
        {{0xF4, 0x90, 0x80, 0x80}, {R}},
        {{0xF5, 0x80, 0x80, 0x80}, {R}},
        {{0xF7, 0xBF, 0xBF, 0xBF}, {R}},
        {{0xF5, 0x80, 0x80, 0x80, 0x41}, {R, 0x41}},
        // Cut off by the end: one U+FFFD, and nothing after it, ASCII included.
        {{0x41, 0xC3}, {0x41, R}},
        {{0x41, 0xE2}, {0x41, R}},
        {{0x41, 0xE2, 0x82}, {0x41, R}},
        {{0x41, 0xF0, 0x9F, 0x98}, {0x41, R}},
        {{0xE2, 0x41}, {R}},
        {{0x5A, 0xF0, 0x41, 0x42}, {0x5A, R}},
        {{0xF5, 0x41, 0x42}, {R}},
        // A bad continuation byte with room left: only the lead is consumed.
        {{0xE2, 0x41, 0x42}, {R, 0x41, 0x42}},
        {{0xC3, 0x41}, {R, 0x41}},
        {{0xC3, 0xC3, 0xA9}, {R, 0xE9}},
        {{0xE2, 0x82, 0x41}, {R, R, 0x41}},
        {{0xE0, 0x41, 0x80}, {R, 0x41, R}},
        {{0xF0, 0x9F, 0x41, 0x80}, {R, R, 0x41, R}},
        {{0xF0, 0x9F, 0x98, 0x41, 0x42}, {R, R, R, 0x41, 0x42}},
        // The count stops the scan.
        {{0x61, 0x62, 0x63, 0x64, 0x65, 0x66}, {0x61, 0x62, 0x63}, 3},
        {{0xF0, 0x90, 0x80, 0x80, 0x61}, {0x10000}, 1},
        {{0x80, 0x61}, {R}, 1},
        {{0x41, 0xC3}, {0x41}, 1},
        {{0xC3, 0xA9, 0x41}, {0xE9, 0x41}, 2},
    };
    for (const Example &e : examples) {
        EXPECT_TRUE(reads_as(e.input, e.max_count, e.expected));
        EXPECT_EQ(reference_code_points(view(e.input), e.max_count), e.expected)
            << "reference reader, input " << hex(e.input);
    }
}

// Every max_count that can matter for a string whose full reading has n values.
std::vector<std::uint64_t> limits_for(std::uint64_t n) {
    std::vector<std::uint64_t> limits{0, 1, 2, n, std::uint64_t{1} << 40, UINT64_MAX};
    if (n > 1) limits.push_back(n - 1);
    return limits;
}

::testing::AssertionResult agrees_with_reference(const Bytes &input) {
    const std::uint64_t n = reference_code_points(view(input), UINT64_MAX).size();
    for (const std::uint64_t max_count : limits_for(n)) {
        auto result = reads_as(input, max_count, reference_code_points(view(input), max_count));
        if (!result) return result;
    }
    return ::testing::AssertionSuccess();
}

TEST(GetCodepoints, EveryShortStringAgreesWithTheReference) {
    // The edges of every byte class: ASCII, continuation, each lead length,
    // the overlong and surrogate leads, the leads past U+10FFFF and the bytes
    // that lead nothing.
    const std::uint8_t alphabet[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xBF, 0xC0, 0xC1,
                                     0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF,
                                     0xF0, 0xF1, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF, 'a'};
    ASSERT_TRUE(agrees_with_reference({}));
    for (const std::uint8_t a : alphabet) {
        ASSERT_TRUE(agrees_with_reference({a}));
        for (const std::uint8_t b : alphabet) {
            ASSERT_TRUE(agrees_with_reference({a, b}));
            for (const std::uint8_t c : alphabet) ASSERT_TRUE(agrees_with_reference({a, b, c}));
        }
    }
}

// Text that is mostly UTF-8: well-formed sequences (many at the edges of their
// ranges), overlong and out-of-range forms, cut-off sequences, stray
// continuation bytes, any byte at all, and now and then a NUL.
class Utf8ishText {
  public:
    explicit Utf8ishText(std::uint64_t seed) : rng_(seed) {}

    Bytes next() {
        Bytes out;
        const unsigned pieces = 1 + below(24);
        for (unsigned i = 0; i < pieces; ++i) add_piece(out);
        return out;
    }

  private:
    std::uint64_t below(std::uint64_t n) { return rng_() % n; }

    std::uint32_t code_point() {
        static constexpr std::uint32_t edges[] = {0x01,   0x7F,    0x80,     0x7FF,    0x800,
                                                  0xD7FF, 0xD800,  0xDFFF,   0xE000,   0xFFFD,
                                                  0xFFFF, 0x10000, 0x10FFFF, 0x110000, 0x1FFFFF};
        switch (below(4)) {
            case 0:
                return edges[below(std::size(edges))];
            case 1:
                return static_cast<std::uint32_t>(0x80 + below(0x800 - 0x80));
            case 2:
                return static_cast<std::uint32_t>(0x800 + below(0x10000 - 0x800));
            default:
                return static_cast<std::uint32_t>(0x10000 + below(0x110000 - 0x10000));
        }
    }

    // Written in `length` bytes whether or not that is the shortest form.
    static Bytes encode(std::uint32_t value, unsigned length) {
        std::string s;
        kelu::reference::append_utf8_in(s, value, length);
        return {s.begin(), s.end()};
    }

    static unsigned shortest_length(std::uint32_t value) {
        return value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
    }

    void add_piece(Bytes &out) {
        Bytes piece;
        const std::uint64_t kind = below(100);
        if (kind < 30) {
            piece = {static_cast<std::uint8_t>(1 + below(0x7F))};
        } else if (kind < 60) {
            const std::uint32_t v = code_point();
            piece = encode(v, shortest_length(v));
        } else if (kind < 68) {
            const std::uint32_t v = code_point();
            const unsigned shortest = shortest_length(v);
            piece = encode(
                v, shortest < 4 ? shortest + 1 + static_cast<unsigned>(below(4 - shortest)) : 4);
        } else if (kind < 78) {
            const std::uint32_t v = code_point();
            piece = encode(v, shortest_length(v));
            piece.resize(1 + below(piece.size()));
        } else if (kind < 88) {
            piece = {static_cast<std::uint8_t>(0x80 + below(0x40))};
        } else if (kind < 99) {
            piece = {static_cast<std::uint8_t>(1 + below(0xFF))};
        } else {
            piece = {0x00};
        }
        out.insert(out.end(), piece.begin(), piece.end());
    }

    std::mt19937_64 rng_;
};

TEST(GetCodepoints, RandomTextAgreesWithTheReference) {
    Utf8ishText text(0x6b656c75);
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(agrees_with_reference(text.next())) << "sample " << i;
}

// ---- Long text, which the vector levels read in blocks ----
// A sequence or a malformed piece must read alike at every place within a
// block and across its edges, whatever its neighbours, and so must the end
// of the string and the end of the output array.

Bytes utf8_of(std::uint32_t c) {
    const std::string s = kelu::reference::utf8(c);
    return {s.begin(), s.end()};
}

// Well-formed text of one make-up: ASCII, two-byte sequences, three-byte
// sequences, or a mix of all three like Arabic text with marks.
enum class Fill { ascii, pairs, triples, mixed };
constexpr Fill fills[] = {Fill::ascii, Fill::pairs, Fill::triples, Fill::mixed};

const char *fill_name(Fill fill) {
    switch (fill) {
        case Fill::ascii:
            return "ASCII";
        case Fill::pairs:
            return "pairs";
        case Fill::triples:
            return "triples";
        default:
            return "mixed";
    }
}

std::uint32_t fill_character(Fill fill, std::mt19937_64 &rng) {
    const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const auto triple = [&] {
        const std::uint32_t c = 0x800 + below(0x10000 - 0x800 - 0x800);
        return c < 0xD800 ? c : c + 0x800;  // no surrogates
    };
    switch (fill) {
        case Fill::ascii:
            return 0x01 + below(0x7F);
        case Fill::pairs:
            return 0x80 + below(0x800 - 0x80);
        case Fill::triples:
            return triple();
        default: {
            const std::uint32_t kind = below(100);
            if (kind < 20) return 0x20;
            if (kind < 30) return 0x21 + below(0x5E);
            if (kind < 60) return 0x621 + below(0x2A);  // letters
            if (kind < 80) return 0x64B + below(0x15);  // marks
            if (kind < 90) return 0x80 + below(0x800 - 0x80);
            return triple();
        }
    }
}

// Exactly `length` bytes of fill: whole sequences, padded with ASCII.
Bytes fill_bytes(Fill fill, std::size_t length, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bytes out;
    while (out.size() < length) {
        Bytes c = utf8_of(fill_character(fill, rng));
        if (out.size() + c.size() > length) c = {'a'};
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

struct Piece {
    const char *name;
    Bytes bytes;
};

// Well-formed sequences at the edges of their ranges, and every kind of
// malformed piece.
const Piece pieces[] = {
    {"lowest pair", {0xC2, 0x80}},
    {"highest pair", {0xDF, 0xBF}},
    {"lowest triple", {0xE0, 0xA0, 0x80}},
    {"triple below the surrogates", {0xED, 0x9F, 0xBF}},
    {"triple above the surrogates", {0xEE, 0x80, 0x80}},
    {"highest triple", {0xEF, 0xBF, 0xBF}},
    {"four bytes", {0xF0, 0x9F, 0x98, 0x80}},
    {"highest four bytes", {0xF4, 0x8F, 0xBF, 0xBF}},
    // The fewest values for their bytes: the end of the string comes soon
    // after the last block a kernel takes.
    {"four four-byte sequences",
     {0xF0, 0x9F, 0x98, 0x80, 0xF0, 0x9F, 0x98, 0x81, 0xF0, 0x9F, 0x98, 0x82, 0xF0, 0x9F, 0x98,
      0x83}},
    {"five four-byte sequences", {0xF0, 0x9F, 0x98, 0x80, 0xF0, 0x9F, 0x98, 0x81, 0xF0, 0x9F,
                                  0x98, 0x82, 0xF0, 0x9F, 0x98, 0x83, 0xF0, 0x9F, 0x98, 0x84}},
    {"lone continuation", {0x80}},
    {"continuations", {0xBF, 0x80, 0xBF}},
    {"overlong pair C0", {0xC0, 0x80}},
    {"overlong pair C1", {0xC1, 0xBF}},
    {"overlong triple", {0xE0, 0x9F, 0xBF}},
    {"lowest overlong triple", {0xE0, 0x80, 0x80}},
    {"first surrogate", {0xED, 0xA0, 0x80}},
    {"last surrogate", {0xED, 0xBF, 0xBF}},
    {"overlong four bytes", {0xF0, 0x8F, 0xBF, 0xBF}},
    {"past U+10FFFF", {0xF4, 0x90, 0x80, 0x80}},
    {"lead F5", {0xF5, 0x80, 0x80, 0x80}},
    {"lead of two alone", {0xC3}},
    {"lead of three alone", {0xE2}},
    {"triple cut after two", {0xE2, 0x82}},
    {"four cut after three", {0xF0, 0x9F, 0x98}},
    {"two leads", {0xD8, 0xD9}},
    {"lead of three, then a pair", {0xE2, 0xD8, 0xA7}},
    {"F8", {0xF8}},
    {"FF", {0xFF}},
};

Bytes joined(const Bytes &a, const Bytes &b, const Bytes &c = {}) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Read whole, and with room for one value less (every other ceiling is
// EveryCeilingAgreesWithTheReference's).
::testing::AssertionResult agrees_whole_and_one_short(const Bytes &input) {
    const std::uint64_t n = reference_code_points(view(input), UINT64_MAX).size();
    for (const std::uint64_t max_count : {UINT64_MAX, n - 1}) {
        if (max_count == 0) continue;
        auto result = reads_as(input, max_count, reference_code_points(view(input), max_count));
        if (!result) return result;
    }
    return ::testing::AssertionSuccess();
}

TEST(GetCodepoints, EveryPieceAtEveryPlaceOfABlockAgreesWithTheReference) {
    for (const Fill fill : fills) {
        const Bytes after = fill_bytes(fill, 80, 7);
        for (const Piece &piece : pieces) {
            for (std::size_t at = 0; at <= 100; ++at) {
                const Bytes before = fill_bytes(fill, at, at);
                ASSERT_TRUE(agrees_whole_and_one_short(joined(before, piece.bytes, after)))
                    << fill_name(fill) << ", " << piece.name << " at " << at;
                ASSERT_TRUE(agrees_whole_and_one_short(joined(before, piece.bytes)))
                    << fill_name(fill) << ", " << piece.name << " at " << at << ", then the end";
            }
        }
    }
}

TEST(GetCodepoints, EveryCeilingAgreesWithTheReference) {
    for (const Fill fill : fills) {
        for (std::size_t shift = 0; shift < 3; ++shift) {
            const Bytes text = joined(fill_bytes(Fill::ascii, shift, 0), fill_bytes(fill, 240, 11));
            const std::uint64_t n = reference_code_points(view(text), UINT64_MAX).size();
            for (std::uint64_t max_count = 0; max_count <= n + 1; ++max_count) {
                ASSERT_TRUE(reads_as(text, max_count, reference_code_points(view(text), max_count)))
                    << fill_name(fill) << ", shift " << shift;
            }
        }
    }
}

TEST(GetCodepoints, ANulAtEveryPlaceEndsTheString) {
    for (const Fill fill : fills) {
        const Bytes text = fill_bytes(fill, 160, 13);
        for (std::size_t at = 0; at < text.size(); ++at) {
            Bytes cut = text;
            cut[at] = 0x00;  // may cut a sequence short
            ASSERT_TRUE(agrees_with_reference(cut)) << fill_name(fill) << ", NUL at " << at;
        }
    }
}

TEST(GetCodepoints, LongRandomMixesAgreeWithTheReference) {
    std::mt19937_64 rng(0x6d697865);
    Utf8ishText odd(0x6f6464);
    for (int sample = 0; sample < 1000; ++sample) {
        // Runs of well-formed text of changing make-up, broken now and then
        // by a few of the short random pieces, malformed ones among them.
        Bytes text;
        const std::size_t length = rng() % 1500;
        const std::uint64_t breaks = 20 + rng() % 400;  // bytes between breaks, about
        while (text.size() < length) {
            text = joined(text, fill_bytes(fills[rng() % 4], 1 + rng() % (2 * breaks), rng()));
            if (rng() % 4 != 0) text = joined(text, odd.next());
        }
        ASSERT_TRUE(agrees_with_reference(text)) << "sample " << sample;
    }
}

// A page that faults on any access: a pointer into it shows a call reads or
// writes nothing.
class NoAccessPage {
  public:
    NoAccessPage() {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_ = info.dwPageSize;
        page_ = VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
#else
        size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        page_ = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page_ == MAP_FAILED) page_ = nullptr;
#endif
    }
    ~NoAccessPage() {
        if (page_ == nullptr) return;
#ifdef _WIN32
        VirtualFree(page_, 0, MEM_RELEASE);
#else
        munmap(page_, size_);
#endif
    }
    NoAccessPage(const NoAccessPage &) = delete;
    NoAccessPage &operator=(const NoAccessPage &) = delete;

    bool ok() const { return page_ != nullptr; }
    const char *text() const { return static_cast<const char *>(page_); }
    std::uint32_t *slots() const { return static_cast<std::uint32_t *>(page_); }

  private:
    void *page_ = nullptr;
    std::size_t size_ = 0;
};

TEST(GetCodepoints, MissingArgumentsAndZeroRoomTouchNothing) {
    NoAccessPage page;
    ASSERT_TRUE(page.ok());
    std::uint32_t slots[2] = {untouched, untouched};

    EXPECT_EQ(get_codepoints(nullptr, slots, 2), 0u);
    EXPECT_EQ(get_codepoints(nullptr, page.slots(), UINT64_MAX), 0u);
    EXPECT_EQ(get_codepoints(page.text(), nullptr, UINT64_MAX), 0u) << "the string is not measured";
    EXPECT_EQ(get_codepoints(page.text(), page.slots(), 0), 0u);
    EXPECT_EQ(get_codepoints("abc", slots, 0), 0u);
    EXPECT_EQ(get_codepoints(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(slots[0], untouched);
    EXPECT_EQ(slots[1], untouched);
}

}  // namespace
