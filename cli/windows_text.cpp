/*
 * Converts text between UTF-8 and UTF-16 for Windows calls and turns a raw command line into a
 * UTF-8 argument list. widen and narrow do the conversions for the other functions here. A command
 * line is first split into arguments that remember whether they were quoted, then wildcards are
 * expanded, and only then is the text narrowed, so the file search works on UTF-16. Console output
 * is widened, while output to other streams stays UTF-8.
 */
#include "windows_text.hpp"

#ifdef _WIN32

#include <io.h>

#include "windows_api.hpp"

#include <algorithm>
#include <climits>

namespace kelu::cli::windows {

std::wstring widen(std::string_view utf8) {
    std::wstring wide;
    // Pieces that fit the int lengths of the conversion call, cut at the
    // start of a character so none is split.
    while (!utf8.empty()) {
        // UTF-8 never yields more UTF-16 units than it has bytes, so the output length fits an int
        // as well.
        std::size_t n = std::min<std::size_t>(utf8.size(), INT_MAX / 2);
        while (n < utf8.size() && n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
            --n;
        const int in = static_cast<int>(n);
        // This first call only measures. The input length is explicit, so the count includes no
        // terminator and the string grows by exactly the units the second call writes.
        const int out = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
        const std::size_t at = wide.size();
        wide.resize(at + static_cast<std::size_t>(out));
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, wide.data() + at, out);
        utf8.remove_prefix(n);
    }
    return wide;
}

std::string narrow(std::wstring_view utf16) {
    std::string text;
    while (!utf16.empty()) {
        // A UTF-16 unit takes at most three bytes of UTF-8, so a quarter of INT_MAX keeps the
        // output length within an int.
        std::size_t n = std::min<std::size_t>(utf16.size(), INT_MAX / 4);
        if (n < utf16.size() && IS_LOW_SURROGATE(utf16[n])) --n;  // keep a pair together
        const int in = static_cast<int>(n);
        const int out =
            WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, nullptr, 0, nullptr, nullptr);
        const std::size_t at = text.size();
        text.resize(at + static_cast<std::size_t>(out));
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, text.data() + at, out, nullptr, nullptr);
        utf16.remove_prefix(n);
    }
    return text;
}

namespace {

// An argument with its quotes already removed; the flag keeps the one fact about them that
// wildcard expansion still needs.
struct typed_argument {
    std::wstring text;
    bool quoted = false;  // some of it was in double quotes
};

// The C runtime's rules: arguments part at spaces and tabs outside quotes; 2n
// backslashes before a quote are n and the quote opens or closes, 2n+1 are n
// and a literal quote; "" inside quotes is a literal quote. The program's
// name ends at its first closing quote or space, with no escapes.
std::vector<typed_argument> split_command_line(const wchar_t *line) {
    std::vector<typed_argument> args;
    const wchar_t *p = line;
    bool in_quotes = false;
    // Backslashes mean nothing special here, so a quote after a folder's trailing backslash still
    // closes the name.
    for (; *p != L'\0' && (in_quotes || (*p != L' ' && *p != L'\t')); ++p) {
        if (*p == L'"') in_quotes = !in_quotes;
    }
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (*p == L'\0') break;
        // Created before any character is taken, so an empty pair of quotes still yields an empty
        // argument.
        typed_argument arg;
        in_quotes = false;
        while (*p != L'\0' && (in_quotes || (*p != L' ' && *p != L'\t'))) {
            std::size_t backslashes = 0;
            while (*p == L'\\') {
                ++backslashes;
                ++p;
            }
            if (*p == L'"') {
                arg.text.append(backslashes / 2, L'\\');
                // Three backslashes and a quote give one backslash and a literal quote; four give
                // two backslashes, and the quote opens or closes.
                if (backslashes % 2 == 1) {
                    arg.text += L'"';
                } else if (in_quotes && p[1] == L'"') {
                    arg.text += L'"';
                    ++p;
                } else {
                    in_quotes = !in_quotes;
                    arg.quoted = true;
                }
                ++p;
            } else {
                arg.text.append(backslashes, L'\\');
                // Tested again because the backslash loop may have moved p onto a separator or the
                // terminator, which must not be taken.
                if (*p != L'\0' && (in_quotes || (*p != L' ' && *p != L'\t'))) arg.text += *p++;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// The names that `pattern` (wildcards in its last part) matches, with its
// folder part; none when it matches nothing.
std::vector<std::wstring> matches(const std::wstring &pattern) {
    std::vector<std::wstring> names;
    const std::size_t slash = pattern.find_last_of(L"\\/:");
    // The search returns bare names, so the folder is put back: for src\*.txt the prefix is src\.
    const std::wstring folder = slash == std::wstring::npos ? L"" : pattern.substr(0, slash + 1);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(folder + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The search order depends on the file system; sorting by code unit makes it fixed, with B
    // before a.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::string> utf8_arguments(const wchar_t *command_line) {
    std::vector<std::string> args;
    for (const typed_argument &arg : split_command_line(command_line)) {
        const std::size_t last = arg.text.find_last_of(L"\\/:");
        // Starting at the last separator leaves out wildcards in folder parts: a*\b.txt is passed
        // on unchanged.
        const std::size_t wild =
            arg.text.find_first_of(L"*?", last == std::wstring::npos ? 0 : last);
        const std::vector<std::wstring> names = arg.quoted || wild == std::wstring::npos
                                                    ? std::vector<std::wstring>{}
                                                    : matches(arg.text);
        if (names.empty()) {
            args.push_back(narrow(arg.text));
        } else {
            for (const std::wstring &name : names) args.push_back(narrow(name));
        }
    }
    return args;
}

std::filesystem::path path_of(const std::string &utf8) {
    return std::filesystem::path(widen(utf8));
}

std::string name_of(const std::filesystem::path &path) { return narrow(path.native()); }

std::FILE *open_file(const std::string &utf8, const wchar_t *mode) {
    return _wfopen(widen(utf8).c_str(), mode);
}

bool write_text(std::FILE *stream, std::string_view utf8) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle, so redirected output takes the fwrite
    // path below.
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        // WriteConsoleW bypasses the stream's buffer, so text already waiting there must go out
        // first to keep its order.
        std::fflush(stream);
        const std::wstring wide = widen(utf8);
        std::size_t done = 0;
        while (done < wide.size()) {
            const DWORD n = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
            DWORD written = 0;
            // A call may write fewer units than asked, so the loop advances by the count reported;
            // zero counts as failure, since it would otherwise repeat forever.
            if (!WriteConsoleW(handle, wide.data() + done, n, &written, nullptr) || written == 0)
                return false;
            done += written;
        }
        return true;
    }
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
}

}  // namespace kelu::cli::windows

#endif
