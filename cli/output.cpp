// Output: which targets are replaced through a temporary file and which are
// written through, and how each is opened, finished and abandoned.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "messages.hpp"
#include "signal_cleanup.hpp"
#include "streams.hpp"
#include "windows_text.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelu::cli {
namespace fs = std::filesystem;

namespace {

// Creates `path` for writing, failing if it exists.
std::FILE *create_exclusive(const std::string &path) {
#ifdef _WIN32
    // Shared for deletion, so that Ctrl+C's handler can remove it while it
    // is open (see signal_cleanup.cpp).
    const HANDLE handle = CreateFileW(windows::widen(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        errno = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS      ? EEXIST
                : code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND ? ENOENT
                : code == ERROR_DISK_FULL                                      ? ENOSPC
                                                                               : EACCES;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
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

// A name of our own beside the target, so the final rename stays on one file
// system and replaces the target in one step. The target's name is cut short
// where the whole would pass the folder's limit on a name's length (a 240-byte
// Arabic title is a sound name; with the suffix it would not be).
std::string temporary_name(const fs::path &folder, const fs::path &target, std::uint64_t random) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                  static_cast<unsigned long long>(random & 0xFFFFFFFFFFFFull));
    const std::size_t added = 1 + std::strlen(suffix);
#ifdef _WIN32
    // Windows counts a name's length in UTF-16 units, 255 at most.
    std::wstring base = target.filename().native();
    const std::size_t limit = 255;
    if (base.size() + added > limit) {
        base.resize(limit - added);
        if (IS_HIGH_SURROGATE(base.back())) base.pop_back();  // keep a pair whole
    }
    return windows::name_of(folder / (L"." + base + windows::widen(suffix)));
#else
    std::string base = target.filename().string();
    const long folder_limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t limit = folder_limit > 0 ? static_cast<std::size_t>(folder_limit) : 255;
    if (base.size() + added > limit && limit > added) {
        base.resize(limit - added);
        // A character the cut went into goes whole (so may the one before it).
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0x80) != 0) {
            const auto last = static_cast<unsigned char>(base.back());
            base.pop_back();
            if ((last & 0xC0) == 0xC0) break;
        }
    }
    return (folder / ("." + base + suffix)).string();
#endif
}

#ifdef _WIN32
// A name Windows takes for a device: NUL, CON, COM1 and the like in any
// folder, in any case, with trailing spaces or a colon, and on most systems
// with an extension too (con.kelu, nul.txt); or a name in the device
// namespace (\\.\...). Windows itself says which: their full path is in the
// device namespace. Such names are opened and written through, as > writes
// them.
bool is_device_name(const std::wstring &path) {
    if (path.starts_with(L"\\\\.\\") || path.starts_with(L"//./")) return true;
    wchar_t full[512];
    const DWORD n = GetFullPathNameW(path.c_str(), 512, full, nullptr);
    if (n > 0 && n < 512 && std::wstring_view(full, n).starts_with(L"\\\\.\\")) return true;
    std::wstring base = path;
    while (!base.empty() && (base.back() == L' ' || base.back() == L':')) base.pop_back();
    const std::size_t slash = base.find_last_of(L"\\/:");
    if (slash != std::wstring::npos) base.erase(0, slash + 1);
    for (wchar_t &c : base) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    for (const wchar_t *device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (base == device) return true;
    }
    return base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT")) &&
           base[3] >= L'1' && base[3] <= L'9';
}

// What Windows says about an error code: the C library's words where it has
// them (as every other system's messages read), else the system's own.
std::string windows_error(DWORD code) {
    switch (code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::strerror(EACCES);
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::strerror(ENOENT);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::strerror(ENOSPC);
        default:
            break;
    }
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    if (message.empty()) return "Windows error " + std::to_string(code);
    return windows::narrow(message) + " (Windows error " + std::to_string(code) + ")";
}

// The identity of the file a handle is open on.
struct file_identity {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const file_identity &) const = default;
};

bool identify(HANDLE handle, file_identity &id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
        GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info))
        return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

// The standard stream (1 or 2) whose file `target` is, else 0.
int standard_stream_on(HANDLE target) {
    file_identity wanted;
    if (!identify(target, wanted)) return 0;
    for (const int standard : {1, 2}) {
        file_identity id;
        if (identify(reinterpret_cast<HANDLE>(_get_osfhandle(standard)), id) && id == wanted)
            return standard;
    }
    return 0;
}
#endif

