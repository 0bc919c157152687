// The C++ interface against the C calls: whole texts past the per-call
// ceilings, streams cut at every place, failures placed in the whole input,
// and the records a codec owns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "frontend/utf8_steps.hpp"
#include "kelu_codec.hpp"
#include "support/tracked_memory.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// Each code point's encoding as one C call on it alone gives it: the
// reference every whole text is built from.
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
    for (char32_t c : text) out += kelu::to_utf8(c);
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

class CppApi : public kelu::test::TrackedMemory {
  protected:
    void TearDown() override {
        // Every codec of the test has gone: no record may hold a block.
        EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
        TrackedMemory::TearDown();
    }
};

// --- Whole texts across the ceilings -----------------------------------------

TEST_F(CppApi, DecodingPastTheCeilingWithEscapesAroundEveryCut) {
    kelu::codec codec;
    // One element more than a call may give, then two calls' worth and one;
    // an escape element (or two side by side) at every place near each cut.
    for (const std::size_t elements : {decode_ceiling + 1, 2 * decode_ceiling + 1}) {
        for (std::size_t cut = decode_ceiling; cut < elements; cut += decode_ceiling) {
            for (std::size_t place = cut - 3; place <= cut + 2 && place < elements; ++place) {
                for (const std::size_t run : {1, 2}) {
                    std::u32string text(elements, U'a');
                    for (std::size_t k = 0; k < run && place + k < elements; ++k)
                        text[place + k] = k % 2 ? extended : quranic;
                    const bytes encoded = reference_encoding(text);
                    SCOPED_TRACE(std::to_string(elements) + " elements, escapes from " +
                                 std::to_string(place));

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
    kelu::codec codec;
    // One code point past the output ceiling of one call: whatever cut the
    // layer makes, an escape element may stand on either side of it. The
    // same text as UTF-8 puts two- and three-byte sequences across every cut
    // of its bytes too.
    const std::size_t elements = encode_ceiling + 1;
    for (const std::size_t cut : {encode_ceiling / 2, encode_ceiling}) {
        for (std::size_t place = cut - 3; place <= cut + 1 && place < elements; ++place) {
            std::u32string text(elements, U'a');
            text[place] = extended;
            if (place + 1 < elements) text[place + 1] = quranic;
            text[place - 1] = alef;
            const bytes expected = reference_encoding(text);
            SCOPED_TRACE("escape at " + std::to_string(place) + " near " + std::to_string(cut));

            bytes got{0xEE};
            ASSERT_TRUE(codec.encode(text, got));
            ASSERT_EQ(got.size(), expected.size() + 1);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + 1));

            const kelu::result<bytes> from_utf8 = codec.encode_utf8(utf8_of(text));
            ASSERT_TRUE(from_utf8);
            ASSERT_EQ(*from_utf8, expected);
        }
    }
}

TEST_F(CppApi, FirstPiecesMatchOneCCall) {
    // Up to the ceiling, the layer's answer is the C call's answer.
    std::u32string text;
    for (std::size_t i = 0; text.size() < decode_ceiling; ++i)
        text.push_back(i % 7 == 0 ? extended : i % 3 == 0 ? alef : U'b');
    kelu::codec codec;
    const kelu::result<bytes> encoded = codec.encode(text);
    ASSERT_TRUE(encoded);

    kelu_codec state = kelu_codec_init();
    std::uint8_t *out = nullptr;
    std::uint64_t n = 0;
    state = kelu_encode(state, reinterpret_cast<const std::uint32_t *>(text.data()), text.size(),
                        &out, &n);
    ASSERT_EQ(state.status, KELU_OK);
    EXPECT_EQ(*encoded, bytes(out, out + n));
    std::uint32_t *points = nullptr;
    state = kelu_decode(state, encoded->data(), encoded->size(), &points, &n);
    ASSERT_EQ(state.status, KELU_OK);
    const kelu::result<std::u32string> decoded = codec.decode(*encoded);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), points, points + n));
    kelu_codec_close(&state);
}

