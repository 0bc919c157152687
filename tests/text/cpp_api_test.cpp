// The C++ interface (kelu_codec.hpp over kelu_text) against the C calls of
// the core: whole texts past the core's per-call ceilings, streams cut at
// every place, failures placed in the whole input, every kind of input range
// and output, and what the old interface over the core's registry got wrong:
// threads, a thousand live streams, an observer's exception, a moved result.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frontend/utf8_steps.hpp"
#include "kelu_codec.h"
#include "kelu_codec.hpp"
#include "support/tracked_memory.hpp"
#include "support/utf8_reference.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// Each code point's encoding as one C call of the core on it alone gives it:
// the reference every whole text is built from.
const std::vector<std::optional<bytes>> &element_table() {
    static const std::vector<std::optional<bytes>> table = [] {
        std::vector<std::optional<bytes>> t(0x110000);
        kelu_codec state = kelu_codec_init();
        for (std::uint32_t v = 0; v < 0x900; ++v) {
            std::uint8_t *out = nullptr;
            std::uint64_t n = 0;
            state = kelu_encode(state, &v, 1, &out, &n);
            if (state.status == KELU_OK) t[v] = bytes(out, out + n);
        }
        kelu_codec_close(&state);
        return t;
    }();
    return table;
}

bool encodable(std::uint32_t c) { return c < 0x110000 && element_table()[c].has_value(); }

bytes reference_encoding(const std::u32string &text) {
    bytes out;
    for (char32_t c : text) {
        const auto &e = element_table().at(c);
        out.insert(out.end(), e->begin(), e->end());
    }
    return out;
}

std::string utf8_of(const std::u32string &text) {
    std::string out;
    for (char32_t c : text) kelu::reference::append_utf8(out, static_cast<std::uint32_t>(c));
    return out;
}

std::u16string utf16_of(const std::u32string &text) {
    std::u16string out;
    for (char32_t c : text) {
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// The whole input read at once: the text between NULs by get_codepoints,
// each NUL as the code point 0.
std::u32string whole_reading(std::string_view input) {
    std::u32string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t nul = input.find('\0', at);
        const std::string stretch(input.substr(at, nul == std::string_view::npos ? nul : nul - at));
        std::vector<std::uint32_t> values(stretch.size() + 1);
        values.resize(get_codepoints(stretch.c_str(), values.data(), values.size()));
        out.append(values.begin(), values.end());
        if (nul == std::string_view::npos) return out;
        out.push_back(0);
        at = nul + 1;
    }
}

constexpr char32_t alef = 0x0627;      // one byte encoded, two in UTF-8
constexpr char32_t quranic = 0x06D6;   // an escape element, two bytes in UTF-8
constexpr char32_t extended = 0x08C9;  // an escape element, three bytes in UTF-8
constexpr std::size_t decode_ceiling = KELU_DECODE_MAX_CODE_POINTS;
constexpr std::size_t encode_ceiling = KELU_ENCODE_MAX_BYTES;

// Nothing here may take a block of the core's own registry, which the
// program shares with every direct caller of kelu_codec.h.
class CppApi : public kelu::test::TrackedMemory {
  protected:
    void TearDown() override {
        EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
        TrackedMemory::TearDown();
    }
};

// Where a failure stands and what it names, without its message.
struct place {
    kelu::status kind;
    kelu::failure::input from;
    std::uint64_t position;
    std::uint64_t index;
    std::uint32_t value;
    bytes offending;
    friend bool operator==(const place &, const place &) = default;
};
std::ostream &operator<<(std::ostream &os, const place &p) {
    return os << "status " << static_cast<int>(p.kind) << " input " << static_cast<int>(p.from)
              << " at " << p.position << " (index " << p.index << ") value " << std::hex << p.value
              << std::dec << " with " << p.offending.size() << " bytes";
}
place place_of(const kelu::failure &f) {
    return {f.kind,  f.from,  f.position,
            f.index, f.value, bytes(f.bytes().begin(), f.bytes().end())};
}

// --- Whole texts across the core's ceilings ----------------------------------

TEST_F(CppApi, DecodingPastTheCeilingWithEscapesAroundEveryCut) {
    const kelu::codec codec;
    // One element more than a core call may give, then two calls' worth and
    // one; an escape element (or two side by side) at every place near each
    // cut.
    for (const std::size_t elements : {decode_ceiling + 1, 2 * decode_ceiling + 1}) {
        for (std::size_t cut = decode_ceiling; cut < elements; cut += decode_ceiling) {
            for (std::size_t at = cut - 3; at <= cut + 2 && at < elements; ++at) {
                for (const std::size_t run : {1, 2}) {
                    std::u32string text(elements, U'a');
                    for (std::size_t k = 0; k < run && at + k < elements; ++k)
                        text[at + k] = k % 2 ? extended : quranic;
                    const bytes encoded = reference_encoding(text);
                    SCOPED_TRACE(std::to_string(elements) + " elements, escapes from " +
                                 std::to_string(at));

                    std::u32string got = U"kept";
                    ASSERT_TRUE(codec.decode(encoded, got));
                    ASSERT_EQ(got.size(), text.size() + 4);
                    ASSERT_TRUE(std::equal(text.begin(), text.end(), got.begin() + 4));
                    const kelu::result<std::string> utf8 = codec.decode_to_utf8(encoded);
                    ASSERT_TRUE(utf8);
                    ASSERT_EQ(*utf8, utf8_of(text));
                }
            }
        }
    }
}

TEST_F(CppApi, EncodingPastTheCeilingWithEscapesAroundEveryCut) {
    const kelu::codec codec;
    const std::size_t elements = encode_ceiling + 1;
    for (const std::size_t cut : {encode_ceiling / 2, encode_ceiling}) {
        for (std::size_t at = cut - 3; at <= cut + 1 && at < elements; ++at) {
            std::u32string text(elements, U'a');
            text[at] = extended;
            if (at + 1 < elements) text[at + 1] = quranic;
            text[at - 1] = alef;
            const bytes expected = reference_encoding(text);
            SCOPED_TRACE("escape at " + std::to_string(at) + " near " + std::to_string(cut));

            bytes got{0xEE};
            ASSERT_TRUE(codec.encode(text, got));
            ASSERT_EQ(got.size(), expected.size() + 1);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + 1));
            ASSERT_EQ(*codec.encode_utf8(utf8_of(text)), expected);
            ASSERT_EQ(*codec.encode(utf16_of(text)), expected);
        }
    }
}

