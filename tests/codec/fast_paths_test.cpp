// Every fast path against the plain loop it must match exactly: the same
// calls made once with the plain loops alone and once at each vector level
// the processor has, over generated inputs placed at every start alignment,
// with the first element the fast path cannot take at every position within
// a block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kelu_codec.h"
#include "platform/simd_level.hpp"
#include "support/char_map_reference.hpp"
#include "support/heap_faults.hpp"
#include "support/utf8_reference.hpp"

namespace {

using kelu::detail::force_simd_level;
using kelu::detail::simd_level;
using kelu::detail::supported_simd_level;
using kelu::test::grant_heap_requests;
using kelu::test::heap;

// The fast levels this processor can run; empty where there is none.
std::vector<simd_level> fast_levels() {
    std::vector<simd_level> levels;
    for (const auto &row : kelu::detail::simd_levels)
        if (row.level != simd_level::plain && row.level <= supported_simd_level())
            levels.push_back(row.level);
    return levels;
}

const char *name(simd_level l) {
    return kelu::detail::simd_levels[kelu::detail::simd_level_index(l)].name.data();
}

class FastPaths : public kelu::test::FaultyHeap {
  protected:
    void SetUp() override {
        FaultyHeap::SetUp();
        if (fast_levels().empty()) GTEST_SKIP() << "no vector level on this processor";
    }
    void TearDown() override {
        force_simd_level(supported_simd_level());
        FaultyHeap::TearDown();
    }
};

// A small fixed generator, so a failure names a case that can be rerun.
struct Random {
    std::uint64_t state;
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// ---------------------------------------------------------------------------
// get_codepoints

// What one call leaves: the count, and the whole array including slots past
// the count, which must keep their sentinel.
struct Read {
    std::uint64_t count;
    std::vector<std::uint32_t> slots;
    bool operator==(const Read &) const = default;
};

// Reads `text` placed `offset` bytes into its allocation, which ends at the NUL.
Read read_at(const std::string &text, std::size_t offset, std::uint64_t max) {
    std::vector<char> bytes(offset, 'x');
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back('\0');
    std::vector<std::uint32_t> slots(max + 20, 0xA5A5A5A5);
    const std::uint64_t count = get_codepoints(bytes.data() + offset, slots.data(), max);
    return {count, slots};
}

void expect_same_reading(const std::string &text, std::size_t offset, std::uint64_t max,
                         const std::string &what) {
    force_simd_level(simd_level::plain);
    const Read plain = read_at(text, offset, max);
    for (simd_level level : fast_levels()) {
        force_simd_level(level);
        const Read fast = read_at(text, offset, max);
        ASSERT_EQ(fast.count, plain.count) << name(level) << ", " << what;
        ASSERT_EQ(fast.slots, plain.slots) << name(level) << ", " << what;
    }
}

using kelu::reference::utf8;

// Text the kernels take whole: ASCII, two-byte sequences, or a mix; the
// last kind mixes in three-byte sequences, which only some kernels take.
constexpr int text_kinds = 4;
std::string fast_text(int kind, std::size_t bytes, Random &rng) {
    std::string s;
    while (s.size() < bytes) {
        if (kind == 3) {
            const std::uint32_t pick = rng.below(4);
            const std::uint32_t c = pick == 0   ? 0x20 + rng.below(0x5F)
                                    : pick == 1 ? 0x80 + rng.below(0x780)
                                                : 0x800 + rng.below(0xF000);
            s += utf8(c >= 0xD800 && c < 0xE000 ? c + 0x800 : c);
            continue;
        }
        const bool ascii = kind == 0 || (kind == 2 && rng.below(3) == 0);
        s += ascii ? utf8(0x20 + rng.below(0x5F)) : utf8(0x80 + rng.below(0x780));
    }
    return s;
}

// Pieces some kernel cannot take, each handed to the plain loop.
const std::vector<std::string> &utf8_breakers() {
    static const std::vector<std::string> pieces = {
        "\xE2\x82\xAC",      // three bytes
        "\xF0\x9F\x98\x80",  // four bytes
        "\x80",              // lone continuation
        "\xC0\x80",          // overlong pair
        "\xC1\xBF",          // overlong pair
        "\xC3\x41",          // lead then ASCII
        "\xC3",              // lead then whatever follows
        "\xFF",              // never a lead
        "\xED\xA0\x80",      // surrogate
        "\xEF\xBF\xBD",      // an encoded U+FFFD
        "A",                 // ASCII in a block of pairs
    };
    return pieces;
}

TEST_F(FastPaths, ReaderMatchesThePlainLoopAtEveryAlignmentAndBreakPosition) {
    Random rng{1};
    for (int kind = 0; kind < text_kinds; ++kind) {
        for (const std::string &breaker : utf8_breakers()) {
            for (std::size_t at = 0; at < 72; ++at) {
                for (std::size_t offset = 0; offset < 32; offset += kind >= 2 ? 1 : 7) {
                    std::string text = fast_text(kind, 160, rng);
                    // Never split a sequence: move the break to a boundary.
                    std::size_t cut = at;
                    while (cut < text.size() && (text[cut] & 0xC0) == 0x80) ++cut;
                    text.insert(cut, breaker);
                    const std::string what = "kind " + std::to_string(kind) + ", break at " +
                                             std::to_string(cut) + ", offset " +
                                             std::to_string(offset);
                    expect_same_reading(text, offset, text.size() + 4, what);
                }
            }
        }
    }
}

TEST_F(FastPaths, ReaderMatchesAtTheEndOfTheStringAndOfTheArray) {
    Random rng{2};
    for (int kind = 0; kind < text_kinds; ++kind) {
        for (std::size_t length = 0; length < 140; ++length) {
            std::string text = fast_text(kind, length, rng);
            text.resize(length);  // may end inside a sequence
            expect_same_reading(text, 0, text.size() + 1, "length " + std::to_string(length));
            // Room for fewer values than the text holds.
            for (std::uint64_t max : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 64u})
                expect_same_reading(
                    text, 3, max,
                    "length " + std::to_string(length) + ", max " + std::to_string(max));
        }
    }
}

TEST_F(FastPaths, ReaderMatchesOnRandomBytes) {
    Random rng{3};
    // Bytes drawn mostly from the kernels' classes, with any byte now and then.
    const std::uint8_t common[] = {0x41, 0x20, 0xD8, 0xD9, 0xA7, 0x84, 0xC2, 0xDF,
                                   0x80, 0xBF, 0xC0, 0xE0, 0xF0, 0x0A, 0x7F};
    for (int round = 0; round < 3000; ++round) {
        std::string text(rng.below(200), '\0');
        for (char &c : text) {
            const std::uint32_t r = rng.below(256);
            c = static_cast<char>(r < 200 ? common[r % sizeof common] : (r | 1));
        }
        expect_same_reading(text, rng.below(32), rng.below(250) + 1,
                            "round " + std::to_string(round));
    }
}

// ---------------------------------------------------------------------------
// kelu_decode and kelu_encode

// Everything a conversion leaves: its record, its output and the heap calls.
template <typename Out>
struct Converted {
    std::int32_t status;
    std::uint32_t position, value;
    std::uint64_t capacity;
    bool has_output;
    std::vector<Out> output;
    std::uint64_t heap_requests;
    bool operator==(const Converted &) const = default;
};

template <typename Out>
std::ostream &operator<<(std::ostream &os, const Converted<Out> &c) {
    return os << "{status " << c.status << ", position " << c.position << ", value 0x" << std::hex
              << c.value << std::dec << ", capacity " << c.capacity << ", " << c.output.size()
              << " out, " << c.heap_requests << " heap requests}";
}

// Converts `input` placed `offset` elements into its allocation, on a record
// that starts with `capacity`, with `grants` heap requests allowed (-1: all).
template <typename In, typename Out>
using Conversion = kelu_codec (*)(kelu_codec, const In *, std::uint64_t, Out **, std::uint64_t *);

template <typename In, typename Out>
Converted<Out> convert_at(const std::vector<In> &input, std::size_t offset, std::uint64_t capacity,
                          std::int64_t grants, Conversion<In, Out> convert) {
    std::vector<In> placed(offset + input.size());
    std::copy(input.begin(), input.end(), placed.begin() + static_cast<std::ptrdiff_t>(offset));
    kelu_codec state = kelu_codec_init();
    if (capacity != 0) {
        state.buffer = static_cast<std::uint8_t *>(__Kelu_C_Memory_Realloc__(nullptr, capacity));
        state.capacity = capacity;
    }
    heap() = {};
    grant_heap_requests(grants);
    Out *output = nullptr;
    std::uint64_t output_len = 0;
    state = convert(state, placed.data() + offset, input.size(), &output, &output_len);
    grant_heap_requests(-1);
    Converted<Out> c{state.status, state.position, state.value, state.capacity, output != nullptr,
                     {},           heap().requests};
    if (output != nullptr) c.output.assign(output, output + output_len);
    kelu_codec_close(&state);
    return c;
}

template <typename In, typename Out>
void expect_same_conversion(const std::vector<In> &input, std::size_t offset,
                            std::uint64_t capacity, std::int64_t grants,
                            Conversion<In, Out> convert, const std::string &what) {
    force_simd_level(simd_level::plain);
    const auto plain = convert_at(input, offset, capacity, grants, convert);
    for (simd_level level : fast_levels()) {
        force_simd_level(level);
        const auto fast = convert_at(input, offset, capacity, grants, convert);
        ASSERT_EQ(fast, plain) << name(level) << ", " << what;
    }
}

kelu_codec decode_call(kelu_codec s, const std::uint8_t *in, std::uint64_t n, std::uint32_t **out,
                       std::uint64_t *out_len) {
    return kelu_decode(s, in, n, out, out_len);
}
kelu_codec encode_call(kelu_codec s, const std::uint32_t *in, std::uint64_t n, std::uint8_t **out,
                       std::uint64_t *out_len) {
    return kelu_encode(s, in, n, out, out_len);
}

// Single-byte elements: ASCII that stands for itself, 0x3F, the Arabic bytes.
std::vector<std::uint8_t> single_bytes(std::size_t n, Random &rng) {
    static const std::uint8_t pool[] = {0x09, 0x0A, 0x0D, 0x20, 0x3E, 0x3F, 0x40, 0x41, 0x7E,
                                        0x7F, 0x80, 0x81, 0x91, 0x92, 0x9A, 0x9B, 0xA0, 0xA1,
                                        0xA3, 0xA4, 0xB8, 0xB9, 0xBA, 0xBB, 0x8E, 0xAE};
    std::vector<std::uint8_t> v(n);
    for (std::uint8_t &b : v)
        b = rng.below(3) == 0 ? pool[rng.below(sizeof pool)]
                              : static_cast<std::uint8_t>(0x20 + rng.below(0x9C));
    return v;
}

// The code points of single bytes and index bytes, from the plain model of the
// map (apart from the library's tables).
std::uint32_t single_code_point(std::uint8_t b) {
    return kelu::reference::map_lookup::get().single[b].value();
}

std::uint32_t escape_code_point(std::uint8_t k) {
    return kelu::reference::map_lookup::get().escape[k].value();
}

std::vector<std::uint32_t> single_code_points(std::size_t n, Random &rng) {
    std::vector<std::uint32_t> v;
    for (std::uint8_t b : single_bytes(n, rng)) v.push_back(single_code_point(b));
    return v;
}

const std::vector<std::vector<std::uint8_t>> &decode_breakers() {
    static const std::vector<std::vector<std::uint8_t>> pieces = {
        {0x1C, 0x0C},  // escape element
        {0x1C, 0x1C},  // escape element whose index is the escape byte
        {0x1C, 0x00},  // index out of range
        {0x1C, 0xE4},  // index out of range
        {0x1C},        // escape at the end, when nothing follows
        {0x00},       {0x08}, {0x0B}, {0x1B}, {0x1F}, {0xBC}, {0xFF},  // no element
    };
    return pieces;
}

TEST_F(FastPaths, DecoderMatchesThePlainLoopAtEveryAlignmentAndBreakPosition) {
    Random rng{4};
    for (const auto &breaker : decode_breakers()) {
        for (std::size_t at = 0; at <= 70; ++at) {
            for (std::size_t offset = 0; offset < 32; ++offset) {
                std::vector<std::uint8_t> input = single_bytes(100, rng);
                const bool at_end = breaker.size() == 1 && breaker[0] == 0x1C;
                if (at_end) input.resize(at);
                input.insert(
                    input.begin() + static_cast<std::ptrdiff_t>(std::min(at, input.size())),
                    breaker.begin(), breaker.end());
                expect_same_conversion(
                    input, offset, 0, -1, decode_call,
                    "break at " + std::to_string(at) + ", offset " + std::to_string(offset));
            }
        }
    }
}

const std::vector<std::uint32_t> &encode_breakers() {
    static const std::vector<std::uint32_t> breakers = {
        0x06D6,     0x0610,     0x08FF,     0x0750,  // escape elements
        0x003F,     0x0000,     0x001C,     0x007F,    0x0620,
        0x063B,                                                  // no mapping, near mapped ones
        0x060B,     0x0671,     0x0900,     0xFFFF,    0x10000,  // no mapping
        0x80000627, 0xFFFFFFFF, 0x00010041, 0x7FFFFFFF};         // no mapping, low bits mapped
    return breakers;
}

TEST_F(FastPaths, EncoderMatchesThePlainLoopAtEveryAlignmentAndBreakPosition) {
    Random rng{5};
    for (std::uint32_t breaker : encode_breakers()) {
        for (std::size_t at = 0; at <= 70; ++at) {
            for (std::size_t offset = 0; offset < 8; ++offset) {
                std::vector<std::uint32_t> input;
                for (std::uint8_t b : single_bytes(100, rng)) {
                    input.push_back(b == 0x3F ? 0x061F : b < 0x7F ? b : 0);
                    if (input.back() == 0) {
                        // The Arabic single-byte code points, drawn alike.
                        static const std::uint32_t arabic[] = {0x060C, 0x061B, 0x0621, 0x0627,
                                                               0x063A, 0x0640, 0x064A, 0x065F,
                                                               0x0670, 0x0644, 0x0651};
                        input.back() = arabic[rng.below(11)];
                    }
                }
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), breaker);
                expect_same_conversion(input, offset, 0, -1, encode_call,
                                       "break " + std::to_string(breaker) + " at " +
                                           std::to_string(at) + ", offset " +
                                           std::to_string(offset));
            }
        }
    }
}