TEST_F(CppApi, Utf8PiecesAcrossTheirCutReadAsOneReading) {
    // The UTF-8 layer reads pieces of up to half the encoder's ceiling in
    // bytes. Around that cut stand sequences of every length, cut-off and
    // overlong ones, and runs of lead bytes that leave no safe cut nearby.
    const std::size_t cut = encode_ceiling / 2;
    const std::string tails[] = {
        "\xD8\xA7\xE0\xA3\x89\xF0\x90\x80\x80",
        "\xF0\xF0\xF0\xF0\xF0\xF0\xF0\xF0\x80\x80\x80",
        "\xE2\xE2\xE2\xE2\xE2\x82\xAC",
        "\xC0\xAF\xE0\x80\x80\xED\xA0\x80",
        "\xE2\x82",
        "\xF0\x9F\x98",
    };
    kelu::codec codec;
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
            std::size_t at = start;
            kelu::frontend::utf8_step step{};
            for (; at < input.size(); at += step.length) {
                step = kelu::frontend::read_step(p + at, p + input.size());
                if (step.malformed ||
                    !element_table()[std::min<std::uint32_t>(step.value, 0x10FFFF)])
                    break;
            }
            if (at == input.size()) {
                ASSERT_TRUE(encoded);
                continue;
            }
            ASSERT_FALSE(encoded);
            EXPECT_EQ(encoded.error().kind,
                      step.malformed ? kelu::status::invalid_utf8 : kelu::status::invalid_input);
            EXPECT_EQ(encoded.error().position, at);
        }
    }
}

// --- Failures, placed in the whole input ----------------------------------------

struct FailureCase {
    const char *name;
    kelu::failure expected;
};

kelu::failure failure_of(kelu::status kind, kelu::failure::input from, std::uint64_t position,
                         std::uint32_t value, bytes offending = {}) {
    kelu::failure f;
    f.kind = kind;
    f.from = from;
    f.position = position;
    f.value = value;
    f.byte_count = static_cast<std::uint8_t>(offending.size());
    std::copy(offending.begin(), offending.end(), f.byte_storage.begin());
    return f;
}

