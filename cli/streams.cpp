/*
 * Implements the reading side of the program's streams, with a few helpers for standard streams
 * and pipes. input::open() picks standard input or a named file and starts its progress line,
 * which each read then advances. A read gives 0 both at the end and on failure, so callers tell
 * the two apart by the stored error.
 */
#include "streams.hpp"

#include "commands.hpp"
#include "messages.hpp"
#include "windows_text.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "windows_api.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelu::cli {
namespace fs = std::filesystem;

namespace {

std::string describe_errno(int error_number) { return std::strerror(error_number); }

}  // namespace

std::size_t read_fully(byte_source &source, std::uint8_t *into, std::size_t n) {
    std::size_t have = 0;
    // A pipe may give fewer bytes than asked for, so only a read of 0 ends the loop; a result
    // below n therefore means the source ended or failed.
    while (have < n) {
        const std::size_t got = source.read(into + have, n - have);
        if (got == 0) break;
        have += got;
    }
    return have;
}

void end_if_reader_gone() {
#ifdef _WIN32
    const DWORD code = GetLastError();
    // _Exit runs no destructors or exit handlers and need not flush stdio, so nothing tries the
    // broken pipe again.
    if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE) std::_Exit(exit_trouble);
#endif
}

void use_binary_stdio() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

input::~input() { close(); }

void input::close() {
    progress_.finish();
    // Standard input is not owned and stays open. The resets below make a second close() harmless
    // and a later read() return 0.
    if (owned_ && file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    owned_ = false;
}

bool input::open(const std::string &path, std::string &error) {
    if (path == "-") {
        file_ = stdin;
        owned_ = false;
        name_ = "<stdin>";
        progress_.start(file_, name_);
        return true;
    }
    name_ = path;
    std::error_code ec;
#ifdef _WIN32
    // Names are UTF-8 here; Windows opens them by their UTF-16 form.
    if (fs::is_directory(windows::path_of(path), ec)) {
        error = "cannot read " + quoted_name(path) + ": it is a directory";
        return false;
    }
    file_ = windows::open_file(path, L"rb");
#else
    // On POSIX, fopen can open a directory for reading and only the read fails, so it is refused
    // here. With `ec` the check does not throw; a missing path falls through to fopen, whose errno
    // gives the reason.
    if (fs::is_directory(path, ec)) {
        error = "cannot read " + quoted_name(path) + ": it is a directory";
        return false;
    }
    file_ = std::fopen(path.c_str(), "rb");
#endif
    if (file_ == nullptr) {
        error = "cannot open " + quoted_name(path) + ": " + describe_errno(errno);
        return false;
    }
    owned_ = true;
    progress_.start(file_, name_);
    return true;
}

std::size_t input::read(std::uint8_t *into, std::size_t n) {
    // A request for 0 bytes must stop here, or its result of 0 would end the progress line as if
    // the input were over.
    if (file_ == nullptr || n == 0) return 0;
#ifdef _WIN32
    const std::size_t got = std::fread(into, 1, n, file_);
    if (got == 0 && std::ferror(file_) && error_.empty()) {
        error_ = "cannot read " + quoted_name(name_) + ": " + describe_errno(errno);
    }
#else
    // Straight from the descriptor into the caller's buffer: nothing is read
    // through the stream, so its buffer stays empty.
    std::size_t got = 0;
    while (true) {
        const ssize_t done = ::read(fileno(file_), into, n);
        if (done >= 0) {
            got = static_cast<std::size_t>(done);
            break;
        }
        // A signal interrupted the read before any byte came; that is no failure, so it tries
        // again.
        if (errno == EINTR) continue;
        if (error_.empty())
            error_ = "cannot read " + quoted_name(name_) + ": " + describe_errno(errno);
        break;
    }
#endif
    // Failure also leaves `got` at 0, so the line is erased before the caller can print the error.
    if (got == 0) {
        progress_.finish();
    } else {
        progress_.advance(got);
    }
    return got;
}

}  // namespace kelu::cli