TEST_F(CppApi, Utf8AcrossEveryCutReadsAsOneReading) {
    // Sequences of every length, cut-off and overlong ones, and runs of lead
    // bytes that leave no safe cut nearby, around the place where a reader
    // of pieces of half the core's ceiling would cut.
    const std::size_t cut = encode_ceiling / 2;
    const std::string tails[] = {
        "\xD8\xA7\xE0\xA3\x89\xF0\x90\x80\x80",
        "\xF0\xF0\xF0\xF0\xF0\xF0\xF0\xF0\x80\x80\x80",
        "\xE2\xE2\xE2\xE2\xE2\x82\xAC",
        "\xC0\xAF\xE0\x80\x80\xED\xA0\x80",
        "\xE2\x82",
        "\xF0\x9F\x98",
    };
    const kelu::codec codec;
    for (const std::string &tail : tails) {
        for (std::size_t start = cut - 9; start <= cut + 1; ++start) {
            const std::string input = std::string(start, 'a') + tail + std::string(5, 'b');
            SCOPED_TRACE("tail from " + std::to_string(start));
            kelu::utf8_reader reader;
            std::u32string read;
            ASSERT_TRUE(reader.read(input, read));
            ASSERT_TRUE(reader.finish(read));
            ASSERT_EQ(read, whole_reading(input));

            // The first character without an encoding, bad UTF-8 or not,
            // stops the encoding there.
            const kelu::result<bytes> encoded = codec.encode_utf8(input);
            const auto *p = reinterpret_cast<const std::uint8_t *>(input.data());
            std::size_t at = start, index = start;
            kelu::frontend::utf8_step step{};
            for (; at < input.size(); at += step.length, ++index) {
                step = kelu::frontend::read_step(p + at, p + input.size());
                if (step.malformed || !encodable(step.value)) break;
            }
            if (at == input.size()) {
                ASSERT_TRUE(encoded);
                continue;
            }
            ASSERT_FALSE(encoded);
            EXPECT_EQ(encoded.error().kind,
                      step.malformed ? kelu::status::invalid_utf8 : kelu::status::invalid_input);
            EXPECT_EQ(encoded.error().position, at);
            EXPECT_EQ(encoded.error().index, index);
        }
    }
}

// --- Failures, placed in the whole input ----------------------------------------

