// kelu_text's C interface against deliberately simple references
// (support/text_reference.hpp): failures and their runs, the policies and the
// observer, every capacity of a caller's buffer with guard bytes, texts past
// the core's ceilings, every split of a stream between two calls, UTF-8 read
// by get_codepoints' rule. text_sweeps.cpp has the exhaustive sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kelu_codec.h"
#include "kelu_text.h"
#include "support/text_calls.hpp"

namespace {

using namespace kelu::test::text;

TEST(TextDecode, FailuresGiveThePieceTheValueAndTheLabel) {
    // `position` and `end` are byte offsets into the input and `index` counts the elements decoded
    // before the failure. In the second case 0x1C 0x01 is one element of two bytes, so the failing
    // piece is at byte 2 but at index 1, and ends at byte 4, before the 0x41.
    struct failing {
        bytes in;
        std::int32_t status;
        std::uint32_t value;
        std::uint64_t position, index, end;
        const char *label;
        const char *message;
    };
    const failing cases[] = {
        {{0x48, 0x69, 0xBC},
         KELU_TEXT_ERR_INVALID_INPUT,
         0xBC,
         2,
         2,
         3,
         "0xBC",
         "byte offset 2: byte 0xBC begins no element"},
        {{0x1C, 0x01, 0x1C, 0xE5, 0x41},
         KELU_TEXT_ERR_INVALID_INPUT,
         0x1CE5,
         2,
         1,
         4,
         "0x1C 0xE5",
         "byte offset 2: escape index 0xE5 out of range"},
        {{0x41, 0x1C},
         KELU_TEXT_ERR_TRUNCATED_ESCAPE,
         0x1C,
         1,
         1,
         2,
         "0x1C",
         "byte offset 1: input ends inside an escape"},
    };
    for (const failing &c : cases) {
        // The output form is UTF-16, yet the offsets checked below are those of the encoded input
        // bytes.
        const decoded r = decode(c.in, KELU_TEXT_UTF16, KELU_TEXT_DECODE_STRICT);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.failure.status, c.status);
        // For an escape the value joins both bytes, 0x1C and 0xE5 giving 0x1CE5; for a single byte
        // it is that byte.
        EXPECT_EQ(r.failure.value, c.value);
        EXPECT_EQ(r.failure.position, c.position);
        EXPECT_EQ(r.failure.index, c.index);
        EXPECT_EQ(r.failure.end, c.end);
        // A decoding failure covers one piece only, so its end index is always one past its index,
        // however many bytes the piece has.
        EXPECT_EQ(r.failure.end_index, c.index + 1);
        EXPECT_STREQ(r.failure.label, c.label);
        EXPECT_STREQ(r.failure.message, c.message);
        // The failure carries its own piece of the input, the bytes from `position` up to `end`.
        EXPECT_EQ(bytes(r.failure.bytes, r.failure.bytes + r.failure.byte_count),
                  bytes(c.in.begin() + static_cast<std::ptrdiff_t>(c.position),
                        c.in.begin() + static_cast<std::ptrdiff_t>(c.end)));
    }
}

// --- Encode failures, policies, observers ----------------------------------------

TEST(TextEncode, FailureRunsEndWhereThePolicyStopsKeepingErrors) {
    // U+0671 folds; U+06F1 ... U+06F3 fold to digits? No: Extended Arabic-Indic
    // digits fold, U+067E (peh) has no fold.
    struct failing {
        // `index` and `end_index` bound the run in characters, the end not included; `value` is
        // the first character of the run.
        text32 text;
        bool fold;
        std::uint64_t index, end_index;
        std::uint32_t value;
    };
    // In the first row the run takes both U+067E and ends at U+0627, which has an encoding. In the
    // second the fold is off, so U+0671 is an error like its two neighbours and the run is
    // characters 1 to 3.
    const failing cases[] = {
        {{0x41, 0x067E, 0x067E, 0x0627}, false, 1, 3, 0x067E},
        {{0x41, 0x0671, 0x067E, 0x1F600, 0x42}, false, 1, 4, 0x0671},
        // With the fold, U+0671 is no error: the run starts after it.
        {{0x41, 0x0671, 0x067E, 0x1F600, 0x42}, true, 2, 4, 0x067E},
        {{0xD800, 0xDC00}, false, 0, 2, 0xD800},
    };
    for (const failing &c : cases) {
        // A zeroed policy has no fallback, so errors are kept; the fold is the only thing the
        // cases vary.
        kelu_text_policy p{};
        p.fold = c.fold;
        const encoded r32 = encode32(c.text, &p);
        ASSERT_EQ(r32.status, KELU_TEXT_ERR_INVALID_INPUT);
        EXPECT_EQ(r32.failure.index, c.index);
        // A UTF-32 unit is one character, so position and index agree here and only the UTF-8 half
        // below can tell them apart.
        EXPECT_EQ(r32.failure.position, c.index);
        EXPECT_EQ(r32.failure.end_index, c.end_index);
        EXPECT_EQ(r32.failure.end, c.end_index);
        EXPECT_EQ(r32.failure.value, c.value);
        // In UTF-8, positions count bytes; the run is the same characters.
        if (c.text[0] >= 0xD800 && c.text[0] <= 0xDFFF) continue;
        const encoded r8 = encode8(utf8_of(c.text), &p);
        ASSERT_EQ(r8.status, KELU_TEXT_ERR_INVALID_INPUT);
        // The two prefixes give the byte offsets. In the third case the characters before the run
        // take 1 + 2 = 3 bytes, and U+067E and U+1F600 add 2 + 4, so the run goes from byte 3 to
        // byte 9 while its indexes are 2 and 4.
        const text32 before(c.text.begin(), c.text.begin() + static_cast<std::ptrdiff_t>(c.index));
        const text32 through(c.text.begin(),
                             c.text.begin() + static_cast<std::ptrdiff_t>(c.end_index));
        EXPECT_EQ(r8.failure.index, c.index);
        EXPECT_EQ(r8.failure.end_index, c.end_index);
        EXPECT_EQ(r8.failure.position, utf8_of(before).size());
        EXPECT_EQ(r8.failure.end, utf8_of(through).size());
        // The failure's bytes are those of the first character alone and not of the run: in the
        // second case two bytes, though the run has eight.
        std::string own;
        kelu::reference::append_utf8(own, c.value);
        EXPECT_EQ(std::string(r8.failure.bytes, r8.failure.bytes + r8.failure.byte_count), own);
    }
}

