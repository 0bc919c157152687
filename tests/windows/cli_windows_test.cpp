// kelu.exe as a Windows user runs it: started with a UTF-16 command line
// (CreateProcessW) naming files outside any ANSI code page, its standard
// streams redirected to files whose bytes are read back, writing over
// read-only, hidden and redirected targets and through devices.
//
// Run under a pseudo-terminal (tests/support/run_in_terminal.sh), the test
// has a console under Wine: what kelu.exe writes to it is read back from a
// screen buffer, and Ctrl+C travels through it. Without one those tests skip.
//
//   cli_windows_test PATH-TO-kelu.exe
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/windows_text.hpp"
#include "frontend/kelu_frontend.hpp"
#include "support/byte_encoding.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace fs = std::filesystem;

namespace {

std::wstring program;

std::string utf8_of(const std::u32string &text) {
    std::vector<std::uint32_t> code_points(text.begin(), text.end());
    std::string bytes(code_points.size() * kelu::max_utf8_length, '\0');
    bytes.resize(kelu::write_utf8(code_points, reinterpret_cast<std::uint8_t *>(bytes.data())));
    return bytes;
}

std::string encoded(const std::u32string &text) {
    const kelu::test::Encoded e =
        kelu::test::reference_encode(std::vector<std::uint32_t>(text.begin(), text.end()));
    EXPECT_EQ(e.status, KELU_OK);
    return std::string(e.output.begin(), e.output.end());
}

std::string read_file(const fs::path &path) {
    std::string bytes;
    if (std::FILE *file = _wfopen(path.c_str(), L"rb")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            bytes.append(chunk, n);
        std::fclose(file);
    }
    return bytes;
}

void write_file(const fs::path &path, const std::string &bytes) {
    std::FILE *file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

struct Ran {
    DWORD status = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

class KeluOnWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device seed;
        dir_ = fs::temp_directory_path() / (L"kelu_windows_test_" + std::to_wstring(seed()));
        fs::create_directories(dir_ / L"io");
        fs::create_directories(dir_ / L"work");
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(dir_ / L"work", ec))
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(dir_, ec);
    }

    fs::path work(const std::wstring &name) const { return dir_ / L"work" / name; }

    static HANDLE inheritable(const fs::path &path, DWORD access, DWORD disposition) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // Runs kelu.exe in the work folder with `args`, standard input from
    // `input`, standard output to `out` (a file of the io folder unless
    // given), standard error to a file of the io folder.
    Ran kelu(const std::vector<std::wstring> &args, const std::string &input = "",
             const fs::path &out_file = {}) const {
        std::wstring typed;
        for (const std::wstring &a : args) typed += L" \"" + a + L"\"";
        return kelu_typed(typed, input, out_file);
    }

    // The same with the arguments as typed after the program's name.
    Ran kelu_typed(const std::wstring &typed, const std::string &input = "",
                   const fs::path &out_file = {}) const {
        const fs::path in = dir_ / L"io" / L"stdin";
        const fs::path out = out_file.empty() ? dir_ / L"io" / L"stdout" : out_file;
        const fs::path err = dir_ / L"io" / L"stderr";
        write_file(in, input);
        std::wstring command = L"\"" + program + L"\"" + typed;

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inheritable(in, GENERIC_READ, OPEN_EXISTING);
        startup.hStdOutput =
            inheritable(out, GENERIC_WRITE, out_file.empty() ? CREATE_ALWAYS : OPEN_EXISTING);
        startup.hStdError = inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
        Ran run;
        PROCESS_INFORMATION process{};
        const fs::path folder = dir_ / L"work";
        if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &process)) {
            WaitForSingleObject(process.hProcess, INFINITE);
            GetExitCodeProcess(process.hProcess, &run.status);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        } else {
            ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        }
        for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) CloseHandle(h);
        run.out = read_file(out);
        run.err = read_file(err);
        // Standard error is a text stream, with CR LF line ends.
        for (std::size_t at; (at = run.err.find("\r\n")) != std::string::npos;)
            run.err.erase(at, 1);
        return run;
    }

    std::set<std::wstring> work_files() const {
        std::set<std::wstring> names;
        for (const auto &entry : fs::directory_iterator(dir_ / L"work"))
            names.insert(entry.path().filename().wstring());
        return names;
    }

    fs::path dir_;
};

const std::u32string text = U"السلام عليكم؟ ۖ\nمَرْحَبًا، ݐ\r\n";