TEST_F(CppApi, FailuresNameTheirPlaceInTheWholeInput) {
    using kelu::status;
    using input = kelu::failure::input;
    const std::size_t far = encode_ceiling / 2 + 5;
    const std::string lead(far, 'a');
    const kelu::codec codec;

    struct Utf8Case {
        std::string text;
        place expected;
    };
    const Utf8Case utf8_cases[] = {
        // A sequence cut off by the end takes every byte to it.
        {lead + "\xE2\x41", {status::invalid_utf8, input::utf8, far, far, 0xFFFD, {0xE2, 0x41}}},
        // A lead without its continuation is one byte.
        {lead + "\xE2\x41\x42", {status::invalid_utf8, input::utf8, far, far, 0xFFFD, {0xE2}}},
        {lead + "\xF0\x9F\x98",
         {status::invalid_utf8, input::utf8, far, far, 0xFFFD, {0xF0, 0x9F, 0x98}}},
        {lead + "\xED\xA0\x80",
         {status::invalid_utf8, input::utf8, far, far, 0xFFFD, {0xED, 0xA0, 0x80}}},
        // A real U+FFFD is a character without an encoding, not bad UTF-8.
        {lead + "\xEF\xBF\xBD",
         {status::invalid_input, input::utf8, far, far, 0xFFFD, {0xEF, 0xBF, 0xBD}}},
        {lead + "?", {status::invalid_input, input::utf8, far, far, '?', {'?'}}},
        {lead + "\xD8\xA7\xD9\xB1",
         {status::invalid_input, input::utf8, far + 2, far + 1, 0x0671, {0xD9, 0xB1}}},
        // A NUL is the code point 0, where it stands.
        {lead + std::string("b\0c", 3),
         {status::invalid_input, input::utf8, far + 1, far + 1, 0, {0}}},
        // A sequence that a NUL cuts off ends at the NUL.
        {lead + std::string("\xE2\x82\0", 3),
         {status::invalid_utf8, input::utf8, far, far, 0xFFFD, {0xE2, 0x82}}},
    };
    for (const Utf8Case &c : utf8_cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        bytes out{1, 2, 3};
        const kelu::result<void> r = codec.encode_utf8(c.text, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(place_of(r.error()), c.expected);
        EXPECT_EQ(out, (bytes{1, 2, 3}));  // left as it was
    }

    std::u32string text(far, U'a');
    text += U"b?";
    const kelu::result<bytes> unmapped = codec.encode(text);
    ASSERT_FALSE(unmapped);
    EXPECT_EQ(place_of(unmapped.error()),
              (place{status::invalid_input, input::utf32, far + 1, far + 1, '?', {}}));
    // All 32 bits count: the low 16 would name an encodable code point.
    text[far + 1] = 0x80000610;
    const kelu::result<bytes> high = codec.encode(text);
    ASSERT_FALSE(high);
    EXPECT_EQ(high.error().value, 0x80000610u);
    // In UTF-16 a character past U+FFFF takes two units, and a lone
    // surrogate is a character of its own.
    const std::u16string pair_then_lone = u"a\U00010000b\xDC00";
    const kelu::result<bytes> lone = codec.encode(pair_then_lone);
    ASSERT_FALSE(lone);
    EXPECT_EQ(place_of(lone.error()),
              (place{status::invalid_input, input::utf16, 1, 1, 0x10000, {}}));

    const bytes before(decode_ceiling + 3, 'a');
    const std::size_t at = before.size();
    struct DecodeCase {
        bytes tail;
        place expected;
    };
    const DecodeCase decode_cases[] = {
        {{0xBC}, {status::invalid_input, input::encoded, at, at, 0xBC, {0xBC}}},
        {{0x1C, 0xE4}, {status::invalid_input, input::encoded, at, at, 0x1CE4, {0x1C, 0xE4}}},
        {{0x1C, 0x00, 'a'}, {status::invalid_input, input::encoded, at, at, 0x1C00, {0x1C, 0x00}}},
        {{0x1C}, {status::truncated_escape, input::encoded, at, at, 0x1C, {0x1C}}},
        {{0x1C, 0x1C, 0x1C},
         {status::truncated_escape, input::encoded, at + 2, at + 1, 0x1C, {0x1C}}},
    };
    for (const DecodeCase &c : decode_cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        bytes encoded = before;
        encoded.insert(encoded.end(), c.tail.begin(), c.tail.end());
        std::u32string out = U"x";
        const kelu::result<void> r = codec.decode(encoded, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(place_of(r.error()), c.expected);
        EXPECT_EQ(out, U"x");
        std::string utf8 = "y";
        const kelu::result<void> u = codec.decode(encoded, utf8);
        ASSERT_FALSE(u);
        EXPECT_EQ(u.error(), r.error());
        EXPECT_EQ(utf8, "y");
    }
}

TEST_F(CppApi, MessagesLabelsAndTheThrowingLayer) {
    const kelu::codec codec;
    const kelu::result<bytes> r = codec.encode(U"a?");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().label(), "U+003F");
    EXPECT_EQ(kelu::describe(r.error()), r.error().message());
    EXPECT_NE(r.error().message().find("U+003F"), std::string_view::npos);
    try {
        (void)r.value();
        FAIL() << "value() of a failure returned";
    } catch (const kelu::error &e) {
        EXPECT_EQ(e.details(), r.error());
        EXPECT_EQ(std::string_view(e.what()), r.error().message());
        const std::runtime_error &base = e;
        EXPECT_STREQ(base.what(), e.what());
    }
    EXPECT_EQ(codec.encode(U"a").value(), bytes{'a'});
    const kelu::result<std::u32string> bad = codec.decode(bytes{'a', 0x1C, 0xE4});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().label(), "0x1C 0xE4");
    EXPECT_EQ(kelu::status_text(kelu::status::no_memory), "out of memory");
    EXPECT_EQ(kelu::code_point_label(0x671), "U+0671");
    EXPECT_EQ(kelu::code_point_label(0x10FFFF), "U+10FFFF");
}

// --- Streams cut at every place ----------------------------------------------

// Escape elements, one-, two-, three- and four-byte UTF-8, a line feed.
const std::u32string stream_text = U"a\u0627\u06D6b\u08C9\u08C9\n\u0644\u06ED\u0750z";

