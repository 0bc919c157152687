// The converter's chunked streams against one reading of the whole input:
// however the input is cut into chunks and however short the reads, the code
// points, the failures and the places they are reported at are the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/decode_stream.hpp"
#include "cli/progress.hpp"
#include "cli/signature.hpp"
#include "cli/sinks.hpp"
#include "cli/utf8_stream.hpp"
#include "kelu_codec.h"
#include "support/tracked_memory.hpp"

namespace {

using namespace kelu::cli;

// Hands out its bytes in reads of random, often tiny, length.
class MemorySource final : public byte_source {
  public:
    // The bytes are held by reference, so the vector must outlive the source and keep its storage.
    // The seed fixes the run of read lengths, so a failing round cuts its input the same way when
    // it is run again.
    MemorySource(const std::vector<std::uint8_t> &bytes, std::uint32_t seed)
        : bytes_(bytes), rng_(seed) {}
    // A result of 0 is the end of the input, so a read that asks for something gets at least one
    // byte while bytes remain. With n = 64 and 10 bytes left, a draw of 2 gives 3 bytes.
    std::size_t read(std::uint8_t *into, std::size_t n) override {
        const std::size_t left = bytes_.size() - at_;
        std::size_t give = std::min({n, left, std::size_t{1} + rng_() % 7});
        // About one read in four gives all that fits, so that full buffers are tried as well as
        // reads of at most seven bytes.
        if (rng_() % 4 == 0) give = std::min(n, left);
        // Leaves before memcpy, which may not be given the null pointer that an empty vector's
        // data() can return, even for a length of 0.
        if (give == 0) return 0;
        std::memcpy(into, bytes_.data() + at_, give);
        at_ += give;
        return give;
    }

  private:
    const std::vector<std::uint8_t> &bytes_;
    std::size_t at_ = 0;
    std::mt19937 rng_;
};

// The whole input read at once: the text between NULs by the library's
// reader, each NUL as the code point 0.
std::vector<std::uint32_t> whole_input_code_points(const std::vector<std::uint8_t> &bytes) {
    std::vector<std::uint32_t> out;
    std::size_t at = 0;
    while (true) {
        // get_codepoints takes a C string and would stop at the first NUL, so each stretch between
        // NULs is read by itself. The bytes 'a', 0, 'b' become two stretches with a 0 put between
        // them.
        const auto nul = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), 0);
        const std::string stretch(bytes.begin() + static_cast<std::ptrdiff_t>(at), nul);
        // One slot per byte is enough, as a code point takes at least one byte. The extra slot
        // keeps the buffer from being empty when two NULs meet or the input ends in one.
        std::vector<std::uint32_t> values(stretch.size() + 1);
        values.resize(get_codepoints(stretch.c_str(), values.data(), values.size()));
        out.insert(out.end(), values.begin(), values.end());
        // The last stretch has no NUL after it, so the return comes before the 0 is added. An
        // input that ends in NUL goes round once more with an empty stretch, and an empty input
        // returns no code points.
        if (nul == bytes.end()) return out;
        out.push_back(0);
        at = static_cast<std::size_t>(nul - bytes.begin()) + 1;
    }
}

// Bytes chosen so that leads, continuations, cut-off sequences, overlong
// forms, surrogates, encoded U+FFFD, NULs and line feeds meet at every place.
std::vector<std::uint8_t> random_utf8ish(std::mt19937 &rng, std::size_t length) {
    static constexpr std::uint8_t alphabet[] = {
        'a',  'b',  '\n', 0x00, 0x80, 0x82, 0x90, 0xA0, 0xA9, 0xAC, 0xBD, 0xBF, 0xC0,
        0xC3, 0xD8, 0xB3, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF,
    };
    std::vector<std::uint8_t> bytes(length);
    for (std::uint8_t &b : bytes) b = alphabet[rng() % sizeof alphabet];
    return bytes;
}

// Sizes 1 to 3 are shorter than the longest UTF-8 sequence. At the other end, 64 takes any input
// of the decoding test, at most 59 bytes, in a single chunk.
constexpr std::size_t chunk_sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 64};

