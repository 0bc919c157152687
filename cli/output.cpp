// Output: which targets are replaced through a temporary file and which are
// written through, and how each is opened, finished and abandoned; the parts
// each system does its own way are in output_posix.cpp and
// output_windows.cpp (output_system.hpp).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "messages.hpp"
#include "output_system.hpp"
#include "signal_cleanup.hpp"
#include "streams.hpp"

namespace kelu::cli {
namespace fs = std::filesystem;

namespace {

// A name of our own beside the target, so the final rename stays on one file
// system and replaces the target in one step.
std::string temporary_name(const fs::path &folder, const fs::path &target, std::uint64_t random) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                  static_cast<unsigned long long>(random & 0xFFFFFFFFFFFFull));
    return output_system::hidden_name(folder, target, suffix);
}

}  // namespace

output::~output() { discard(); }

std::string output::cannot_write(int error_number) const {
    return "cannot write " + quoted_name(name_) + ": " + std::strerror(error_number);
}

bool output::open(const std::string &path, const std::vector<std::string> &inputs,
                  std::string &error) {
    if (path == "-") {
        file_ = stdout;
        name_ = "<stdout>";
    } else {
        name_ = path;
        if (!open_target(path, error)) return false;
    }
    if (!refuse_inputs(inputs, error)) {
        discard();
        return false;
    }
    if (truncate_ && !output_system::truncate_to_empty(file_)) {
        error = cannot_write(errno);
        discard();
        return false;
    }
    return true;
}

// A file written through grows as it is written; read as an input too, the
// program would read its own output back until the disk is full (`kelu
// encode f >> f`). A replaced file is a new file: `encode f -o f` is sound.
bool output::refuse_inputs(const std::vector<std::string> &inputs, std::string &error) {
    if (!temporary_.empty()) return true;
    output_system::file_identity written;
    if (!output_system::identify_output(file_, written)) return true;
    for (const std::string &in : inputs) {
        output_system::file_identity read;
        const bool same = output_system::identify_input(in, read) && read == written;
        if (same) {
            error = quoted_name(in == "-" ? std::string("<stdin>") : in) +
                    " is an input and also the output; reading it would read back the "
                    "output without end";
            return false;
        }
    }
    return true;
}

bool output::open_replacement(const std::string &target, std::string &error) {
    const fs::path path = output_system::path_of(target);
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    const std::string folder_name = output_system::name_of(folder);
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
    output_system::with_signals_held([&] {
        for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
            const std::string candidate = temporary_name(folder, path, random());
            file_ = output_system::create_exclusive(candidate);
            if (file_ != nullptr) {
                temporary_ = candidate;
                remove_on_signal(temporary_);
                break;
            }
            last_errno = errno;
            if (last_errno != EEXIST) break;
        }
    });
    if (file_ == nullptr) {
        // A folder that refuses new files by a rule the checks before could
        // not see (an ACL, a security module): an existing file is written
        // in place where the system allows it.
        if (output_system::writable_in_place(target, last_errno))
            return open_in_place(target, error);
        error = "cannot create a temporary file in " + quoted_name(folder_name) + ": " +
                std::strerror(last_errno);
        return false;
    }
    owned_ = true;
    target_ = target;
    output_system::keep_owner_and_mode(file_, target);
    return true;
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

bool output::commit(std::string &error) {
    if (file_ == nullptr) {
        error = error_.empty() ? "no output open" : error_;
        return false;
    }
    bool flushed = flush_held();
    // The end of a character a console block cut off.
    if (flushed && !unwritten_.empty()) flushed = output_system::write_text(file_, unwritten_);
    unwritten_.clear();
    std::FILE *file = file_;
    file_ = nullptr;
    bool done = flushed && std::fflush(file) == 0 && !std::ferror(file);
    int error_number = errno;
    if (done && !temporary_.empty() && !output_system::sync_to_disk(file)) {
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
    if (const std::string why = output_system::replace(temporary_, target_); !why.empty()) {
        error = "cannot replace " + quoted_name(name_) + ": " + why;
        discard();
        return false;
    }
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
        output_system::remove_file(temporary_);
        temporary_.clear();
        keep_on_signal();
    }
}

}  // namespace kelu::cli
