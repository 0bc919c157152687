// The kelu program run as a person runs it: files in a scratch folder,
// standard streams redirected, exit status and messages read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/kelu_frontend.hpp"
#include "kelu_codec.h"
#include "support/byte_encoding.hpp"
#include "support/program_files.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace {

// Shared with launcher by every test: main sets both before RUN_ALL_TESTS, and the fixture's
// kelu() reads them to build each command line. Nothing changes them afterwards, so tests can run
// in any order or one at a time.
fs::path program;
// What starts a program of this build here (an emulator for a cross build).
std::vector<std::string> launcher;

using kelu::test::read_file;
using kelu::test::write_file;

// Quotes a word for the shell without escaping anything inside it. Spaces and wildcards survive,
// so --replace=* arrives as typed, but a word given here must hold no double quote and nothing a
// POSIX shell still expands between double quotes, such as a dollar sign or a backtick.
std::string in_quotes(const std::string &s) { return "\"" + s + "\""; }

// Result of one run. The streams are kept as raw bytes, NULs included, and status stays -1 when no
// exit status could be had; since the tests expect 0, 1 or 2, such a run fails whatever status
// check is made on it.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// The name part of a message about U+XXXX, when the build names characters.
std::string named(const std::string &name) {
    // The leading space belongs to the result, so callers append it straight after the character:
    // named("QUESTION MARK") is " (QUESTION MARK)" in a build with names and empty in one without,
    // and the same expected strings serve both builds.
    return KELU_CLI_HAS_CHARACTER_NAMES ? " (" + name + ")" : "";
}

std::string utf8_of(const std::vector<std::uint32_t> &code_points) {
    // Reserves the longest possible UTF-8 form for each code point, then cuts the string to the
    // length write_utf8 returns. U+0671 followed by 'a' ends up as 3 bytes, two for the first and
    // one for the second.
    std::string text(code_points.size() * kelu::max_utf8_length, '\0');
    text.resize(kelu::write_utf8(code_points, reinterpret_cast<std::uint8_t *>(text.data())));
    return text;
}

class Kelu : public ::testing::Test {
  protected:
    // Each test gets its own folder with a random number in its name, so test processes running
    // side by side do not overwrite each other's streams. The io folder is kept apart from work so
    // that work_files() sees the test's own files and whatever kelu leaves there, never the
    // redirected streams.
    void SetUp() override {
        std::random_device seed;
        dir_ = fs::temp_directory_path() / ("kelu_cli_test_" + std::to_string(seed()));
        fs::create_directories(dir_ / "io");
        fs::create_directories(dir_ / "work");
    }
    // The error_code form of remove_all does not throw on a file system error, so a folder that
    // cannot be deleted does not turn a passed test into a failed one.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path work(const std::string &name) const { return dir_ / "work" / name; }

    // Runs kelu with `args`, standard input from `input`.
    Ran kelu(const std::vector<std::string> &args, const std::string &input = "") const {
        // These three files are reused by every run within a test, so their contents last just
        // until the next call. That is why the output is read into Ran before returning, and why
        // several runs can be made one after the other.
        const fs::path in = dir_ / "io" / "stdin";
        const fs::path out = dir_ / "io" / "stdout";
        const fs::path err = dir_ / "io" / "stderr";
        // Written even when the input is empty, so that kelu meets an immediate end of file
        // instead of waiting on the terminal or reading what an earlier run was given.
        write_file(in, input);
        std::string command;
        // The launcher's words come first and the program after them, so an emulator receives
        // kelu's path as its own first argument. With an empty launcher the command starts
        // directly with the program.
        for (const std::string &word : launcher) command.append(in_quotes(word)).append(" ");
        command.append(in_quotes(program.string()));
        for (const std::string &a : args) command.append(" ").append(in_quotes(a));
        command.append(" < ").append(in_quotes(in.string()));
        command.append(" > ").append(in_quotes(out.string()));
        command.append(" 2> ").append(in_quotes(err.string()));
#ifdef _WIN32
        command = in_quotes(command);  // cmd.exe drops the outer pair of quotes
#endif
        Ran run;
#ifdef _WIN32
        // The wide call, so that arguments outside the ANSI code page (Arabic
        // text, say) reach the program as they are.
        std::wstring wide(command.size() + 1, L'\0');
        // The buffer is large enough because UTF-8 never turns into more UTF-16 units than it has
        // bytes, and the extra place holds the terminator. Passing -1 as the length makes the call
        // convert and count that terminator too.
        wide.resize(static_cast<std::size_t>(MultiByteToWideChar(
            CP_UTF8, 0, command.c_str(), -1, wide.data(), static_cast<int>(wide.size()))));
        // The emptiness test matters because a failed conversion returns 0, which leaves an empty
        // string, and pop_back on an empty string is undefined.
        if (!wide.empty()) wide.pop_back();  // the terminator the call counted
        // -1 is the shell failing to start, not the program's status: Wine
        // under load fails a start now and then, so try again.
        int status = -1;
        // Another attempt is made just for -1. An exit status of 0, 1 or 2 ends the loop at once,
        // so a run that reports an error is not repeated, and three failed starts leave -1 as the
        // result.
        for (int attempt = 0; attempt < 3 && status == -1; ++attempt)
            status = _wsystem(wide.c_str());
#else
        // system() waits for the command to finish, so the stream files are complete when they are
        // read below.
        const int status = std::system(command.c_str());
#endif
#ifdef _WIN32
        run.status = status;
#else
        // The value from system() is a wait status, not an exit code, and WEXITSTATUS has a
        // meaning just after a normal exit. A shell ended by a signal therefore gives -1, which
        // matches no expected status.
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
        // A set, because directory_iterator promises no order. Tests compare it with the exact
        // names they expect, so a leftover temporary file shows up as an extra name.
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_ / "work"))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Root of the scratch tree; valid from SetUp to TearDown, with the io and work folders below
    // it.
    fs::path dir_;
};