class Utf8StreamTest : public kelu::test::TrackedMemory {};

// Reads each input once whole and then once per chunk size, and compares code points, byte
// offsets, malformed marks and line and column. The seed is fixed, so a round number in a failure
// message leads back to the same input in the same build.
TEST_F(Utf8StreamTest, ChunkedReadingEqualsOneWholeReading) {
    std::mt19937 rng(7001);
    for (int round = 0; round < 1500; ++round) {
        std::vector<std::uint8_t> input = random_utf8ish(rng, rng() % 120);
        if (round % 3 == 0) {
            // Long runs of lead bytes leave no safe cut for a while.
            const std::uint8_t lead = round % 2 ? 0xF0 : 0xE2;
            // The position is drawn from size + 1 places, so the run can also go at the very end,
            // and an empty input does not make the modulus zero. The run has 0 to 19 bytes.
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(rng() % (input.size() + 1)),
                         rng() % 20, lead);
        }
        const std::vector<std::uint32_t> expected = whole_input_code_points(input);

        // Line and column of every code point, counted on the whole reading.
        std::vector<text_position> expected_positions;
        // After the loop below, p is the place just past the last code point. It is kept for the
        // comparison with the stream's own final position.
        text_position p;
        for (std::uint32_t c : expected) {
            expected_positions.push_back(p);
            // The position is stored before it moves, so a line feed belongs to the line it ends.
            // In "a\nb" the 'b' is the first to be on the next line, at column 1. NULs and
            // replaced bytes take a column like any letter.
            if (c == '\n') {
                ++p.line;
                p.column = 1;
            } else {
                ++p.column;
            }
        }

        for (std::size_t chunk_bytes : chunk_sizes) {
            SCOPED_TRACE("round " + std::to_string(round) + ", chunks of " +
                         std::to_string(chunk_bytes));
            // Each chunk size needs a source of its own, because reading uses the source up.
            MemorySource source(input, static_cast<std::uint32_t>(round));
            utf8_stream stream(source, chunk_bytes);
            std::vector<std::uint32_t> got;
            std::uint64_t covered = 0;
            text_position position;
            utf8_chunk chunk;
            while (stream.next(chunk)) {
                // The offset must be the sum of the sizes before it, so no byte is skipped or
                // given twice between chunks.
                ASSERT_EQ(chunk.offset, covered);
                // The bytes may run on past the part the chunk stands for; only the first
                // chunk.size of them count as consumed.
                ASSERT_GE(chunk.bytes.size(), chunk.size);
                // A sequence of four bytes must fit in one chunk, so for chunk sizes 1 to 3 the
                // limit is 4.
                ASSERT_LE(chunk.size, std::max<std::size_t>(chunk_bytes, 4));

                // Each code point maps back to the bytes it came from, and
                // those steps tile the chunk.
                utf8_locator locator(chunk, position);
                // Counts in the whole input, not in the chunk, as origin.offset does.
                std::uint64_t at = chunk.offset;
                for (std::size_t i = 0; i < chunk.code_points.size(); ++i) {
                    const utf8_origin origin = locator.locate(i);
                    ASSERT_EQ(origin.offset, at) << "code point " << got.size() + i;
                    ASSERT_EQ(origin.step.value, chunk.code_points[i]);
                    ASSERT_EQ(origin.bytes.size(), origin.step.length);
                    // U+FFFD has two sources: malformed bytes that were replaced, and a
                    // well-formed EF BF BD in the input. The value is the same for both, so only
                    // the original bytes can tell which one must be marked malformed.
                    const bool encoded_replacement =
                        origin.bytes.size() == 3 && origin.bytes[0] == 0xEF &&
                        origin.bytes[1] == 0xBF && origin.bytes[2] == 0xBD;
                    ASSERT_EQ(origin.step.malformed,
                              origin.step.value == 0xFFFD && !encoded_replacement);
                    // got holds the earlier chunks only, so got.size() + i is the index in the
                    // whole text. at() throws if the stream gives more code points than expected,
                    // where [] would read past the end.
                    const text_position want = expected_positions.at(got.size() + i);
                    ASSERT_EQ(origin.position.line, want.line);
                    ASSERT_EQ(origin.position.column, want.column);
                    at += origin.step.length;
                }
                ASSERT_EQ(at, chunk.offset + chunk.size);

                got.insert(got.end(), chunk.code_points.begin(), chunk.code_points.end());
                covered += chunk.size;
                // Must come after the locator is done: the locator starts from the position of the
                // chunk's first byte, and this moves it to the first byte of the next chunk.
                position.advance(chunk);
            }
            ASSERT_EQ(covered, input.size());
            ASSERT_EQ(got, expected);
            // And the place where the text ends.
            ASSERT_EQ(position.line, p.line);
            ASSERT_EQ(position.column, p.column);
        }
    }
}