// Blocks of ASCII alone are taken at once, by a test of their own: each
// breaker at every position of text that is otherwise ASCII standing for
// itself (the kept controls among it), over blocks of every width.
TEST_F(FastPaths, ConversionsMatchWithABreakInTextOfASCIIAlone) {
    Random rng{11};
    const auto ascii = [&](std::size_t n) {
        static const std::uint8_t controls[] = {0x09, 0x0A, 0x0D};
        std::vector<std::uint8_t> v(n);
        for (std::uint8_t &b : v) {
            b = rng.below(8) == 0 ? controls[rng.below(3)]
                                  : static_cast<std::uint8_t>(0x20 + rng.below(0x5F));
            if (b == 0x3F) b = 0x3E;
        }
        return v;
    };
    for (std::size_t at = 0; at <= 140; ++at) {
        for (std::size_t offset : {0, 5}) {
            const std::string where =
                " at " + std::to_string(at) + ", offset " + std::to_string(offset);
            for (const auto &breaker : decode_breakers()) {
                std::vector<std::uint8_t> input = ascii(200);
                if (breaker.size() == 1 && breaker[0] == 0x1C) input.resize(at);
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), breaker.begin(),
                             breaker.end());
                expect_same_conversion(input, offset, 0, -1, decode_call, "decode" + where);
            }
            for (std::uint32_t breaker : encode_breakers()) {
                std::vector<std::uint32_t> input;
                for (std::uint8_t b : ascii(200)) input.push_back(b);
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), breaker);
                expect_same_conversion(input, offset, 0, -1, encode_call,
                                       "encode " + std::to_string(breaker) + where);
            }
        }
    }
}

