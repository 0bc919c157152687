// The conversions the database extensions call (db/common/kelu_db.h): modes,
// positions and messages, invalid UTF-8 before everything else, the caller's
// memory and limit, held to the plain model of the character map.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "db/common/kelu_db.h"
#include "support/char_map_reference.hpp"
#include "support/utf8_reference.hpp"

namespace {

using kelu::reference::utf8;

// Status starts as KELU_DB_INTERNAL, so an outcome that was never filled in cannot pass for a
// success. Output is set only on KELU_DB_OK and message only on a failure; the other one stays
// empty.
struct outcome {
    kelu_db_status status = KELU_DB_INTERNAL;
    std::string output;
    std::string message;
};

// Passes a NULL allocate, so the call hands over its own buffer; the bytes are copied into the
// string and the buffer is released with kelu_db_free before returning. The default limit of
// UINT64_MAX leaves the output size unbounded.
outcome encode(const std::string &text, kelu_db_mode mode = KELU_DB_STRICT,
               std::uint64_t limit = UINT64_MAX) {
    outcome r;
    void *out = nullptr;
    std::uint64_t size = 0;
    // Filled in beforehand so that a failure which writes no message shows up as "untouched" in
    // the comparisons instead of as stray stack bytes.
    char message[KELU_DB_MESSAGE_SIZE] = "untouched";
    r.status = kelu_db_encode(text.data(), text.size(), mode, limit, nullptr, nullptr, &out, &size,
                              message);
    if (r.status == KELU_DB_OK) {
        // The length comes from size, since the output carries no terminating NUL.
        r.output.assign(static_cast<const char *>(out), size);
        kelu_db_free(out);
    } else {
        EXPECT_EQ(out, nullptr);
        r.message = message;
    }
    return r;
}

// The encoded bytes travel in a std::string, so what encode() returned can be passed straight in.
// Buffer and message are handled as in encode().
outcome decode(const std::string &bytes, std::uint64_t limit = UINT64_MAX) {
    outcome r;
    void *out = nullptr;
    std::uint64_t size = 0;
    char message[KELU_DB_MESSAGE_SIZE] = "untouched";
    r.status = kelu_db_decode(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(),
                              limit, nullptr, nullptr, &out, &size, message);
    if (r.status == KELU_DB_OK) {
        r.output.assign(static_cast<const char *>(out), size);
        kelu_db_free(out);
    } else {
        EXPECT_EQ(out, nullptr);
        r.message = message;
    }
    return r;
}

// Puts both questions to the library and requires their answers to agree: position 0 goes with
// flag 1, any other position with flag 0. Both calls are expected to succeed, so the text has to
// be valid UTF-8.
std::uint64_t first_unencodable(const std::string &text) {
    // Neither 0 nor a position the callers expect, so a call that returns KELU_DB_OK without
    // writing the position is noticed; a start of 0 would read as "all encodable".
    std::uint64_t position = 99;
    char message[KELU_DB_MESSAGE_SIZE];
    EXPECT_EQ(kelu_db_first_unencodable(text.data(), text.size(), &position, message), KELU_DB_OK)
        << message;
    int flag = -1;
    EXPECT_EQ(kelu_db_encodable(text.data(), text.size(), &flag, message), KELU_DB_OK);
    EXPECT_EQ(flag, position == 0 ? 1 : 0);
    return position;
}

// An empty string means that the model has no encoding for the code point; callers use empty() as
// that test.
std::string encoded_by_reference(std::uint32_t c) {
    const auto r = kelu::reference::encode(&c, 1);
    return r.status == KELU_OK ? std::string(r.output.begin(), r.output.end()) : std::string();
}

TEST(db_modes, names_and_refusals) {
    const std::pair<const char *, kelu_db_mode> names[] = {
        {"strict", KELU_DB_STRICT},       {"fold", KELU_DB_FOLD},
        {"skip", KELU_DB_SKIP},           {"replace", KELU_DB_REPLACE},
        {"fold-skip", KELU_DB_FOLD_SKIP}, {"fold-replace", KELU_DB_FOLD_REPLACE},
    };
    char message[KELU_DB_MESSAGE_SIZE];
    for (const auto &[name, mode] : names) {
        kelu_db_mode got = KELU_DB_STRICT;
        EXPECT_EQ(kelu_db_parse_mode(name, std::strlen(name), &got, message), KELU_DB_OK) << name;
        EXPECT_EQ(got, mode) << name;
    }
    // Any case of ASCII letters, as the engines' own encode(x, 'HEX') and
    // convert_to(t, 'utf8') take their names; nothing else folds.
    const std::pair<const char *, kelu_db_mode> cased[] = {
        {"Strict", KELU_DB_STRICT},
        {"FOLD", KELU_DB_FOLD},
        {"Fold-Replace", KELU_DB_FOLD_REPLACE},
        {"fOLD-sKIP", KELU_DB_FOLD_SKIP},
    };
    for (const auto &[name, mode] : cased) {
        kelu_db_mode got = KELU_DB_STRICT;
        EXPECT_EQ(kelu_db_parse_mode(name, std::strlen(name), &got, message), KELU_DB_OK) << name;
        EXPECT_EQ(got, mode) << name;
    }
    // The refused name is quoted in the message with bytes outside printable ASCII as \xNN, and
    // the backslash itself as \x5C, so an escape cannot be confused with typed text. A long name
    // is cut: 100 letters show as 57 and "...", 60 characters in all.
    const std::pair<std::string, std::string> refused[] = {
        {"\xC5\xBFtrict", "\\xC5\\xBFtrict"},  // U+017F, which Unicode folds to 's'
        {"", ""},
        {"fold ", "fold "},
        {"skip-fold", "skip-fold"},
        {std::string("fold\0", 5), "fold\\x00"},
        {"\xD9\xB1\\", "\\xD9\\xB1\\x5C"},
        {std::string(100, 'x'), std::string(57, 'x') + "..."},
    };
    for (const auto &[name, shown] : refused) {
        // Starts from a mode other than the default, so the check below shows that a refusal
        // leaves the caller's variable alone rather than resetting it to strict.
        kelu_db_mode got = KELU_DB_FOLD;
        EXPECT_EQ(kelu_db_parse_mode(name.data(), name.size(), &got, message), KELU_DB_BAD_MODE);
        EXPECT_EQ(got, KELU_DB_FOLD);
        EXPECT_EQ(std::string(message), "unknown mode '" + shown +
                                            "': the modes are 'strict', 'fold', 'skip', "
                                            "'replace', 'fold-skip', 'fold-replace'");
    }
}

// Every code point of the blocks the map lies in and beyond, and a sample of
// the rest, between other characters: the position and the encoding the
// model gives.
TEST(db_encode, every_code_point_against_the_model) {
    for (std::uint32_t c = 0; c <= 0x10FFFF; c += (c < 0x1000 ? 1 : 0x3B)) {
        // Surrogates have no well-formed UTF-8, so they would fail as invalid text and not as
        // characters the encoding lacks.
        if (c >= 0xD800 && c < 0xE000) continue;
        // The tested character follows 'a' (one byte) and U+0628 (two bytes), so it is character 3
        // but starts at byte offset 3, the fourth byte. A position counted in bytes would come out
        // as 4.
        const std::string text = "a\xD8\xA8" + utf8(c) + "b";
        const std::string expected = encoded_by_reference(c);
        ASSERT_EQ(first_unencodable(text), expected.empty() ? 3u : 0u) << std::hex << c;
        const outcome r = encode(text);
        if (expected.empty()) {
            ASSERT_EQ(r.status, KELU_DB_UNENCODABLE) << std::hex << c;
            ASSERT_NE(r.message.find(" at character 3 cannot be encoded"), std::string::npos)
                << r.message;
        } else {
            ASSERT_EQ(r.status, KELU_DB_OK) << std::hex << c;
            // The whole output must equal the four single encodings joined, so a character's bytes
            // may not depend on its neighbours.
            ASSERT_EQ(r.output, encoded_by_reference('a') + encoded_by_reference(0x0628) +
                                    expected + encoded_by_reference('b'));
            ASSERT_EQ(decode(r.output).output, text);
        }
    }
}

TEST(db_encode, messages_of_characters_it_lacks) {
    // In the first row six two-byte letters and a space come before U+0671, which makes it
    // character 8 although its byte offset is 13. Controls and the right-to-left mark appear by
    // number only, without the quoted character.
    const std::pair<std::string, std::string> cases[] = {
        {"\xD8\xA7\xD9\x84\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD9\xB1",
         "U+0671 '\xD9\xB1' at character 8 cannot be encoded"},
        {"?", "U+003F '?' at character 1 cannot be encoded"},
        {std::string("ab\0", 3), "U+0000 at character 3 cannot be encoded"},
        {"x\x7F", "U+007F at character 2 cannot be encoded"},
        {"\xE2\x80\x8F", "U+200F at character 1 cannot be encoded"},  // right-to-left mark
        {"\xF0\x9F\x98\x80!", "U+1F600 '\xF0\x9F\x98\x80' at character 1 cannot be encoded"},
        {"\xEF\xBF\xBD", "U+FFFD '\xEF\xBF\xBD' at character 1 cannot be encoded"},
    };
    for (const auto &[text, message] : cases) {
        const outcome r = encode(text);
        EXPECT_EQ(r.status, KELU_DB_UNENCODABLE);
        EXPECT_EQ(r.message, message);
    }
}

// U+0671 folds to U+0627; '€' has no fold; '?' folds to U+061F.
TEST(db_encode, modes) {
    const std::string wasla_euro = "\xD9\xB1\xE2\x82\xAC?";
    const std::string alef = encoded_by_reference(0x0627);
    const std::string question = encoded_by_reference(0x061F);
    // The three characters show each mode at work. Under 'fold' U+0671 passes and the error moves
    // on to character 2, still counted in the input. Under 'skip' all three go, and the empty
    // output is a success. Under 'fold-skip' only the euro sign is dropped, leaving two
    // characters.
    struct row {
        kelu_db_mode mode;
        kelu_db_status status;
        std::string output_or_message;
    } rows[] = {
        {KELU_DB_STRICT, KELU_DB_UNENCODABLE, "U+0671 '\xD9\xB1' at character 1 cannot be encoded"},
        {KELU_DB_FOLD, KELU_DB_UNENCODABLE,
         "U+20AC '\xE2\x82\xAC' at character 2 cannot be encoded"},
        {KELU_DB_SKIP, KELU_DB_OK, ""},
        {KELU_DB_REPLACE, KELU_DB_OK, question + question + question},
        {KELU_DB_FOLD_SKIP, KELU_DB_OK, alef + question},
        {KELU_DB_FOLD_REPLACE, KELU_DB_OK, alef + question + question},
    };
    for (const row &r : rows) {
        const outcome got = encode(wasla_euro, r.mode);
        EXPECT_EQ(got.status, r.status) << r.mode;
        // The expected status decides whether the row's string is compared with the output or with
        // the message.
        EXPECT_EQ(r.status == KELU_DB_OK ? got.output : got.message, r.output_or_message) << r.mode;
    }
}

// Invalid UTF-8 is reported in every mode and wherever it stands, also behind
// a character the encoding lacks, and by the questions too.
TEST(db_encode, invalid_utf8_wins) {
    // Valid sequences straddle the reader's chunks after the unencodable '?'.
    std::string long_valid = "?";
    // With one byte in front, each two-byte letter starts at an odd offset, so a cut at any even
    // offset splits one. The total is 1 + 70000 * 2 = 140001 bytes, the offset at which the case
    // below expects its bad byte.
    for (int i = 0; i < 70000; ++i) long_valid += "\xD8\xA8";
    // C0 AF is an overlong form and ED A0 80 a surrogate, both ill-formed though shaped like
    // sequences. Offsets count bytes: in the fourth row U+0671 takes two and 'x' one, so the fault
    // is at 3.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"ab\xE2\x41z", "byte offset 2: invalid UTF-8 (byte E2)"},
        {"ab\xE2\x41", "byte offset 2: invalid UTF-8 (bytes E2 41)"},  // cut off by the end
        {"?\xC0\xAF", "byte offset 1: invalid UTF-8 (bytes C0 AF)"},
        {"\xD9\xB1x\xED\xA0\x80", "byte offset 3: invalid UTF-8 (bytes ED A0 80)"},
        {"\xE2\x82\xAC\x80", "byte offset 3: invalid UTF-8 (byte 80)"},
        {long_valid + "\xFF", "byte offset 140001: invalid UTF-8 (byte FF)"},
        {"?" + std::string(65535, 'a') + "\xD8", "byte offset 65536: invalid UTF-8 (byte D8)"},
    };
    for (const auto &c : cases) {
        // Strict mode could stop at the leading '?' and 'fold-skip' could pass over whatever it
        // lacks; both still have to report the bad bytes.
        for (const kelu_db_mode mode : {KELU_DB_STRICT, KELU_DB_FOLD, KELU_DB_FOLD_SKIP}) {
            const outcome r = encode(c.text, mode);
            EXPECT_EQ(r.status, KELU_DB_INVALID_UTF8) << mode;
            EXPECT_EQ(r.message, c.message);
        }
        std::uint64_t position = 99;
        char message[KELU_DB_MESSAGE_SIZE];
        EXPECT_EQ(kelu_db_first_unencodable(c.text.data(), c.text.size(), &position, message),
                  KELU_DB_INVALID_UTF8);
        EXPECT_EQ(std::string(message), c.message);
        int flag = -1;
        EXPECT_EQ(kelu_db_encodable(c.text.data(), c.text.size(), &flag, message),
                  KELU_DB_INVALID_UTF8);
        // The flag starts at -1, so 0 here means that the failing call wrote it: on invalid text
        // the answer is "not encodable" as well as an error.
        EXPECT_EQ(flag, 0);
    }
    // The same long text without the bad byte reports its '?' at character 1, so in the case above
    // it was the last byte alone that changed the error.
    EXPECT_EQ(first_unencodable(long_valid), 1u);
    EXPECT_EQ(encode(long_valid).message, "U+003F '?' at character 1 cannot be encoded");
}