TEST_F(Utf8StreamTest, ChunksStayWithinTheLimitOnLongText) {
    // Valid text of one-, two-, three- and four-byte sequences: every chunk is
    // as full as a safe cut allows.
    std::string text;
    // Ten bytes a round, 1 + 2 + 3 + 4, so 200000 bytes in all.
    for (int i = 0; i < 20000; ++i) text += "a\xD8\xB3\xE2\x82\xAC\xF0\x90\x80\x80";
    const std::vector<std::uint8_t> input(text.begin(), text.end());
    MemorySource source(input, 1);
    utf8_stream stream(source, 4093);
    utf8_chunk chunk;
    std::size_t chunks = 0;
    while (stream.next(chunk)) {
        ++chunks;
        ASSERT_LE(chunk.size, 4093u);
        // The last chunk holds whatever is left, so it is let off the lower bound that follows.
        if (chunk.offset + chunk.size == input.size()) break;
        // A cut that would split a four-byte sequence has to step back by three bytes at most, so
        // a full chunk has 4090 to 4093 bytes.
        ASSERT_GE(chunk.size, 4093u - 3) << "chunk " << chunks;
    }
    // The rounded-up quotient is 49. Chunks shortened by three bytes do not change it: 48 of them
    // lose at most 144 bytes, and the last, 3536 bytes when all others are full, has room for
    // those.
    EXPECT_EQ(chunks, (input.size() + 4092) / 4093);
}

// The decoder's answer for the whole input: code points, or the failure.
struct Decoding {
    // Filled only on success. After a failure it stays empty, even if some code points came before
    // the bad place.
    std::vector<std::uint32_t> code_points;
    // Keeps its defaults on success; the tests below rely on the default status being KELU_OK.
    decode_failure failure;
};

// The codec is replaced by the one kelu_decode returns, so the caller can pass the same variable
// again and closes it once at the end. The code points are copied into the result.
Decoding decode_whole(kelu_codec &codec, const std::vector<std::uint8_t> &input) {
    std::uint32_t *out = nullptr;
    std::uint64_t count = 0;
    Decoding d;
    static const std::uint8_t none = 0;  // the decoder needs a pointer even for no bytes
    codec = kelu_decode(codec, input.empty() ? &none : input.data(), input.size(), &out, &count);
    // On failure neither out nor count is looked at.
    if (codec.status != KELU_OK) {
        d.failure = {codec.status, codec.position, codec.value};
        return d;
    }
    d.code_points.assign(out, out + count);
    return d;
}

class DecodeStreamTest : public kelu::test::TrackedMemory {};