TEST(TextEncode, LoneSurrogatesAreCharactersTheEncodingLacks) {
    // 0x42 is no low surrogate, so 0xD83D stays alone and the failure covers that one unit. In the
    // other text a low surrogate comes with no high one before it.
    const text16 lone_high = {0x41, 0xD83D, 0x42};
    const text16 lone_low = {0x41, 0xDE00};
    const encoded strict = encode16(lone_high);
    ASSERT_EQ(strict.status, KELU_TEXT_ERR_INVALID_INPUT);
    EXPECT_EQ(strict.failure.value, 0xD83Du);
    EXPECT_EQ(strict.failure.position, 1u);
    EXPECT_EQ(strict.failure.end, 2u);
    EXPECT_STREQ(strict.failure.label, "U+D83D");
    EXPECT_STREQ(strict.failure.message, "character 1: U+D83D has no encoding");
    kelu_text_policy skip{};
    skip.fallback = KELU_TEXT_FALLBACK_SKIP;
    // Under a policy a lone surrogate is treated as any character without an encoding: dropped
    // here, replaced below.
    EXPECT_EQ(encode16(lone_high, &skip).out, (bytes{0x41, 0x42}));
    EXPECT_EQ(encode16(lone_low, &skip).out, (bytes{0x41}));
    kelu_text_policy replace{};
    replace.fallback = KELU_TEXT_FALLBACK_REPLACE;
    // The replacement is left at 0, which means U+061F, and that is encoded as 0x3F.
    EXPECT_EQ(encode16(lone_high, &replace).out, (bytes{0x41, 0x3F, 0x42}));
    // A pair is one character: replaced once.
    EXPECT_EQ(encode16({0xD83D, 0xDE00}, &replace).out, (bytes{0x3F}));
    // In UTF-32 a surrogate is simply a value without an encoding, and gives the same single
    // replacement.
    const text32 lone32 = {0xDFFF};
    EXPECT_EQ(encode32(lone32, &replace).out, (bytes{0x3F}));
}

TEST(TextEncode, MalformedUtf8IsNeverSubstituted) {
    // Fold and skip are both on, so that a failure shows that neither applies to bytes that are
    // not UTF-8.
    kelu_text_policy p{};
    p.fold = 1;
    p.fallback = KELU_TEXT_FALLBACK_SKIP;
    // 0xE2 opens a three-byte form but 0x41 does not continue it. The malformed piece is therefore
    // 0xE2 alone, from byte 2 to byte 3, and 0x41 is not part of it.
    const std::string text = "ab\xE2\x41z";
    const encoded r = encode8(text, &p);
    ASSERT_EQ(r.status, KELU_TEXT_ERR_INVALID_UTF8);
    EXPECT_EQ(r.failure.position, 2u);
    EXPECT_EQ(r.failure.end, 3u);
    EXPECT_EQ(r.failure.index, 2u);
    // The value is U+FFFD because no character could be read; the status and the bytes are what
    // tell this from a U+FFFD that stands in the text.
    EXPECT_EQ(r.failure.value, 0xFFFDu);
    EXPECT_EQ(r.failure.byte_count, 1u);
    EXPECT_EQ(r.failure.bytes[0], 0xE2);
    EXPECT_STREQ(r.failure.message, "byte offset 2: invalid UTF-8 (byte E2)");
    // An encoded U+FFFD is a character: the policy takes it.
    EXPECT_EQ(encode8("a\xEF\xBF\xBD", &p).out, (bytes{0x61}));
}

TEST(TextEncode, ReplacementMustHaveAnEncoding) {
    kelu_text_policy p{};
    p.fallback = KELU_TEXT_FALLBACK_REPLACE;
    // 0x3F is a byte of the encoding, the one for U+061F, but as a code point (the ASCII question
    // mark) it has no encoding and cannot serve as a replacement.
    p.replacement = 0x3F;
    const encoded r = encode32({0x41});
    EXPECT_EQ(r.status, KELU_TEXT_OK);
    // The text needs no substitution at all and is still refused: the policy is checked whether or
    // not it would be used.
    EXPECT_EQ(encode32({0x41}, &p).status, KELU_TEXT_ERR_ARGUMENT);
    p.replacement = 0;  // the Arabic question mark
    EXPECT_EQ(encode32({0x067E}, &p).out, (bytes{0x3F}));
    // The replacement is valid again at this point, so the refusal comes from the fallback, which
    // is none of the known ones.
    p.fallback = 3;
    EXPECT_EQ(encode32({0x41}, &p).status, KELU_TEXT_ERR_ARGUMENT);
}

struct told {
    // `texts[k]` is the substituted text of `seen[k]`. It is copied during the call, so the checks
    // do not depend on what `s->text` points to once the observer has returned.
    std::vector<kelu_text_substitution> seen;
    std::vector<text32> texts;
    // Counts substitutions from 1; the default is a number no test reaches, so the observer then
    // never stops the call.
    std::size_t stop_at = SIZE_MAX;
};

int observe(void *context, const kelu_text_substitution *s) {
    auto &t = *static_cast<told *>(context);
    t.seen.push_back(*s);
    t.texts.emplace_back(s->text, s->text + s->text_length);
    // A nonzero return asks the library to stop. The substitution is recorded before the test, so
    // the one that stops the call is in `seen` as well.
    return t.seen.size() == t.stop_at ? 1 : 0;
}