// Escape elements are taken inside the kernels, so what follows one matters
// as much as where it stands: a first escape element at every position of a
// block, then a second piece at every distance after it (another escape
// element, adjacent at distance 0, or something the kernels cannot take).
TEST_F(FastPaths, DecoderMatchesWithEscapeElementsFollowedByAnythingAtEveryDistance) {
    Random rng{7};
    const std::vector<std::vector<std::uint8_t>> seconds = {
        {0x1C, 0x5B},  // another escape element
        {0x1C, 0x1C},  // one whose index byte is the escape byte
        {0x1C, 0xE3},  // the last index
        {0x1C, 0x01},  // the first index
        {0x1C, 0x00},  // bad index
        {0x1C, 0xE4},  // bad index
        {0x1C},        // escape byte as the last input byte
        {0xBC},        // no element
        {0x0C},        // no element (a valid index byte, but not after 0x1C)
    };
    for (const auto &second : seconds) {
        for (std::size_t at = 0; at < 68; ++at) {
            for (std::size_t gap = 0; gap < 40; ++gap) {
                std::vector<std::uint8_t> input = single_bytes(at, rng);
                input.push_back(0x1C);
                input.push_back(static_cast<std::uint8_t>(1 + rng.below(227)));
                const std::vector<std::uint8_t> between = single_bytes(gap, rng);
                input.insert(input.end(), between.begin(), between.end());
                input.insert(input.end(), second.begin(), second.end());
                if (second.size() == 2) {
                    const std::vector<std::uint8_t> tail = single_bytes(rng.below(80), rng);
                    input.insert(input.end(), tail.begin(), tail.end());
                }
                // From an empty record, and from one whose room the kernels
                // use from the first element.
                for (std::uint64_t capacity : {0u, 4096u})
                    expect_same_conversion(input, at % 5, capacity, -1, decode_call,
                                           "escape at " + std::to_string(at) + ", then " +
                                               std::to_string(second[0]) + " after " +
                                               std::to_string(gap));
            }
        }
    }
}