TEST_F(DecodeStreamTest, ChunkedDecodingEqualsOneWholeDecoding) {
    // Runs of escape bytes make every byte an element start or an index byte
    // by the parity of the run, which a chunk boundary must not change.
    static constexpr std::uint8_t alphabet[] = {0x1C, 0x1C, 0x1C, 0x1C, 0x01, 0x41, 0x0A,
                                                0x7F, 0xBB, 0xE3, 0xE4, 0xBC, 0x00};
    std::mt19937 rng(9002);
    kelu_codec codec = kelu_codec_init();
    for (int round = 0; round < 3000; ++round) {
        // 0 to 59 bytes. After 1C 1C 1C from an element start, a following 41 is an index byte;
        // after four 1C it starts an element, so a stream that forgot the parity at a cut would
        // give other code points.
        std::vector<std::uint8_t> input(rng() % 60);
        for (std::uint8_t &b : input) {
            b = alphabet[rng() %
                         (round % 2 ? 10 : sizeof alphabet)];  // odd rounds: valid but the end
        }
        const Decoding whole = decode_whole(codec, input);
        Decoding before_failure;
        // The whole decoding gives no code points when it fails, but the stream has handed out
        // those before the failure by then. Decoding just the bytes before the failure offset
        // gives the list to compare with.
        if (whole.failure.status != KELU_OK) {
            const std::vector<std::uint8_t> prefix(input.begin(),
                                                   input.begin() + whole.failure.offset);
            before_failure = decode_whole(codec, prefix);
            // Holds only if the offset is where the failing element starts. For 41 1C an offset of
            // 2 would leave the lone 1C in the prefix, which would fail again.
            ASSERT_EQ(before_failure.failure.status, KELU_OK);
        }
        for (std::size_t chunk_bytes : chunk_sizes) {
            SCOPED_TRACE("round " + std::to_string(round) + ", chunks of " +
                         std::to_string(chunk_bytes));
            MemorySource source(input, static_cast<std::uint32_t>(round));
            decode_stream stream(source, chunk_bytes);
            std::vector<std::uint32_t> got;
            auto take = [&](const std::uint32_t *code_points, std::size_t count) {
                // EXPECT and not ASSERT: an ASSERT would return from the lambda only and the test
                // would go on.
                EXPECT_LE(count, chunk_bytes);
                got.insert(got.end(), code_points, code_points + count);
            };
            // The sink does the collecting, so the body is empty. next() gives false at the end of
            // the input and at a failure alike, so failure() is read after the loop to tell them
            // apart.
            while (stream.next(sink_to<std::uint32_t>(take))) {
            }
            const decode_failure &f = stream.failure();
            ASSERT_EQ(f.status, whole.failure.status);
            ASSERT_EQ(f.offset, whole.failure.offset);
            ASSERT_EQ(f.value, whole.failure.value);
            ASSERT_EQ(got, whole.failure.status == KELU_OK ? whole.code_points
                                                           : before_failure.code_points);
        }
    }
    kelu_codec_close(&codec);
}

TEST(Utf8Writer, EveryCodePointReadsBackThroughTheLibrary) {
    std::vector<std::uint32_t> all;
    // Starts at 1, because a 0 would end the C string that get_codepoints reads. Surrogates are
    // left out, as UTF-8 has no valid form for them.
    for (std::uint32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF) all.push_back(c);
    }
    std::vector<std::uint8_t> utf8(all.size() * kelu::max_utf8_length + 1);
    const std::size_t length = kelu::write_utf8(all, utf8.data());
    // get_codepoints is given no byte length, so the text needs its terminator; the + 1 in the
    // buffer's size is for it.
    utf8[length] = 0;
    std::vector<std::uint32_t> back(all.size() + 1);
    back.resize(
        get_codepoints(reinterpret_cast<const char *>(utf8.data()), back.data(), back.size()));
    EXPECT_EQ(back, all);
    // Shortest forms only: the length follows from the value.
    std::size_t expected_length = 0;
    // One byte below 0x80, two below 0x800, three below 0x10000, else four: 127 + 3840 + 184320 +
    // 4194304 = 4382591 bytes.
    for (std::uint32_t c : all)
        expected_length += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    EXPECT_EQ(length, expected_length);
}

