// kelu_text's exhaustive sweeps: every code point through the encoder in
// every form, every policy over the Basic Multilingual Plane, every byte pair
// through the decoder in every form, against the references. Not under the
// memory checker (tests/text/CMakeLists.txt): it runs the rest of kelu_text's
// tests (text_test), and these, a few million calls, would take it minutes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelu_text.h"
#include "support/text_calls.hpp"

namespace {

using namespace kelu::test::text;

// --- Every code point through the encoder --------------------------------------

TEST(TextEncode, EveryCodePointInEveryFormAsTheCoreEncodesIt) {
    // Eight bytes leave room for the encoding of one code point; a longer one would fail the
    // status check with a full output.
    std::uint8_t out[8];
    // The range takes in the surrogates, which UTF-32 and UTF-16 can carry as lone units.
    for (std::uint32_t c = 0; c < 0x110000; ++c) {
        const std::optional<bytes> expected = encoding_of(c);
        const text32 one = {c};
        const std::string u8 = utf8_of(one);
        const text16 u16 = utf16_of(one);
        struct form_case {
            const void *text;
            std::size_t length;
            std::int32_t form;
        };
        // Lengths count the form's own units: U+1F600 is one unit in UTF-32, two in UTF-16 and
        // four in UTF-8. The checks on `read` and `failure.end` against `f.length` rest on this.
        const form_case forms[] = {{&c, 1, KELU_TEXT_UTF32},
                                   {u16.data(), u16.size(), KELU_TEXT_UTF16},
                                   {u8.data(), u8.size(), KELU_TEXT_UTF8}};
        for (const form_case &f : forms) {
            // UTF-8 has no surrogates: the reader makes U+FFFD of their bytes.
            if (f.form == KELU_TEXT_UTF8 && c >= 0xD800 && c <= 0xDFFF) continue;
            std::size_t read = 0, written = 0;
            kelu_text_failure failure{};
            // No policy is given, so a character without an encoding has to come back as a failure
            // and cannot be folded, skipped or replaced.
            const std::int32_t status = kelu_text_encode_into(
                f.text, f.length, f.form, nullptr, 0, out, sizeof out, &read, &written, &failure);
            if (expected) {
                ASSERT_EQ(status, KELU_TEXT_OK) << std::hex << c << " form " << f.form;
                ASSERT_EQ(bytes(out, out + written), *expected) << std::hex << c;
                ASSERT_EQ(read, f.length);
            } else {
                ASSERT_EQ(status, KELU_TEXT_ERR_INVALID_INPUT)
                    << std::hex << c << " form " << f.form;
                // The failure covers the whole character: `end` is its length in units (4 for
                // U+1F600 in UTF-8), while `end_index` counts characters and stays 1.
                ASSERT_EQ(failure.value, c);
                ASSERT_EQ(failure.position, 0u);
                ASSERT_EQ(failure.end, f.length);
                ASSERT_EQ(failure.end_index, 1u);
                ASSERT_EQ(written, 0u);
            }
        }
        // A size of 0 is the answer for a code point without an encoding.
        ASSERT_EQ(kelu_text_encoded_size(c), expected ? expected->size() : 0u);
    }
    // Values past U+10FFFF are refused too. 0x80000610 has 0x0610 in its low bits, so a lookup
    // that dropped the high bits would take it for that character.
    for (const std::uint32_t c : {0x110000u, 0x80000610u, 0xFFFFFFFFu})
        EXPECT_EQ(encode32({c}).status, KELU_TEXT_ERR_INVALID_INPUT);
}

TEST(TextEncode, EveryPolicyOnEveryBmpCharacterAsTheModelSays) {
    text32 all;
    for (std::uint32_t c = 0; c < 0x10000; ++c) all.push_back(c);
    // Each row gives fold, fallback and replacement. U+06E6 is itself encoded in two bytes (0x1C
    // 0x1C), so the last row also checks sizes where a replacement is longer than one byte.
    const model_policy policies[] = {
        {true, KELU_TEXT_FALLBACK_SKIP, 0x061F},     {false, KELU_TEXT_FALLBACK_SKIP, 0x061F},
        {false, KELU_TEXT_FALLBACK_REPLACE, 0x061F}, {true, KELU_TEXT_FALLBACK_REPLACE, 0x0640},
        {true, KELU_TEXT_FALLBACK_REPLACE, 0x06E6},
    };
    for (const model_policy &m : policies) {
        const kelu_text_policy p = policy_of(m);
        const std::optional<bytes> expected = model_encode(all, m);
        ASSERT_TRUE(expected);
        const encoded r32 = encode32(all, &p);
        ASSERT_EQ(r32.status, KELU_TEXT_OK);
        EXPECT_EQ(r32.out, *expected);
        // In UTF-16 the surrogates of the sequence pair up: the rest is compared.
        text32 no_surrogates;
        // In the sequence 0xDBFF stands right before 0xDC00, which UTF-16 reads as the single
        // character U+10FC00, where the UTF-32 text has two.
        for (std::uint32_t c : all) {
            if (c < 0xD800 || c > 0xDFFF) no_surrogates.push_back(c);
        }
        EXPECT_EQ(encode16(utf16_of(no_surrogates), &p).out, model_encode(no_surrogates, m));
        std::size_t size = 0;
        // The length query must give the exact size of the output, and the maximum, which sees
        // only the number of units, must not be below it.
        EXPECT_EQ(
            kelu_text_encoded_length(all.data(), all.size(), KELU_TEXT_UTF32, &p, &size, nullptr),
            KELU_TEXT_OK);
        EXPECT_EQ(size, expected->size());
        EXPECT_LE(size, kelu_text_max_encoded_length(all.size(), KELU_TEXT_UTF32, &p));
    }
}

TEST(TextDecode, EveryBytePairInEveryFormAsTheModelSays) {
    for (unsigned pair = 0; pair < 0x10000; ++pair) {
        // The high byte comes first: pair 0x1CE5 gives the input 0x1C 0xE5.
        const bytes in = {static_cast<std::uint8_t>(pair >> 8), static_cast<std::uint8_t>(pair)};
        for (const std::int32_t errors : {KELU_TEXT_DECODE_STRICT, KELU_TEXT_DECODE_REPLACE}) {
            const std::optional<text32> expected =
                model_decode(in, errors == KELU_TEXT_DECODE_REPLACE);
            for (const std::int32_t form : {KELU_TEXT_UTF8, KELU_TEXT_UTF16, KELU_TEXT_UTF32}) {
                const decoded r = decode(in, form, errors);
                // The model has no text for this pair, so a refusal in any form is enough here.
                if (!expected) {
                    ASSERT_NE(r.status, KELU_TEXT_OK) << pair;
                    continue;
                }
                ASSERT_EQ(r.status, KELU_TEXT_OK) << std::hex << pair << " form " << form;
                // `decode` returns raw bytes whatever the form, so the expected text is turned
                // into bytes of the same form before the comparison.
                const bytes want = form == KELU_TEXT_UTF8    ? bytes_of(utf8_of(*expected))
                                   : form == KELU_TEXT_UTF16 ? bytes_of(utf16_of(*expected))
                                                             : bytes_of(*expected);
                ASSERT_EQ(r.out, want) << std::hex << pair << " form " << form;
                std::size_t units = 0;
                ASSERT_EQ(
                    kelu_text_decoded_length(in.data(), in.size(), form, errors, &units, nullptr),
                    KELU_TEXT_OK);
                // The form's constant is also its unit size in bytes, which turns the count of
                // units into a count of bytes.
                ASSERT_EQ(units * static_cast<std::size_t>(form), want.size());
                ASSERT_LE(units, kelu_text_max_decoded_length(in.size(), form, errors));
            }
        }
    }
}

}  // namespace
