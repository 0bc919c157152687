#include "streams.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelu::cli {
namespace fs = std::filesystem;

namespace {

std::string describe_errno(int error_number) { return std::strerror(error_number); }

// The temporary file being written, so that an interrupt removes it too.
// Plain storage: the signal handler reads it.
char pending_temporary[4096];
volatile std::sig_atomic_t have_pending_temporary = 0;

extern "C" void remove_pending_and_reraise(int signal_number) {
    if (have_pending_temporary != 0) std::remove(pending_temporary);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void watch_for_interrupts(const std::string &path) {
    if (path.size() >= sizeof pending_temporary) return;
    std::memcpy(pending_temporary, path.c_str(), path.size() + 1);
    have_pending_temporary = 1;
    std::signal(SIGINT, remove_pending_and_reraise);
    std::signal(SIGTERM, remove_pending_and_reraise);
#ifdef SIGHUP
    std::signal(SIGHUP, remove_pending_and_reraise);
#endif
}

void stop_watching() { have_pending_temporary = 0; }

// Creates `path` for writing, failing if it exists.
std::FILE *create_exclusive(const std::string &path) {
#ifdef _WIN32
    const int fd =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE *file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE *file = ::fdopen(fd, "wb");
    if (file == nullptr) ::close(fd);
#endif
    return file;
}

bool sync_to_disk(std::FILE *file) {
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return ::fsync(fileno(file)) == 0 || errno == EINVAL;  // EINVAL: a target that cannot sync
#endif
}

}  // namespace

std::size_t read_fully(ByteSource &source, std::uint8_t *into, std::size_t n) {
    std::size_t have = 0;
    while (have < n) {
        const std::size_t got = source.read(into + have, n - have);
        if (got == 0) break;
        have += got;
    }
    return have;
}

void use_binary_stdio() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

Input::~Input() { close(); }

void Input::close() {
    if (owned_ && file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    owned_ = false;
}

bool Input::open(const std::string &path, std::string &error) {
    if (path == "-") {
        file_ = stdin;
        owned_ = false;
        name_ = "<stdin>";
        return true;
    }
    name_ = path;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = "cannot read '" + path + "': it is a directory";
        return false;
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        error = "cannot open '" + path + "': " + describe_errno(errno);
        return false;
    }
    owned_ = true;
    return true;
}

std::size_t Input::read(std::uint8_t *into, std::size_t n) {
    if (file_ == nullptr || n == 0) return 0;
    const std::size_t got = std::fread(into, 1, n, file_);
    if (got == 0 && std::ferror(file_) && error_.empty()) {
        error_ = "cannot read '" + name_ + "': " + describe_errno(errno);
    }
    return got;
}

Output::~Output() { discard(); }

bool Output::open(const std::string &path, std::string &error) {
    if (path == "-") {
        file_ = stdout;
        name_ = "<stdout>";
        return true;
    }
    name_ = path;
    target_ = path;
    std::error_code ec;
    const fs::path target(path);
    if (fs::is_directory(target, ec)) {
        error = "cannot write '" + path + "': it is a directory";
        return false;
    }
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";

    // A name of our own beside the target, so the final rename stays on one
    // file system and replaces the target in one step.
    std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string stem = ".";
    stem += target.filename().string();
    int last_errno = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        std::string name = stem;
        name.append(suffix);
        const fs::path candidate = folder / name;
        file_ = create_exclusive(candidate.string());
        if (file_ != nullptr) {
            temporary_ = candidate.string();
            break;
        }
        last_errno = errno;
        if (last_errno != EEXIST) break;
    }
    if (file_ == nullptr) {
        error = "cannot create a temporary file in '" + folder.string() +
                "': " + describe_errno(last_errno);
        return false;
    }
    watch_for_interrupts(temporary_);
    // The result keeps the permissions of the file it replaces.
    const fs::file_status old = fs::status(target, ec);
    if (!ec && fs::is_regular_file(old)) fs::permissions(temporary_, old.permissions(), ec);
    return true;
}

bool Output::write(const void *data, std::size_t n) {
    if (file_ == nullptr) return false;
    if (n == 0) return true;
    if (std::fwrite(data, 1, n, file_) == n) return true;
    if (error_.empty()) error_ = "cannot write '" + name_ + "': " + describe_errno(errno);
    return false;
}

bool Output::commit(std::string &error) {
    if (file_ == nullptr) {
        error = error_.empty() ? "no output open" : error_;
        return false;
    }
    if (temporary_.empty()) {
        if (std::fflush(file_) != 0 || std::ferror(file_)) {
            error = "cannot write '" + name_ + "': " + describe_errno(errno);
            return false;
        }
        return true;
    }
    std::FILE *file = file_;
    file_ = nullptr;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file) && sync_to_disk(file);
    const int flush_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) {
        error = "cannot write '" + name_ + "': " + describe_errno(flushed ? errno : flush_errno);
        discard();
        return false;
    }
    std::error_code ec;
    fs::rename(temporary_, target_, ec);
    if (ec) {
        error = "cannot replace '" + target_ + "': " + ec.message();
        discard();
        return false;
    }
    temporary_.clear();
    stop_watching();
    return true;
}

void Output::discard() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        temporary_.clear();
        stop_watching();
    }
}

}  // namespace kelu::cli