TEST_F(KeluOnWindows, ArabicFileNamesOpenAndRedirectedOutputIsExact) {
    // Names no ANSI code page holds beside Arabic, with a space and a mark.
    const std::wstring input = L"نص عربي.txt";
    const std::wstring output = L"مشفَّر.kelu";
    write_file(work(input), utf8_of(text));

    Ran r = kelu({L"encode", input, L"-o", output});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(work(output)), encoded(text));

    // Standard output redirected to a file gets the bytes themselves.
    r = kelu({L"decode", output});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.out, utf8_of(text));
    r = kelu({L"encode"}, utf8_of(text));
    EXPECT_EQ(r.out, encoded(text));

    EXPECT_EQ(work_files(), (std::set<std::wstring>{input, output}));  // no temporary file left
}

TEST_F(KeluOnWindows, MessagesNamingArabicTextReachARedirectedStreamAsUtf8) {
    write_file(work(L"ملف.txt"), utf8_of(U"بِسْمِ ٱللَّهِ"));  // U+0671 has no encoding
    struct Case {
        std::vector<std::wstring> args;
        DWORD status;
        std::string err_start;
    };
    const Case cases[] = {
        // "ملف.txt:1:8: U+0671 'ٱ'": the name and the character as UTF-8.
        {{L"encode", L"ملف.txt", L"-o", L"out.kelu"},
         1,
         "kelu: \xD9\x85\xD9\x84\xD9\x81.txt:1:8: U+0671 '\xD9\xB1'"},
        {{L"encode", L"غائب.txt"}, 2, "kelu: cannot open '" + utf8_of(U"غائب.txt") + "': "},
        {{L"encode", L"--مرحبا"}, 2, "kelu: unknown option '--" + utf8_of(U"مرحبا") + "'"},
    };
    for (const Case &c : cases) {
        const Ran r = kelu(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
    }
    EXPECT_EQ(work_files(), (std::set<std::wstring>{L"ملف.txt"}));  // a failure writes no target
}

TEST_F(KeluOnWindows, ReplacedTargetsKeepTheirAttributesAndFailuresKeepTheTarget) {
    const std::wstring target = L"هدف.kelu";
    write_file(work(L"in.txt"), utf8_of(text));
    write_file(work(target), "old");
    ASSERT_TRUE(SetFileAttributesW(work(target).c_str(), FILE_ATTRIBUTE_HIDDEN));

    Ran r = kelu({L"encode", L"in.txt", L"-o", target});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(read_file(work(target)), encoded(text));
    EXPECT_NE(GetFileAttributesW(work(target).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);

    write_file(work(L"bad.txt"), "a?b");  // the ASCII question mark has no encoding
    r = kelu({L"encode", L"bad.txt", L"-o", target});
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(read_file(work(target)), encoded(text));
    EXPECT_EQ(work_files(), (std::set<std::wstring>{L"in.txt", L"bad.txt", target}));
}

TEST_F(KeluOnWindows, ReadOnlyTargetIsRefusedAndLeftAsItWas) {
    const std::wstring target = L"للقراءة فقط.kelu";
    write_file(work(L"in.txt"), utf8_of(text));
    write_file(work(target), "old");
    ASSERT_TRUE(SetFileAttributesW(work(target).c_str(), FILE_ATTRIBUTE_READONLY));

    const Ran r = kelu({L"encode", L"in.txt", L"-o", target});
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.err,
              "kelu: cannot write '" + utf8_of(U"للقراءة فقط.kelu") + "': Permission denied\n");
    EXPECT_EQ(read_file(work(target)), "old");
    EXPECT_NE(GetFileAttributesW(work(target).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(work_files(), (std::set<std::wstring>{L"in.txt", target}));
}

TEST_F(KeluOnWindows, DevicesAndTheRedirectedOutputAreWrittenThrough) {
    // CON is written through the same way as NUL; under Wine here it has no
    // console behind it to read back.
    write_file(work(L"in.txt"), utf8_of(text));
    for (const wchar_t *device : {L"NUL", L"nul", L"Nul ", L"NUL:", L"\\\\.\\NUL"}) {
        const Ran r = kelu({L"encode", L"in.txt", L"-o", device});
        EXPECT_EQ(r.status, 0u) << r.err;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(work_files(),
              (std::set<std::wstring>{L"in.txt"}));  // no file named NUL, no temporary

    // -o naming the file standard output already is: the output goes through
    // that stream (replacing the file under it would fail or lose it).
    const fs::path log = work(L"سجل.txt");
    write_file(log, "");
    const Ran r = kelu({L"encode", L"in.txt", L"-o", L"سجل.txt"}, "", log);
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(read_file(log), encoded(text));
}

// Windows' errors come in Windows' words, not as bare numbers; a name that
// Windows takes for a device (con.kelu, nul.txt) is that device, written
// through as > writes it, not a file replaced after the whole conversion.
TEST_F(KeluOnWindows, WindowsErrorsInWordsAndDeviceNamesWrittenThrough) {
    write_file(work(L"in.txt"), utf8_of(text));
    Ran r = kelu({L"encode", L"in.txt", L"-o", L"a<b>.kelu"});
    EXPECT_EQ(r.status, 2u);
    wchar_t words[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   ERROR_INVALID_NAME, 0, words, 256, nullptr);
    std::wstring said = words;
    while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r' || said.back() == L'.'))
        said.pop_back();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(r.err, "kelu: cannot write 'a<b>.kelu': " + kelu::cli::windows::narrow(said) +
                         " (Windows error 123)\n");
    std::vector<const wchar_t *> devices = {L"nul.txt", L"NUL.kelu"};
    if (GetConsoleCP() != 0) devices.push_back(L"con.kelu");  // a console to write to
    write_file(work(L"in.kelu"), encoded(text));
    for (const wchar_t *device : devices) {
        r = kelu({L"decode", L"in.kelu", L"-o", device});
        EXPECT_EQ(r.status, 0u) << r.err;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(work_files(), (std::set<std::wstring>{L"in.txt", L"in.kelu"}));
}

// A reader that has gone (`kelu.exe decode big.kelu | head -c 10`) ends the
// program quietly, as SIGPIPE does elsewhere: no message about the pipe.
TEST_F(KeluOnWindows, AClosedPipeEndsTheProgramQuietly) {
    write_file(work(L"big.kelu"), std::string(1 << 20, 'a'));
    for (const std::vector<std::wstring> &args : {std::vector<std::wstring>{L"decode", L"big.kelu"},
                                                  {L"list"},
                                                  {L"check", L"big.kelu"},
                                                  {L"--help"}}) {
        SCOPED_TRACE(args[0]);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read_end = nullptr, write_end = nullptr;
        ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
        CloseHandle(read_end);  // the reader is gone before the first write
        std::wstring command = L"\"" + program + L"\"";
        for (const std::wstring &a : args) command += L" \"" + a + L"\"";
        const fs::path err = dir_ / L"io" / L"stderr";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inheritable(dir_ / L"io" / L"stdin", GENERIC_READ, CREATE_ALWAYS);
        startup.hStdOutput = write_end;
        startup.hStdError = inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
        PROCESS_INFORMATION process{};
        const fs::path folder = dir_ / L"work";
        ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &process));
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        for (HANDLE h :
             {process.hThread, process.hProcess, write_end, startup.hStdInput, startup.hStdError})
            CloseHandle(h);
        EXPECT_EQ(read_file(err), "");
        EXPECT_EQ(status, 2u);
    }
}

// cmd passes wildcards as they are; Windows programs expand them, those not
// in quotes, into the names that match.
TEST_F(KeluOnWindows, WildcardsExpandIntoTheNamesTheyMatch) {
    write_file(work(L"أ.txt"), "a");
    write_file(work(L"b c.txt"), "bc");
    write_file(work(L"d.kelu"), "d");
    Ran r = kelu_typed(L" check *.txt");
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_NE(r.out.find(utf8_of(U"أ.txt") + ": can be encoded"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("b c.txt: can be encoded"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("d.kelu"), std::string::npos) << r.out;
    r = kelu_typed(L" decode d.k?lu");
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.out, "d");
    // In quotes, or matching nothing, a pattern is a name like any other.
    r = kelu_typed(L" check \"*.kelu\"");
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.err.rfind("kelu: cannot open '*.kelu': ", 0), 0u) << r.err;
    r = kelu_typed(L" check *.none");
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.err.rfind("kelu: cannot open '*.none': ", 0), 0u) << r.err;
}

// What a console shows is UTF-16 whatever its code page: everything written
// to one (messages, the summary, listings, decoded text) goes through
// WriteConsoleW, so Arabic never becomes the code page's mojibake ('┘▒' for
// U+0671's bytes in code page 437). Read back from a screen buffer of the
// test's console.
TEST_F(KeluOnWindows, EverythingWrittenToAConsoleIsTextNotBytes) {
    if (GetConsoleCP() == 0 && !AllocConsole()) GTEST_SKIP() << "no console to write to";
    const UINT code_page = GetConsoleOutputCP();
    SetConsoleOutputCP(437);
    write_file(work(L"in.txt"), utf8_of(U"\u0671\u0628 "));                    // ٱب
    write_file(work(L"in.kelu"), encoded(U"\u0645\u0631\u062D\u0628\u0627"));  // مرحبا
    struct Case {
        std::vector<std::wstring> args;
        std::wstring shown;
    };
    const Case cases[] = {
        {{L"encode", L"--fold", L"in.txt", L"-o", L"out.kelu"}, L"U+0671 '\u0671'"},  // summary
        {{L"decode", L"in.kelu"}, L"\u0645\u0631\u062D\u0628\u0627"},
        {{L"list", L"--fold"}, L"U+FBFC\t\uFBFC"},
        {{L"check", L"in.txt"}, L"1 time U+0671 '\u0671'"},
        {{L"encode", L"--help"}, L"U+061F '\u061F'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                        &inherit, CONSOLE_TEXTMODE_BUFFER, nullptr);
        ASSERT_NE(screen, INVALID_HANDLE_VALUE);
        SetConsoleScreenBufferSize(screen, COORD{200, 2000});
        std::wstring command = L"\"" + program + L"\"";
        for (const std::wstring &a : c.args) command += L" \"" + a + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inheritable(dir_ / L"io" / L"stdin", GENERIC_READ, CREATE_ALWAYS);
        startup.hStdOutput = screen;
        startup.hStdError = screen;
        PROCESS_INFORMATION process{};
        const fs::path folder = dir_ / L"work";
        ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, folder.c_str(), &startup, &process));
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        CloseHandle(startup.hStdInput);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
        std::wstring shown(static_cast<std::size_t>(info.dwSize.X) * info.dwSize.Y, L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()),
                                    COORD{0, 0}, &read);
        CloseHandle(screen);
        // A tab is shown as spaces; any run of them will do.
        std::wstring want = c.shown;
        const std::size_t tab = want.find(L'\t');
        if (tab == std::wstring::npos) {
            EXPECT_NE(shown.find(want), std::wstring::npos);
        } else {
            const std::size_t at = shown.find(want.substr(0, tab));
            ASSERT_NE(at, std::wstring::npos);
            const std::size_t next = shown.find_first_not_of(L' ', at + tab);
            EXPECT_EQ(shown.substr(next, want.size() - tab - 1), want.substr(tab + 1));
        }
    }
    SetConsoleOutputCP(code_page);
}