TEST(db_decode, bytes_that_do_not_decode) {
    // The offset is that of the element's first byte, not of the byte at fault: in the second row
    // the index 0xE4 stands at offset 2, but its escape begins at 1.
    const std::pair<std::string, std::string> cases[] = {
        {"\x41\xBC", "byte offset 1: byte 0xBC begins no element"},
        {"\x41\x1C\xE4\x41", "byte offset 1: escape index 0xE4 out of range"},
        {"\x41\x41\x1C", "byte offset 2: input ends inside an escape"},
        {std::string(100000, 'A') + "\xFF", "byte offset 100000: byte 0xFF begins no element"},
    };
    for (const auto &[bytes, message] : cases) {
        const outcome r = decode(bytes);
        EXPECT_EQ(r.status, KELU_DB_INVALID_ENCODED);
        EXPECT_EQ(r.message, message);
    }
}

// Past the library's per-call ceiling of a million bytes of output, both ways.
TEST(db_encode, large_values_round_trip) {
    std::string text;
    for (std::uint32_t c : kelu::reference::encodable_code_points()) text += utf8(c);
    // One copy of every encodable character; the text grows by whole copies, which the position
    // computed at the end relies on.
    const std::string all = text;
    while (text.size() < 2 * 1024 * 1024 + 512 * 1024) text += all;
    const outcome e = encode(text);
    ASSERT_EQ(e.status, KELU_DB_OK);
    // Guards the test itself: if the encoded form were smaller, the ceiling would not be crossed
    // in this direction.
    EXPECT_GT(e.output.size(), 1024u * 1024u);
    const outcome d = decode(e.output);
    ASSERT_EQ(d.status, KELU_DB_OK);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(d.output == text);
    // Dividing the byte sizes gives the exact number of copies; times the characters per copy,
    // that is the count before the '?', which stands one further on.
    EXPECT_EQ(first_unencodable(text + "?"),
              1 + (text.size() / all.size()) * kelu::reference::encodable_code_points().size());
}