#ifndef _WIN32
// What a name stands for when it names an open descriptor rather than a file.
constexpr int not_a_descriptor = -1;
constexpr int other_process = -2;  // /proc/PID/fd/N of another process

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

int parse_descriptor(std::string_view digits) {
    if (!all_digits(digits) || digits.size() > 9) return not_a_descriptor;
    int fd = 0;
    for (const char c : digits) fd = fd * 10 + (c - '0');
    return fd;
}

// The descriptor of this process that `path` names (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N with our PID), other_process for
// another process's descriptor, else not_a_descriptor.
int descriptor_named(const std::string &path) {
    const std::string name = fs::path(path).lexically_normal().string();
    const std::string_view n = name;
    if (n == "/dev/stdin") return 0;
    if (n == "/dev/stdout") return 1;
    if (n == "/dev/stderr") return 2;
    if (n.starts_with("/dev/fd/")) return parse_descriptor(n.substr(8));
    if (!n.starts_with("/proc/")) return not_a_descriptor;
    const std::size_t slash = n.find('/', 6);
    if (slash == std::string_view::npos) return not_a_descriptor;
    const std::string_view process = n.substr(6, slash - 6);
    const std::string_view rest = n.substr(slash);
    if (!rest.starts_with("/fd/")) return not_a_descriptor;
    const int fd = parse_descriptor(rest.substr(4));
    if (fd < 0) return not_a_descriptor;
    if (process == "self" || process == "thread-self") return fd;
    if (!all_digits(process)) return not_a_descriptor;
    return process == std::to_string(::getpid()) ? fd : other_process;
}

// Follows symbolic links from `path` to the name they lead to, stopping at a
// name that stands for a descriptor (those are links too, to whatever the
// descriptor is open on). A name that does not exist ends the walk: it is
// created where it points, as the shell's > does. False, with errno, for a
// loop or a link that cannot be read.
bool follow_links(std::string &path) {
    for (int hops = 0;; ++hops) {
        if (descriptor_named(path) != not_a_descriptor) return true;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        std::error_code ec;
        const fs::path link = fs::read_symlink(path, ec);
        if (ec) {
            errno = ec.value();
            return false;
        }
        path = link.is_absolute() ? link.string() : (fs::path(path).parent_path() / link).string();
    }
}

bool same_file(const struct stat &a, int fd) {
    struct stat b {};
    return ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the folder of `target` lets this process put a new file in its
// place: create a file there, and rename it over the target, which a sticky
// folder (/tmp) allows only to the owner of the file or of the folder.
bool may_replace(const std::string &target, const struct stat &file) {
    std::string folder = fs::path(target).parent_path().string();
    if (folder.empty()) folder = ".";
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 ||
        ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    const uid_t me = ::geteuid();
    return (st.st_mode & S_ISVTX) == 0 || me == 0 || me == file.st_uid || me == st.st_uid;
}

// Holds every signal while the temporary file is made and registered, so
// none can end the program between the two and leave the file behind.
class signals_held {
  public:
    signals_held() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;

  private:
    sigset_t old_;
};
#endif

}  // namespace

output::~output() { discard(); }

bool output::is_terminal() const {
#ifdef _WIN32
    // _isatty is true of every character device, NUL included.
    DWORD mode = 0;
    return file_ != nullptr &&
           GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_))), &mode);
#else
    return file_ != nullptr && ::isatty(fileno(file_)) != 0;
#endif
}

std::string output::cannot_write(int error_number) const {
    return "cannot write " + quoted_name(name_) + ": " + std::strerror(error_number);
}

bool output::open_target(const std::string &path, std::string &error) {
    if (path == "-") {
        file_ = stdout;
        name_ = "<stdout>";
        return true;
    }
    name_ = path;
#ifdef _WIN32
    const std::wstring wide = windows::widen(path);
    if (is_device_name(wide)) return open_through(path, error);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return open_replacement(path, error);  // a new file, or a missing folder said so there
        error = "cannot write " + quoted_name(name_) + ": " + windows_error(code);
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "cannot write " + quoted_name(path) + ": it is a directory";
        return false;
    }
    // Pipes and devices by other names are written through; so is the file
    // standard output or error already is, as on other systems.
    const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
        const int standard = disk ? standard_stream_on(handle) : 0;
        CloseHandle(handle);
        if (!disk) return open_through(path, error);
        if (standard != 0) return open_descriptor(standard, error);
    }
    // The read-only attribute is Windows' "you may not write this file":
    // > refuses it, so does -o, though the folder would allow a replacement.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = cannot_write(EACCES);
        return false;
    }
    return open_replacement(path, error);