TEST(TextEncode, TheObserverIsToldOfEachSubstitutionInOrderAndCanStop) {
    // Under this policy the shared text needs six substitutions, some by fold and some by
    // replacement, with plain characters among them that must not be reported.
    const std::string text = utf8_of(mixed);
    told t;
    kelu_text_policy p{};
    p.fold = 1;
    p.fallback = KELU_TEXT_FALLBACK_REPLACE;
    p.observer = observe;
    p.context = &t;
    const encoded all = encode8(text, &p);
    ASSERT_EQ(all.status, KELU_TEXT_OK);
    EXPECT_EQ(all.out, model_encode(mixed, {true, KELU_TEXT_FALLBACK_REPLACE, 0x061F}));
    // U+0671, U+1F600, U+003F, U+06F1, U+0000, U+2026
    ASSERT_EQ(t.seen.size(), 6u);
    EXPECT_EQ(t.seen[0].code_point, 0x0671u);
    // `index` counts characters and `position` counts units of the input form, here UTF-8 bytes,
    // so the second is the encoded size of the nine characters before.
    EXPECT_EQ(t.seen[0].index, 9u);
    EXPECT_EQ(t.seen[0].position, utf8_of(text32(mixed.begin(), mixed.begin() + 9)).size());
    EXPECT_EQ(t.seen[0].outcome, KELU_TEXT_FOLDED);
    EXPECT_EQ(t.texts[0], (text32{0x0627}));
    // U+1F600 has no fold, so even with the fold on it goes to the fallback and the text told is
    // the replacement.
    EXPECT_EQ(t.seen[1].outcome, KELU_TEXT_REPLACED);
    EXPECT_EQ(t.texts[1], (text32{0x061F}));
    EXPECT_EQ(t.seen[5].code_point, 0x2026u);
    // One character may become several: U+2026 is told once, with all three full stops as its
    // text.
    EXPECT_EQ(t.texts[5], (text32{0x2E, 0x2E, 0x2E}));

    // Stopped at the second: the output ends before it.
    told stop;
    // The second substitution is U+1F600 at index 10, right after the folded U+0671 at index 9.
    stop.stop_at = 2;
    p.context = &stop;
    std::uint8_t out[64];
    std::size_t read = 0, written = 0;
    kelu_text_failure f{};
    // Stopping is a status of its own, and `read` and `written` still count what was done before
    // it, so the caller can use that part of the output.
    EXPECT_EQ(kelu_text_encode_into(text.data(), text.size(), KELU_TEXT_UTF8, &p, 0, out,
                                    sizeof out, &read, &written, &f),
              KELU_TEXT_ERR_STOPPED);
    // These ten characters end with U+0671: the first substitution was let through, so its output
    // counts as written.
    const text32 before(mixed.begin(), mixed.begin() + 10);
    EXPECT_EQ(read, utf8_of(before).size());
    EXPECT_EQ(f.index, 10u);
    EXPECT_EQ(f.value, 0x1F600u);
    const auto expected_before = model_encode(before, {true, KELU_TEXT_FALLBACK_REPLACE, 0x061F});
    EXPECT_EQ(bytes(out, out + written), expected_before);
    // The observer compares the size of `seen` with `stop_at`. Left at 2 entries, the next call
    // would make it 3 and never stop.
    stop.seen.clear();
    EXPECT_EQ(encode8(text, &p).status, KELU_TEXT_ERR_STOPPED);
    // Size queries call no observer.
    told none;
    p.context = &none;
    // The size must still take the substitutions into account, so it is compared with the length
    // of the real output.
    std::size_t size = 0;
    EXPECT_EQ(
        kelu_text_encoded_length(text.data(), text.size(), KELU_TEXT_UTF8, &p, &size, nullptr),
        KELU_TEXT_OK);
    EXPECT_EQ(size, all.out.size());
    EXPECT_TRUE(none.seen.empty());
}

// --- A caller's buffer at every capacity ------------------------------------------

constexpr std::uint8_t guard = 0xA5;

TEST(TextInto, EncodeAtEveryCapacityStopsOnAnElementAndWritesNothingPast) {
    kelu_text_policy p{};
    p.fold = 1;
    p.fallback = KELU_TEXT_FALLBACK_SKIP;
    // The model's policy has to mirror `p`; its replacement plays no part under skip.
    const model_policy m{true, KELU_TEXT_FALLBACK_SKIP, 0x061F};
    const bytes whole = *model_encode(mixed, m);
    const std::string u8 = utf8_of(mixed);
    const text16 u16 = utf16_of(mixed);
    struct form_case {
        const void *text;
        std::size_t length;
        std::int32_t form;
    };
    // Each length is in units of its form, as are the counts the calls return through `read`.
    const form_case forms[] = {{mixed.data(), mixed.size(), KELU_TEXT_UTF32},
                               {u16.data(), u16.size(), KELU_TEXT_UTF16},
                               {u8.data(), u8.size(), KELU_TEXT_UTF8}};
    for (const form_case &f : forms) {
        // Capacity 0 is tried too: the call must then report a full output and write nothing, not
        // even over the guard.
        for (std::size_t capacity = 0; capacity <= whole.size(); ++capacity) {
            // Converted in calls of `capacity` bytes, each into a buffer of
            // exactly that size with guard bytes after it.
            bytes all;
            std::size_t at = 0;
            for (int calls = 0; at < f.length || calls == 0; ++calls) {
                // A bound on the calls turns a conversion that makes no progress into a failed
                // test instead of an endless loop.
                ASSERT_LT(calls, 100) << "no progress at capacity " << capacity;
                // The call is told of `capacity` bytes while eight more lie behind them, so a
                // small overrun changes a guard byte that the loop below checks.
                std::vector<std::uint8_t> buffer(capacity + 8, guard);
                std::size_t read = 0, written = 0;
                // `at` counts units, and the form's constant is the size of a unit in bytes: after
                // 5 units of UTF-16 the rest starts 10 bytes in.
                const void *rest = static_cast<const std::uint8_t *>(f.text) +
                                   at * static_cast<std::size_t>(f.form);
                // The failure record is optional, and null is passed for it.
                const std::int32_t status =
                    kelu_text_encode_into(rest, f.length - at, f.form, &p, 0, buffer.data(),
                                          capacity, &read, &written, nullptr);
                ASSERT_TRUE(status == KELU_TEXT_OK || status == KELU_TEXT_OUTPUT_FULL) << status;
                ASSERT_LE(written, capacity);
                for (std::size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], guard);
                all.insert(all.end(), buffer.begin(),
                           buffer.begin() + static_cast<std::ptrdiff_t>(written));
                // The next call starts where this one stopped reading. If `read` and `written`
                // disagreed about the last element, it would be lost or written twice.
                at += read;
                if (status == KELU_TEXT_OK) {
                    ASSERT_EQ(at, f.length);
                    break;
                }
                // Full with nothing taken: the next element (U+2026 folds to
                // three bytes) is larger than the buffer.
                if (read + written == 0) break;
            }
            // Whatever the capacity, the joined pieces are a prefix of the whole output, even
            // where the loop gave up early.
            ASSERT_EQ(
                all, bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(all.size())));
            // From three bytes up there is room for the widest output of one character in this
            // text, so the conversion has to reach the end.
            if (capacity >= 3) {
                ASSERT_EQ(all, whole) << "form " << f.form << " capacity " << capacity;
            }
        }
    }
}