TEST_F(FastPaths, EncoderMatchesWithEscapeElementsFollowedByAnythingAtEveryDistance) {
    Random rng{8};
    const std::vector<std::uint32_t> seconds = {0x06D6, 0x0610, 0x08C8, 0x06E6,
                                                0x077F,                               // escapes
                                                0x003F, 0x0671, 0x0900, 0x80000610};  // none
    for (std::uint32_t second : seconds) {
        for (std::size_t at = 0; at < 68; ++at) {
            for (std::size_t gap = 0; gap < 40; ++gap) {
                std::vector<std::uint32_t> input = single_code_points(at, rng);
                input.push_back(0x06D6 + rng.below(24));
                const std::vector<std::uint32_t> between = single_code_points(gap, rng);
                input.insert(input.end(), between.begin(), between.end());
                input.push_back(second);
                const std::vector<std::uint32_t> tail = single_code_points(rng.below(80), rng);
                input.insert(input.end(), tail.begin(), tail.end());
                // From an empty record, and from one whose room the kernels
                // use from the first element.
                for (std::uint64_t capacity : {0u, 4096u})
                    expect_same_conversion(input, at % 5, capacity, -1, encode_call,
                                           "escape at " + std::to_string(at) + ", then " +
                                               std::to_string(second) + " after " +
                                               std::to_string(gap));
            }
        }
    }
}