TEST_F(CppApi, FailuresNameTheirPlaceInTheWholeInput) {
    using kelu::status;
    using input = kelu::failure::input;
    const std::size_t far = encode_ceiling / 2 + 5;  // past the first piece of every kind
    const std::string lead(far, 'a');
    kelu::codec codec;

    struct Utf8Case {
        std::string text;
        kelu::failure expected;
    };
    const Utf8Case utf8_cases[] = {
        // A sequence cut off by the end takes every byte to it.
        {lead + "\xE2\x41",
         failure_of(status::invalid_utf8, input::utf8, far, 0xFFFD, {0xE2, 0x41})},
        // A lead without its continuation is one byte.
        {lead + "\xE2\x41\x42", failure_of(status::invalid_utf8, input::utf8, far, 0xFFFD, {0xE2})},
        {lead + "\xF0\x9F\x98",
         failure_of(status::invalid_utf8, input::utf8, far, 0xFFFD, {0xF0, 0x9F, 0x98})},
        {lead + "\xED\xA0\x80",
         failure_of(status::invalid_utf8, input::utf8, far, 0xFFFD, {0xED, 0xA0, 0x80})},
        // A real U+FFFD is a character without an encoding, not bad UTF-8.
        {lead + "\xEF\xBF\xBD",
         failure_of(status::invalid_input, input::utf8, far, 0xFFFD, {0xEF, 0xBF, 0xBD})},
        {lead + "?", failure_of(status::invalid_input, input::utf8, far, '?', {'?'})},
        {lead + "\xD9\xB1",
         failure_of(status::invalid_input, input::utf8, far, 0x0671, {0xD9, 0xB1})},
        // A NUL is the code point 0, where it stands.
        {lead + std::string("b\0c", 3),
         failure_of(status::invalid_input, input::utf8, far + 1, 0, {0})},
        // A sequence that a NUL cuts off ends at the NUL.
        {lead + std::string("\xE2\x82\0", 3),
         failure_of(status::invalid_utf8, input::utf8, far, 0xFFFD, {0xE2, 0x82})},
    };
    for (const Utf8Case &c : utf8_cases) {
        SCOPED_TRACE(kelu::describe(c.expected));
        bytes out{1, 2, 3};
        const kelu::result<void> r = codec.encode_utf8(c.text, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected);
        EXPECT_EQ(out, (bytes{1, 2, 3}));  // left as it was
    }

    std::u32string text(far, U'a');
    text += U"b?";
    const kelu::result<bytes> unmapped = codec.encode(text);
    ASSERT_FALSE(unmapped);
    EXPECT_EQ(unmapped.error(),
              failure_of(status::invalid_input, input::code_points, far + 1, '?'));
    // All 32 bits count: the low 16 would name an encodable code point.
    text[far + 1] = 0x80000610;
    const kelu::result<bytes> high = codec.encode(text);
    ASSERT_FALSE(high);
    EXPECT_EQ(high.error(),
              failure_of(status::invalid_input, input::code_points, far + 1, 0x80000610));

    const bytes before(decode_ceiling + 3, 'a');
    const std::size_t at = before.size();
    struct DecodeCase {
        bytes tail;
        kelu::failure expected;
    };
    const DecodeCase decode_cases[] = {
        {{0xBC}, failure_of(status::invalid_input, input::encoded, at, 0xBC, {0xBC})},
        {{0x1C, 0xE4}, failure_of(status::invalid_input, input::encoded, at, 0x1CE4, {0x1C, 0xE4})},
        {{0x1C, 0x00, 'a'},
         failure_of(status::invalid_input, input::encoded, at, 0x1C00, {0x1C, 0x00})},
        {{0x1C}, failure_of(status::truncated_escape, input::encoded, at, 0x1C, {0x1C})},
        {{0x1C, 0x1C, 0x1C},
         failure_of(status::truncated_escape, input::encoded, at + 2, 0x1C, {0x1C})},
    };
    for (const DecodeCase &c : decode_cases) {
        SCOPED_TRACE(kelu::describe(c.expected));
        bytes encoded = before;
        encoded.insert(encoded.end(), c.tail.begin(), c.tail.end());
        std::u32string out = U"x";
        const kelu::result<void> r = codec.decode(encoded, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected);
        EXPECT_EQ(out, U"x");
        std::string utf8 = "y";
        const kelu::result<void> u = codec.decode_to_utf8(encoded, utf8);
        ASSERT_FALSE(u);
        EXPECT_EQ(u.error(), c.expected);
        EXPECT_EQ(utf8, "y");
    }
}

TEST_F(CppApi, DescriptionsAndTheThrowingLayer) {
    using kelu::status;
    using input = kelu::failure::input;
    struct Case {
        kelu::failure f;
        const char *text;
    };
    const Case cases[] = {
        {failure_of(status::invalid_utf8, input::utf8, 7, 0xFFFD, {0xE2, 0x41}),
         "byte offset 7: invalid UTF-8 (bytes E2 41)"},
        {failure_of(status::invalid_input, input::utf8, 0, 0x671, {0xD9, 0xB1}),
         "byte offset 0: U+0671 has no encoding"},
        {failure_of(status::invalid_input, input::code_points, 3, 0x3F),
         "character 3: U+003F has no encoding"},
        {failure_of(status::invalid_input, input::encoded, 9, 0x1CE4, {0x1C, 0xE4}),
         "byte offset 9: escape index 0xE4 out of range"},
        {failure_of(status::invalid_input, input::encoded, 9, 0xBC, {0xBC}),
         "byte offset 9: byte 0xBC begins no element"},
        {failure_of(status::truncated_escape, input::encoded, 4, 0x1C, {0x1C}),
         "byte offset 4: input ends inside an escape"},
        {failure_of(status::no_memory, input::code_points, 0, 0x41), "character 0: out of memory"},
    };
    for (const Case &c : cases) EXPECT_EQ(kelu::describe(c.f), c.text);

    kelu::codec codec;
    const kelu::result<bytes> r = codec.encode(U"a?");
    try {
        (void)r.value();
        FAIL() << "value() of a failure returned";
    } catch (const kelu::error &e) {
        EXPECT_EQ(e.details(), r.error());
        EXPECT_STREQ(e.what(), "character 1: U+003F has no encoding");
        const std::runtime_error &base = e;
        EXPECT_STREQ(base.what(), e.what());
    }
    EXPECT_EQ(codec.encode(U"a").value(), bytes{'a'});
}