TEST(TextInto, DecodeAtEveryCapacityInEveryForm) {
    const bytes in = *model_encode(mixed, {true, KELU_TEXT_FALLBACK_SKIP, 0x061F});
    // The damaged copy has 0xFF put after its third byte and an escape byte with nothing behind it
    // at the end, so replacements are checked both inside the text and at its end.
    bytes damaged = in;
    damaged.insert(damaged.begin() + 3, 0xFF);
    damaged.push_back(KELU_ESCAPE);
    for (const bytes &input : {in, damaged}) {
        for (const std::int32_t form : {KELU_TEXT_UTF8, KELU_TEXT_UTF16, KELU_TEXT_UTF32}) {
            // The reference is the library's own output in one call: this test is about the cuts,
            // and the text itself is checked against the model elsewhere.
            const decoded whole = decode(input, form, KELU_TEXT_DECODE_REPLACE);
            ASSERT_EQ(whole.status, KELU_TEXT_OK);
            const std::size_t unit = static_cast<std::size_t>(form);
            const std::size_t units = whole.out.size() / unit;
            // For decoding the capacity counts output units and not bytes. It starts at 1 because
            // no unit could be written at 0.
            for (std::size_t capacity = 1; capacity <= units; ++capacity) {
                bytes all;
                std::size_t at = 0;
                for (int calls = 0; at < input.size(); ++calls) {
                    ASSERT_LT(calls, 200);
                    // Four units of guard follow the capacity, so the guard grows with the unit: 4
                    // bytes in UTF-8 and 16 in UTF-32.
                    bytes buffer((capacity + 4) * unit, guard);
                    std::size_t read = 0, written = 0;
                    const std::int32_t status = kelu_text_decode_into(
                        input.data() + at, input.size() - at, form, KELU_TEXT_DECODE_REPLACE, 0,
                        buffer.data(), capacity, &read, &written, nullptr);
                    ASSERT_TRUE(status == KELU_TEXT_OK || status == KELU_TEXT_OUTPUT_FULL);
                    ASSERT_LE(written, capacity);
                    for (std::size_t i = capacity * unit; i < buffer.size(); ++i)
                        ASSERT_EQ(buffer[i], guard);
                    // `written` is in units and has to be scaled to bytes before it can index the
                    // buffer, whereas `read` below is in input bytes already.
                    all.insert(all.end(), buffer.begin(),
                               buffer.begin() + static_cast<std::ptrdiff_t>(written * unit));
                    at += read;
                    if (status == KELU_TEXT_OK) break;
                    // U+FFFD takes three UTF-8 bytes.
                    if (read == 0) break;
                }
                // The widest character decoded here takes three units in UTF-8 and one in the
                // other forms. Below that width the loop may stop early, and only a prefix can be
                // asked for.
                const std::size_t widest = form == KELU_TEXT_UTF8 ? 3 : 1;
                if (capacity >= widest) {
                    ASSERT_EQ(all, whole.out) << "form " << form << " capacity " << capacity;
                } else {
                    ASSERT_EQ(all,
                              bytes(whole.out.begin(),
                                    whole.out.begin() + static_cast<std::ptrdiff_t>(all.size())));
                }
            }
        }
    }
}

TEST(TextInto, MoreLeavesAnElementThatMayGoOnUnread) {
    std::uint8_t out[16];
    std::size_t read = 0, written = 0;
    // 0xD8 opens a two-byte character whose second byte may come later. With KELU_TEXT_MORE this
    // is no error: the call succeeds, and the caller has to pass the unread byte again in front of
    // the next input.
    const std::string u8 = "a\xD8";
    EXPECT_EQ(kelu_text_encode_into(u8.data(), u8.size(), KELU_TEXT_UTF8, nullptr, KELU_TEXT_MORE,
                                    out, sizeof out, &read, &written, nullptr),
              KELU_TEXT_OK);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(written, 1u);
    // The same holds for a high surrogate at the end, whose low half may still follow.
    const text16 u16 = {0x41, 0xD83D};
    EXPECT_EQ(kelu_text_encode_into(u16.data(), u16.size(), KELU_TEXT_UTF16, nullptr,
                                    KELU_TEXT_MORE, out, sizeof out, &read, &written, nullptr),
              KELU_TEXT_OK);
    EXPECT_EQ(read, 1u);
    // 0x1C 0x1C is a complete escape, the encoding of U+06E6, and the third 0x1C opens another
    // one. Three of the four bytes are read and two code points written.
    const bytes escape = {0x41, 0x1C, 0x1C, 0x1C};
    std::uint32_t cps[8];
    EXPECT_EQ(kelu_text_decode_into(escape.data(), escape.size(), KELU_TEXT_UTF32,
                                    KELU_TEXT_DECODE_STRICT, KELU_TEXT_MORE, cps, 8, &read,
                                    &written, nullptr),
              KELU_TEXT_OK);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(cps[1], 0x06E6u);
    // Without it, the input ends there.
    EXPECT_EQ(kelu_text_decode_into(escape.data(), escape.size(), KELU_TEXT_UTF32,
                                    KELU_TEXT_DECODE_STRICT, 0, cps, 8, &read, &written, nullptr),
              KELU_TEXT_ERR_TRUNCATED_ESCAPE);
    // The error does not undo the complete elements before it: `read` still points at the escape
    // that was cut off.
    EXPECT_EQ(read, 3u);
}

// --- Texts past the core's per-call ceiling ------------------------------------------

TEST(TextWhole, TextsOfAnyLengthRoundTrip) {
    // A fixed seed gives the same text on every run, so a failure can be repeated.
    std::mt19937 random(24);
    std::vector<std::uint32_t> alphabet;
    // Only code points that have an encoding are drawn, so a strict conversion of the whole text
    // must succeed and give it back.
    for (std::uint32_t c = 0; c < 0x900; ++c)
        if (encoding_of(c)) alphabet.push_back(c);
    // The 17 extra characters keep the length, 3,145,745, off any round block size, so the last
    // piece is a short one.
    text32 text(3 * 1024 * 1024 + 17);
    for (std::uint32_t &c : text) c = alphabet[random() % alphabet.size()];
    const encoded e = encode32(text);
    ASSERT_EQ(e.status, KELU_TEXT_OK);
    // The size of the output alone would not show an element lost or doubled where two pieces
    // meet, so the bytes are compared with the model's.
    ASSERT_EQ(e.out, model_encode(text, {}));
    // The same text in UTF-8 has other unit offsets, so cuts in the input fall elsewhere among the
    // characters, and the output must not change.
    EXPECT_EQ(encode8(utf8_of(text)).out, e.out);
    const decoded d = decode(e.out, KELU_TEXT_UTF32, KELU_TEXT_DECODE_STRICT);
    ASSERT_EQ(d.status, KELU_TEXT_OK);
    EXPECT_EQ(d.out, bytes_of(text));
    EXPECT_EQ(decode(e.out, KELU_TEXT_UTF8, KELU_TEXT_DECODE_STRICT).out, bytes_of(utf8_of(text)));
    // A failure far in: positions count from the start of the whole text.
    text[2 * 1024 * 1024 + 5] = 0x067E;
    const encoded f = encode32(text);
    EXPECT_EQ(f.status, KELU_TEXT_ERR_INVALID_INPUT);
    // The index is 2,097,157, counted over the whole text and not from the start of the piece in
    // which the character lies.
    EXPECT_EQ(f.failure.index, 2u * 1024 * 1024 + 5);
    // The records the calls used stay within the pool's bound and go when idle.
    EXPECT_GT(kelu_text_live_blocks(), 0u);
    EXPECT_LE(kelu_text_live_blocks(), 64u);
    // Blocks kept for reuse stay alive after the calls that used them; this gives them back, which
    // is why the count can be expected to reach zero.
    kelu_text_release_idle();
    EXPECT_EQ(kelu_text_live_blocks(), 0u);
}