#else
    std::string target = path;
    if (!follow_links(target)) {
        error = cannot_write(errno);
        return false;
    }
    const int fd = descriptor_named(target);
    if (fd >= 0) return open_descriptor(fd, error);
    if (fd == other_process) return open_through(target, error);

    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) return open_replacement(target, error);  // a new file
        error = cannot_write(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "cannot write " + quoted_name(path) + ": it is a directory";
        return false;
    }
    // Replacing the file standard output or error is open on would cut off
    // whoever writes there (`>>` included); it gets the output as they do.
    for (const int standard : {1, 2}) {
        if (same_file(st, standard)) return open_descriptor(standard, error);
    }
    if (!S_ISREG(st.st_mode)) return open_through(target, error);
    // The shell's > would need the right to write the file itself; a rename
    // needs only the folder's, so ask for the file's as the shell would.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        error = cannot_write(errno);
        return false;
    }
    if (!may_replace(target, st)) return open_in_place(target, error);
    return open_replacement(target, error);
#endif
}

bool output::open(const std::string &path, const std::vector<std::string> &inputs,
                  std::string &error) {
    if (!open_target(path, error)) return false;
    if (!refuse_inputs(inputs, error)) {
        discard();
        return false;
    }
#ifndef _WIN32
    if (truncate_ && ::ftruncate(fileno(file_), 0) != 0) {
        error = cannot_write(errno);
        discard();
        return false;
    }
#endif
    return true;
}

// A file written through grows as it is written; read as an input too, the
// program would read its own output back until the disk is full (`kelu
// encode f >> f`). A replaced file is a new file: `encode f -o f` is sound.
bool output::refuse_inputs(const std::vector<std::string> &inputs, std::string &error) {
    if (!temporary_.empty()) return true;
#ifdef _WIN32
    file_identity written;
    if (!identify(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_))), written)) return true;
#else
    struct stat written {};
    if (::fstat(fileno(file_), &written) != 0 || !S_ISREG(written.st_mode)) return true;
#endif
    for (const std::string &in : inputs) {
#ifdef _WIN32
        file_identity read;
        bool same = false;
        if (in == "-") {
            same = identify(reinterpret_cast<HANDLE>(_get_osfhandle(0)), read) && read == written;
        } else {
            const HANDLE handle =
                CreateFileW(windows::widen(in).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            same = identify(handle, read) && read == written;
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        }
#else
        struct stat read {};
        const bool same = (in == "-" ? ::fstat(0, &read) : ::stat(in.c_str(), &read)) == 0 &&
                          read.st_dev == written.st_dev && read.st_ino == written.st_ino;
#endif
        if (same) {
            error = quoted_name(in == "-" ? std::string("<stdin>") : in) +
                    " is an input and also the output; reading it would read back the "
                    "output without end";
            return false;
        }
    }
    return true;
}

bool output::open_through(const std::string &path, std::string &error) {
#ifdef _WIN32
    file_ = windows::open_file(path, L"wb");
#else
    // Another process's descriptor may be a file others append to.
    const int flags = descriptor_named(path) == other_process ? O_APPEND : 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags);
    file_ = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (fd >= 0 && file_ == nullptr) ::close(fd);
#endif
    if (file_ == nullptr) {
        error = cannot_write(errno);
        return false;
    }
    owned_ = true;
    return true;
}

bool output::open_in_place([[maybe_unused]] const std::string &target, std::string &error) {
#ifdef _WIN32
    error = cannot_write(EACCES);
    return false;
#else
    // Not truncated yet: open() first makes sure the file is no input.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    file_ = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (fd >= 0 && file_ == nullptr) ::close(fd);
    if (file_ == nullptr) {
        error = cannot_write(errno);
        return false;
    }
    owned_ = true;
    truncate_ = true;
    notice_ = quoted_name(name_) +
              " is written in place, as its folder does not let it be replaced: " +
              "a failure will leave it with part of the output";
    return true;
#endif
}