// Converts a real text from file to file and then again through the standard streams, and requires
// the same bytes from both ways, so the choice of input and output must not influence the
// conversion.
TEST_F(Kelu, SampleRoundTripIsExact) {
    const std::string sample = read_file(KELU_SAMPLE_TEXT);
    // An empty sample would come back unchanged without testing anything, so the test stops here.
    ASSERT_FALSE(sample.empty());
    const fs::path encoded = work("sample.kelu");
    const fs::path decoded = work("sample.txt");

    Ran r = kelu({"encode", KELU_SAMPLE_TEXT, "-o", encoded.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string bytes = read_file(encoded);
    // Letters that take two bytes in UTF-8 can take one here, for example D8 B3 becomes 8A, so the
    // sample has to come out strictly smaller.
    EXPECT_LT(bytes.size(), sample.size());

    r = kelu({"decode", encoded.string(), "-o", decoded.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(decoded), sample);

    // The same through standard input and output.
    r = kelu({"encode"}, sample);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, bytes);
    // A lone "-" names standard input as an argument and standard output after -o; the result must
    // be the same as when both are left out.
    r = kelu({"decode", "-", "-o", "-"}, bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sample);
}

// Random encodable text, half ordinary letters and half drawn from the whole
// map (escapes of two- and three-byte UTF-8 sequences among them), in lines.
std::vector<std::uint32_t> generated_text(std::size_t count, std::uint32_t seed) {
    const std::vector<std::uint32_t> all = kelu::test::encodable_code_points();
    const std::u32string common = U"abc XYZ 019.\tسلامعليكمَُِّْ،؛؟";
    // The raw generator output is reduced with % instead of going through a standard distribution.
    // The mt19937 sequence is fixed by the standard while distributions are not, so a seed gives
    // the same choices with every standard library.
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> text;
    text.reserve(count);
    while (text.size() < count) {
        // Of the values 0 to 99, 0 and 1 give a line feed, 2 to 49 a common character and 50 to 99
        // one from the whole map. The map contains the line feed too, so lines can also end
        // through the last branch.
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

// Compares kelu with reference_encode instead of with its own output. Decoding starts from the
// reference bytes and not from what encode wrote, so a mistake shared by both directions cannot
// cancel itself out.
TEST_F(Kelu, LargeTextRoundTripsWhateverTheChunkSize) {
    const std::vector<std::uint32_t> text = generated_text(3'500'000, 42);
    const std::string utf8 = utf8_of(text);
    // 6u << 20 is 6,291,456 bytes, more than 24 chunks of 262,144, so the text is sure to cross
    // many chunk boundaries even with the larger size.
    ASSERT_GT(utf8.size(), 6u << 20);
    const kelu::test::Encoded expected = kelu::test::reference_encode(text);
    ASSERT_EQ(expected.status, KELU_OK);
    const std::string expected_bytes(expected.output.begin(), expected.output.end());
    write_file(work("big.txt"), utf8);
    write_file(work("big.kelu"), expected_bytes);

    // The odd size 4093 makes the boundaries drift through the text instead of falling at regular
    // power-of-two offsets.
    for (const char *chunk : {"--chunk-size=262144", "--chunk-size=4093"}) {
        SCOPED_TRACE(chunk);
        Ran r = kelu({"encode", chunk, work("big.txt").string(), "-o", work("out.kelu").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // EXPECT_TRUE on a comparison, because EXPECT_EQ would print both strings on a mismatch,
        // and these run to megabytes.
        EXPECT_TRUE(read_file(work("out.kelu")) == expected_bytes);
        r = kelu({"decode", chunk, work("big.kelu").string(), "-o", work("out.txt").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(work("out.txt")) == utf8);
    }

    // Tiny chunks put a boundary inside every sequence and every escape.
    const std::string small_utf8 = utf8_of({text.begin(), text.begin() + 20000});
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

// One row of the tables for encode and decode failures. The strings are std::string so that a NUL
// can be part of them, given with an explicit length; decode rows leave folds alone, as decode
// prints no second line.
struct ErrorCase {
    std::string input;
    std::string message;  // after "kelu: <stdin>"
    std::string output;   // what standard output gets: the text before the failure
    bool folds = false;   // encode: --fold has a row for the character
};

// The line after an encode failure that names the way out.
std::string way_out(bool folds) {
    // The --fold part is offered just where folding would help: way_out(true) begins "kelu: --fold
    // handles this character, and", while for malformed UTF-8 or a character without a fold the
    // line names 'kelu check' alone.
    return std::string("kelu: ") + (folds ? "--fold handles this character, and " : "") +
           "'kelu check' lists everything that stands in the way\n";
}

TEST_F(Kelu, EncodeReportsWhereAndWhatCannotBeEncoded) {
    // E2 41 at the very end is reported with both bytes, while the same pair followed by 42 is
    // reported as E2 alone; the two rows pin down both forms. The 41 is written as an escape
    // because a plain A after \xE2 would be taken as a further hex digit.
    const ErrorCase cases[] = {
        {"ab\nx\xD9\xB1y",
         ":2:2: U+0671 '\xD9\xB1'" + named("ARABIC LETTER ALEF WASLA") + " cannot be encoded",
         "ab\nx", true},
        {"a?b", ":1:2: U+003F '?'" + named("QUESTION MARK") + " cannot be encoded", "a", true},
        {"\n\nab\xE2\x41", ":3:3: invalid UTF-8 (bytes E2 41)", "\n\nab"},
        {"x\xE2\x41\x42", ":1:2: invalid UTF-8 (byte E2)", "x"},
        {"x\x80", ":1:2: invalid UTF-8 (byte 80)", "x"},
        {"\xC0\xAF", ":1:1: invalid UTF-8 (bytes C0 AF)", ""},
        {"\xD8\xB3\xED\xA0\x80", ":1:2: invalid UTF-8 (bytes ED A0 80)", "\x8A"},
        {"x\xEF\xBF\xBD",
         ":1:2: U+FFFD '\xEF\xBF\xBD'" + named("REPLACEMENT CHARACTER") + " cannot be encoded",
         "x"},
        {std::string("ab\0cd", 5), ":1:3: U+0000 cannot be encoded", "ab"},
        {"a\xE2\x80\x8F", ":1:2: U+200F" + named("RIGHT-TO-LEFT MARK") + " cannot be encoded", "a",
         true},
        {"a\xF0\x9F\x98\x80",
         ":1:2: U+1F600 '\xF0\x9F\x98\x80'" + named("GRINNING FACE") + " cannot be encoded", "a"},
    };
    for (const ErrorCase &c : cases) {
        // The larger size holds each whole input in one read, while size 1 splits every multi-byte
        // sequence, so the message must not depend on where a read ended.
        for (const char *chunk : {"--chunk-size=262144", "--chunk-size=1"}) {
            const Ran r = kelu({"encode", chunk}, c.input);
            EXPECT_EQ(r.status, 1) << c.message;
            EXPECT_EQ(r.err, "kelu: <stdin>" + c.message + "\n" + way_out(c.folds));
            // On standard output the text before the failure is still delivered. For the row with
            // ED A0 80 that is the single byte 8A, the encoding of the letter in front of the
            // malformed piece.
            EXPECT_EQ(r.out, c.output) << c.message;
        }
    }
}

TEST_F(Kelu, EncodeReportsLineAndColumnFarIntoALargeFile) {
    std::vector<std::uint32_t> text = generated_text(1'500'000, 7);
    // Line and column always name the place of the next character, so after the loop they give the
    // position of the U+0671 appended below. For the text "a", line feed, "b" they would end at
    // 2:2.
    std::uint64_t line = 1, column = 1;
    for (std::uint32_t c : text) {
        if (c == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    text.push_back(0x0671);
    // A character after the bad one keeps the failure away from the end of the input.
    text.push_back('a');
    const fs::path file = work("long.txt");
    write_file(file, utf8_of(text));
    const Ran r = kelu({"encode", file.string(), "-o", work("long.kelu").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelu: " + file.string() + ":" + std::to_string(line) + ":" +
                         std::to_string(column) + ": U+0671 '\xD9\xB1'" +
                         named("ARABIC LETTER ALEF WASLA") + " cannot be encoded\n" +
                         way_out(true));
}

// Decode errors are located by a byte offset counted from 0, and for an escape it is the offset of
// the 1C byte, not of the index after it: in "Hi" 1C E4 the offset is 2, though E4 stands at 3.
TEST_F(Kelu, DecodeReportsTheByteOffset) {
    const ErrorCase cases[] = {
        {"Hi\xBC", ": byte offset 2: byte 0xBC begins no element", "Hi"},
        {std::string("Hi\0", 3), ": byte offset 2: byte 0x00 begins no element", "Hi"},
        {"Hi\x1C\xE4", ": byte offset 2: escape index 0xE4 out of range", "Hi"},
        {std::string("\x1C\0", 2), ": byte offset 0: escape index 0x00 out of range", ""},
        {"Hi\x1C",
         ": byte offset 2: the text ends inside a two-byte character (escape byte 0x1C "
         "without the byte after it)",
         "Hi"},
        // 1C 1C is U+06E6; the third 1C opens an escape the input never closes.
        {"\x1C\x1C\x1C",
         ": byte offset 2: the text ends inside a two-byte character (escape byte 0x1C "
         "without the byte after it)",
         "\xDB\xA6"},
    };
    for (const ErrorCase &c : cases) {
        // Size 1 parts each escape byte from its index. Size 2 puts a boundary right after the
        // complete pair in 1C 1C 1C, so the third byte starts a chunk of its own and must still be
        // reported at offset 2.
        for (const char *chunk : {"--chunk-size=262144", "--chunk-size=1", "--chunk-size=2"}) {
            const Ran r = kelu({"decode", chunk}, c.input);
            EXPECT_EQ(r.status, 1) << c.message;
            // The comparison is exact, so decode must not add the hint line that encode prints
            // after a failure.
            EXPECT_EQ(r.err, "kelu: <stdin>" + c.message + "\n");
            EXPECT_EQ(r.out, c.output) << c.message;
        }
    }

    // Far into a file, past many chunks.
    const kelu::test::Encoded text = kelu::test::reference_encode(generated_text(1'000'000, 9));
    std::string bytes(text.output.begin(), text.output.end());
    // Taken before the bad escape is appended, so it is exactly the offset of its 1C byte. The
    // reference output in front of it is complete, so that byte cannot be read as the index of an
    // earlier escape.
    const std::size_t offset = bytes.size();
    bytes += "\x1C\xF0";
    const fs::path file = work("long.kelu");
    write_file(file, bytes);
    const Ran r = kelu({"decode", file.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelu: " + file.string() + ": byte offset " + std::to_string(offset) +
                         ": escape index 0xF0 out of range\n");
}

// With -o the target must change completely or not at all, in contrast to standard output, which
// receives the text before the failure. Both commands run against an existing file, and the folder
// listing shows whether any temporary file stayed behind.
TEST_F(Kelu, FailedConversionLeavesTheOutputFileAsItWas) {
    const fs::path out = work("out");
    write_file(work("bad.txt"), "good text, then ?");
    write_file(work("bad.kelu"), "good text, then \xFF");
    write_file(work("good.txt"), "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85");  // سلام

    for (const char *command : {"encode", "decode"}) {
        // The target is restored in each round, so the check for decode does not depend on what
        // encode did.
        write_file(out, "what was there before");
        const std::string in =
            work(std::string(command) == "encode" ? "bad.txt" : "bad.kelu").string();
        const Ran r = kelu({command, in, "-o", out.string()});
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(out), "what was there before") << command;
        EXPECT_EQ(work_files(), (std::set<std::string>{"bad.kelu", "bad.txt", "good.txt", "out"}));
    }

    // Success replaces the file and leaves nothing else behind.
    Ran r = kelu({"encode", work("good.txt").string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Four letters of two UTF-8 bytes each become four single bytes: 8A, 95, 7F and 96.
    EXPECT_EQ(read_file(out), "\x8A\x95\x7F\x96");
    EXPECT_EQ(work_files(), (std::set<std::string>{"bad.kelu", "bad.txt", "good.txt", "out"}));

    // A file converted onto itself is read whole before it is replaced.
    r = kelu({"decode", out.string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), read_file(work("good.txt")));

    // An output folder that does not exist is an I/O error.
    r = kelu({"encode", work("good.txt").string(), "-o", work("none/out").string()});
    // Status 2 stands for usage and I/O errors, status 1 for input that cannot be converted;
    // scripts can tell the two apart, so the tests check the exact number.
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
    // The rows go by falling count, and each gives the place where its kind was first met. The
    // listing is check's result and goes to standard output, so standard error stays empty even
    // though the status is 1.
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
              "<stdin>: cannot be encoded; 2 bytes as UTF-8, 1 byte encoded without the 1 "
              "below\n  1 time " +
                  question_mark + ", first at 1:2\n");
    r = kelu({"check", work("missing.txt").string(), good.string()});
    // The I/O error decides the status, although the other file is fine and its line is still
    // printed.
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 can match just at the start, so this is a prefix test. The reason
    // after the colon is left unchecked, since its wording may come from the system.
    EXPECT_EQ(r.err.rfind("kelu: cannot open '" + work("missing.txt").string() + "': ", 0), 0u);
    EXPECT_EQ(r.out, good.string() + ": can be encoded; 15 bytes as UTF-8, 8 bytes encoded\n");
}

TEST_F(Kelu, CheckGivesTheSameListingWhateverTheChunkSize) {
    // Malformed UTF-8 everywhere: each chunk boundary lands inside pieces of
    // every kind, and each listing must still match the one-chunk listing.
    static constexpr std::uint8_t alphabet[] = {'a',  '\n', '?',  0x00, 0x80, 0xBF,
                                                0xC3, 0xA9, 0xD9, 0xB1, 0xE2, 0x82,
                                                0xEF, 0xBD, 0xF0, 0x9F, 0xF8};
    // The fixed seed makes a failing round repeatable. Lengths run from 2000 to 3999 bytes.
    std::mt19937 rng(5);
    for (int round = 0; round < 6; ++round) {
        std::string input(2000 + rng() % 2000, '\0');
        // sizeof gives the number of entries because each is one byte wide.
        for (char &c : input) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
        // The expected listing comes from kelu itself, so this test shows agreement between chunk
        // sizes; that the listing is right is checked by the tests with written-out results.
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

// A wrong command line must be reported on standard error with nothing on standard output, so that
// a caller piping the result never takes a message for data.
TEST_F(Kelu, UsageErrorsAndHelp) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    };
    // Rows that end in a colon or a quote check just the start of the message and leave the rest
    // open. The directory rows use the scratch folder itself, which is sure to exist.
    const Case cases[] = {
        {{}, 2, "kelu: no command given\n"},
        {{"convert"}, 2, "kelu: unknown command 'convert'\n"},
        {{"list", "a"}, 2, "kelu: unexpected argument 'a'\nTry 'kelu list --help'."},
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
        EXPECT_EQ(r.out, "");
    }

    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"encode", "--help"}, {"decode", "-h"}, {"help", "check"}}) {
        const Ran r = kelu(args);
        EXPECT_EQ(r.status, 0);
        // Help that was asked for is a result: it goes to standard output with status 0, unlike
        // the usage errors above.
        EXPECT_EQ(r.out.rfind("Usage: kelu ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("Example:\n  kelu "), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    const Ran r = kelu({"--version"});
    EXPECT_EQ(r.status, 0);
    // Built from the codec header's macros, so a new version number needs no change here but has
    // to reach the program.
    EXPECT_EQ(r.out, "kelu " + std::to_string(KELU_CODEC_VERSION_MAJOR) + "." +
                         std::to_string(KELU_CODEC_VERSION_MINOR) + "." +
                         std::to_string(KELU_CODEC_VERSION_PATCH) + "\n");
}

// What kelu prints for U+XXXX, as describe_code_point gives it.
std::string described(const std::string &code, const std::string &character,
                      const std::string &name) {
    // An empty character leaves out the quoted part, for characters that would not be visible:
    // described("U+FEFF", "", ...) starts with the code and goes on directly with the name.
    return code + (character.empty() ? "" : " '" + character + "'") + named(name);
}

TEST_F(Kelu, ByteOrderMarkAtTheStartIsASignature) {
    const std::string bom = "\xEF\xBB\xBF";
    // At byte 0 it is skipped, said once, and the columns count after it.
    write_file(work("a.txt"), bom + "ab");
    // The literal is split before d because \xBF followed by d would be read as one longer hex
    // escape.
    write_file(work("b.txt"), bom +
                                  "c\xEF\xBB\xBF"
                                  "d");
    Ran r = kelu({"encode", work("a.txt").string()});
    // The note about the skipped mark is information and not an error, so the status stays 0;
    // --quiet removes it.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ab");
    EXPECT_EQ(r.err,
              "kelu: " + work("a.txt").string() + ": skipped the byte-order mark at its start\n");
    r = kelu({"encode", "--quiet", work("a.txt").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    // Anywhere else it is an ordinary character: an error, or folded away.
    const std::string feff = described("U+FEFF", "", "ZERO WIDTH NO-BREAK SPACE");
    r = kelu({"encode", "--quiet", work("b.txt").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "c");
    // The leading mark takes no column: c is 1:1, so the second U+FEFF is at 1:2.
    EXPECT_EQ(r.err, "kelu: " + work("b.txt").string() + ":1:2: " + feff + " cannot be encoded\n" +
                         way_out(true));
    r = kelu({"encode", "--fold", "--quiet", work("b.txt").string()});
    EXPECT_EQ(r.status, 0);
    // U+FEFF folds to nothing, so c and d become neighbours and no replacement byte appears
    // between them.
    EXPECT_EQ(r.out, "cd");

    // check skips it too: sizes and columns leave it out.
    r = kelu({"check", "--quiet", work("a.txt").string(), work("b.txt").string()});
    EXPECT_EQ(r.status, 1);
    // b.txt counts 5 bytes without its leading mark, one for c, three for the inner U+FEFF and one
    // for d, of which c and d are encodable.
    EXPECT_EQ(r.out,
              work("a.txt").string() + ": can be encoded; 2 bytes as UTF-8, 2 bytes encoded\n" +
                  work("b.txt").string() +
                  ": cannot be encoded; 5 bytes as UTF-8, 2 bytes encoded without the 1 below\n"
                  "  1 time " +
                  feff + ", first at 1:2\n");
    r = kelu({"check"}, bom + "x");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "kelu: <stdin>: skipped the byte-order mark at its start\n");

    // A cut-off mark is no mark.
    r = kelu({"encode", "--chunk-size=1"}, "\xEF\xBB");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelu: <stdin>:1:1: invalid UTF-8 (bytes EF BB)\n" + way_out(false));

    // decode --bom writes one, once, for tools that need it.
    write_file(work("x.kelu"), "ab");
    // Naming the same file twice shows that the mark belongs to the output as a whole and not to
    // each input.
    r = kelu({"decode", "--bom", work("x.kelu").string(), work("x.kelu").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bom + "abab");
    r = kelu({"decode", "--bom"}, "");
    // Empty input still gets the mark, so the output is three bytes long and not empty.
    EXPECT_EQ(r.out, bom);
}

// Notepad's and Excel's "Unicode" text: UTF-16 with a byte-order mark is
// read, said once; positions count characters, check's size is the file's
// own. Without a mark, a NUL in every other byte gets a hint with a command
// that converts it into a new file.
TEST_F(Kelu, Utf16WithAMarkIsReadAndWithoutOneGetsAHint) {
    // "سa😀?" and a line feed: the pair is one character, so ? is at 1:4.
    const std::string le = std::string(
        "\xFF\xFE\x33\x06"
        "a\0\x3D\xD8\x00\xDE?\0\n\0",
        14);
    std::string be = "\xFE\xFF";
    // Derives the big-endian text by swapping each pair, so 33 06 becomes 06 33. It starts at 2
    // because the mark is already in place, and relies on the 14 bytes being whole pairs.
    for (std::size_t i = 2; i < le.size(); i += 2) be += std::string{le[i + 1], le[i]};
    for (const auto &[bytes, order] : {std::pair{le, "little"}, std::pair{be, "big"}}) {
        SCOPED_TRACE(order);
        write_file(work("u16.txt"), bytes);
        const std::string path = work("u16.txt").string();
        const std::string said = "kelu: " + path + ": read as UTF-16 (" + order +
                                 "-endian), as the byte-order mark at its start says\n";
        Ran r = kelu({"encode", "--fold", "--skip", "--quiet", path});
        EXPECT_EQ(r.status, 0) << r.err;
        // The letter becomes 8A, a stays, the emoji has no fold and is skipped, and the question
        // mark folds to 3F; with the line feed that makes 4 bytes.
        EXPECT_EQ(r.out,
                  "\x8A"
                  "a\x3F\n");
        // One-byte reads split every UTF-16 unit and the surrogate pair as well. The pair must
        // still come out as a single U+1F600 at 1:3, after the note on the byte order.
        r = kelu({"encode", "--chunk-size=1", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, said.size()), said);
        EXPECT_EQ(r.err.substr(said.size()).rfind("kelu: " + path + ":1:3: U+1F600", 0), 0u)
            << r.err;
        r = kelu({"check", "--fold", "--skip", path}, "");
        EXPECT_EQ(r.status, 0);
        // The 12 bytes are the 14 of the file less the two of the mark.
        EXPECT_EQ(r.out, path + ": can be encoded; 12 bytes as UTF-16, 4 bytes encoded\n");
    }

    // The explicit length keeps the final NUL, which makes this two complete little-endian units.
    write_file(work("bare.txt"), std::string("a\0b\0", 4));
    const std::string path = work("bare.txt").string();
    const std::string hint = "kelu: " + path +
                             " looks like UTF-16 text without a byte-order mark (a NUL in every "
                             "other byte); convert it first with iconv -f UTF-16LE -t UTF-8 '" +
                             path + "' > '" + work("bare.utf8.txt").string() + "'\n";
    Ran r = kelu({"encode", path});
    EXPECT_EQ(r.status, 1);
    // Three messages in a fixed order: the failure at the first NUL, the general way out, then the
    // hint about UTF-16.
    EXPECT_EQ(r.err, "kelu: " + path + ":1:2: U+0000 cannot be encoded\n" + way_out(false) + hint);
    r = kelu({"check", path});
    EXPECT_EQ(r.status, 1);
    // For check the unencodable NULs are part of the listing on standard output, so just the hint
    // is left for standard error.
    EXPECT_EQ(r.err, hint);
}

// Each policy on one text: ٱ (folds to alef), ? (folds to the Arabic question
// mark), ‎ (RLM, folds to nothing), … (folds to three dots), ℕ (no fold),
// and an encoded U+FFFD (a character, not a malformed piece).
TEST_F(Kelu, FoldSkipAndReplaceDecideWhatTheEncodingLacks) {
    // Seven characters in 16 bytes, of which the exclamation mark alone can be encoded as it
    // stands. That 16 is the UTF-8 size expected from check under every policy.
    const std::string text = "\xD9\xB1?\xE2\x80\x8F\xE2\x80\xA6\xE2\x84\x95\xEF\xBF\xBD!";
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string out;
    };
    // A fold is tried first and the fallback applies just to what has none. With --fold --replace
    // the RLM vanishes instead of being replaced, and ℕ and U+FFFD alone give 3F; with --fold
    // alone the output stops before ℕ. Byte 3F is U+061F in this encoding, the default
    // replacement.
    const Case cases[] = {
        {{}, 1, ""},
        {{"--fold"}, 1, "\x7F\x3F..."},
        {{"--skip"}, 0, "!"},
        {{"--replace"}, 0, "\x3F\x3F\x3F\x3F\x3F\x3F!"},
        {{"--replace=U+0020"}, 0, "      !"},
        {{"--replace=*"}, 0, "******!"},
        {{"--replace=\xD8\xA8"}, 0, "\x80\x80\x80\x80\x80\x80!"},
        {{"--fold", "--skip"}, 0, "\x7F\x3F...!"},
        {{"--fold", "--replace"}, 0, "\x7F\x3F...\x3F\x3F!"},
    };
    for (const Case &c : cases) {
        for (const char *chunk : {"--chunk-size=262144", "--chunk-size=1", "--chunk-size=3"}) {
            std::vector<std::string> args = {"encode", chunk, "--quiet"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const Ran r = kelu(args, text);
            const std::string line = c.options.empty() ? "strict" : c.options.back();
            EXPECT_EQ(r.status, c.status) << line << " " << chunk << r.err;
            EXPECT_EQ(r.out, c.out) << line << " " << chunk;
            // check agrees on whether it can be encoded, and on the size.
            std::vector<std::string> check_args = {"check", chunk, "--quiet"};
            check_args.insert(check_args.end(), c.options.begin(), c.options.end());
            const Ran checked = kelu(check_args, text);
            EXPECT_EQ(checked.status, c.status) << line;
            if (c.status == 0) {
                // Compares the size check predicts with the length encode really wrote for the
                // same options.
                EXPECT_EQ(checked.out, "<stdin>: can be encoded; 16 bytes as UTF-8, " +
                                           std::to_string(c.out.size()) +
                                           (c.out.size() == 1 ? " byte" : " bytes") + " encoded\n")
                    << line;
            }
        }
    }
}

// The C++ interface's policies against the converter's output for the same
// input: what the stream hands out (all of it, or the text before the
// failure) is what kelu writes, and it fails exactly when kelu does.
TEST_F(Kelu, TheCppInterfaceEncodesAsTheConverterUnderEveryPolicy) {
    // The second text ends in a malformed piece and the third begins with a mark; the random ones
    // below add length and many changes between kinds of characters.
    std::vector<std::string> texts = {
        "\xD9\xB1?\xE2\x80\x8F\xE2\x80\xA6\xE2\x84\x95\xEF\xBF\xBD!", "ab\xD9\xB1\xE2\x41",
        "\xEF\xBB\xBF\xD8\xA8?",  // a byte-order mark, which the converter skips
    };
    // Encodable, foldable, unfoldable and malformed pieces in a random mix.
    static const char *const pieces[] = {"a",
                                         "\n",
                                         "\xD8\xA7",
                                         "\xDB\x96",
                                         "\xD9\xB1",
                                         "?",
                                         "\xE2\x80\xA6",
                                         "\xE2\x84\x95",
                                         "\xEF\xBC\xA1",
                                         "\xEF\xBF\xBD",
                                         "\xF0\x9F\x98\x80"};
    std::mt19937 rng(1515);
    for (int t = 0; t < 4; ++t) {
        std::string text;
        for (int i = 0; i < 3000; ++i) text += pieces[rng() % std::size(pieces)];
        // The stray lead byte makes the text malformed wherever it lands: between characters no
        // continuation byte follows it, and inside a sequence it cuts that sequence short.
        if (t == 3) text.insert(rng() % text.size(), "\xC3");
        texts.push_back(text);
    }
    struct Case {
        std::vector<std::string> options;
        kelu::policy policy;
    };
    // Each row states one policy twice, as options and as a value holding fold, fallback and
    // replacement. 0x061F has to agree with the default of --replace, while the strict row relies
    // on a default-made policy refusing everything it cannot encode.
    const Case cases[] = {
        {{}, {}},
        {{"--fold"}, {true, kelu::fallback::error, 0x061F}},
        {{"--skip"}, {false, kelu::fallback::skip, 0x061F}},
        {{"--replace"}, {false, kelu::fallback::replace, 0x061F}},
        {{"--replace=U+0020"}, {false, kelu::fallback::replace, 0x0020}},
        {{"--fold", "--skip"}, {true, kelu::fallback::skip, 0x061F}},
        {{"--fold", "--replace"}, {true, kelu::fallback::replace, 0x061F}},
    };
    // body below is a view into text and not a copy. For the text with a mark, substr is taken
    // from a string_view, since substr on the string itself would give a temporary that the view
    // would outlive.
    for (const std::string &text : texts) {
        // The converter reads past a UTF-8 byte-order mark at the start.
        const std::string_view body =
            text.starts_with("\xEF\xBB\xBF") ? std::string_view(text).substr(3) : text;
        for (const Case &c : cases) {
            std::vector<std::string> args = {"encode", "--quiet"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const Ran r = kelu(args, text);
            const std::string line = c.options.empty() ? "strict" : c.options.back();

            const kelu::substitutions subs(c.policy);
            kelu::utf8_encoder stream;
            std::string streamed;
            kelu::result<void> done = stream.encode(body, streamed, subs);
            // finish() runs just after a successful encode, so done keeps the first error. An
            // error that appears only when the stream is closed counts as a failure as well.
            if (done) done = stream.finish();
            EXPECT_EQ(r.status, done ? 0 : 1) << line << " " << r.err;
            EXPECT_EQ(r.out, streamed) << line;

            kelu::codec codec;
            const kelu::result<std::vector<std::uint8_t>> whole = codec.encode_utf8(body, subs);
            // An assertion, because whole is dereferenced below and must agree with done before
            // that makes sense. The one-call form is compared just on success, while the stream is
            // also compared up to the failure.
            ASSERT_EQ(bool(whole), bool(done)) << line;
            if (whole) {
                EXPECT_EQ(std::string(whole->begin(), whole->end()), r.out) << line;
            }
        }
    }
}

TEST_F(Kelu, InvalidUtf8IsNeverSkippedOrReplaced) {
    for (const char *policy : {"--skip", "--replace", "--fold"}) {
        for (const char *chunk : {"--chunk-size=262144", "--chunk-size=1"}) {
            Ran r = kelu({"encode", policy, chunk}, "ab\xD9\xB1\xE2\x41");
            EXPECT_EQ(r.status, 1) << policy;
            // U+0671 is dropped by --skip, becomes 3F with --replace, written here as ?, and 7F
            // with --fold. The malformed piece after it stops all three, at column 4.
            const std::string changed = std::string(policy) == "--skip" ? "ab" : "ab?";
            EXPECT_EQ(r.out, std::string(policy) == "--fold" ? "ab\x7F" : changed) << policy;
            EXPECT_NE(r.err.find("kelu: <stdin>:1:4: invalid UTF-8 (bytes E2 41)\n"),
                      std::string::npos)
                << r.err;
            // Here U+0671 is taken care of by the policy, so the status 1 can come from the byte
            // 80 alone.
            r = kelu({"check", policy, chunk, "--quiet"}, "\x80\xD9\xB1");
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find("1 time invalid UTF-8 (byte 80), first at 1:1"),
                      std::string::npos);
        }
    }
}

// Counts run across all inputs, while the first position names a file and a place within it.
// U+0671 is met twice in one.txt and once in two.txt, so it has 3 times and the place 2:1 in
// one.txt. The kinds met once follow in the order they appeared.
TEST_F(Kelu, SummaryCountsEachCharacterWithWhatItBecameAndWhereItWasFirst) {
    write_file(work("one.txt"), "a\n\xD9\xB1\xD9\xB1");
    write_file(work("two.txt"), "\xE2\x80\xA6?\n\xD9\xB1\xF0\x9F\x98\x80");
    const std::string one = work("one.txt").string();
    const std::string two = work("two.txt").string();
    Ran r = kelu({"encode", "--fold", "--replace", one, two, "-o", work("out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(work("out")), "a\n\x7F\x7F...\x3F\n\x7F\x3F");
    EXPECT_EQ(r.err,
              "kelu: folded, skipped or replaced 6 characters the encoding lacks:\n"
              "  3 times " +
                  described("U+0671", "\xD9\xB1", "ARABIC LETTER ALEF WASLA") +
                  " folded to U+0627 '\xD8\xA7', first at " + one +
                  ":2:1\n"
                  "  1 time " +
                  described("U+2026", "\xE2\x80\xA6", "HORIZONTAL ELLIPSIS") +
                  " folded to '...' (U+002E U+002E U+002E), first at " + two +
                  ":1:1\n"
                  "  1 time " +
                  described("U+003F", "?", "QUESTION MARK") +
                  " folded to U+061F '\xD8\x9F', first at " + two +
                  ":1:2\n"
                  "  1 time " +
                  described("U+1F600", "\xF0\x9F\x98\x80", "GRINNING FACE") +
                  " replaced by U+061F '\xD8\x9F', first at " + two + ":2:2\n");
    // The same summary from check, and none with --quiet.
    r = kelu({"check", "--fold", "--replace", one, two});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("kelu: folded, skipped or replaced 6 characters", 0), 0u) << r.err;
    r = kelu({"encode", "--fold", "--replace", "--quiet", one, two});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    // Past twenty kinds, the rest in one line.
    std::string many;
    // Makes 25 kinds with falling counts: the first appears 26 times, the last twice. Twenty are
    // listed, and the remaining five appear 6, 5, 4, 3 and 2 times, the 20 in the closing line.
    for (std::uint32_t c = 0x4E00; c < 0x4E00 + 25; ++c)
        for (std::uint32_t k = 0; k <= 0x4E00 + 25 - c; ++k) many += kelu::to_utf8(c);
    r = kelu({"encode", "--skip"}, many);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("\n  and 5 more kinds, 20 times in all\n"), std::string::npos) << r.err;
}

// The policy against a deliberately plain reference: the whole input read at
// once, each code point looked up in data/fold.tsv (read here, not through the
// build's table) or replaced; the first malformed piece ends it.
TEST_F(Kelu, FoldAndReplaceMatchAPlainReferenceOnRandomText) {
    std::map<std::uint32_t, std::vector<std::uint32_t>> folds;
    {
        std::ifstream in(KELU_FOLD_TABLE);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            // The first two tab-separated columns are the source and its targets. For a line
            // starting U+0671, tab1 is 6 and substr(2, 4) leaves 0671 to be read as hexadecimal;
            // the targets are parted by spaces. An empty target column gives an empty list, a fold
            // to nothing.
            const std::size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
            std::vector<std::uint32_t> to;
            std::istringstream fields(line.substr(tab1 + 1, tab2 - tab1 - 1));
            for (std::string c; fields >> c;) to.push_back(std::stoul(c.substr(2), nullptr, 16));
            folds[std::stoul(line.substr(2, tab1 - 2), nullptr, 16)] = to;
        }
    }
    // A table that was not found or not parsed would leave the map empty and the comparison
    // meaningless, so the size is checked first.
    ASSERT_GT(folds.size(), 600u);
    const std::vector<std::uint32_t> encodable = kelu::test::encodable_code_points();
    // Encodable characters, sources of folds and a few extra code points such as U+1F600 and
    // U+FFFD, which have no fold, so all three branches below are used. If U+FEFF comes first,
    // kelu skips it as a mark and the reference folds it to nothing, and the outputs still agree.
    std::vector<std::uint32_t> pool(encodable.begin(), encodable.end());
    for (const auto &[from, to] : folds) pool.push_back(from);
    for (std::uint32_t c : {0x067Eu, 0x1F600u, 0x4E2Du, 0xFFFDu, 0u}) pool.push_back(c);
    std::mt19937 rng(1313);
    for (int round = 0; round < 4; ++round) {
        std::vector<std::uint32_t> text(5000);
        for (std::uint32_t &c : text) c = pool[rng() % pool.size()];
        std::vector<std::uint32_t> expected;
        for (std::uint32_t c : text) {
            // The order of the branches is the policy: a character that can be encoded stays, then
            // its fold applies, and U+061F is what is left. The result is therefore always
            // encodable.
            if (std::find(encodable.begin(), encodable.end(), c) != encodable.end()) {
                expected.push_back(c);
            } else if (const auto it = folds.find(c); it != folds.end()) {
                expected.insert(expected.end(), it->second.begin(), it->second.end());
            } else {
                expected.push_back(0x061F);
            }
        }
        const kelu::test::Encoded want = kelu::test::reference_encode(expected);
        ASSERT_EQ(want.status, KELU_OK);
        std::string input = utf8_of(text);
        for (const char *chunk : {"--chunk-size=262144", "--chunk-size=7"}) {
            const Ran r = kelu({"encode", "--fold", "--replace", "--quiet", chunk}, input);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == std::string(want.output.begin(), want.output.end())) << chunk;
        }
        // A malformed piece in the middle stops it there, the text before it out.
        const std::size_t cut = 2500;
        const std::string before = utf8_of({text.begin(), text.begin() + cut});
        // Counts how many entries of expected came from the first 2500 characters. A plain count
        // will not do, as a fold may give none or several: U+0671, an ellipsis and an RLM give 1 +
        // 3 + 0 = 4 entries for 3 characters.
        std::size_t expected_before = 0;
        for (std::size_t i = 0; i < cut; ++i) {
            const std::uint32_t c = text[i];
            if (std::find(encodable.begin(), encodable.end(), c) != encodable.end()) {
                ++expected_before;
            } else if (const auto it = folds.find(c); it != folds.end()) {
                expected_before += it->second.size();
            } else {
                ++expected_before;
            }
        }
        const kelu::test::Encoded prefix = kelu::test::reference_encode(
            {expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(expected_before)});
        // C0 can never occur in valid UTF-8, so the run fails there whatever the text after it
        // begins with.
        const Ran r = kelu({"encode", "--fold", "--replace", "--quiet"}, before + "\xC0" + input);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out == std::string(prefix.output.begin(), prefix.output.end()));
    }
}

TEST_F(Kelu, CheckGroupsInvalidUtf8ByItsBytesAndSumsUpPastTwentyKinds) {
    // 25 kinds of malformed piece: a lead byte C7 cut short 110 times, then
    // lone continuation bytes 80 to 97, less often each.
    std::string input;
    for (int k = 0; k < 110; ++k) input += "\xC7 ";
    // Byte 80 appears 30 times and 97 appears 7 times, each followed by an a that keeps the pieces
    // apart. The 30 pairs for 80 take 60 columns, which puts the first 81 at 281.
    for (int b = 0x80; b < 0x80 + 24; ++b)
        for (int k = 0; k < 0x80 + 30 - b; ++k) input += std::string(1, static_cast<char>(b)) + "a";
    const Ran r = kelu({"check"}, input);
    EXPECT_EQ(r.status, 1);
    std::istringstream lines(r.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // One line for the file, twenty kinds and one closing line.
    ASSERT_EQ(got.size(), 1u + 20 + 1) << r.out;
    EXPECT_EQ(got[1], "  110 times invalid UTF-8 (byte C7), first at 1:1");
    EXPECT_EQ(got[2], "  30 times invalid UTF-8 (byte 80), first at 1:221");
    EXPECT_EQ(got[3], "  29 times invalid UTF-8 (byte 81), first at 1:281");
    // After C7: 80 to 92 shown, 93 to 97 summed up.
    EXPECT_EQ(got[21],
              "  and 5 more kinds, " + std::to_string(11 + 10 + 9 + 8 + 7) + " times in all");

    // --all lists every kind.
    const Ran all = kelu({"check", "--all"}, input);
    EXPECT_EQ(all.status, 1);
    std::istringstream all_lines(all.out);
    std::vector<std::string> every;
    for (std::string line; std::getline(all_lines, line);) every.push_back(line);
    ASSERT_EQ(every.size(), 1u + 25) << all.out;
    // --all must add to the short listing without changing it, so the file line and the first
    // twenty kinds are compared as they are.
    EXPECT_EQ(std::vector<std::string>(every.begin(), every.begin() + 21),
              std::vector<std::string>(got.begin(), got.begin() + 21));
    // In front of byte 97 lie the 220 columns of C7 and two for each of the 437 earlier single
    // bytes, so it is first met at 220 + 874 + 1 = 1095.
    EXPECT_EQ(every[25],
              "  7 times invalid UTF-8 (byte 97), first at 1:" +
                  std::to_string(220 +
                                 2 * (30 + 29 + 28 + 27 + 26 + 25 + 24 + 23 + 22 + 21 + 20 + 19 +
                                      18 + 17 + 16 + 15 + 14 + 13 + 12 + 11 + 10 + 9 + 8) +
                                 1));
}

TEST_F(Kelu, SeveralInputsConvertInOrderIntoOneOutput) {
    write_file(work("a.txt"),
               "\xEF\xBB\xBF"
               "ab\n");
    write_file(work("b.txt"),
               "\xEF\xBB\xBF"
               "c\nd?");
    Ran r = kelu({"encode", "--quiet", work("a.txt").string(), "-", work("b.txt").string()}, "X");
    EXPECT_EQ(r.status, 1);
    // The order of the arguments is kept, with standard input between the files. Each file's own
    // mark is skipped, not just the one that opens the output.
    EXPECT_EQ(r.out, "ab\nXc\nd");
    EXPECT_EQ(r.err, "kelu: " + work("b.txt").string() +
                         ":2:2: " + described("U+003F", "?", "QUESTION MARK") +
                         " cannot be encoded\n" + way_out(true));
    // A failure in a later file leaves the target as it was.
    write_file(work("out"), "before");
    r = kelu(
        {"encode", work("a.txt").string(), work("b.txt").string(), "-o", work("out").string()});
    EXPECT_EQ(r.status, 1);
    // a.txt converts without trouble, yet nothing of it may reach the target before every input
    // has succeeded.
    EXPECT_EQ(read_file(work("out")), "before");
    r = kelu({"encode", "--fold", "--quiet", work("a.txt").string(), work("b.txt").string(), "-o",
              work("out").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(work("out")), "ab\nc\nd\x3F");

    // Ends in an escape byte, and b.kelu begins with A, so reading the two as one stream would
    // give the escape a byte to use as its index. The error has to name a.kelu, with an offset
    // counted within it.
    write_file(work("a.kelu"), "Hi\x1C");
    write_file(work("b.kelu"), "A there");
    r = kelu({"decode", work("b.kelu").string(), work("b.kelu").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "A thereA there");
    // An escape cut off at the end of one file is not completed by the next.
    r = kelu({"decode", work("a.kelu").string(), work("b.kelu").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Hi");
    EXPECT_EQ(r.err, "kelu: " + work("a.kelu").string() +
                         ": byte offset 2: the text ends inside a two-byte character (escape byte "
                         "0x1C without the byte after it)\n");
    r = kelu({"decode", work("b.kelu").string(), work("missing").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("kelu: cannot open '" + work("missing").string() + "'", 0), 0u);
}

// Reads the listing back as data: each row has five fields, code point, encoded bytes, character,
// name and status, and its bytes are put through the C interface to see that they give the code
// point in front of them.
TEST_F(Kelu, ListShowsEveryEncodableCharacterAndTheFoldTable) {
    Ran r = kelu({"list"});
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    std::vector<std::uint32_t> listed;
    std::size_t unassigned = 0;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::size_t start = 0;
        // Splits at every tab by hand so that empty fields are kept, as the name field is empty
        // for control characters and in builds without names.
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            f.push_back(line.substr(start, tab - start));
        f.push_back(line.substr(start));
        ASSERT_EQ(f.size(), 5u) << line;
        const std::uint32_t c = std::stoul(f[0].substr(2), nullptr, 16);
        listed.push_back(c);
        // The bytes shown decode to the code point.
        std::vector<std::uint8_t> bytes;
        std::istringstream hex(f[1]);
        for (std::string b; hex >> b;)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
        kelu_codec codec = kelu_codec_init();
        std::uint32_t *out = nullptr;
        std::uint64_t n = 0;
        codec = kelu_decode(codec, bytes.data(), bytes.size(), &out, &n);
        // n is tested before out[0] is read, so a failed or empty decode is reported without
        // touching the pointer. The read also has to come before kelu_codec_close below.
        EXPECT_TRUE(codec.status == KELU_OK && n == 1 && out[0] == c) << line;
        kelu_codec_close(&codec);
        unassigned += f[4] == "unassigned";
        EXPECT_TRUE(f[4] == "assigned" || f[4] == "unassigned") << line;
        // Names where the build has them, for all but the controls.
        const bool has_name = KELU_CLI_HAS_CHARACTER_NAMES && f[4] == "assigned" && c >= 0x20;
        // Checks both directions: a name must be there when one is expected, and must be missing
        // for controls, unassigned code points and builds without names.
        EXPECT_EQ(f[3].empty(), !has_name) << line;
    }
    // Comparing the vectors checks the order too, and would show a character listed twice or left
    // out.
    EXPECT_EQ(listed, kelu::test::encodable_code_points());
    EXPECT_EQ(unassigned, 7u);
    EXPECT_NE(r.out.find("U+000A\t0A\tLF\t"), std::string::npos);
    // A vowel mark is shown on a dotted circle, since alone it would attach to the tab in front of
    // it.
    EXPECT_NE(r.out.find("U+064E\tA7\t\xE2\x97\x8C\xD9\x8E\t"), std::string::npos);  // on U+25CC
    EXPECT_NE(r.out.find("U+0627\t7F\t\xD8\xA7\t"), std::string::npos);

    r = kelu({"list", "--fold"});
    ASSERT_EQ(r.status, 0);
    std::size_t rows = 0;
    std::ifstream table(KELU_FOLD_TABLE);
    for (std::string line; std::getline(table, line);) rows += !line.empty() && line[0] != '#';
    // One line of output for each row of the table, with no heading; blank lines and comments in
    // the table do not count.
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')), rows);
    EXPECT_NE(
        r.out.find("U+0671\t\xD9\xB1\t" +
                   std::string(KELU_CLI_HAS_CHARACTER_NAMES ? "ARABIC LETTER ALEF WASLA" : "") +
                   "\tU+0627\t\xD8\xA7\tletter\n"),
        std::string::npos);
    EXPECT_NE(r.out.find("U+200F\tRLM\t"), std::string::npos);
}

// Every row ends with status 2, so the table has no status column. The options are refused before
// any output, even where the named files do not exist.
TEST_F(Kelu, UsageErrorsOfTheNewOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string err_start;
    };
    // -o a, -oa and --output=b are forms of one option and count together. The replacement must
    // itself be encodable, which rules out the ASCII question mark, and must be a single valid
    // character: ab is two, C0 AF is malformed and U+110000 lies past U+10FFFF, the last code
    // point.
    const Case cases[] = {
        {{"encode", "-o", "a", "-o", "b"}, "kelu: the output is given more than once\n"},
        {{"decode", "-oa", "--output=b"}, "kelu: the output is given more than once\n"},
        {{"encode", "--skip", "--replace"},
         "kelu: options '--skip' and '--replace' exclude each other\n"},
        {{"check", "--replace=?"},
         "kelu: the replacement " + described("U+003F", "?", "QUESTION MARK") +
             " cannot be encoded\n"},
        {{"encode", "--replace=U+0671"},
         "kelu: the replacement " + described("U+0671", "\xD9\xB1", "ARABIC LETTER ALEF WASLA") +
             " cannot be encoded\n"},
        {{"encode", "--replace=ab"},
         "kelu: option '--replace' needs one character or U+XXXX, not 'ab'\n"},
        {{"encode", "--replace=\xC0\xAF"},
         "kelu: option '--replace' needs one character or U+XXXX"},
        {{"encode", "--replace="}, "kelu: option '--replace' needs one character or U+XXXX"},
        {{"encode", "--replace=U+110000"},
         "kelu: option '--replace' needs one character or U+XXXX"},
        {{"decode", "--fold"}, "kelu: unknown option '--fold'\n"},
        {{"check", "--bom"}, "kelu: unknown option '--bom'\n"},
        {{"list", "-o", "x"}, "kelu: unknown option '-o'\n"},
    };
    for (const Case &c : cases) {
        const Ran r = kelu(c.args);
        EXPECT_EQ(r.status, 2) << c.err_start;
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace

// The program under test: the first argument, else kelu beside this test.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Read after InitGoogleTest, which takes its own flags out of argv, so that an argument still
    // left can be taken as the path of the program.
    launcher = kelu::test::program_launcher();
    if (argc > 1) {
        program = argv[1];
    } else {
        // Made absolute because a bare "kelu" would be looked up in the shell's search path, which
        // could start some other installed copy.
        program = fs::absolute(fs::path(argv[0])).parent_path() / "kelu";
#ifdef _WIN32
        program += ".exe";
#endif
    }
    return RUN_ALL_TESTS();
}