// Characters of two UTF-16 units and of four UTF-8 bytes at every offset
// around the places where the library cuts its input.
TEST(TextWhole, PairsAndLongSequencesAcrossEveryCut) {
    kelu_text_policy p{};
    p.fallback = KELU_TEXT_FALLBACK_REPLACE;
    // The model names U+061F itself, where the zero in `p.replacement` stands for it.
    const model_policy m{false, KELU_TEXT_FALLBACK_REPLACE, 0x061F};
    for (std::size_t shift = 0; shift < 5; ++shift) {
        // The leading letters shift the pattern, which is four units long in UTF-16 and eight
        // bytes in UTF-8. With a shift of 3 the halves of the first pair are units 3 and 4, so a
        // cut at a multiple of four falls between them.
        text32 text(shift, 0x41);
        while (text.size() < 70000) {
            text.push_back(0x1F600);
            text.push_back(0x0627);
            text.push_back(0x06E6);
        }
        // U+1F600 has no encoding and must give one replacement each time. A pair taken apart at a
        // cut would give two.
        const bytes expected = *model_encode(text, m);
        EXPECT_EQ(encode16(utf16_of(text), &p).out, expected) << shift;
        EXPECT_EQ(encode8(utf8_of(text), &p).out, expected) << shift;
    }
}

TEST(TextWhole, EmptyTextsGiveABufferToFree) {
    // Both start with values the call has to change: a null pointer and a length of 1.
    std::uint8_t *out = nullptr;
    std::size_t n = 1;
    EXPECT_EQ(kelu_text_encode(nullptr, 0, KELU_TEXT_UTF8, nullptr, &out, &n, nullptr),
              KELU_TEXT_OK);
    // On success the pointer is not null even for an empty result, so a caller can free it in
    // every case without looking at the length.
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(n, 0u);
    kelu_text_free(out);
    void *units = nullptr;
    // A null input is accepted here as well, because its length is 0.
    EXPECT_EQ(kelu_text_decode(nullptr, 0, KELU_TEXT_UTF16, 0, &units, &n, nullptr), KELU_TEXT_OK);
    kelu_text_free(units);
}

TEST(TextWhole, BadArgumentsAreRefused) {
    std::uint8_t *out = nullptr;
    std::size_t n = 0;
    kelu_text_failure f{};
    // A null text is refused once its length is not zero. The failure record is filled for bad
    // arguments too, with a status and a message.
    EXPECT_EQ(kelu_text_encode(nullptr, 1, KELU_TEXT_UTF8, nullptr, &out, &n, &f),
              KELU_TEXT_ERR_ARGUMENT);
    EXPECT_EQ(f.status, KELU_TEXT_ERR_ARGUMENT);
    EXPECT_STREQ(f.message, "invalid argument");
    // 3 lies among the unit sizes 1, 2 and 4 but names no form.
    EXPECT_EQ(kelu_text_encode("a", 1, 3, nullptr, &out, &n, nullptr), KELU_TEXT_ERR_ARGUMENT);
    // There is nowhere to put the new buffer, so the call has to refuse before it converts.
    EXPECT_EQ(kelu_text_encode("a", 1, KELU_TEXT_UTF8, nullptr, nullptr, &n, nullptr),
              KELU_TEXT_ERR_ARGUMENT);
    std::size_t read = 0, written = 0;
    // The flags are checked too: 2 is no flag. The output may be null only in so far as its
    // capacity is 0.
    EXPECT_EQ(kelu_text_encode_into("a", 1, KELU_TEXT_UTF8, nullptr, 2, nullptr, 0, &read, &written,
                                    nullptr),
              KELU_TEXT_ERR_ARGUMENT);
    void *units = nullptr;
    // The last value before the outputs is the error mode, and 2 is neither strict nor replace.
    EXPECT_EQ(kelu_text_decode(reinterpret_cast<const std::uint8_t *>("a"), 1, KELU_TEXT_UTF8, 2,
                               &units, &n, nullptr),
              KELU_TEXT_ERR_ARGUMENT);
    // The constructors have no status to return, so a bad form or error mode shows as a null
    // handle.
    EXPECT_EQ(kelu_text_encoder_new(5, nullptr), nullptr);
    EXPECT_EQ(kelu_text_decoder_new(KELU_TEXT_UTF8, 7), nullptr);
}

// --- Incremental handles ---------------------------------------------------------------

// Feeds `input` to a fresh encoder cut at `cuts`, in calls with MORE and a
// last call without it, into buffers of `capacity` bytes.
encoded stream_encode(const void *input, std::size_t length, std::int32_t form,
                      const kelu_text_policy *p, const std::vector<std::size_t> &cuts,
                      std::size_t capacity = 64) {
    // `capacity` must hold the widest output of one character (three bytes for a folded U+2026),
    // since a call that is full without progress would be repeated here for ever. `cuts` must be
    // in ascending order and no greater than `length`.
    encoded r{};
    kelu_text_encoder *e = kelu_text_encoder_new(form, p);
    EXPECT_NE(e, nullptr);
    const auto *in = static_cast<const std::uint8_t *>(input);
    std::size_t from = 0;
    // The end of the text is added as a last cut, so the list is never empty and exactly one
    // stretch is sent without KELU_TEXT_MORE, the one that ends the text.
    std::vector<std::size_t> ends = cuts;
    ends.push_back(length);
    for (std::size_t k = 0; k < ends.size() && r.status == KELU_TEXT_OK; ++k) {
        const bool last = k + 1 == ends.size();
        std::size_t at = from;
        // A full output is no failure: the rest of the same stretch is sent again with an empty
        // buffer and the same flag until it is all taken.
        while (true) {
            std::vector<std::uint8_t> buffer(capacity);
            std::size_t read = 0, written = 0;
            r.status = kelu_text_encoder_convert(
                e, in + at * static_cast<std::size_t>(form), ends[k] - at,
                last ? 0 : KELU_TEXT_MORE, buffer.data(), capacity, &read, &written, &r.failure);
            // The output is kept before the status is looked at, so what was written ahead of a
            // failure reaches the caller of this helper.
            r.out.insert(r.out.end(), buffer.begin(),
                         buffer.begin() + static_cast<std::ptrdiff_t>(written));
            at += read;
            if (r.status != KELU_TEXT_OUTPUT_FULL) break;
            r.status = KELU_TEXT_OK;
        }
        if (r.status == KELU_TEXT_OK) {
            // A handle takes in the beginning of an unfinished character and keeps it, so every
            // unit of the stretch counts as read. kelu_text_encode_into, which has no memory
            // between calls, leaves such a beginning unread.
            EXPECT_EQ(at, ends[k]);
        }
        from = ends[k];
    }
    if (r.status == KELU_TEXT_OK) {
        // After the last call nothing may be held back, as no input will follow to complete it.
        EXPECT_EQ(kelu_text_encoder_pending(e), 0u);
    }
    kelu_text_encoder_free(e);
    return r;
}