// Text as dense in escape elements as drawn, from none to every other
// element, with a rare element of any kind: the mixes between the cases above.
TEST_F(FastPaths, ConversionsMatchOnTextsOfEveryEscapeDensity) {
    Random rng{9};
    for (int round = 0; round < 4000; ++round) {
        const std::uint32_t one_in = 1 + rng.below(40);
        const std::size_t length = rng.below(400);
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint32_t> code_points;
        while (code_points.size() < length) {
            const std::uint32_t r = rng.below(1000);
            if (r == 0) {  // anything at all
                bytes.push_back(static_cast<std::uint8_t>(rng.below(256)));
                code_points.push_back(rng.below(0x1000));
            } else if (rng.below(one_in) == 0) {
                const auto k = static_cast<std::uint8_t>(1 + rng.below(227));
                bytes.insert(bytes.end(), {0x1C, k});
                code_points.push_back(escape_code_point(k));
            } else {
                const std::uint8_t b = single_bytes(1, rng)[0];
                bytes.push_back(b);
                code_points.push_back(single_code_point(b));
            }
        }
        const std::string what = "round " + std::to_string(round);
        const std::size_t offset = rng.below(8);
        const std::uint64_t capacity = rng.below(2) == 0 ? 0 : 256u << rng.below(4);
        expect_same_conversion(bytes, offset, capacity, -1, decode_call, what);
        expect_same_conversion(code_points, offset, capacity, -1, encode_call, what);
    }
}

// A text as elements, in both forms: the bytes and the code points.
struct Elements {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> code_points;
    void single(std::uint8_t b) {
        bytes.push_back(b);
        code_points.push_back(single_code_point(b));
    }
    void escape(std::uint8_t k) {
        bytes.insert(bytes.end(), {0x1C, k});
        code_points.push_back(escape_code_point(k));
    }
    void singles(std::size_t n, Random &rng) {
        for (std::uint8_t b : single_bytes(n, rng)) single(b);
    }
    void escapes(std::size_t n, Random &rng) {
        for (std::size_t e = 0; e < n; ++e) escape(static_cast<std::uint8_t>(1 + rng.below(227)));
    }
};

// Texts the escape kernels take in blocks: none, some or all of the elements
// escape elements, and runs of the one whose index byte is the escape byte.
Elements escape_mix(int kind, std::size_t n, Random &rng) {
    Elements t;
    while (t.code_points.size() < n) {
        switch (kind) {
            case 0:
                t.escapes(1, rng);
                break;  // nothing but escape elements
            case 1:     // every other element
                t.singles(1, rng);
                t.escapes(1, rng);
                break;
            case 2:  // one in three, at random
                rng.below(3) == 0 ? t.escapes(1, rng) : t.singles(1, rng);
                break;
            default:  // 0x1C 0x1C runs of every length, between the others
                for (std::uint32_t r = rng.below(5); r > 0; --r) t.escape(0x1C);
                rng.below(2) == 0 ? t.escapes(1, rng) : t.singles(1 + rng.below(3), rng);
        }
    }
    return t;
}

// Byte 0x1C is an escape byte or an index byte by what comes before it, so a
// run of 0x1C bytes reads by the parity of where it starts: runs of every
// length, from every place before and across the edges of 16- and 32-byte
// blocks, after single bytes or an escape element, then whatever follows.
TEST_F(FastPaths, RunsOfEscapeBytesReadAsThePlainLoopReadsThemAcrossBlockEdges) {
    Random rng{12};
    const std::vector<std::vector<std::uint8_t>> afters = {
        {0x41}, {0x1C, 0x0C}, {0x1C, 0x00}, {0x1C, 0xE4}, {0xBC}, {0x1C},
    };
    for (std::size_t run = 1; run <= 9; ++run) {
        for (std::size_t at = 0; at < 70; ++at) {
            for (const auto &after : afters) {
                for (bool escape_before : {false, true}) {
                    Elements t;
                    t.singles(at, rng);
                    if (escape_before) t.escape(0x0C);
                    std::vector<std::uint8_t> bytes = t.bytes;
                    bytes.insert(bytes.end(), run, 0x1C);
                    bytes.insert(bytes.end(), after.begin(), after.end());
                    if (after != std::vector<std::uint8_t>{0x1C}) {
                        const std::vector<std::uint8_t> tail = single_bytes(40, rng);
                        bytes.insert(bytes.end(), tail.begin(), tail.end());
                    }
                    expect_same_conversion(bytes, at % 3, 0, -1, decode_call,
                                           "run of " + std::to_string(run) + " at " +
                                               std::to_string(at) + ", then " +
                                               std::to_string(after[0]));
                }
            }
        }
    }
}