TEST(Arguments, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        kelu::cli::command command;
        std::string input, output;
        std::size_t chunk;
        bool help;
        std::string error;
    };
    // Both the default chunk size and the upper limit: a command line without the option gets it,
    // and 99999999 is brought down to it.
    const std::size_t d = max_chunk_bytes;
    // A file name not given is expected as "-". After "--" even "-o" is an input name, and which
    // options are known depends on the command: "check" does not take -o.
    const Case cases[] = {
        {{"encode"}, command::encode, "-", "-", d, false, ""},
        {{"encode", "a.txt", "-o", "b.kelu"}, command::encode, "a.txt", "b.kelu", d, false, ""},
        {{"decode", "-ob.txt", "a.kelu"}, command::decode, "a.kelu", "b.txt", d, false, ""},
        {{"decode", "--output=b.txt", "-"}, command::decode, "-", "b.txt", d, false, ""},
        {{"encode", "--output", "x", "--", "-o"}, command::encode, "-o", "x", d, false, ""},
        {{"encode", "--chunk-size=5"}, command::encode, "-", "-", 5, false, ""},
        {{"encode", "--chunk-size=99999999"}, command::encode, "-", "-", d, false, ""},
        {{"encode", "--help"}, command::encode, "-", "-", d, true, ""},
        {{"help", "check"}, command::check, "-", "-", d, true, ""},
        {{}, command::none, "-", "-", d, false, "no command given"},
        {{"convert"}, command::none, "-", "-", d, false, "unknown command 'convert'"},
        {{"list", "a"}, command::list, "-", "-", d, false, "unexpected argument 'a'"},
        {{"encode", "-o"}, command::encode, "-", "-", d, false, "option '-o' needs a file name"},
        {{"encode", "-q"}, command::encode, "-", "-", d, false, "unknown option '-q'"},
        {{"check", "-o", "x"}, command::check, "-", "-", d, false, "unknown option '-o'"},
        {{"encode", "--chunk-size=0"},
         command::encode,
         "-",
         "-",
         d,
         false,
         "option '--chunk-size' needs a positive number"},
    };
    for (const Case &c : cases) {
        const parse_result r = parse_arguments(c.args);
        // front() on an empty vector is undefined, and one row has no arguments at all.
        const std::string line = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(r.error, c.error) << line;
        // Rows with an error are compared by their message alone; their other columns are not
        // checked.
        if (!c.error.empty()) continue;
        EXPECT_EQ(r.arguments.command, c.command) << line;
        EXPECT_EQ(r.arguments.files, std::vector<std::string>{c.input}) << line;
        EXPECT_EQ(r.arguments.output, c.output) << line;
        EXPECT_EQ(r.arguments.chunk_bytes, c.chunk) << line;
        EXPECT_EQ(r.arguments.help, c.help) << line;
    }
    EXPECT_EQ(parse_arguments({"check", "a", "-", "b"}).arguments.files,
              (std::vector<std::string>{"a", "-", "b"}));
    EXPECT_EQ(parse_arguments({"check"}).arguments.files, std::vector<std::string>{"-"});
}