TEST(db_output, limit_empty_and_the_callers_memory) {
    // The limit is inclusive: "abc" encodes to 3 bytes, which fit a limit of 3 and not one of 2.
    EXPECT_EQ(encode("abc", KELU_DB_STRICT, 3).status, KELU_DB_OK);
    EXPECT_EQ(encode("abc", KELU_DB_STRICT, 2).status, KELU_DB_TOO_BIG);
    EXPECT_EQ(decode("abc", 2).status, KELU_DB_TOO_BIG);

    // Reached through the context pointer, it records what the allocator was asked for. Size
    // starts at 99 so that a request for 0 bytes can be told from no request.
    struct calls {
        int count = 0;
        std::uint64_t size = 99;
        bool refuse = false;
        // The allocator returns this whatever size is asked, so a case added here must keep its
        // output within 8 bytes; the longest now is 4.
        char room[8];
    };
    // The lambda captures nothing, which is what lets it convert to a plain C function pointer.
    const kelu_db_allocate allocate = [](void *context, std::uint64_t size) -> void * {
        auto &c = *static_cast<calls *>(context);
        ++c.count;
        c.size = size;
        return c.refuse ? nullptr : c.room;
    };
    char message[KELU_DB_MESSAGE_SIZE];
    void *out = nullptr;
    std::uint64_t size = 99;
    calls empty;
    // A null text of size 0 is accepted even with a limit of 0. The allocator is still asked once,
    // for 0 bytes, and its pointer becomes the output.
    EXPECT_EQ(kelu_db_encode(nullptr, 0, KELU_DB_STRICT, 0, allocate, &empty, &out, &size, message),
              KELU_DB_OK);
    EXPECT_EQ(empty.count, 1);
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(out, empty.room);
    EXPECT_EQ(size, 0u);
    calls decoded;
    EXPECT_EQ(kelu_db_decode(reinterpret_cast<const std::uint8_t *>("\x7F\x80"), 2, 100, allocate,
                             &decoded, &out, &size, message),
              KELU_DB_OK);
    EXPECT_EQ(std::string(decoded.room, size), "\xD8\xA7\xD8\xA8");
    calls refused;
    refused.refuse = true;
    EXPECT_EQ(
        kelu_db_encode("ab", 2, KELU_DB_STRICT, 100, allocate, &refused, &out, &size, message),
        KELU_DB_NO_MEMORY);
    // Until this call out still held decoded.room, so a null here shows that the failure cleared
    // it.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(std::string(message), "out of memory");
    calls failed;
    EXPECT_EQ(kelu_db_encode("a?", 2, KELU_DB_STRICT, 100, allocate, &failed, &out, &size, message),
              KELU_DB_UNENCODABLE);
    // The conversion fails at '?' before any memory is requested.
    EXPECT_EQ(failed.count, 0);
}

// Threads converting at once share the library through the lock.
TEST(db_threads, conversions_at_once) {
    std::vector<std::thread> threads;
    // One slot per thread, sized before any thread starts, so no two threads write the same
    // element and nothing is reallocated. The counts are read only after the joins.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop goes on changing t; wrong is
        // captured by reference and outlives the threads.
        threads.emplace_back([t, &wrong] {
            std::string text;
            // Each thread starts at a different letter of the 26 from U+0621 (thread 0 at U+0621,
            // thread 7 at U+0628), so a result mixed up between threads would not match its own
            // text.
            for (int i = 0; i < 2000; ++i)
                text += utf8(0x0621 + static_cast<std::uint32_t>((i + t) % 26));
            for (int round = 0; round < 100; ++round) {
                const outcome e = encode(text);
                if (e.status != KELU_DB_OK || decode(e.output).output != text) ++wrong[t];
                // The 2000 letters put the '?' at character 2001; the space after the number keeps
                // a longer one such as 20010 from matching.
                if (encode(text + "?").message.find("character 2001 ") == std::string::npos)
                    ++wrong[t];
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