TEST(TextHandles, EncoderGivesTheWholeTextsOutputAtEverySplit) {
    kelu_text_policy p{};
    p.fold = 1;
    p.fallback = KELU_TEXT_FALLBACK_REPLACE;
    const bytes whole = *model_encode(mixed, {true, KELU_TEXT_FALLBACK_REPLACE, 0x061F});
    const std::string u8 = utf8_of(mixed);
    const text16 u16 = utf16_of(mixed);
    for (std::size_t cut = 0; cut <= u8.size(); ++cut) {
        // Two cuts up to four bytes apart make a middle call of 0 to 4 bytes: an empty one, a part
        // of a character, or a whole four-byte character such as U+1F600. The minimum keeps the
        // second cut inside the text.
        for (std::size_t second = cut; second <= std::min(u8.size(), cut + 4); ++second) {
            ASSERT_EQ(stream_encode(u8.data(), u8.size(), KELU_TEXT_UTF8, &p, {cut, second}).out,
                      whole)
                << cut << " " << second;
        }
    }
    // One of these cuts falls between the two halves of U+1F600, which must still be replaced
    // once.
    for (std::size_t cut = 0; cut <= u16.size(); ++cut) {
        ASSERT_EQ(stream_encode(u16.data(), u16.size(), KELU_TEXT_UTF16, &p, {cut}).out, whole)
            << cut;
    }
    // One unit per call, into buffers just large enough for any one
    // character (U+2026 folds to three bytes).
    std::vector<std::size_t> each;
    // The cuts stop before the end because the helper adds the end itself; the last byte is then
    // the one sent without KELU_TEXT_MORE.
    for (std::size_t i = 1; i < u8.size(); ++i) each.push_back(i);
    EXPECT_EQ(stream_encode(u8.data(), u8.size(), KELU_TEXT_UTF8, &p, each, 3).out, whole);
}

TEST(TextHandles, EncoderFailuresCountFromTheFirstInput) {
    // The literal is in two parts because `c` is a hexadecimal digit and would otherwise be read
    // as part of the escape before it.
    const std::string u8 =
        "ab\xD9\xBE"
        "c";  // U+067E at byte 2
    // With the cut at 3 the character is split into 0xD9 and 0xBE. The failure then comes up in
    // the second call but has to point back to byte 2, which was passed in the first.
    for (std::size_t cut = 0; cut <= u8.size(); ++cut) {
        const encoded r = stream_encode(u8.data(), u8.size(), KELU_TEXT_UTF8, nullptr, {cut});
        ASSERT_EQ(r.status, KELU_TEXT_ERR_INVALID_INPUT) << cut;
        EXPECT_EQ(r.failure.position, 2u) << cut;
        EXPECT_EQ(r.failure.index, 2u) << cut;
        EXPECT_EQ(r.failure.value, 0x067Eu) << cut;
        // The two letters before the failure are written at every cut, whether or not they came in
        // the same call as the failing character.
        EXPECT_EQ(r.out, (bytes{0x61, 0x62}));
    }
    // A surrogate pair split between calls is one character.
    const text16 pair = {0x41, 0xD83D, 0xDE00, 0x42};
    // The cut leaves 0xD83D at the end of the first call. The failure starts at unit 1, before
    // anything the second call was given, and covers both units of the pair.
    const encoded split = stream_encode(pair.data(), pair.size(), KELU_TEXT_UTF16, nullptr, {2});
    ASSERT_EQ(split.status, KELU_TEXT_ERR_INVALID_INPUT);
    EXPECT_EQ(split.failure.value, 0x1F600u);
    EXPECT_EQ(split.failure.position, 1u);
    EXPECT_EQ(split.failure.end, 3u);
}