BOOL WINAPI ignore_ctrl_c(DWORD event) { return event == CTRL_C_EVENT; }

// Ctrl+C while the output goes to a temporary file: the file goes, the target
// keeps what it had, and the status is the one Windows gives for Ctrl+C. The
// event needs a console to travel through (run under a terminal, or a test
// with a console of its own); this test lets it pass it by.
TEST_F(KeluOnWindows, CtrlCRemovesTheTemporaryFile) {
    if (GetConsoleCP() == 0 && !AllocConsole()) GTEST_SKIP() << "no console to send Ctrl+C through";
    const std::wstring target = L"مقاطعة.kelu";
    write_file(work(target), "old");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    const fs::path err = dir_ / L"io" / L"stderr";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = inheritable(dir_ / L"io" / L"stdout", GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
    std::wstring command = L"\"" + program + L"\" encode -o \"" + target + L"\"";
    PROCESS_INFORMATION process{};
    const fs::path folder = dir_ / L"work";
    ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder.c_str(), &startup, &process));
    DWORD written = 0;
    WriteFile(write_end, "abc", 3, &written, nullptr);
    bool temporary_seen = false;
    for (int wait = 0; wait < 500 && !temporary_seen; ++wait) {
        temporary_seen = work_files().size() > 1;
        if (!temporary_seen) Sleep(10);
    }
    EXPECT_TRUE(temporary_seen);
    SetConsoleCtrlHandler(ignore_ctrl_c, TRUE);
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 1);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    for (HANDLE h : {process.hThread, process.hProcess, read_end, write_end, startup.hStdOutput,
                     startup.hStdError})
        CloseHandle(h);
    SetConsoleCtrlHandler(ignore_ctrl_c, FALSE);
    EXPECT_TRUE(ended);
    EXPECT_EQ(status, static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << std::hex << status;
    EXPECT_EQ(read_file(work(target)), "old");
    EXPECT_EQ(work_files(), (std::set<std::wstring>{target}));
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: cli_windows_test PATH-TO-kelu.exe\n");
        return 2;
    }
    wchar_t full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameW(argv[1], MAX_PATH * 4, full, nullptr);
    program = n > 0 && n < MAX_PATH * 4 ? std::wstring(full, n) : std::wstring(argv[1]);
    return RUN_ALL_TESTS();
}