TEST_F(CppApi, StreamsCutAtEveryPairOfPlaces) {
    const std::string utf8 = utf8_of(stream_text);
    const bytes encoded = reference_encoding(stream_text);

    for (std::size_t i = 0; i <= utf8.size(); ++i) {
        for (std::size_t j = i; j <= utf8.size(); ++j) {
            SCOPED_TRACE("UTF-8 cut at " + std::to_string(i) + " and " + std::to_string(j));
            kelu::utf8_encoder encoder;
            bytes out;
            const std::string_view all = utf8;
            ASSERT_TRUE(encoder.encode(all.substr(0, i), out));
            ASSERT_TRUE(encoder.encode(all.substr(i, j - i), out));
            ASSERT_TRUE(encoder.encode(all.substr(j), out));
            EXPECT_EQ(encoder.position(), utf8.size());
            ASSERT_TRUE(encoder.finish());
            ASSERT_EQ(out, encoded);

            kelu::utf8_reader reader;
            std::u32string read;
            ASSERT_TRUE(reader.read(all.substr(0, i), read));
            ASSERT_TRUE(reader.read(all.substr(i, j - i), read));
            ASSERT_TRUE(reader.read(all.substr(j), read));
            ASSERT_TRUE(reader.finish(read));
            ASSERT_EQ(read, stream_text);
            EXPECT_EQ(reader.position(), utf8.size());
        }
    }
    for (std::size_t i = 0; i <= encoded.size(); ++i) {
        for (std::size_t j = i; j <= encoded.size(); ++j) {
            SCOPED_TRACE("encoding cut at " + std::to_string(i) + " and " + std::to_string(j));
            const std::span<const std::uint8_t> all = encoded;
            kelu::decoder decoder;
            std::u32string points;
            ASSERT_TRUE(decoder.decode(all.subspan(0, i), points));
            ASSERT_TRUE(decoder.decode(all.subspan(i, j - i), points));
            ASSERT_TRUE(decoder.decode(all.subspan(j), points));
            ASSERT_TRUE(decoder.finish());
            ASSERT_EQ(points, stream_text);

            kelu::utf8_decoder to_utf8;
            std::string text;
            ASSERT_TRUE(to_utf8.decode(all.subspan(0, i), text));
            ASSERT_TRUE(to_utf8.decode(all.subspan(i, j - i), text));
            ASSERT_TRUE(to_utf8.decode(all.subspan(j), text));
            ASSERT_TRUE(to_utf8.finish(text));
            ASSERT_EQ(text, utf8);
        }
    }
    // UTF-16 with a surrogate pair split between chunks, and code points.
    const std::u32string wide = stream_text + U"\U0001F600b";
    const std::u16string utf16 = utf16_of(wide);
    for (std::size_t i = 0; i <= utf16.size() - 2; ++i) {  // up to a cut inside the pair
        kelu::utf16_encoder encoder;
        bytes out;
        const std::u16string_view all = utf16;
        ASSERT_TRUE(encoder.encode(all.substr(0, i), out));
        const kelu::result<void> rest = encoder.encode(all.substr(i), out);
        ASSERT_FALSE(rest);
        EXPECT_EQ(rest.error().value, 0x1F600u);
        EXPECT_EQ(rest.error().position, utf16.size() - 3);
        EXPECT_EQ(rest.error().index, wide.size() - 2);
        EXPECT_EQ(out, encoded);

        kelu::encoder points;
        bytes from_points;
        ASSERT_TRUE(points.encode(std::u32string_view(stream_text).substr(0, i % 12), from_points));
        ASSERT_TRUE(points.encode(std::u32string_view(stream_text).substr(i % 12), from_points));
        ASSERT_EQ(from_points, encoded);
    }
}

// Bytes chosen so that leads, continuations, cut-off sequences, overlong
// forms, surrogates, encoded U+FFFD, NULs and encodable text meet everywhere.
std::string random_utf8ish(std::mt19937 &rng, std::size_t length) {
    static constexpr std::uint8_t alphabet[] = {
        'a',  '\n', 0x00, 0x80, 0x84, 0x90, 0xA0, 0xA7, 0xBD, 0xBF, 0xC0, 0xD8, 0xD9,
        0xDB, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFF, 0x96, 0xA3, 0xDD,
    };
    std::string s(length, '\0');
    for (char &c : s) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    if (rng() % 3 == 0) s.insert(rng() % (s.size() + 1), rng() % 12, rng() % 2 ? '\xF0' : '\xE2');
    return s;
}

// Splits `text` into chunks of random, often tiny, length.
std::vector<std::string_view> random_chunks(std::mt19937 &rng, std::string_view text) {
    std::vector<std::string_view> chunks;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::min<std::size_t>(text.size() - at, rng() % 6);
        chunks.push_back(text.substr(at, n));
        at += n;
    }
    return chunks;
}