TEST(TextHandles, DecoderGivesTheWholeTextsOutputAtEverySplit) {
    bytes in = *model_encode(mixed, {true, KELU_TEXT_FALLBACK_SKIP, 0x061F});
    // The tail adds a 0xFF and then an escape byte with another byte behind it, so one of the cuts
    // separates the two bytes of the escape.
    in.push_back(0xFF);
    in.push_back(KELU_ESCAPE);
    in.push_back(0xF0);
    for (const std::int32_t form : {KELU_TEXT_UTF8, KELU_TEXT_UTF16, KELU_TEXT_UTF32}) {
        const decoded whole = decode(in, form, KELU_TEXT_DECODE_REPLACE);
        ASSERT_EQ(whole.status, KELU_TEXT_OK);
        // The cuts at 0 and at the full size leave one of the two calls without input, which must
        // not change the output.
        for (std::size_t cut = 0; cut <= in.size(); ++cut) {
            kelu_text_decoder *d = kelu_text_decoder_new(form, KELU_TEXT_DECODE_REPLACE);
            bytes out;
            std::size_t at = 0;
            const std::size_t ends[] = {cut, in.size()};
            for (std::size_t k = 0; k < 2; ++k) {
                while (true) {
                    // The buffer holds eight units of the form, and the call below is given 8 as
                    // its capacity in units.
                    bytes buffer(8 * static_cast<std::size_t>(form));
                    std::size_t read = 0, written = 0;
                    const std::int32_t status = kelu_text_decoder_convert(
                        d, in.data() + at, ends[k] - at, k == 0 ? KELU_TEXT_MORE : 0, buffer.data(),
                        8, &read, &written, nullptr);
                    out.insert(out.end(), buffer.begin(),
                               buffer.begin() + static_cast<std::ptrdiff_t>(
                                                    written * static_cast<std::size_t>(form)));
                    at += read;
                    if (status == KELU_TEXT_OK) break;
                    ASSERT_EQ(status, KELU_TEXT_OUTPUT_FULL);
                }
                // A stretch ends only when all its bytes are taken, an escape left open at the cut
                // included.
                ASSERT_EQ(at, ends[k]);
            }
            EXPECT_EQ(out, whole.out) << "form " << form << " cut " << cut;
            kelu_text_decoder_free(d);
        }
    }
    // An escape byte held between calls, then its index.
    kelu_text_decoder *d = kelu_text_decoder_new(KELU_TEXT_UTF32, KELU_TEXT_DECODE_STRICT);
    // The two bytes go in through separate calls, so neither call sees the whole escape in its own
    // input.
    const std::uint8_t escape = KELU_ESCAPE, index = 0xE5;
    std::uint32_t cp = 0;
    std::size_t read = 0, written = 0;
    kelu_text_failure f{};
    EXPECT_EQ(kelu_text_decoder_convert(d, &escape, 1, KELU_TEXT_MORE, &cp, 1, &read, &written, &f),
              KELU_TEXT_OK);
    EXPECT_EQ(read, 1u);
    // The escape byte counts as read and as pending: the handle holds it, and the caller must not
    // send it again.
    EXPECT_EQ(kelu_text_decoder_pending(d), 1u);
    EXPECT_EQ(kelu_text_decoder_convert(d, &index, 1, 0, &cp, 1, &read, &written, &f),
              KELU_TEXT_ERR_INVALID_INPUT);
    // The held byte and the new one are reported together, as if they had come in one call.
    EXPECT_EQ(f.value, 0x1CE5u);
    EXPECT_STREQ(f.label, "0x1C 0xE5");
    // The position is that of the escape byte, the first of the stream, although the second call
    // was given only the byte after it.
    EXPECT_EQ(f.position, 0u);
    kelu_text_decoder_free(d);
}

TEST(TextHandles, AHundredThousandAliveHoldNoBlock) {
    // Blocks left idle by earlier conversions are given back first, or the count of zero expected
    // below would depend on the tests that ran before.
    kelu_text_release_idle();
    std::vector<kelu_text_encoder *> encoders;
    std::vector<kelu_text_decoder *> decoders;
    for (int i = 0; i < 50000; ++i) {
        encoders.push_back(kelu_text_encoder_new(KELU_TEXT_UTF8, nullptr));
        decoders.push_back(kelu_text_decoder_new(KELU_TEXT_UTF8, KELU_TEXT_DECODE_STRICT));
        ASSERT_NE(encoders.back(), nullptr);
        ASSERT_NE(decoders.back(), nullptr);
    }
    // Creating handles takes no block, so their number is not limited by the registry.
    EXPECT_EQ(kelu_text_live_blocks(), 0u);
    std::uint8_t out[8];
    std::size_t read = 0, written = 0;
    // Every encoder is given the first byte of U+0627 (0xD8 0xA7), so all 50,000 hold an
    // unfinished character at the same time.
    for (kelu_text_encoder *e : encoders)
        ASSERT_EQ(kelu_text_encoder_convert(e, "\xD8", 1, KELU_TEXT_MORE, out, sizeof out, &read,
                                            &written, nullptr),
                  KELU_TEXT_OK);
    // The second byte completes the character in each handle. One byte out, 0x7F, shows that each
    // kept its own first byte through all the calls made on the others.
    for (kelu_text_encoder *e : encoders) {
        ASSERT_EQ(
            kelu_text_encoder_convert(e, "\xA7", 1, 0, out, sizeof out, &read, &written, nullptr),
            KELU_TEXT_OK);
        ASSERT_EQ(written, 1u);
        ASSERT_EQ(out[0], 0x7F);
        kelu_text_encoder_free(e);
    }
    for (kelu_text_decoder *d : decoders) kelu_text_decoder_free(d);
    // The calls ran one after another, so one block is enough for all of them to have shared.
    EXPECT_LE(kelu_text_live_blocks(), 1u);
}

// --- UTF-8 read by get_codepoints' rule -------------------------------------------------

struct malformed_seen {
    std::vector<kelu_text_malformed> pieces;
    // Works as `stop_at` in `told`: the number of the piece at which the call is to stop, counted
    // from 1.
    std::size_t stop_at = SIZE_MAX;
};

int on_malformed(void *context, const kelu_text_malformed *piece) {
    auto &seen = *static_cast<malformed_seen *>(context);
    seen.pieces.push_back(*piece);
    // The piece is recorded even when the call is stopped at it, which lets the test look at where
    // the stop happened.
    return seen.pieces.size() == seen.stop_at ? 1 : 0;
}

