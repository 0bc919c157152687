// What writing output asks of the system, in one file a system:
// output_posix.cpp and output_windows.cpp. Each also defines the members of
// `output` (streams.hpp) that are the system's own: opening a named target
// and writing it through, in place or to one of the standard streams,
// whether it is a terminal, and writing a block out. output.cpp holds the
// rest, the same on every system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kelu::cli::output_system {

// A path from a name as the program holds it (UTF-8), and a path's name.
std::filesystem::path path_of(const std::string &name);
std::string name_of(const std::filesystem::path &path);

// The name "." + the target's name + `suffix` in `folder`, the target's name
// cut short where the whole would pass the folder's limit on a name's length
// (a 240-byte Arabic title is a sound name; with the suffix it would not be).
std::string hidden_name(const std::filesystem::path &folder, const std::filesystem::path &target,
                        const char *suffix);

// Creates `path` for writing, failing if it exists; null with errno.
std::FILE *create_exclusive(const std::string &path);

// Runs `body` with every signal held where signals can end the program, so
// none can end it between making the temporary file and registering it for
// removal, and leave the file behind.
void with_signals_held(const std::function<void()> &body);

// After the folder refused a temporary file with `create_errno`: whether
// `target` is a file to write in place instead.
bool writable_in_place(const std::string &target, int create_errno);

// Gives the new file the mode, owner and group of the existing file
// `target` it will replace, as far as this process may set them.
void keep_owner_and_mode(std::FILE *file, const std::string &target);

// Cuts the file to nothing; false with errno.
bool truncate_to_empty(std::FILE *file);

// Writes UTF-8 text to `file`, as UTF-16 to a Windows console; false when it
// could not be written.
bool write_text(std::FILE *file, std::string_view utf8);

// Waits until the file's bytes are on the disk; false with errno.
bool sync_to_disk(std::FILE *file);

// Moves `temporary` over `target` in one step: empty, or why it could not.
std::string replace(const std::string &temporary, const std::string &target);

// Removes a temporary file.
void remove_file(const std::string &path);

// The identity of a file, to tell whether two names are one file.
struct file_identity {
    std::uint64_t device = 0, file = 0;
    bool operator==(const file_identity &) const = default;
};

// The file an output stream writes, when writing it makes it grow under a
// reader (a regular file, a disk file on Windows); false otherwise.
bool identify_output(std::FILE *file, file_identity &id);
// The file an input name ("-": standard input) reads; false when none is
// known.
bool identify_input(const std::string &name, file_identity &id);

}  // namespace kelu::cli::output_system