// Whatever the kernels cannot take, at every place of texts dense in escape
// elements: the plain loop reports it, and what comes before matches.
TEST_F(FastPaths, ConversionsMatchWithABreakAtEveryPlaceOfDenseTexts) {
    Random rng{13};
    const std::vector<std::uint32_t> code_point_breakers = {0x003F, 0x0000, 0x001C,    0x0671,
                                                            0x06EE, 0x0900, 0x80000610};
    for (int kind = 0; kind < 4; ++kind) {
        for (std::size_t at = 0; at < 70; ++at) {
            const Elements before = escape_mix(kind, at, rng), after = escape_mix(kind, 60, rng);
            // Cut where `at` elements end, so a breaker never splits one.
            for (const auto &breaker : decode_breakers()) {
                std::vector<std::uint8_t> bytes = before.bytes;
                bytes.insert(bytes.end(), breaker.begin(), breaker.end());
                if (breaker != std::vector<std::uint8_t>{0x1C})
                    bytes.insert(bytes.end(), after.bytes.begin(), after.bytes.end());
                expect_same_conversion(bytes, at % 4, 0, -1, decode_call,
                                       "kind " + std::to_string(kind) + ", break " +
                                           std::to_string(breaker[0]) + " after " +
                                           std::to_string(at));
            }
            for (std::uint32_t breaker : code_point_breakers) {
                std::vector<std::uint32_t> code_points = before.code_points;
                code_points.push_back(breaker);
                code_points.insert(code_points.end(), after.code_points.begin(),
                                   after.code_points.end());
                expect_same_conversion(code_points, at % 4, 0, -1, encode_call,
                                       "kind " + std::to_string(kind) + ", break " +
                                           std::to_string(breaker) + " after " +
                                           std::to_string(at));
            }
        }
    }
}

// The kernels store whole blocks within the room and leave the rest to the
// plain loop: a buffer of every size, which may grow or not, ends the room
// at every place within and between blocks.
TEST_F(FastPaths, ConversionsMatchWithTheRoomEndingAtEveryPlace) {
    Random rng{14};
    for (int kind = 0; kind < 4; ++kind) {
        const Elements t = escape_mix(kind, 150, rng);
        for (std::uint64_t capacity = 1; capacity <= 330; ++capacity) {
            for (std::int64_t grants : {-1, 0}) {
                const std::string what = "kind " + std::to_string(kind) + ", capacity " +
                                         std::to_string(capacity) + ", grants " +
                                         std::to_string(grants);
                expect_same_conversion(t.bytes, 1, 4 * capacity, grants, decode_call, what);
                expect_same_conversion(t.code_points, 1, capacity, grants, encode_call, what);
            }
        }
    }
}

// Growth stays the plain loop's: the same capacities, the same heap requests,
// and a refused growth names the same element, however the run meets the
// buffer's end.
TEST_F(FastPaths, ConversionsGrowAndFailToGrowAsThePlainLoopDoes) {
    Random rng{6};
    for (std::size_t length : {63u, 64u, 65u, 100u, 127u, 128u, 129u, 200u, 257u, 600u, 1100u}) {
        std::vector<std::uint8_t> bytes = single_bytes(length, rng);
        if (length % 2 == 1) bytes[length / 2] = 0x1C;  // one escape element in the run
        std::vector<std::uint32_t> code_points;
        for (std::uint8_t b : bytes)
            code_points.push_back(b == 0x1C ? 0x06E6 : b < 0x7F ? b : 0x0628);
        for (std::uint64_t capacity : {0u, 256u, 512u}) {
            for (std::int64_t grants : {-1, 0, 1, 2, 3}) {
                const std::string what = "length " + std::to_string(length) + ", capacity " +
                                         std::to_string(capacity) + ", grants " +
                                         std::to_string(grants);
                expect_same_conversion(bytes, 1, capacity, grants, decode_call, what);
                expect_same_conversion(code_points, 1, capacity, grants, encode_call, what);
            }
        }
    }
}