TEST(Arguments, PolicyAndOutputOptions) {
    struct Case {
        std::vector<std::string> args;
        // An empty list marks a command line that must be refused. It cannot be mistaken for a
        // real result, since an accepted command without files has "-" here.
        std::vector<std::string> files;
        bool fold;
        kelu::fallback fallback;
        // 0x061F is expected wherever --replace gives no character, even if the fallback is not
        // replace. The option takes U+ and hex digits, with a small u too, or the character
        // itself: the bytes D8 A8 give 0x18 << 6 | 0x28 = 0x0628.
        std::uint32_t replacement;
        // With "list", --fold sets both list_fold and the policy's fold; with "encode" and "check"
        // it sets the policy's only.
        bool quiet, progress, bom, list_fold;
    };
    const kelu::fallback e = kelu::fallback::error, s = kelu::fallback::skip,
                         r = kelu::fallback::replace;
    const Case cases[] = {
        {{"encode", "a", "b", "-", "c"},
         {"a", "b", "-", "c"},
         false,
         e,
         0x061F,
         false,
         false,
         false,
         false},
        {{"decode", "x", "--bom", "-o", "y", "z"},
         {"x", "z"},
         false,
         e,
         0x061F,
         false,
         false,
         true,
         false},
        {{"encode", "--fold"}, {"-"}, true, e, 0x061F, false, false, false, false},
        {{"check", "--skip", "--fold"}, {"-"}, true, s, 0x061F, false, false, false, false},
        {{"encode", "--replace"}, {"-"}, false, r, 0x061F, false, false, false, false},
        {{"encode", "--replace=U+0627"}, {"-"}, false, r, 0x0627, false, false, false, false},
        {{"encode", "--replace=u+20"}, {"-"}, false, r, 0x20, false, false, false, false},
        {{"check", "--replace=\xD8\xA8", "f"}, {"f"}, false, r, 0x0628, false, false, false, false},
        {{"encode", "--replace=\xEF\xBF\xBD"}, {}, false, r, 0, false, false, false, false},
        {{"encode", "--quiet", "--progress"}, {}, false, e, 0x061F, true, true, false, false},
        {{"decode", "--progress"}, {"-"}, false, e, 0x061F, false, true, false, false},
        {{"check", "--quiet", "a", "b"}, {"a", "b"}, false, e, 0x061F, true, false, false, false},
        {{"list", "--fold"}, {"-"}, true, e, 0x061F, false, false, false, true},
        {{"list"}, {"-"}, false, e, 0x061F, false, false, false, false},
    };
    for (const Case &c : cases) {
        const parse_result parsed = parse_arguments(c.args);
        const std::string line = c.args.back();
        if (c.files.empty()) {  // U+FFFD cannot be encoded: a usage error
            EXPECT_FALSE(parsed.error.empty()) << line;
            continue;
        }
        ASSERT_EQ(parsed.error, "") << line;
        const arguments &a = parsed.arguments;
        EXPECT_EQ(a.files, c.files) << line;
        EXPECT_EQ(a.policy.fold, c.fold) << line;
        EXPECT_EQ(a.policy.fallback, c.fallback) << line;
        EXPECT_EQ(a.policy.replacement, c.replacement) << line;
        EXPECT_EQ(a.quiet, c.quiet) << line;
        EXPECT_EQ(a.progress, c.progress) << line;
        EXPECT_EQ(a.bom, c.bom) << line;
        EXPECT_EQ(a.list_fold, c.list_fold) << line;
    }
    // The separate and the joined spelling count as the same option, so the second one is an error
    // and does not win over the first.
    EXPECT_EQ(parse_arguments({"decode", "-o", "a", "-ob"}).error,
              "the output is given more than once");
    EXPECT_EQ(parse_arguments({"list", "--quiet"}).error, "unknown option '--quiet'");
    EXPECT_TRUE(parse_arguments({"encode", "--force"}).arguments.force);
    EXPECT_TRUE(parse_arguments({"check", "--all"}).arguments.all);
    EXPECT_EQ(parse_arguments({"decode", "--force"}).error, "unknown option '--force'");
    EXPECT_EQ(parse_arguments({"encode", "--all"}).error, "unknown option '--all'");
}