TEST_F(CppApi, StreamsOfAnyBytesReadAndFailAsTheWholeInput) {
    std::mt19937 rng(15001);
    const kelu::codec codec;
    for (int round = 0; round < 3000; ++round) {
        const std::string input = random_utf8ish(rng, rng() % 40);
        SCOPED_TRACE("round " + std::to_string(round));
        const std::u32string expected = whole_reading(input);

        // The reader gives the whole reading, however the input is cut, and
        // names the bytes of each malformed piece as the steps over the
        // whole input take them.
        const auto *p = reinterpret_cast<const std::uint8_t *>(input.data());
        std::vector<kelu::malformed_utf8> expected_pieces;
        std::size_t values = 0;
        for (std::size_t at = 0; at < input.size(); ++values) {
            const auto step = kelu::frontend::read_step(p + at, p + input.size());
            if (step.malformed) {
                kelu::malformed_utf8 piece;
                piece.index = values;
                piece.offset = at;
                piece.byte_count = static_cast<std::uint8_t>(step.length);
                std::copy_n(p + at, step.length, piece.byte_storage.begin());
                expected_pieces.push_back(piece);
            }
            at += step.length;
        }
        ASSERT_EQ(values, expected.size());
        kelu::utf8_reader reader;
        std::u32string read;
        std::vector<kelu::malformed_utf8> pieces;
        for (std::string_view chunk : random_chunks(rng, input))
            ASSERT_TRUE(reader.read(chunk, read, pieces));
        ASSERT_TRUE(reader.finish(read, pieces));
        ASSERT_EQ(read, expected);
        ASSERT_EQ(pieces, expected_pieces);
        EXPECT_EQ(reader.position(), input.size());

        // The whole-text encoding stops at the first code point without an
        // encoding, and names its bytes as the reader's steps took them.
        std::size_t offset = 0, index = 0;
        bytes prefix;
        for (; index < expected.size(); ++index) {
            const auto step = kelu::frontend::read_step(p + offset, p + input.size());
            if (step.malformed || !encodable(expected[index])) break;
            const bytes &e = *element_table()[expected[index]];
            prefix.insert(prefix.end(), e.begin(), e.end());
            offset += step.length;
        }
        const kelu::result<bytes> whole = codec.encode_utf8(input);
        if (index == expected.size()) {
            ASSERT_TRUE(whole);
            ASSERT_EQ(*whole, prefix);
        } else {
            ASSERT_FALSE(whole);
            const auto step = kelu::frontend::read_step(p + offset, p + input.size());
            EXPECT_EQ(whole.error().position, offset);
            EXPECT_EQ(whole.error().index, index);
            EXPECT_EQ(whole.error().value, expected[index]);
            EXPECT_EQ(whole.error().kind,
                      step.malformed ? kelu::status::invalid_utf8 : kelu::status::invalid_input);
            EXPECT_EQ(whole.error().bytes().size(), step.length);
        }

        // The stream reports the same failure, after handing out the text
        // before it.
        kelu::utf8_encoder encoder;
        bytes streamed;
        kelu::result<void> last;
        for (std::string_view chunk : random_chunks(rng, input)) {
            last = encoder.encode(chunk, streamed);
            if (!last) break;
        }
        if (last) last = encoder.finish(streamed);
        ASSERT_EQ(bool(last), bool(whole));
        if (!whole) {
            EXPECT_EQ(place_of(last.error()), place_of(whole.error()));
        }
        ASSERT_EQ(streamed, prefix);
    }
}

TEST_F(CppApi, DecoderStreamsFailAsTheWholeInput) {
    static constexpr std::uint8_t alphabet[] = {0x1C, 0x1C, 0x1C, 0x01, 0x41, 0x0A,
                                                0x7F, 0xE3, 0xE4, 0xBC, 0x00};
    std::mt19937 rng(15002);
    const kelu::codec codec;
    for (int round = 0; round < 3000; ++round) {
        std::string input(rng() % 30, '\0');
        for (char &c : input) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
        const std::span<const std::uint8_t> all(
            reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
        SCOPED_TRACE("round " + std::to_string(round));

        // The C decoder of the core on the whole input is the reference, and
        // on what precedes its failure.
        kelu_codec state = kelu_codec_init();
        std::uint32_t *out = nullptr;
        std::uint64_t n = 0;
        const std::uint8_t none = 0;
        state = kelu_decode(state, all.empty() ? &none : all.data(), all.size(), &out, &n);
        const kelu_codec reference = state;
        const bool ok = state.status == KELU_OK;
        std::u32string prefix;
        if (!ok && state.position > 0) {
            state = kelu_decode(state, all.data(), reference.position, &out, &n);
            ASSERT_EQ(state.status, KELU_OK);
        }
        if (ok || reference.position > 0) prefix.assign(out, out + n);
        kelu_codec_close(&state);

        const kelu::result<std::u32string> whole = codec.decode(all);
        ASSERT_EQ(bool(whole), ok);
        if (!ok) {
            EXPECT_EQ(static_cast<std::int32_t>(whole.error().kind), reference.status);
            EXPECT_EQ(whole.error().position, reference.position);
            EXPECT_EQ(whole.error().value, reference.value);
        } else {
            EXPECT_EQ(*whole, prefix);
        }

        kelu::decoder decoder;
        std::u32string streamed;
        kelu::result<void> last;
        for (std::string_view chunk : random_chunks(rng, input)) {
            last = decoder.decode(chunk, streamed);
            if (!last) break;
        }
        if (last) last = decoder.finish(streamed);
        ASSERT_EQ(bool(last), ok);
        if (!ok) {
            EXPECT_EQ(place_of(last.error()), place_of(whole.error()));
        }
        EXPECT_EQ(streamed, prefix);
    }
}

// --- Policies and the fold table ------------------------------------------------

// Records what a policy did.
struct Recorder final : kelu::substitution_observer {
    struct Seen {
        std::uint64_t position;
        std::uint64_t index;
        std::uint32_t code_point;
        kelu::outcome outcome;
        std::u32string text;
        friend bool operator==(const Seen &, const Seen &) = default;
    };
    std::vector<Seen> seen;

    void substituted(const kelu::substitution &s) override {
        seen.push_back({s.position, s.index, s.code_point, s.outcome,
                        std::u32string(s.text.begin(), s.text.end())});
    }
};

TEST_F(CppApi, PoliciesSubstituteAndTellTheObserver) {
    using kelu::outcome;
    // ٱ folds to alef, … to three dots, ℕ has no fold; a U+FFFD of the text
    // is a character like any other.
    const std::u32string text = U"a\u0671b\u2026\uFFFDc\u2115";
    Recorder recorder;
    const kelu::codec fold_or_replace({true, kelu::fallback::replace, 0x061F}, &recorder);
    const kelu::result<bytes> done = fold_or_replace.encode(text);
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, (bytes{'a', 0x7F, 'b', '.', '.', '.', 0x3F, 'c', 0x3F}));
    const std::vector<Recorder::Seen> expected = {{1, 1, 0x0671, outcome::folded, U"\u0627"},
                                                  {3, 3, 0x2026, outcome::folded, U"..."},
                                                  {4, 4, 0xFFFD, outcome::replaced, U"\u061F"},
                                                  {6, 6, 0x2115, outcome::replaced, U"\u061F"}};
    EXPECT_EQ(recorder.seen, expected);

    // From UTF-8, positions are byte offsets; bad bytes are never substituted.
    recorder.seen.clear();
    const kelu::result<bytes> utf8 = fold_or_replace.encode_utf8(
        "a\xD9\xB1"
        "b\xE2\x80\xA6!");
    ASSERT_TRUE(utf8);
    EXPECT_EQ(*utf8, (bytes{'a', 0x7F, 'b', '.', '.', '.', '!'}));
    EXPECT_EQ(recorder.seen,
              (std::vector<Recorder::Seen>{{1, 1, 0x0671, outcome::folded, U"\u0627"},
                                           {4, 3, 0x2026, outcome::folded, U"..."}}));
    const kelu::result<bytes> malformed = fold_or_replace.encode_utf8("ab\xD9\xB1\xE2\x41");
    ASSERT_FALSE(malformed);
    EXPECT_EQ(
        place_of(malformed.error()),
        (place{
            kelu::status::invalid_utf8, kelu::failure::input::utf8, 4, 3, 0xFFFD, {0xE2, 0x41}}));

    // The strict policy fails where the plain call does; skipping drops.
    const kelu::result<bytes> strict = kelu::codec(kelu::policy{}).encode(text);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), kelu::encode(text).error());
    EXPECT_EQ(*kelu::codec({false, kelu::fallback::skip, 0}).encode(text), (bytes{'a', 'b', 'c'}));
    // A failing run's end: the characters next to each other the policy
    // keeps errors.
    const kelu::result<bytes> run = kelu::encode(U"ab\u20AC\u20AC\u20ACc\u20AC");
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().position, 2u);
    EXPECT_EQ(run.error().end, 5u);
}