// The same with escape elements all through the text, and with an escape
// element at every place around the end of the first buffers, where the
// encoder's two bytes may not fit in what is left.
TEST_F(FastPaths, ConversionsWithEscapeElementsGrowAsThePlainLoopDoes) {
    Random rng{10};
    const auto check = [](const std::vector<std::uint8_t> &bytes,
                          const std::vector<std::uint32_t> &code_points, const std::string &what) {
        for (std::uint64_t capacity : {0u, 256u, 512u}) {
            for (std::int64_t grants : {-1, 0, 1, 2, 3}) {
                const std::string where = what + ", capacity " + std::to_string(capacity) +
                                          ", grants " + std::to_string(grants);
                expect_same_conversion(bytes, 1, capacity, grants, decode_call, where);
                expect_same_conversion(code_points, 1, capacity, grants, encode_call, where);
            }
        }
    };
    for (std::uint32_t one_in : {2u, 5u, 25u}) {
        for (std::size_t length : {100u, 200u, 300u, 700u, 1500u}) {
            std::vector<std::uint8_t> bytes;
            std::vector<std::uint32_t> code_points;
            while (code_points.size() < length) {
                if (rng.below(one_in) == 0) {
                    const auto k = static_cast<std::uint8_t>(1 + rng.below(227));
                    bytes.insert(bytes.end(), {0x1C, k});
                    code_points.push_back(escape_code_point(k));
                } else {
                    bytes.push_back(single_bytes(1, rng)[0]);
                    code_points.push_back(single_code_point(bytes.back()));
                }
            }
            check(bytes, code_points,
                  "one in " + std::to_string(one_in) + ", length " + std::to_string(length));
        }
    }
    for (std::size_t before = 0; before < 80; ++before) {
        // Singles up to a few places short of 256 and 512 bytes of output,
        // escape elements from there on.
        for (std::size_t near : {256u, 512u}) {
            std::vector<std::uint8_t> bytes = single_bytes(near - 40 + before, rng);
            std::vector<std::uint32_t> code_points;
            for (std::uint8_t b : bytes) code_points.push_back(single_code_point(b));
            for (int e = 0; e < 8; ++e) {
                bytes.insert(bytes.end(), {0x1C, 0x0C});
                code_points.push_back(0x06D6);
            }
            check(bytes, code_points, "escapes after " + std::to_string(bytes.size() - 16));
        }
    }
}

// Converts `input`, whose output fits in `capacity`, into a buffer with guard
// bytes behind the capacity the record admits, and tells whether any of them
// changed.
template <typename In, typename Out>
bool writes_past_capacity(const std::vector<In> &input, std::uint64_t capacity,
                          Conversion<In, Out> convert) {
    constexpr std::uint64_t guard = 64;
    kelu_codec state = kelu_codec_init();
    auto *const given =
        static_cast<std::uint8_t *>(__Kelu_C_Memory_Realloc__(nullptr, capacity + guard));
    std::memset(given + capacity, 0xA5, guard);
    state.buffer = given;
    state.capacity = capacity;
    Out *output = nullptr;
    std::uint64_t output_len = 0;
    state = convert(state, input.data(), input.size(), &output, &output_len);
    EXPECT_EQ(state.status, KELU_OK);
    EXPECT_EQ(state.buffer, given) << "the output should have fit";
    bool changed = false;
    for (std::uint64_t k = 0; k < guard; ++k) changed |= given[capacity + k] != 0xA5;
    kelu_codec_close(&state);
    return changed;
}

// The kernels store whole blocks and move stored ones along after an escape
// element, within the room the buffer has; the plain loop takes the elements
// whose stores would not fit. Output that fills the buffer exactly, single
// bytes up to every place and escape elements from there, puts an escape
// element at every distance from the end of the room.
TEST_F(FastPaths, ConversionsWriteNothingPastTheCapacityTheyAreGiven) {
    Random rng{11};
    std::vector<simd_level> levels = fast_levels();
    levels.insert(levels.begin(), simd_level::plain);
    for (std::uint64_t capacity : {256u, 512u}) {
        for (std::size_t before = 0; before < 64; ++before) {
            // Decoder: capacity / 4 code points, escape elements after `before` singles.
            std::vector<std::uint8_t> bytes = single_bytes(before, rng);
            for (std::size_t n = before; n < capacity / 4; ++n)
                bytes.insert(bytes.end(), {0x1C, static_cast<std::uint8_t>(1 + rng.below(227))});
            // Encoder: capacity bytes, two for each escape element, one
            // single at the end where the count is odd.
            std::vector<std::uint32_t> code_points = single_code_points(before, rng);
            std::size_t encoded = before;
            for (; encoded + 2 <= capacity; encoded += 2)
                code_points.push_back(0x06D6 + rng.below(24));
            if (encoded < capacity) code_points.push_back(0x0627);
            for (simd_level level : levels) {
                force_simd_level(level);
                const std::string what = std::string(name(level)) + ", capacity " +
                                         std::to_string(capacity) + ", escapes after " +
                                         std::to_string(before);
                EXPECT_FALSE(writes_past_capacity(bytes, capacity, decode_call)) << what;
                EXPECT_FALSE(writes_past_capacity(code_points, capacity, encode_call)) << what;
            }
        }
    }
}