bool output::open_descriptor([[maybe_unused]] int fd, std::string &error) {
#ifdef _WIN32
    if (fd == 1) {
        file_ = stdout;
        return true;
    }
    // A binary copy of our own: standard error stays a text stream for
    // messages, and closing the copy leaves it open.
    const int copy = _dup(fd);
    file_ = copy < 0 ? nullptr : _fdopen(copy, "wb");
    if (file_ == nullptr) {
        error = cannot_write(errno);
        if (copy >= 0) _close(copy);
        return false;
    }
    _setmode(copy, _O_BINARY);
    owned_ = true;
    return true;
#else
    if (fd == 1) {
        file_ = stdout;
        return true;
    }
    // A copy of our own, so closing it leaves the original open.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    file_ = copy < 0 ? nullptr : ::fdopen(copy, "wb");
    if (file_ == nullptr) {
        error = cannot_write(errno);
        if (copy >= 0) ::close(copy);
        return false;
    }
    owned_ = true;
    return true;
#endif
}

bool output::open_replacement(const std::string &target, std::string &error) {
#ifdef _WIN32
    const fs::path path = windows::path_of(target);
#else
    const fs::path path(target);
#endif
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
#ifdef _WIN32
    const std::string folder_name = windows::name_of(folder);
#else
    const std::string folder_name = folder.string();
#endif
    std::error_code ec;
    const fs::file_status folder_status = fs::status(folder, ec);
    if (!fs::exists(folder_status)) {
        error = "cannot write " + quoted_name(name_) + ": no folder " + quoted_name(folder_name);
        return false;
    }
    if (!fs::is_directory(folder_status)) {
        error = "cannot write " + quoted_name(name_) + ": " + quoted_name(folder_name) +
                " is not a folder";
        return false;
    }

    std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    int last_errno = 0;
    {
#ifndef _WIN32
        const signals_held held;
#endif
        for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
            const std::string candidate = temporary_name(folder, path, random());
            file_ = create_exclusive(candidate);
            if (file_ != nullptr) {
                temporary_ = candidate;
                remove_on_signal(temporary_);
                break;
            }
            last_errno = errno;
            if (last_errno != EEXIST) break;
        }
    }
    if (file_ == nullptr) {
#ifndef _WIN32
        // A folder that refuses new files by a rule may_replace cannot see
        // (an ACL, a security module): an existing file is written in place.
        struct stat st {};
        if ((last_errno == EACCES || last_errno == EPERM) && ::stat(target.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            return open_in_place(target, error);
#endif
        error = "cannot create a temporary file in " + quoted_name(folder_name) + ": " +
                std::strerror(last_errno);
        return false;
    }
    owned_ = true;
    target_ = target;

    // The result keeps the mode, owner and group of the file it replaces, as
    // far as this process may set them (owner then mode: a change of owner
    // may clear the set-ID bits).
#ifdef _WIN32
    // commit() carries the old file's attributes over, and ReplaceFileW its
    // security and creation time.
#else
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        const int fd = fileno(file_);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            [[maybe_unused]] const int group_only =
                ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
        ::fchmod(fd, old.st_mode & 07777);
    }
#endif
    return true;
}

void output::writes_text() {
#ifdef _WIN32
    DWORD mode = 0;
    console_ = file_ != nullptr &&
               GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_))), &mode);
#endif
}

bool output::write(const void *data, std::size_t n) {
    if (file_ == nullptr || !good()) return false;
    if (n == 0) return true;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    if (n >= output_block / 4) return flush_held() && write_out(bytes, n);
    std::uint8_t *at = room(n);
    if (at == nullptr) return false;
    std::memcpy(at, bytes, n);
    held_ += n;
    return true;
}

std::uint8_t *output::room(std::size_t n) {
    if (file_ == nullptr || !good()) return nullptr;
    if (held_ + n > block_size_ && !flush_held()) return nullptr;
    if (n > block_size_) {
        block_size_ = std::max(n, output_block);
        block_ = std::make_unique_for_overwrite<std::uint8_t[]>(block_size_);
    }
    return block_.get() + held_;
}

bool output::flush_held() {
    const std::size_t n = held_;
    held_ = 0;
    return n == 0 || write_out(block_.get(), n);
}