// The progress line never wraps: it has fewer characters (not bytes) than
// the terminal has columns, cutting the name's start first.
TEST(Progress, LineFitsTheTerminalWidthInCharacters) {
    std::string name;
    for (int i = 0; i < 120; ++i) name += "\xD8\xB3";  // a 120-letter Arabic name
    name += ".txt";
    // 37 characters. With "kelu: ", the name's 124 and ": " the full line has 169, so it fits 200
    // columns unchanged; a width of 0 sets no limit.
    const std::string figures = "3.4 MiB of 10.0 MiB (34%), 12.0 MiB/s";
    auto characters = [](const std::string &text) {
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            // Counts every byte but UTF-8 continuation bytes, which have the form 10xxxxxx. Of D8
            // B3 only D8 counts, so the letter is one character.
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    EXPECT_EQ(progress_line(name, figures, 0), "kelu: " + name + ": " + figures);
    EXPECT_EQ(progress_line(name, figures, 200), "kelu: " + name + ": " + figures);
    for (const std::size_t columns : {std::size_t{80}, std::size_t{60}}) {
        const std::string line = progress_line(name, figures, columns);
        // One column stays free. At 80 columns the line has 79 characters, and "kelu: ...", ": "
        // and the figures take 48 of them, which leaves the last 31 of the name: 27 letters and
        // ".txt".
        EXPECT_EQ(characters(line), columns - 1) << line;
        EXPECT_EQ(line.rfind("kelu: ...", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with("\xD8\xB3.txt: " + figures)) << line;
    }
    // Too narrow even for the 37 characters of the figures, so only the length is checked. Two
    // columns leave a line of one character.
    for (const std::size_t columns : {std::size_t{30}, std::size_t{2}}) {
        const std::string line = progress_line(name, figures, columns);
        EXPECT_EQ(characters(line), columns - 1) << line;
    }
}

// A mark counts only whole and at byte 0, however the reads split it.
TEST(SignatureSkipper, DropsAMarkAtTheStartOnlyAndReadsUtf16WhateverTheReads) {
    struct Case {
        std::vector<std::uint8_t> input, output;
        kelu::cli::signature signature;
    };
    // Bytes that only begin like a mark must still come out, as for EF BB, and a second mark is
    // kept as text. The pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is F0 9F
    // 98 80 in UTF-8.
    const Case cases[] = {
        {{}, {}, signature::none},
        {{0xEF, 0xBB, 0xBF}, {}, signature::utf8},
        {{0xEF, 0xBB, 0xBF, 'a', 0xEF, 0xBB, 0xBF}, {'a', 0xEF, 0xBB, 0xBF}, signature::utf8},
        {{0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}, {0xEF, 0xBB, 0xBF}, signature::utf8},
        {{0xEF, 0xBB}, {0xEF, 0xBB}, signature::none},
        {{0xEF, 0xBB, 'x'}, {0xEF, 0xBB, 'x'}, signature::none},
        {{'a', 0xEF, 0xBB, 0xBF}, {'a', 0xEF, 0xBB, 0xBF}, signature::none},
        // UTF-16 after its mark comes out as UTF-8: a pair as one character, an
        // unpaired surrogate as its own three bytes, an odd last byte as FF.
        {{0xFF, 0xFE, 'a', 0}, {'a'}, signature::utf16_le},
        {{0xFE, 0xFF}, {}, signature::utf16_be},
        {{0xFE, 0xFF, 0x06, 0x27, 0xD8, 0x3D, 0xDE, 0x00, 0, 'b'},
         {0xD8, 0xA7, 0xF0, 0x9F, 0x98, 0x80, 'b'},
         signature::utf16_be},
        {{0xFF, 0xFE, 0x00, 0xD8, 'c', 0, 0x00, 0xDC, 0x00, 0xD8},
         {0xED, 0xA0, 0x80, 'c', 0xED, 0xB0, 0x80, 0xED, 0xA0, 0x80},
         signature::utf16_le},
        {{0xFF, 0xFE, 'd', 0, 0x00, 0xD8, 'e'}, {'d', 0xED, 0xA0, 0x80, 0xFF}, signature::utf16_le},
        {{0xFF, 0xFE, 'd'}, {0xFF}, signature::utf16_le},
        {{0xFF}, {0xFF}, signature::none},
    };
    for (const Case &c : cases) {
        // The seed changes the source's read lengths and the lengths asked for below, so marks and
        // pairs are split at different places.
        for (std::uint32_t seed = 0; seed < 20; ++seed) {
            MemorySource source(c.input, seed);
            signature_skipper skipper(source);
            std::vector<std::uint8_t> got;
            std::uint8_t buffer[5];
            std::mt19937 rng(seed);
            // Asks for 1 to 5 bytes. It must never ask for 0, as a result of 0 ends the loop.
            // Asking for less than a character's three or four bytes makes the skipper keep the
            // rest for the next read.
            for (std::size_t n; (n = skipper.read(buffer, 1 + rng() % sizeof buffer)) != 0;)
                got.insert(got.end(), buffer, buffer + n);
            EXPECT_EQ(got, c.output);
            EXPECT_EQ(skipper.signature(), c.signature);
        }
    }
}

}  // namespace