// --- Streams cut at every place ----------------------------------------------

// Escape elements, one-, two- and three-byte UTF-8, a line feed.
const std::u32string stream_text = U"a\u0627\u06D6b\u08C9\u08C9\n\u0644\u06ED\u0750z";

TEST_F(CppApi, IncrementalObjectsCutAtEveryPairOfPlaces) {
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
            ASSERT_TRUE(encoder.finish());
            ASSERT_EQ(out, encoded);
            EXPECT_EQ(encoder.position(), utf8.size());

            kelu::utf8_reader reader;
            std::u32string read;
            ASSERT_TRUE(reader.read(all.substr(0, i), read));
            ASSERT_TRUE(reader.read(all.substr(i, j - i), read));
            ASSERT_TRUE(reader.read(all.substr(j), read));
            ASSERT_TRUE(reader.finish(read));
            ASSERT_EQ(read, stream_text);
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

            kelu::decoder to_utf8;
            std::string text;
            ASSERT_TRUE(to_utf8.decode_to_utf8(all.subspan(0, i), text));
            ASSERT_TRUE(to_utf8.decode_to_utf8(all.subspan(i, j - i), text));
            ASSERT_TRUE(to_utf8.decode_to_utf8(all.subspan(j), text));
            ASSERT_TRUE(to_utf8.finish());
            ASSERT_EQ(text, utf8);
        }
    }
    for (std::size_t i = 0; i <= stream_text.size(); ++i) {
        kelu::encoder encoder;
        bytes out;
        const std::u32string_view all = stream_text;
        ASSERT_TRUE(encoder.encode(all.substr(0, i), out));
        ASSERT_TRUE(encoder.encode(all.substr(i), out));
        ASSERT_EQ(out, encoded);
        EXPECT_EQ(encoder.position(), stream_text.size());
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
    if (rng() % 3 == 0) {
        // Runs of lead bytes leave no safe cut for a while.
        s.insert(rng() % (s.size() + 1), rng() % 12, rng() % 2 ? '\xF0' : '\xE2');
    }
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
    kelu::codec codec;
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
        for (std::string_view chunk : random_chunks(rng, input)) {
            ASSERT_TRUE(reader.read(chunk, read, pieces));
        }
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
            if (!element_table()[std::min<char32_t>(expected[index], 0x10FFFF)]) break;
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
        if (last) last = encoder.finish();
        ASSERT_EQ(bool(last), bool(whole));
        if (!whole) {
            EXPECT_EQ(last.error(), whole.error());
        }
        ASSERT_EQ(streamed, prefix);
    }
}

TEST_F(CppApi, DecoderStreamsFailAsTheWholeInput) {
    static constexpr std::uint8_t alphabet[] = {0x1C, 0x1C, 0x1C, 0x01, 0x41, 0x0A,
                                                0x7F, 0xE3, 0xE4, 0xBC, 0x00};
    std::mt19937 rng(15002);
    kelu::codec codec;
    for (int round = 0; round < 3000; ++round) {
        std::string input(rng() % 30, '\0');
        for (char &c : input) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
        const std::span<const std::uint8_t> all(
            reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
        SCOPED_TRACE("round " + std::to_string(round));

        // The C decoder on the whole input is the reference, and on what
        // precedes its failure.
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
            last = decoder.decode(
                {reinterpret_cast<const std::uint8_t *>(chunk.data()), chunk.size()}, streamed);
            if (!last) break;
        }
        if (last) last = decoder.finish();
        ASSERT_EQ(bool(last), ok);
        if (!ok) {
            EXPECT_EQ(last.error(), whole.error());
        }
        EXPECT_EQ(streamed, prefix);
        kelu_codec_close(&state);
    }
}

// --- Policies --------------------------------------------------------------

// Records what a policy did, and calls the U+FFFD at `bad` a malformed piece.
struct Recorder final : kelu::substitution_observer {
    struct Seen {
        std::uint64_t position;
        std::uint32_t code_point;
        kelu::outcome outcome;
        friend bool operator==(const Seen &, const Seen &) = default;
    };
    std::vector<Seen> seen;
    std::uint64_t bad = ~std::uint64_t{0};