TEST_F(CppApi, AThrowingObserversExceptionReachesTheCaller) {
    // Before kelu_text this came back as "out of memory".
    struct Refuses final : kelu::substitution_observer {
        int told = 0;
        void substituted(const kelu::substitution &s) override {
            if (++told == 2)
                throw std::invalid_argument("refused " + kelu::code_point_label(s.code_point));
        }
    } refuses;
    const kelu::codec codec({true, kelu::fallback::replace, 0}, &refuses);
    bytes out{9};
    try {
        (void)codec.encode(U"a\u0671b\u2115c", out);
        FAIL() << "the observer's exception was lost";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "refused U+2115");
    }
    EXPECT_EQ(out, bytes{9});  // the whole-text call left it as it was

    // A stream hands out what precedes the character, then the exception.
    refuses.told = 0;
    kelu::utf8_encoder stream({true, kelu::fallback::replace, 0}, &refuses);
    bytes streamed;
    EXPECT_THROW((void)stream.encode("a\xD9\xB1 b\xE2\x84\x95 c", streamed), std::invalid_argument);
    EXPECT_EQ(streamed, (bytes{'a', 0x7F, ' ', 'b'}));
    std::array<std::uint8_t, 16> room{};
    refuses.told = 0;
    EXPECT_THROW((void)codec.encode_into(U"\u0671\u0671", std::span(room)), std::invalid_argument);
}

TEST_F(CppApi, TheFoldTable) {
    ASSERT_GT(kelu::fold_count(), 100u);
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < kelu::fold_count(); ++i) {
        const std::optional<kelu::fold> row = kelu::fold_at(i);
        ASSERT_TRUE(row);
        EXPECT_TRUE(i == 0 || row->from > previous);
        previous = row->from;
        EXPECT_EQ(kelu::encoded_size(row->from), 0u);  // only characters the encoding lacks
        for (std::uint32_t c : row->to) EXPECT_NE(kelu::encoded_size(c), 0u);
        EXPECT_FALSE(kelu::reason_name(row->reason).empty());
        const std::optional<kelu::fold> found = kelu::find_fold(row->from);
        ASSERT_TRUE(found);
        EXPECT_TRUE(std::ranges::equal(found->to, row->to));
    }
    EXPECT_FALSE(kelu::fold_at(kelu::fold_count()));
    EXPECT_FALSE(kelu::find_fold(0x0627));
    const std::optional<kelu::fold> wasla = kelu::find_fold(0x0671);
    ASSERT_TRUE(wasla);
    EXPECT_TRUE(std::ranges::equal(wasla->to, std::u32string_view(U"\u0627")));
    EXPECT_EQ(kelu::reason_name(wasla->reason), "letter");
    EXPECT_EQ(kelu::encoded_size(0x0627), 1u);
    EXPECT_EQ(kelu::encoded_size(0x06D6), 2u);
}

