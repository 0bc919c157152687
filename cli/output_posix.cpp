// Output on POSIX systems: names that stand for open descriptors, symbolic
// links followed to the file they lead to, the folder's rules on replacing a
// file, and writing straight to the descriptor.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.hpp"
#include "output_system.hpp"
#include "streams.hpp"

namespace kelu::cli {
namespace fs = std::filesystem;

namespace {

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

// Opens `path` for writing as it is (not created, not cut); null with errno.
std::FILE *open_existing(const std::string &path, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags);
    std::FILE *file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (fd >= 0 && file == nullptr) ::close(fd);
    return file;
}

}  // namespace

namespace output_system {

fs::path path_of(const std::string &name) { return fs::path(name); }

std::string name_of(const fs::path &path) { return path.string(); }

std::string hidden_name(const fs::path &folder, const fs::path &target, const char *suffix) {
    const std::size_t added = 1 + std::strlen(suffix);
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
}

std::FILE *create_exclusive(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE *file = ::fdopen(fd, "wb");
    if (file == nullptr) ::close(fd);
    return file;
}

void with_signals_held(const std::function<void()> &body) {
    const signals_held held;
    body();
}

bool writable_in_place(const std::string &target, int create_errno) {
    struct stat st {};
    return (create_errno == EACCES || create_errno == EPERM) && ::stat(target.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

// Owner then mode: a change of owner may clear the set-ID bits.
void keep_owner_and_mode(std::FILE *file, const std::string &target) {
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        const int fd = fileno(file);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            [[maybe_unused]] const int group_only =
                ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
        ::fchmod(fd, old.st_mode & 07777);
    }
}

bool truncate_to_empty(std::FILE *file) { return ::ftruncate(fileno(file), 0) == 0; }

bool write_text(std::FILE *file, std::string_view utf8) {
    return std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size();
}

bool sync_to_disk(std::FILE *file) {
    return ::fsync(fileno(file)) == 0 || errno == EINVAL;  // EINVAL: a target that cannot sync
}

std::string replace(const std::string &temporary, const std::string &target) {
    std::error_code ec;
    fs::rename(temporary, target, ec);
    return ec ? ec.message() : std::string();
}

void remove_file(const std::string &path) { std::remove(path.c_str()); }

bool identify_output(std::FILE *file, file_identity &id) {
    struct stat st {};
    if (::fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

bool identify_input(const std::string &name, file_identity &id) {
    struct stat st {};
    if ((name == "-" ? ::fstat(0, &st) : ::stat(name.c_str(), &st)) != 0) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

}  // namespace output_system

bool output::is_terminal() const { return file_ != nullptr && ::isatty(fileno(file_)) != 0; }

bool output::open_target(const std::string &path, std::string &error) {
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
}

bool output::open_through(const std::string &path, std::string &error) {
    // Another process's descriptor may be a file others append to.
    file_ = open_existing(path, descriptor_named(path) == other_process ? O_APPEND : 0);
    if (file_ == nullptr) {
        error = cannot_write(errno);
        return false;
    }
    owned_ = true;
    return true;
}

bool output::open_in_place(const std::string &target, std::string &error) {
    // Not truncated yet: open() first makes sure the file is no input.
    file_ = open_existing(target, 0);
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
}

bool output::open_descriptor(int fd, std::string &error) {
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
}

void output::writes_text() {}  // text goes out as the bytes themselves

bool output::write_out(const std::uint8_t *data, std::size_t n) {
    if (!good()) return false;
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
}

}  // namespace kelu::cli