    void substituted(std::uint64_t position, std::uint32_t code_point,
                     const kelu::substitute &instead) override {
        seen.push_back({position, code_point, instead.outcome});
    }
    bool malformed(std::uint64_t position) override { return position == bad; }
};

TEST_F(CppApi, PoliciesSubstituteAndTellTheObserver) {
    using kelu::outcome;
    // ٱ folds to alef, … to three dots, ℕ has no fold; a U+FFFD of the text
    // is a character like any other, one of bad bytes never is.
    const std::u32string text = U"a\u0671b\u2026\uFFFDc\u2115";
    const kelu::substitutions fold_or_replace({true, kelu::fallback::replace, 0x061F});
    kelu::codec codec;

    Recorder recorder;
    const kelu::result<bytes> done = codec.encode(text, fold_or_replace, &recorder);
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, (bytes{'a', 0x7F, 'b', '.', '.', '.', 0x3F, 'c', 0x3F}));
    const std::vector<Recorder::Seen> expected = {{1, 0x0671, outcome::folded},
                                                  {3, 0x2026, outcome::folded},
                                                  {4, 0xFFFD, outcome::replaced},
                                                  {6, 0x2115, outcome::replaced}};
    EXPECT_EQ(recorder.seen, expected);

    Recorder bad_bytes;
    bad_bytes.bad = 4;
    bytes out{7};
    const kelu::result<void> refused = codec.encode(text, out, fold_or_replace, &bad_bytes);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              failure_of(kelu::status::invalid_utf8, kelu::failure::input::code_points, 4, 0xFFFD));
    EXPECT_EQ(out, bytes{7});

    // From UTF-8, positions are byte offsets and bad bytes are known.
    Recorder from_utf8;
    const kelu::result<bytes> utf8 = codec.encode_utf8(
        "a\xD9\xB1"
        "b\xE2\x80\xA6!",
        fold_or_replace, &from_utf8);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(*utf8, (bytes{'a', 0x7F, 'b', '.', '.', '.', '!'}));
    EXPECT_EQ(from_utf8.seen, (std::vector<Recorder::Seen>{{1, 0x0671, outcome::folded},
                                                           {4, 0x2026, outcome::folded}}));
    const kelu::result<bytes> malformed = codec.encode_utf8("ab\xD9\xB1\xE2\x41", fold_or_replace);
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error(), failure_of(kelu::status::invalid_utf8, kelu::failure::input::utf8,
                                            4, 0xFFFD, {0xE2, 0x41}));

    // The strict policy fails where the plain call does; skipping drops.
    const kelu::result<bytes> strict = codec.encode(text, kelu::substitutions({}));
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), codec.encode(text).error());
    const kelu::result<bytes> skipped =
        codec.encode(text, kelu::substitutions({false, kelu::fallback::skip, 0}));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(*skipped, (bytes{'a', 'b', 'c'}));
}

TEST_F(CppApi, SubstitutesThatOutgrowTheCeilingAreEncodedWhole) {
    // Each … becomes three code points: a piece of text within the ceiling
    // gives three times as many to encode.
    const std::size_t n = encode_ceiling / 2 + 3;
    const std::u32string text(n, U'\u2026');
    kelu::codec codec;
    const kelu::result<bytes> folded =
        codec.encode(text, kelu::substitutions({true, kelu::fallback::error, 0}));
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->size(), 3 * n);
    EXPECT_TRUE(
        std::all_of(folded->begin(), folded->end(), [](std::uint8_t b) { return b == '.'; }));

    // A stream fed the same in two chunks, and the first failure after them.
    kelu::encoder stream;
    bytes out;
    ASSERT_TRUE(stream.encode(std::u32string_view(text).substr(0, 5), out,
                              kelu::substitutions({true, kelu::fallback::error, 0})));
    const kelu::result<void> last =
        stream.encode(U"\u2026\u2115x", out, kelu::substitutions({true, kelu::fallback::error, 0}));
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().position, 6u);
    EXPECT_EQ(out, bytes(18, '.'));
}

