// The kelu program run as a person runs it: files in a scratch folder,
// standard streams redirected, exit status and messages read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/utf8_writer.hpp"
#include "kelu_codec.h"
#include "support/byte_encoding.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace {

// Set once by main before any test runs and read by every call of the fixture's kelu(). A relative
// path is resolved from the current folder of the test process, because no test changes that
// folder.
fs::path program;
// What starts a program of this build on this machine (an emulator for a
// cross build), from KELU_TEST_LAUNCHER: words separated by spaces.
std::vector<std::string> launcher;

// Binary mode keeps CR LF and every other byte as the program wrote it. A file that cannot be
// opened gives an empty string instead of an error, so a caller expecting content fails at its own
// comparison.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream is flushed and closed on return, which matters
// because the next step is often a separate process that reads the file.
void write_file(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Groups a word for the shell but escapes nothing inside it. Arguments must therefore hold no
// double quote, and for a POSIX shell no $, backquote or troublesome backslash either, since those
// stay active within double quotes.
std::string in_quotes(const std::string &s) { return "\"" + s + "\""; }

// What one run left behind. The status stays -1 unless a real exit status is stored, so it can
// never match the 0, 1 or 2 that the tests expect.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// The name part of a message about U+XXXX, when the build names characters.
std::string named(const std::string &name) {
    // The leading space is part of the result, so callers join it straight after the quoted
    // character: named("QUESTION MARK") is " (QUESTION MARK)" or nothing. One expected message
    // thus serves builds with and without the names.
    return KELU_CLI_HAS_CHARACTER_NAMES ? " (" + name + ")" : "";
}

// Sizes the buffer for the longest possible sequence per code point, then cuts it to the length
// write_utf8 returns. The writer is the one from the cli sources, so the tests that compare raw
// literals or the sample file are the ones that do not lean on it.
std::string utf8_of(const std::vector<std::uint32_t> &code_points) {
    std::string text(code_points.size() * kelu::cli::max_utf8_length, '\0');
    text.resize(kelu::cli::write_utf8(code_points, reinterpret_cast<std::uint8_t *>(text.data())));
    return text;
}

// Gives each test its own scratch folder with two parts: "io" for the redirected streams and
// "work" for the files a test names. Keeping them apart lets work_files() show exactly what the
// test and the program put there.
class Kelu : public ::testing::Test {
  protected:
    // The random number keeps test processes running at the same time out of each other's folders.
    void SetUp() override {
        std::random_device seed;
        dir_ = fs::temp_directory_path() / ("kelu_cli_test_" + std::to_string(seed()));
        fs::create_directories(dir_ / "io");
        fs::create_directories(dir_ / "work");
    }
    void TearDown() override {
        // With an error code passed in, remove_all reports a failure there instead of throwing, so
        // a file that cannot be deleted does not fail the test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path work(const std::string &name) const { return dir_ / "work" / name; }

    // Runs kelu with `args`, standard input from `input`.
    Ran kelu(const std::vector<std::string> &args, const std::string &input = "") const {
        const fs::path in = dir_ / "io" / "stdin";
        const fs::path out = dir_ / "io" / "stdout";
        const fs::path err = dir_ / "io" / "stderr";
        // Standard input always comes from a file, even an empty one, so a command that reads it
        // meets the end at once instead of waiting on a terminal.
        write_file(in, input);
        std::string command;
        // Launcher words come before the program and are quoted one by one, so the emulator
        // receives its options as separate arguments. Without a launcher the command starts with
        // the program itself.
        for (const std::string &word : launcher) command.append(in_quotes(word)).append(" ");
        command.append(in_quotes(program.string()));
        for (const std::string &a : args) command.append(" ").append(in_quotes(a));
        command.append(" < ").append(in_quotes(in.string()));
        // The shell empties both output files when it opens them, so nothing from an earlier run
        // in the same test can show up in this one.
        command.append(" > ").append(in_quotes(out.string()));
        command.append(" 2> ").append(in_quotes(err.string()));
#ifdef _WIN32
        command = in_quotes(command);  // cmd.exe drops the outer pair of quotes
#endif
        Ran run;
        // Returns only after the command has ended, so the two output files are complete when they
        // are read below.
        const int status = std::system(command.c_str());
#ifdef _WIN32
        run.status = status;
#else
        // On POSIX, system() returns a wait status, not the exit code: an exit with 1 typically
        // arrives as 256. Anything but a normal exit becomes -1.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
        run.out = read_file(out);
        run.err = read_file(err);
#ifdef _WIN32
        // Standard error stays a text stream there, with CR LF line ends.
        for (std::size_t at; (at = run.err.find("\r\n")) != std::string::npos;)
            run.err.erase(at, 1);
#endif
        return run;
    }

    // The names in the work folder.
    std::set<std::string> work_files() const {
        // Holds bare names in sorted order, so comparisons depend neither on the scratch folder's
        // random name nor on the order in which the file system lists entries.
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_ / "work"))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path dir_;
};

TEST_F(Kelu, SampleRoundTripIsExact) {
    const std::string sample = read_file(KELU_SAMPLE_TEXT);
    ASSERT_FALSE(sample.empty());
    const fs::path encoded = work("sample.kelu");
    const fs::path decoded = work("sample.txt");

    Ran r = kelu({"encode", KELU_SAMPLE_TEXT, "-o", encoded.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string bytes = read_file(encoded);
    // A program that merely copied its input would pass the round trip too; it would fail here,
    // because the encoded file must be strictly smaller.
    EXPECT_LT(bytes.size(), sample.size());

    r = kelu({"decode", encoded.string(), "-o", decoded.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(decoded), sample);

    // The same through standard input and output.
    r = kelu({"encode"}, sample);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, bytes);
    r = kelu({"decode", "-", "-o", "-"}, bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sample);
}

// Random encodable text, half ordinary letters and half drawn from the whole
// map (escapes of two- and three-byte UTF-8 sequences among them), in lines.
std::vector<std::uint32_t> generated_text(std::size_t count, std::uint32_t seed) {
    const std::vector<std::uint32_t> all = kelu::test::encodable_code_points();
    const std::u32string common = U"abc XYZ 019.\tسلامعليكمَُِّْ،؛؟";
    // The standard fixes the output of mt19937 for a given seed, and plain remainders are used
    // below instead of distributions, whose results differ between libraries. The same seed
    // therefore gives the same text everywhere.
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> text;
    text.reserve(count);
    while (text.size() < count) {
        // Of the values 0 to 99, 0 and 1 give a line end, 2 to 49 a common character and 50 to 99
        // one from the whole map.
        const std::uint32_t pick = rng() % 100;
        if (pick < 2) {
            text.push_back('\n');
        } else if (pick < 50) {
            text.push_back(common[rng() % common.size()]);
        } else {
            text.push_back(all[rng() % all.size()]);
        }
    }
    return text;
}

TEST_F(Kelu, LargeTextRoundTripsWhateverTheChunkSize) {
    const std::vector<std::uint32_t> text = generated_text(3'500'000, 42);
    const std::string utf8 = utf8_of(text);
    // More than 6 MiB means over 24 chunks even at the larger size of 262144 bytes, so the loop
    // below really crosses chunk boundaries.
    ASSERT_GT(utf8.size(), 6u << 20);
    const kelu::test::Encoded expected = kelu::test::reference_encode(text);
    ASSERT_EQ(expected.status, KELU_OK);
    const std::string expected_bytes(expected.output.begin(), expected.output.end());
    write_file(work("big.txt"), utf8);
    // Decoding starts from the reference encoder's bytes, not from the program's own output, so an
    // encoding mistake cannot be hidden by a matching decoding mistake.
    write_file(work("big.kelu"), expected_bytes);

    for (const char *chunk : {"--chunk-size=262144", "--chunk-size=4093"}) {
        SCOPED_TRACE(chunk);
        Ran r = kelu({"encode", chunk, work("big.txt").string(), "-o", work("out.kelu").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text, as
        // EXPECT_EQ would try to.
        EXPECT_TRUE(read_file(work("out.kelu")) == expected_bytes);
        r = kelu({"decode", chunk, work("big.kelu").string(), "-o", work("out.txt").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(work("out.txt")) == utf8);
    }

    // Tiny chunks put a boundary inside every sequence and every escape.
    const std::string small_utf8 = utf8_of({text.begin(), text.begin() + 20000});
    // The slice is taken in code points and encoded afresh, so neither expected text ends in the
    // middle of a character or an escape.
    const kelu::test::Encoded small =
        kelu::test::reference_encode({text.begin(), text.begin() + 20000});
    const std::string small_expected(small.output.begin(), small.output.end());
    for (const char *chunk :
         {"--chunk-size=1", "--chunk-size=2", "--chunk-size=3", "--chunk-size=5"}) {
        SCOPED_TRACE(chunk);
        Ran r = kelu({"encode", chunk}, small_utf8);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == small_expected);
        r = kelu({"decode", chunk}, small_expected);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == small_utf8);
    }
}

// Shared by the encoding and decoding tests. Text converted before the failure still reaches
// standard output, so each case fixes both the message and that prefix.
struct ErrorCase {
    std::string input;
    std::string message;  // after "kelu: <stdin>"
    std::string output;   // what standard output gets: the text before the failure
};

TEST_F(Kelu, EncodeReportsWhereAndWhatCannotBeEncoded) {
    // Lines and columns start at 1, and columns count characters, not bytes: after the two-byte D8
    // B3 the bad sequence stands at 1:2. The two E2 41 cases differ on purpose: at the end of the
    // input both bytes are listed, but with another byte after them only E2 is. Inputs with a zero
    // byte need an explicit length, or the literal would end there.
    const ErrorCase cases[] = {
        {"ab\nx\xD9\xB1y",
         ":2:2: U+0671 '\xD9\xB1'" + named("ARABIC LETTER ALEF WASLA") + " cannot be encoded",
         "ab\nx"},
        {"a?b", ":1:2: U+003F '?'" + named("QUESTION MARK") + " cannot be encoded", "a"},
        {"\n\nab\xE2\x41", ":3:3: invalid UTF-8 (bytes E2 41)", "\n\nab"},
        {"x\xE2\x41\x42", ":1:2: invalid UTF-8 (byte E2)", "x"},
        {"x\x80", ":1:2: invalid UTF-8 (byte 80)", "x"},
        {"\xC0\xAF", ":1:1: invalid UTF-8 (bytes C0 AF)", ""},
        {"\xD8\xB3\xED\xA0\x80", ":1:2: invalid UTF-8 (bytes ED A0 80)", "\x8A"},
        {"x\xEF\xBF\xBD",
         ":1:2: U+FFFD '\xEF\xBF\xBD'" + named("REPLACEMENT CHARACTER") + " cannot be encoded",
         "x"},
        {std::string("ab\0cd", 5), ":1:3: U+0000 cannot be encoded", "ab"},
        {"a\xE2\x80\x8F", ":1:2: U+200F" + named("RIGHT-TO-LEFT MARK") + " cannot be encoded", "a"},
        {"a\xF0\x9F\x98\x80",
         ":1:2: U+1F600 '\xF0\x9F\x98\x80'" + named("GRINNING FACE") + " cannot be encoded", "a"},
    };
    for (const ErrorCase &c : cases) {
        // With one-byte chunks a malformed sequence arrives in pieces, yet the bytes named and the
        // place must not change.
        for (const char *chunk : {"--chunk-size=262144", "--chunk-size=1"}) {
            const Ran r = kelu({"encode", chunk}, c.input);
            EXPECT_EQ(r.status, 1) << c.message;
            // The whole stream is compared, so a second message or a stray warning would fail as
            // well.
            EXPECT_EQ(r.err, "kelu: <stdin>" + c.message + "\n");
            EXPECT_EQ(r.out, c.output) << c.message;
        }
    }
}

TEST_F(Kelu, EncodeReportsLineAndColumnFarIntoALargeFile) {
    std::vector<std::uint32_t> text = generated_text(1'500'000, 7);
    // Follows the rule expected of the program: a line end belongs to the line it closes, and each
    // other character, a tab or a combining mark included, takes one column.
    std::uint64_t line = 1, column = 1;
    for (std::uint32_t c : text) {
        if (c == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    // Added after the count, so line and column already point at this character. The letter after
    // it keeps the failure from being the last thing in the file.
    text.push_back(0x0671);
    text.push_back('a');
    const fs::path file = work("long.txt");
    write_file(file, utf8_of(text));
    const Ran r = kelu({"encode", file.string(), "-o", work("long.kelu").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelu: " + file.string() + ":" + std::to_string(line) + ":" +
                         std::to_string(column) + ": U+0671 '\xD9\xB1'" +
                         named("ARABIC LETTER ALEF WASLA") + " cannot be encoded\n");
}

TEST_F(Kelu, DecodeReportsTheByteOffset) {
    // Offsets start at 0 and name the start of the failing element. For a bad escape that is the
    // 1C, not its index byte: in "Hi" 1C E4 the offset is 2, although E4 stands at 3.
    const ErrorCase cases[] = {
        {"Hi\xBC", ": byte offset 2: byte 0xBC begins no element", "Hi"},
        {std::string("Hi\0", 3), ": byte offset 2: byte 0x00 begins no element", "Hi"},
        {"Hi\x1C\xE4", ": byte offset 2: escape index 0xE4 out of range", "Hi"},
        {std::string("\x1C\0", 2), ": byte offset 0: escape index 0x00 out of range", ""},
        {"Hi\x1C", ": byte offset 2: input ends inside an escape", "Hi"},
        // 1C 1C is U+06E6; the third 1C opens an escape the input never closes.
        {"\x1C\x1C\x1C", ": byte offset 2: input ends inside an escape", "\xDB\xA6"},
    };
    for (const ErrorCase &c : cases) {
        for (const char *chunk : {"--chunk-size=262144", "--chunk-size=1", "--chunk-size=2"}) {
            const Ran r = kelu({"decode", chunk}, c.input);
            EXPECT_EQ(r.status, 1) << c.message;
            EXPECT_EQ(r.err, "kelu: <stdin>" + c.message + "\n");
            EXPECT_EQ(r.out, c.output) << c.message;
        }
    }

    // Far into a file, past many chunks.
    const kelu::test::Encoded text = kelu::test::reference_encode(generated_text(1'000'000, 9));
    std::string bytes(text.output.begin(), text.output.end());
    // Taken before the bad escape is appended, so it is the offset of its 1C.
    const std::size_t offset = bytes.size();
    bytes += "\x1C\xF0";
    const fs::path file = work("long.kelu");
    write_file(file, bytes);
    const Ran r = kelu({"decode", file.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelu: " + file.string() + ": byte offset " + std::to_string(offset) +
                         ": escape index 0xF0 out of range\n");
}

TEST_F(Kelu, FailedConversionLeavesTheOutputFileAsItWas) {
    const fs::path out = work("out");
    // Both bad inputs fail only at their last character, after good text has been converted. A
    // program that wrote straight into the output file would already have destroyed the old
    // content by then.
    write_file(work("bad.txt"), "good text, then ?");
    write_file(work("bad.kelu"), "good text, then \xFF");
    write_file(work("good.txt"), "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85");  // سلام

    for (const char *command : {"encode", "decode"}) {
        // Restored for each command, so the decode pass does not depend on what the encode pass
        // did.
        write_file(out, "what was there before");
        const std::string in =
            work(std::string(command) == "encode" ? "bad.txt" : "bad.kelu").string();
        const Ran r = kelu({command, in, "-o", out.string()});
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(out), "what was there before") << command;
        // The exact set of names also catches a temporary file left behind by a failed run.
        EXPECT_EQ(work_files(), (std::set<std::string>{"bad.kelu", "bad.txt", "good.txt", "out"}));
    }

    // Success replaces the file and leaves nothing else behind.
    Ran r = kelu({"encode", work("good.txt").string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Four letters of two UTF-8 bytes each become one byte apiece, in reading order.
    EXPECT_EQ(read_file(out), "\x8A\x95\x7F\x96");
    EXPECT_EQ(work_files(), (std::set<std::string>{"bad.kelu", "bad.txt", "good.txt", "out"}));

    // A file converted onto itself is read whole before it is replaced.
    r = kelu({"decode", out.string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), read_file(work("good.txt")));

    // An output folder that does not exist is an I/O error.
    r = kelu({"encode", work("good.txt").string(), "-o", work("none/out").string()});
    // Status 2 stands for usage and I/O errors, while 1 means that the content could not be
    // converted.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelu: cannot write '" + work("none/out").string() + "': no folder '" +
                         work("none").string() + "'\n");
}

TEST_F(Kelu, CheckListsEveryCharacterThatCannotBeEncoded) {
    const fs::path good = work("good.txt");
    const fs::path mixed = work("mixed.txt");
    write_file(good, "\xD8\xB3\xD9\x8E\xD9\x84\xD9\x8E\xD8\xA7\xD9\x85\xD9\x8C\n");  // سَلَامٌ
    // ٱلْحَمْدُ? / ٱ E2 A space ? ٱ
    write_file(mixed,
               "\xD9\xB1\xD9\x84\xD9\x92\xD8\xAD\xD9\x8E\xD9\x85\xD9\x92\xD8\xAF\xD9\x8F?\n"
               "\xD9\xB1\xE2\x41 ?\xD9\xB1\n");
    const std::string alef_wasla = "U+0671 '\xD9\xB1'" + named("ARABIC LETTER ALEF WASLA");
    const std::string question_mark = "U+003F '?'" + named("QUESTION MARK");

    Ran r = kelu({"check", good.string(), mixed.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // The sizes can be traced by hand. The good file has seven two-byte characters and a line end:
    // 15 bytes, 8 encoded. The mixed file has 20 bytes in its first line and 9 in its second; the
    // 12 encoded are eight letters and marks, 41, a space and two line ends. The 6 left out are 3
    // + 2 + 1, listed with the most frequent first.
    EXPECT_EQ(r.out, good.string() + ": can be encoded; 15 bytes as UTF-8, 8 bytes encoded\n" +
                         mixed.string() +
                         ": cannot be encoded; 29 bytes as UTF-8, 12 bytes encoded without the 6 "
                         "below\n"
                         "  3 times " +
                         alef_wasla +
                         ", first at 1:1\n"
                         "  2 times " +
                         question_mark +
                         ", first at 1:10\n"
                         "  1 time invalid UTF-8 (byte E2), first at 2:2\n");

    r = kelu({"check", good.string()});
    EXPECT_EQ(r.status, 0);

    // Standard input by default; a file that cannot be read is an I/O error,
    // and the others are still checked.
    r = kelu({"check"}, "a?");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "<stdin>: cannot be encoded; 2 bytes as UTF-8, 1 bytes encoded without the 1 "
              "below\n  1 time " +
                  question_mark + ", first at 1:2\n");
    r = kelu({"check", work("missing.txt").string(), good.string()});
    // The unreadable file decides the status even though the other one can be encoded.
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 tests only whether the text starts this way. The rest of the message
    // is left open because the system's wording of the reason varies.
    EXPECT_EQ(r.err.rfind("kelu: cannot open '" + work("missing.txt").string() + "': ", 0), 0u);
    EXPECT_EQ(r.out, good.string() + ": can be encoded; 15 bytes as UTF-8, 8 bytes encoded\n");
}

TEST_F(Kelu, CheckGivesTheSameListingWhateverTheChunkSize) {
    // Malformed UTF-8 everywhere: each chunk boundary lands inside pieces of
    // every kind, and each listing must still match the one-chunk listing.
    static constexpr std::uint8_t alphabet[] = {'a',  '\n', '?',  0x00, 0x80, 0xBF,
                                                0xC3, 0xA9, 0xD9, 0xB1, 0xE2, 0x82,
                                                0xEF, 0xBD, 0xF0, 0x9F, 0xF8};
    std::mt19937 rng(5);
    for (int round = 0; round < 6; ++round) {
        // Between 2000 and 3999 bytes, the same on each run because the generator's seed is fixed.
        std::string input(2000 + rng() % 2000, '\0');
        for (char &c : input) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
        const Ran whole = kelu({"check"}, input);
        ASSERT_EQ(whole.status, 1);
        for (const char *chunk : {"--chunk-size=1", "--chunk-size=2", "--chunk-size=3",
                                  "--chunk-size=4", "--chunk-size=7"}) {
            const Ran r = kelu({"check", chunk}, input);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, whole.out) << chunk;
        }
    }
}

TEST_F(Kelu, UsageErrorsAndHelp) {
    // Only the start of the message is given, so hints or system wording after it may vary.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    };
    const Case cases[] = {
        {{}, 2, "kelu: no command given\n"},
        {{"convert"}, 2, "kelu: unknown command 'convert'\n"},
        {{"encode", "a", "b"}, 2, "kelu: unexpected argument 'b'\nTry 'kelu encode --help'."},
        {{"decode", "-o"}, 2, "kelu: option '-o' needs a file name\n"},
        {{"check", "--frob"}, 2, "kelu: unknown option '--frob'\n"},
        {{"encode", "no-such-file"}, 2, "kelu: cannot open 'no-such-file': "},
        {{"decode", dir_.string()},
         2,
         "kelu: cannot read '" + dir_.string() + "': it is a directory"},
        {{"encode", "-o", dir_.string()}, 2, "kelu: cannot write '" + dir_.string() + "'"},
    };
    for (const Case &c : cases) {
        const Ran r = kelu(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
        // Usage errors leave standard output empty, so a redirected output file never receives
        // message text.
        EXPECT_EQ(r.out, "");
    }

    // Help that was asked for is a success: it goes to standard output with status 0, whether it
    // comes from an option or from the help command.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"encode", "--help"}, {"decode", "-h"}, {"help", "check"}}) {
        const Ran r = kelu(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Usage: kelu ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("Example:\n  kelu "), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    const Ran r = kelu({"--version"});
    EXPECT_EQ(r.status, 0);
    // The numbers come from the codec header this test was compiled with, so the program must be
    // built from the same version of it.
    EXPECT_EQ(r.out, "kelu " + std::to_string(KELU_CODEC_VERSION_MAJOR) + "." +
                         std::to_string(KELU_CODEC_VERSION_MINOR) + "." +
                         std::to_string(KELU_CODEC_VERSION_PATCH) + "\n");
}

}  // namespace

// The program under test: the first argument, else kelu beside this test.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char *words = std::getenv("KELU_TEST_LAUNCHER")) {
        std::istringstream split(words);
        // Splitting at white space means that a launcher path containing a space cannot be given
        // this way. An unset variable leaves the list empty.
        for (std::string word; split >> word;) launcher.push_back(word);
    }
    // InitGoogleTest has already taken its own flags out of argv and lowered argc, so the first
    // argument left is the program's path even when test flags were given.
    if (argc > 1) {
        program = argv[1];
    } else {
        // Found through the path this test was started with, so the default works from any current
        // folder as long as argv[0] holds a usable path.
        program = fs::absolute(fs::path(argv[0])).parent_path() / "kelu";
#ifdef _WIN32
        // += appends to the file name itself, where / would add a new path component.
        program += ".exe";
#endif
    }
    return RUN_ALL_TESTS();
}