bool output::write_out(const std::uint8_t *data, std::size_t n) {
    if (!good()) return false;
#ifdef _WIN32
    if (console_) {
        // Whole characters only: the last one may continue in the next block.
        unwritten_.append(reinterpret_cast<const char *>(data), n);
        std::size_t end = unwritten_.size();
        std::size_t lead = end;
        while (lead > 0 && end - lead < 4 &&
               (static_cast<unsigned char>(unwritten_[lead - 1]) & 0xC0) == 0x80)
            --lead;
        if (lead > 0) {
            const auto first = static_cast<unsigned char>(unwritten_[lead - 1]);
            const std::size_t length = first >= 0xF0   ? 4
                                       : first >= 0xE0 ? 3
                                       : first >= 0xC0 ? 2
                                                       : 1;
            if (length > end - lead + 1) end = lead - 1;
        }
        const bool written =
            windows::write_text(file_, std::string_view(unwritten_).substr(0, end));
        unwritten_.erase(0, end);
        if (written) return true;
        end_if_reader_gone();
        error_ = cannot_write(EIO);
        return false;
    }
    if (std::fwrite(data, 1, n, file_) == n) return true;
    end_if_reader_gone();
    error_ = cannot_write(errno);
    return false;
#else
    // Straight to the descriptor: nothing goes through the stream's buffer.
    const int fd = fileno(file_);
    while (n > 0) {
        const ssize_t done = ::write(fd, data, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            error_ = cannot_write(errno);
            return false;
        }
        data += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
#endif
}

bool output::commit(std::string &error) {
    if (file_ == nullptr) {
        error = error_.empty() ? "no output open" : error_;
        return false;
    }
    bool flushed = flush_held();
#ifdef _WIN32
    if (flushed && !unwritten_.empty()) flushed = windows::write_text(file_, unwritten_);
    unwritten_.clear();
#endif
    std::FILE *file = file_;
    file_ = nullptr;
    bool done = flushed && std::fflush(file) == 0 && !std::ferror(file);
    int error_number = errno;
    if (done && !temporary_.empty() && !sync_to_disk(file)) {
        done = false;
        error_number = errno;
    }
    if (owned_) {
        owned_ = false;
        if (std::fclose(file) != 0 && done) {
            done = false;
            error_number = errno;
        }
    }
    if (!done) {
        end_if_reader_gone();
        error = error_.empty() ? cannot_write(error_number) : error_;
        discard();
        return false;
    }
    if (temporary_.empty()) return true;
#ifdef _WIN32
    // ReplaceFileW keeps what Windows keeps of a file (its security and
    // creation time); a new target, or one that vanished since, is moved
    // into place. The attributes a user sets (hidden, system, archive, not
    // indexed) go onto the new file first, as not every ReplaceFileW
    // carries them over.
    const std::wstring from = windows::widen(temporary_);
    const std::wstring to = windows::widen(target_);
    const DWORD old_attributes = GetFileAttributesW(to.c_str());
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & kept) != 0)
        SetFileAttributesW(from.c_str(), old_attributes & kept);
    bool moved = old_attributes != INVALID_FILE_ATTRIBUTES &&
                 ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                              nullptr, nullptr);
    if (!moved) {
        moved = MoveFileExW(from.c_str(), to.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    if (!moved) {
        error = "cannot replace " + quoted_name(name_) + ": " + windows_error(GetLastError());
        discard();
        return false;
    }
#else
    std::error_code ec;
    fs::rename(temporary_, target_, ec);
    if (ec) {
        error = "cannot replace " + quoted_name(name_) + ": " + ec.message();
        discard();
        return false;
    }
#endif
    temporary_.clear();
    keep_on_signal();
    return true;
}

void output::discard() {
    // A target written through keeps what was made before the failure.
    if (file_ != nullptr && temporary_.empty()) flush_held();
    held_ = 0;
    if (file_ != nullptr && owned_) std::fclose(file_);
    file_ = nullptr;
    owned_ = false;
    if (!temporary_.empty()) {
#ifdef _WIN32
        DeleteFileW(windows::widen(temporary_).c_str());
#else
        std::remove(temporary_.c_str());
#endif
        temporary_.clear();
        keep_on_signal();
    }
}

}  // namespace kelu::cli