TEST(TextReadUtf8, ReadsAsGetCodepointsAndTellsEachMalformedPiece) {
    std::mt19937 random(7);
    // There is no zero among these bytes: get_codepoints takes the text as a C string and would
    // end at it, while kelu_text_read_utf8 is given a length.
    const std::uint8_t interesting[] = {0x41, 0x80, 0xBF, 0xC0, 0xC3, 0xA9, 0xD8, 0xB3, 0xE2, 0x82,
                                        0xAC, 0xED, 0xA0, 0xF0, 0x9F, 0x98, 0xF4, 0x90, 0xF8, 0xFF};
    for (int round = 0; round < 3000; ++round) {
        // The texts have 1 to 24 bytes, short enough that many end in the middle of a sequence.
        std::string text(random() % 24 + 1, 'x');
        for (char &c : text) c = static_cast<char>(interesting[random() % sizeof interesting]);
        // A code point takes at least one byte of input, so an entry for each byte is enough, with
        // one to spare.
        std::vector<std::uint32_t> expected(text.size() + 1);
        expected.resize(get_codepoints(text.c_str(), expected.data(), expected.size()));
        std::vector<std::uint32_t> out(text.size() + 1, 0xAAAAAAAA);
        std::size_t read = 0, written = 0;
        malformed_seen seen;
        ASSERT_EQ(
            kelu_text_read_utf8(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), 0,
                                out.data(), out.size(), &read, &written, on_malformed, &seen),
            KELU_TEXT_OK);
        out.resize(written);
        ASSERT_EQ(out, expected);
        ASSERT_EQ(read, text.size());
        for (const kelu_text_malformed &m : seen.pieces) {
            // `index` is the place of the piece in the output and `offset` its place in the input.
            // The two drift apart as soon as a character takes more than one byte.
            ASSERT_EQ(out[m.index], 0xFFFDu);
            ASSERT_LE(m.offset + m.byte_count, text.size());
            ASSERT_EQ(0, std::memcmp(m.bytes, text.data() + m.offset, m.byte_count));
        }
        // Read in two calls, the first with MORE, the same code points come out.
        const std::size_t cut = random() % (text.size() + 1);
        std::vector<std::uint32_t> twice(text.size() + 1);
        std::size_t r1 = 0, w1 = 0, r2 = 0, w2 = 0;
        const auto *p = reinterpret_cast<const std::uint8_t *>(text.data());
        // The first call may leave the bytes of an unfinished sequence unread, so `r1` can be less
        // than `cut`. The second call goes on from `r1`, not from `cut`; otherwise those bytes
        // would be lost.
        ASSERT_EQ(kelu_text_read_utf8(p, cut, KELU_TEXT_MORE, twice.data(), twice.size(), &r1, &w1,
                                      nullptr, nullptr),
                  KELU_TEXT_OK);
        ASSERT_EQ(kelu_text_read_utf8(p + r1, text.size() - r1, 0, twice.data() + w1,
                                      twice.size() - w1, &r2, &w2, nullptr, nullptr),
                  KELU_TEXT_OK);
        // Each count is for its own call, so the length of the joined output is their sum.
        twice.resize(w1 + w2);
        ASSERT_EQ(twice, expected) << text.size() << " cut " << cut;
    }
    // Stopped at the second malformed piece, before its U+FFFD.
    const std::string bad =
        "a\x80"
        "b\xFF"
        "c";
    std::uint32_t out[8];
    std::size_t read = 0, written = 0;
    malformed_seen seen;
    // The pieces are 0x80 at byte 1 and 0xFF at byte 3. The first is let through and gives its
    // U+FFFD.
    seen.stop_at = 2;
    EXPECT_EQ(kelu_text_read_utf8(reinterpret_cast<const std::uint8_t *>(bad.data()), bad.size(), 0,
                                  out, 8, &read, &written, on_malformed, &seen),
              KELU_TEXT_ERR_STOPPED);
    // `a`, 0x80 and `b` are read and give three code points. 0xFF is neither read nor replaced, so
    // its offset and its index are both 3, the place where a caller would go on.
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(seen.pieces[1].offset, 3u);
    EXPECT_EQ(seen.pieces[1].index, 3u);
    // A NUL is a code point where it stands; a full buffer stops on a code point.
    const std::string nul("a\0\xC3\xA9", 4);
    // There is room for `a` and the NUL only; the two-byte character after them stays unread.
    EXPECT_EQ(kelu_text_read_utf8(reinterpret_cast<const std::uint8_t *>(nul.data()), nul.size(), 0,
                                  out, 2, &read, &written, nullptr, nullptr),
              KELU_TEXT_OUTPUT_FULL);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(out[1], 0u);
}

// --- Characters --------------------------------------------------------------------------

TEST(TextCharacters, FoldTableLabelsAndVersion) {
    ASSERT_GT(kelu_text_fold_count(), 0u);
    kelu_text_fold previous{};
    for (std::size_t i = 0; i < kelu_text_fold_count(); ++i) {
        kelu_text_fold row{};
        ASSERT_EQ(kelu_text_fold_at(i, &row), KELU_TEXT_OK);
        if (i > 0) {
            // The rows are in strictly ascending order of their character, so none appears twice.
            ASSERT_LT(previous.from, row.from);
        }
        // A fold is for a character without an encoding, and each character it gives has one, so a
        // folded text can be encoded without folding again.
        ASSERT_EQ(kelu_text_encoded_size(row.from), 0u);
        for (std::size_t k = 0; k < row.to_length; ++k) {
            ASSERT_NE(kelu_text_encoded_size(row.to[k]), 0u);
        }
        ASSERT_NE(kelu_text_reason_name(row.reason), nullptr);
        kelu_text_fold found{};
        // The search returns 1 or 0 for found or not, unlike kelu_text_fold_at, which returns a
        // status.
        ASSERT_EQ(kelu_text_fold_find(row.from, &found), 1);
        ASSERT_EQ(found.to, row.to);
        previous = row;
    }
    kelu_text_fold row{};
    // The count is the first index past the table, and it is refused.
    EXPECT_EQ(kelu_text_fold_at(kelu_text_fold_count(), &row), KELU_TEXT_ERR_ARGUMENT);
    // U+0627 has an encoding of its own, so it has no row.
    EXPECT_EQ(kelu_text_fold_find(0x0627, &row), 0);
    EXPECT_STREQ(kelu_text_reason_name(KELU_TEXT_REASON_DIGIT), "digit");
    EXPECT_EQ(kelu_text_reason_name(99), nullptr);
    // The longest label, U+FFFFFFFF, has ten characters and needs an eleventh for the terminating
    // NUL, which the returned length leaves out.
    char label[11];
    EXPECT_EQ(kelu_text_label(0x0671, label), 6u);
    EXPECT_STREQ(label, "U+0671");
    // The label is made for any 32-bit value, not only for code points, with at least four digits
    // in the case above and eight here.
    EXPECT_EQ(kelu_text_label(0xFFFFFFFF, label), 10u);
    EXPECT_STREQ(label, "U+FFFFFFFF");
    EXPECT_STREQ(kelu_text_version(), "1.0.0");
}

// kelu_text's registry is its own: the shipped library's registry full of
// blocks changes nothing for it.
TEST(TextRegistry, TheSharedLibrarysFullRegistryIsNotItsOwn) {
    std::vector<void *> blocks;
    while (void *b = __Kelu_C_Memory_Allocate__(16)) blocks.push_back(b);
    // The loop ends at the first allocation that fails; this makes sure it failed because the
    // registry is full.
    ASSERT_EQ(__Kelu_C_Memory_Count__, static_cast<std::uint64_t>(KELU_MEM_MAX_BLOCKS));
    // An idle block kept from an earlier call could serve the next one. Without any, the
    // conversion has to take a new block while the other registry is full.
    kelu_text_release_idle();
    kelu_text_policy skip{};
    skip.fallback = KELU_TEXT_FALLBACK_SKIP;
    // The fold is off, so U+0671 is skipped and the spaces on both sides of it remain. The letters
    // after it must not be lost.
    EXPECT_EQ(encode8("abc \xD9\xB1 def", &skip).out, bytes_of(std::string("abc  def")));
    // The registry belongs to the whole process, so it is emptied again for whatever runs next.
    for (void *b : blocks) __Kelu_C_Memory_Deallocate__(b);
}

}  // namespace