// --- The records a codec owns ---------------------------------------------------

TEST_F(CppApi, MovedFromCodecsOwnNothingAndWorkOn) {
    kelu::codec a;
    ASSERT_TRUE(a.encode(U"abc"));
    EXPECT_EQ(__Kelu_C_Memory_Count__, 1u);
    EXPECT_EQ(a.capacity(), 256u);

    kelu::codec b(std::move(a));
    EXPECT_EQ(__Kelu_C_Memory_Count__, 1u);
    EXPECT_EQ(a.capacity(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is specified
    EXPECT_EQ(b.capacity(), 256u);

    ASSERT_TRUE(a.encode(U"again"));  // the moved-from codec starts over
    EXPECT_EQ(__Kelu_C_Memory_Count__, 2u);

    b = std::move(a);  // b's own record is closed first
    EXPECT_EQ(__Kelu_C_Memory_Count__, 1u);
    b = std::move(b);
    EXPECT_EQ(b.capacity(), 256u);
    b.close();
    EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
    ASSERT_TRUE(b.decode(bytes{'x'}));
    EXPECT_EQ(__Kelu_C_Memory_Count__, 1u);
}

TEST_F(CppApi, FailuresInARowLeaveNoBlockLive) {
    {
        kelu::codec codec;
        for (int i = 0; i < 200; ++i) {
            // Each grows the buffer for what precedes the failure.
            ASSERT_FALSE(
                codec.encode(std::u32string(static_cast<std::size_t>(i) * 7, U'a') + U"?"));
            bytes bad(static_cast<std::size_t>(i) * 5, 'a');
            bad.push_back(0xBC);
            ASSERT_FALSE(codec.decode(bad));
            ASSERT_FALSE(codec.encode_utf8("abc\xE2"));
            ASSERT_LE(__Kelu_C_Memory_Count__, 1u);
        }
    }
    EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
    for (int i = 0; i < 200; ++i) {
        kelu::utf8_encoder encoder;
        bytes out;
        ASSERT_TRUE(encoder.encode("ab\xD8", out));
        ASSERT_FALSE(encoder.finish());
        kelu::decoder decoder;
        std::u32string points;
        ASSERT_TRUE(decoder.decode(bytes{'a', 0x1C}, points));
        ASSERT_FALSE(decoder.finish());
        kelu::encoder code_points;
        ASSERT_FALSE(code_points.encode(U"a\uFFFD", out));
    }
    EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
}

TEST_F(CppApi, AFullRegistryIsOutOfMemoryAndLeavesTheContainer) {
    const std::vector<void *> blocks = kelu::test::fill_registry();
    kelu::codec codec;
    bytes out{9};
    const kelu::result<void> r = codec.encode(U"ab", out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, kelu::status::no_memory);
    EXPECT_EQ(r.error().position, 0u);
    EXPECT_EQ(out, bytes{9});
    for (void *block : blocks) __Kelu_C_Memory_Deallocate__(block);
    EXPECT_TRUE(codec.encode(U"ab", out));
    EXPECT_EQ(out, (bytes{9, 'a', 'b'}));
}

TEST_F(CppApi, OtherContainersOfTheRightSize) {
    kelu::codec codec;
    std::string as_chars;
    ASSERT_TRUE(codec.encode(U"hi", as_chars));
    EXPECT_EQ(as_chars, "hi");
    std::vector<std::byte> as_bytes;
    ASSERT_TRUE(codec.encode_utf8("\xD8\xA7", as_bytes));
    EXPECT_EQ(as_bytes, std::vector<std::byte>{std::byte{0x7F}});
    std::vector<std::uint32_t> as_words;
    ASSERT_TRUE(codec.decode(bytes{0x7F, 0x1C, 0x1C}, as_words));
    EXPECT_EQ(as_words, (std::vector<std::uint32_t>{0x627, 0x6E6}));
    std::vector<char8_t> as_utf8;
    ASSERT_TRUE(codec.decode_to_utf8(bytes{0x7F}, as_utf8));
    EXPECT_EQ(as_utf8, (std::vector<char8_t>{0xD8, 0xA7}));
}

}  // namespace
