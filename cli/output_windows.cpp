// Output on Windows: names of devices, the file standard output or error
// already is, names in UTF-16, a file replaced by ReplaceFileW, and UTF-8
// text to a console as UTF-16.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "windows_api.hpp"

#include "messages.hpp"
#include "output_system.hpp"
#include "streams.hpp"
#include "windows_text.hpp"

namespace kelu::cli {
namespace fs = std::filesystem;

namespace {

using output_system::file_identity;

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

// The identity of the file a handle is open on, when it is a disk file.
bool identify(HANDLE handle, file_identity &id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
        GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info))
        return false;
    id = {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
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

HANDLE handle_of(std::FILE *file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

}  // namespace

namespace output_system {

fs::path path_of(const std::string &name) { return windows::path_of(name); }

std::string name_of(const fs::path &path) { return windows::name_of(path); }

std::string hidden_name(const fs::path &folder, const fs::path &target, const char *suffix) {
    const std::size_t added = 1 + std::strlen(suffix);
    // Windows counts a name's length in UTF-16 units, 255 at most.
    std::wstring base = target.filename().native();
    const std::size_t limit = 255;
    if (base.size() + added > limit) {
        base.resize(limit - added);
        if (IS_HIGH_SURROGATE(base.back())) base.pop_back();  // keep a pair whole
    }
    return windows::name_of(folder / (L"." + base + windows::widen(suffix)));
}

std::FILE *create_exclusive(const std::string &path) {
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
    return file;
}

// Windows has no signal mask to set; Ctrl+C's handler (signal_cleanup.cpp)
// removes the file while it is open, as create_exclusive shares it for that.
void with_signals_held(const std::function<void()> &body) { body(); }

// A folder that refuses the temporary file refuses the output: no file is
// written in place here.
bool writable_in_place(const std::string &, int) { return false; }

// commit() carries the old file's attributes over, and ReplaceFileW its
// security and creation time.
void keep_owner_and_mode(std::FILE *, const std::string &) {}

bool truncate_to_empty(std::FILE *file) {
    const errno_t code = _chsize_s(_fileno(file), 0);
    if (code != 0) errno = code;
    return code == 0;
}

bool write_text(std::FILE *file, std::string_view utf8) { return windows::write_text(file, utf8); }

bool sync_to_disk(std::FILE *file) { return _commit(_fileno(file)) == 0; }

std::string replace(const std::string &temporary, const std::string &target) {
    // ReplaceFileW keeps what Windows keeps of a file (its security and
    // creation time); a new target, or one that vanished since, is moved
    // into place. The attributes a user sets (hidden, system, archive, not
    // indexed) go onto the new file first, as not every ReplaceFileW
    // carries them over.
    const std::wstring from = windows::widen(temporary);
    const std::wstring to = windows::widen(target);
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
    return moved ? std::string() : windows_error(GetLastError());
}

void remove_file(const std::string &path) { DeleteFileW(windows::widen(path).c_str()); }

bool identify_output(std::FILE *file, file_identity &id) { return identify(handle_of(file), id); }

bool identify_input(const std::string &name, file_identity &id) {
    if (name == "-") return identify(reinterpret_cast<HANDLE>(_get_osfhandle(0)), id);
    const HANDLE handle = CreateFileW(windows::widen(name).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = identify(handle, id);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return known;
}

}  // namespace output_system

bool output::is_terminal() const {
    // _isatty is true of every character device, NUL included.
    DWORD mode = 0;
    return file_ != nullptr && GetConsoleMode(handle_of(file_), &mode);
}

bool output::open_target(const std::string &path, std::string &error) {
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
}

bool output::open_through(const std::string &path, std::string &error) {
    file_ = windows::open_file(path, L"wb");
    if (file_ == nullptr) {
        error = cannot_write(errno);
        return false;
    }
    owned_ = true;
    return true;
}

// Never asked for here (no file is written in place on Windows); refused
// should it be.
bool output::open_in_place(const std::string &, std::string &error) {
    error = cannot_write(EACCES);
    return false;
}

bool output::open_descriptor(int fd, std::string &error) {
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
}

void output::writes_text() {
    DWORD mode = 0;
    console_ = file_ != nullptr && GetConsoleMode(handle_of(file_), &mode);
}

bool output::write_out(const std::uint8_t *data, std::size_t n) {
    if (!good()) return false;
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
}

}  // namespace kelu::cli