// --- Threads and lifetimes: what the interface over the core's registry got wrong --

TEST_F(CppApi, ThreadsEachWithACodecRoundTripAtOnce) {
    // Over the core's unsynchronised registry this crashed in 4 of 5 runs.
    std::u32string text;
    for (int i = 0; text.size() < 20000; ++i)
        text.push_back(i % 9 == 0   ? quranic
                       : i % 5 == 0 ? U' '
                                    : alef + static_cast<char32_t>(i % 20));
    const bytes expected = reference_encoding(text);
    const std::string utf8 = utf8_of(text);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const kelu::codec codec({true, kelu::fallback::replace, 0});
            for (int round = 0; round < 60; ++round) {
                const kelu::result<bytes> e = codec.encode_utf8(utf8);
                if (!e || *e != expected) ++wrong;
                const kelu::result<std::u32string> d = codec.decode(*e);
                if (!d || *d != text) ++wrong;
                kelu::utf8_encoder stream;
                bytes streamed;
                if (!stream.encode(std::string_view(utf8).substr(0, 1001 + t), streamed) ||
                    !stream.encode(std::string_view(utf8).substr(1001 + t), streamed) ||
                    !stream.finish() || streamed != expected)
                    ++wrong;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(CppApi, AThousandLiveStreams) {
    // Each stream held a block of the core's 128: the 129th failed.
    std::vector<kelu::utf8_encoder> encoders(1000);
    std::vector<kelu::utf8_decoder> decoders(1000);
    std::vector<bytes> out(1000);
    for (std::size_t i = 0; i < encoders.size(); ++i)
        ASSERT_TRUE(encoders[i].encode("\xD8\xA7\xD8", out[i])) << i;  // alef, half of beh
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        ASSERT_TRUE(encoders[i].encode("\xA8", out[i])) << i;
        ASSERT_TRUE(encoders[i].finish()) << i;
        std::string text;
        ASSERT_TRUE(decoders[i].decode(out[i], text));
        ASSERT_TRUE(decoders[i].finish(text));
        ASSERT_EQ(text, "\xD8\xA7\xD8\xA8");
    }
    EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
}

TEST_F(CppApi, AFullRegistryOfTheCoreIsNoneOfItsBusiness) {
    const std::vector<void *> blocks = kelu::test::fill_registry();
    EXPECT_EQ(*kelu::encode_utf8("\xD8\xA7"), bytes{0x7F});
    kelu::encoder stream;
    bytes out;
    EXPECT_TRUE(stream.encode(U"ab", out));
    for (void *block : blocks) __Kelu_C_Memory_Deallocate__(block);
}

TEST_F(CppApi, AResultOnATemporaryMovesItsValueOut) {
    using encoded = kelu::result<bytes>;
    static_assert(std::is_same_v<decltype(*std::declval<encoded>()), bytes>,
                  "* on a temporary gives the value, not a reference into the temporary");
    static_assert(std::is_same_v<decltype(std::declval<encoded>().value()), bytes>);
    static_assert(std::is_same_v<decltype(*std::declval<encoded &>()), bytes &>);

    const std::string text(5000, 'a');
    encoded r = kelu::encode(text);
    const std::uint8_t *storage = r->data();
    bytes moved = *std::move(r);
    EXPECT_EQ(moved.data(), storage);  // the same storage: moved, not copied
    EXPECT_EQ(moved.size(), text.size());

    // A reference bound to it lives as long as the value it binds to (under
    // the sanitizers, a dangling one would be a use after free).
    const bytes &bound = *kelu::encode_utf8(text);
    EXPECT_EQ(bound, moved);
    const std::u32string &decoded = kelu::decode(bound).value();
    EXPECT_EQ(decoded.size(), text.size());
}

// --- Inputs and outputs of every kind ---------------------------------------------

TEST_F(CppApi, AnyContiguousRangeOfCodeUnits) {
    const std::u32string text = U"\u0628\u0633\u0645 \u06D6";
    const bytes expected = reference_encoding(text);
    const std::string u8 = utf8_of(text);
    const std::u8string u8s(u8.begin(), u8.end());
    const std::u16string u16 = utf16_of(text);
    const std::vector<unsigned char> uc(u8.begin(), u8.end());
    const std::vector<std::byte> by(reinterpret_cast<const std::byte *>(u8.data()),
                                    reinterpret_cast<const std::byte *>(u8.data()) + u8.size());
    const std::vector<std::uint32_t> u32(text.begin(), text.end());
    const std::wstring wide(text.begin(),
                            text.end());  // on Windows wchar_t is UTF-16: all BMP here

    const kelu::codec codec;
    EXPECT_EQ(*codec.encode(std::string_view(u8)), expected);
    EXPECT_EQ(*codec.encode(u8s), expected);
    EXPECT_EQ(*codec.encode(std::u8string_view(u8s)), expected);
    EXPECT_EQ(*codec.encode(std::span(u8)), expected);
    EXPECT_EQ(*codec.encode(uc), expected);
    EXPECT_EQ(*codec.encode(std::span<const unsigned char>(uc)), expected);
    EXPECT_EQ(*codec.encode(by), expected);
    EXPECT_EQ(*codec.encode(std::span<const std::byte>(by)), expected);
    EXPECT_EQ(*codec.encode(u16), expected);
    EXPECT_EQ(*codec.encode(std::span<const char16_t>(u16)), expected);
    EXPECT_EQ(*codec.encode(text), expected);
    EXPECT_EQ(*codec.encode(std::span<const char32_t>(text)), expected);
    EXPECT_EQ(*codec.encode(u32), expected);
    EXPECT_EQ(*codec.encode(std::span<const std::uint32_t>(u32)), expected);
    EXPECT_EQ(*codec.encode(wide), expected);
    EXPECT_EQ(*codec.encode(std::span<const wchar_t>(wide)), expected);
    // A string literal without its terminator; a NUL-terminated pointer.
    EXPECT_EQ(*codec.encode("ab"), (bytes{'a', 'b'}));
    EXPECT_EQ(*codec.encode(u8"ab"), (bytes{'a', 'b'}));
    EXPECT_EQ(*codec.encode(u"ab"), (bytes{'a', 'b'}));
    EXPECT_EQ(*codec.encode(U"ab"), (bytes{'a', 'b'}));
    const char *pointer = u8.c_str();
    EXPECT_EQ(*codec.encode(pointer), expected);
    EXPECT_EQ(*codec.encode(std::string_view()), bytes{});

    // The byte encoding from any range of bytes; text into any container.
    const std::string as_chars(expected.begin(), expected.end());
    EXPECT_EQ(*codec.decode(as_chars), text);
    EXPECT_EQ(*codec.decode(std::span<const std::uint8_t>(expected)), text);
    const std::vector<std::byte> encoded_as_bytes(
        reinterpret_cast<const std::byte *>(expected.data()),
        reinterpret_cast<const std::byte *>(expected.data()) + expected.size());
    EXPECT_EQ(*codec.decode_to_utf8(encoded_as_bytes), u8);
    EXPECT_EQ(*codec.decode_to_utf16(expected), u16);
    std::vector<char8_t> as_utf8;
    ASSERT_TRUE(codec.decode(expected, as_utf8));
    EXPECT_TRUE(std::ranges::equal(as_utf8, u8s));
    std::vector<std::uint32_t> as_words;
    ASSERT_TRUE(codec.decode(expected, as_words));
    EXPECT_EQ(as_words, u32);
    std::wstring as_wide;
    ASSERT_TRUE(codec.decode(expected, as_wide));
    EXPECT_EQ(as_wide, wide);
    std::vector<std::byte> encoded_bytes;
    ASSERT_TRUE(codec.encode(u16, encoded_bytes));
    EXPECT_EQ(encoded_bytes.size(), expected.size());
}

TEST_F(CppApi, IntoACallersSpanAsMuchAsFits) {
    // bism, then an escape element: a span one byte short of the whole
    // holds the letters and stops before the escape, never half of it.
    const std::string text = utf8_of(U"\u0628\u0633\u0645\u06D6");
    const kelu::codec codec;
    const std::size_t whole = *codec.encoded_length(text);
    ASSERT_EQ(whole, 5u);
    EXPECT_GE(codec.max_encoded_length<char>(text.size()), whole);
    for (std::size_t room = 0; room <= whole + 1; ++room) {
        SCOPED_TRACE("room " + std::to_string(room));
        std::vector<std::uint8_t> out(room + 2, 0xEE);  // two sentinels past the span
        const kelu::result<kelu::progress> r = codec.encode_into(text, std::span(out.data(), room));
        ASSERT_TRUE(r);
        const std::size_t fits = room >= 5 ? 5 : std::min<std::size_t>(room, 3);
        EXPECT_EQ(r->written, fits);
        EXPECT_EQ(r->read, fits == 5 ? text.size() : 2 * fits);
        EXPECT_EQ(r->full, fits < 5);
        EXPECT_EQ(out[room], 0xEE);
        EXPECT_EQ(out[room + 1], 0xEE);
    }
    // Decoding into a span of any unit, with its size query.
    const bytes encoded = *codec.encode(text);
    EXPECT_EQ(*codec.decoded_length<char16_t>(encoded), 4u);
    EXPECT_EQ(*codec.decoded_length<char>(encoded), 8u);
    std::array<char16_t, 3> three{};
    const kelu::result<kelu::progress> d = codec.decode_into(encoded, std::span(three));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (kelu::progress{3, 3, true}));
    std::array<char32_t, 8> enough{};
    EXPECT_EQ(*codec.decode_into(encoded, std::span(enough)), (kelu::progress{5, 4, false}));
    // A failure in a span conversion is a failure, placed.
    std::array<std::byte, 8> room{};
    const kelu::result<kelu::progress> refused = codec.encode_into("ab?", std::span(room));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().position, 2u);
}

TEST_F(CppApi, TheDecodeReplacePolicy) {
    const kelu::codec replacing(kelu::decode_errors::replace);
    EXPECT_EQ(*replacing.decode(bytes{'a', 0xBC, 'b', 0x1C, 0xE4, 0x1C}), U"a\uFFFDb\uFFFD\uFFFD");
    kelu::utf8_decoder stream(kelu::decode_errors::replace);
    std::string text;
    ASSERT_TRUE(stream.decode(bytes{'a', 0x1C}, text));
    ASSERT_TRUE(stream.finish(text));
    EXPECT_EQ(text, "a\xEF\xBF\xBD");
}

}  // namespace
