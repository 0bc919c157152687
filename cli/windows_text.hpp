// Windows text at the program's edges. Inside, every text and file name is
// UTF-8; Windows takes and gives UTF-16 (the command line, file names, the
// console). These convert at those edges. Windows only.
#pragma once

#ifdef _WIN32

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelu::cli::windows {

// UTF-8 to UTF-16 and back. Ill-formed input becomes U+FFFD (a lone
// surrogate of a file name, say), so a conversion never fails.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The program's arguments after its name, as UTF-8, from its command line
// as typed, split as the C runtime splits it. Windows programs expand
// wildcards themselves (cmd passes `*.txt` as it is): an argument with * or
// ? in its last part and no quotes becomes the names that match, in order;
// one that matches nothing stays as it is.
std::vector<std::string> utf8_arguments(const wchar_t *command_line);

// A path from a UTF-8 name, and a path's name as UTF-8: the standard
// library's narrow forms use the ANSI code page, which cannot hold most names.
std::filesystem::path path_of(const std::string &utf8);
std::string name_of(const std::filesystem::path &path);

// _wfopen of a UTF-8 name; null with errno on failure.
std::FILE *open_file(const std::string &utf8, const wchar_t *mode);

// Writes UTF-8 text to `stream`: through WriteConsoleW as UTF-16 when the
// stream is a console (whose code page may hold none of the text), else as
// the bytes themselves. False when it could not be written.
bool write_text(std::FILE *stream, std::string_view utf8);

}  // namespace kelu::cli::windows

#endif
