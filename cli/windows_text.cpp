#include "windows_text.hpp"

#ifdef _WIN32

#include <io.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <climits>

namespace kelu::cli::windows {

std::wstring widen(std::string_view utf8) {
    std::wstring wide;
    // Pieces that fit the int lengths of the conversion call, cut at the
    // start of a character so none is split.
    while (!utf8.empty()) {
        std::size_t n = std::min<std::size_t>(utf8.size(), INT_MAX / 2);
        while (n < utf8.size() && n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
            --n;
        const int in = static_cast<int>(n);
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

std::vector<std::string> utf8_arguments(int argc, wchar_t **argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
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
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        const std::wstring wide = widen(utf8);
        std::size_t done = 0;
        while (done < wide.size()) {
            const DWORD n = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
            DWORD written = 0;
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