// The same for output that fills the buffer exactly from every mix: escape
// elements in any group of a block, also the first ones, right up to the end
// of the room, which a block's stores must respect however the block spreads.
TEST_F(FastPaths, ConversionsWriteNothingPastTheCapacityWhateverTheMix) {
    Random rng{15};
    std::vector<simd_level> levels = fast_levels();
    levels.insert(levels.begin(), simd_level::plain);
    for (std::uint64_t capacity : {256u, 300u, 512u}) {
        for (int round = 0; round < 4 * 64; ++round) {
            // Elements of a mix while they fit, then 0 to 63 singles to fill up.
            const Elements mix = escape_mix(round % 4, capacity, rng);
            const std::size_t singles_at_end = static_cast<std::size_t>(round / 4);
            Elements t;
            for (std::size_t e = 0, b = 0; e < mix.code_points.size(); ++e) {
                const std::size_t size = mix.bytes[b] == 0x1C ? 2 : 1;
                if (t.bytes.size() + size > capacity - singles_at_end) break;
                size == 2 ? t.escape(mix.bytes[b + 1]) : t.single(mix.bytes[b]);
                b += size;
            }
            while (t.bytes.size() < capacity) t.single(0x41);
            // Decoder: the first capacity / 4 elements.
            Elements d;
            for (std::size_t e = 0, b = 0; e < capacity / 4; ++e) {
                t.bytes[b] == 0x1C ? d.escape(t.bytes[b + 1]) : d.single(t.bytes[b]);
                b += t.bytes[b] == 0x1C ? 2 : 1;
            }
            for (simd_level level : levels) {
                force_simd_level(level);
                const std::string what = std::string(name(level)) + ", capacity " +
                                         std::to_string(capacity) + ", round " +
                                         std::to_string(round);
                EXPECT_FALSE(writes_past_capacity(d.bytes, capacity, decode_call)) << what;
                EXPECT_FALSE(writes_past_capacity(t.code_points, capacity, encode_call)) << what;
            }
        }
    }
}

TEST_F(FastPaths, ConversionsStopAtTheCeilingAsThePlainLoopDoes) {
    constexpr std::size_t most_code_points = KELU_MEM_MAX_SIZE / 4;
    std::vector<std::uint8_t> bytes(most_code_points + 1, 0x8E);
    expect_same_conversion(bytes, 0, 0, -1, decode_call, "one past the decoder's ceiling");
    bytes[most_code_points - 1] = 0x1C;
    expect_same_conversion(bytes, 0, 0, -1, decode_call, "an escape element at the ceiling");

    std::vector<std::uint32_t> code_points(KELU_MEM_MAX_SIZE + 1, 0x0644);
    expect_same_conversion(code_points, 0, 0, -1, encode_call, "one past the encoder's ceiling");
    code_points.resize(KELU_MEM_MAX_SIZE);
    code_points.back() = 0x06D6;
    expect_same_conversion(code_points, 0, 0, -1, encode_call, "an escape element at the ceiling");

    // Escape elements all the way: every third byte begins one.
    std::vector<std::uint8_t> dense;
    for (std::size_t n = 0; n < most_code_points; ++n) {
        if (n % 2 == 0)
            dense.push_back(0x8E);
        else
            dense.insert(dense.end(), {0x1C, static_cast<std::uint8_t>(1 + n % 227)});
    }
    dense.insert(dense.end(), {0x1C, 0x1C});
    expect_same_conversion(dense, 0, 0, -1, decode_call, "escape elements up to the ceiling");
    dense.resize(dense.size() - 2);
    dense.push_back(0xBC);
    expect_same_conversion(dense, 0, 0, -1, decode_call, "no element at the ceiling");

    // Up to one byte short of the encoder's ceiling, then an escape element
    // that does not fit in it, or a single byte that does.
    std::vector<std::uint32_t> escapes;
    std::size_t encoded = 0;
    while (encoded + 2 < KELU_MEM_MAX_SIZE) {
        escapes.push_back(escapes.size() % 3 == 0 ? 0x0644 : 0x0750 + escapes.size() % 48);
        encoded += escapes.size() % 3 == 1 ? 1 : 2;
    }
    while (encoded < KELU_MEM_MAX_SIZE - 1) {
        escapes.push_back(0x0627);
        ++encoded;
    }
    escapes.push_back(0x06ED);
    expect_same_conversion(escapes, 0, 0, -1, encode_call, "escape element in the last byte");
    escapes.back() = 0x0627;
    expect_same_conversion(escapes, 0, 0, -1, encode_call, "single byte in the last byte");
    escapes.push_back(0x06ED);
    expect_same_conversion(escapes, 0, 0, -1, encode_call, "escape element past the ceiling");
}

}  // namespace
