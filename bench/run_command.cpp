/*
 * Starts a child with its three standard streams bound to files, waits for it and turns its wait
 * status into a result, or a one-line reason when it did not succeed. Peak memory comes back
 * through a side file that the measuring program writes, so it is read after the wait. Two helpers
 * stand apart from this: one searches PATH, the other checks a file against a repeated block. On
 * Windows the first two are stubs.
 */
#include "run_command.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace kelu::bench {

#if !defined(_WIN32)

command_result run_command(const std::vector<std::string> &args, const std::string &input,
                           const std::string &output, const std::string &errors,
                           const std::string &measurer) {
    command_result result;
    const std::string report = errors + ".peak";
    std::vector<char *> argv;
    // With a measurer the child becomes measurer, report, args..., which is the argument order
    // run_measured.c expects.
    if (!measurer.empty()) {
        argv.push_back(const_cast<char *>(measurer.c_str()));
        argv.push_back(const_cast<char *>(report.c_str()));
    }
    // The vector borrows the strings' own buffers, so they must outlive the spawn call.
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens happen in the child, leaving this process's own streams as they are.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn call returns the error number itself, hence no errno here.
    if (failed != 0) {
        result.error = "cannot start " + args[0] + ": " + std::strerror(failed);
        return result;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        result.error = "lost " + args[0] + ": " + std::strerror(errno);
        return result;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.ok = true;
    } else if (WIFEXITED(status)) {
        std::ifstream messages(errors);
        std::string first_line;
        std::getline(messages, first_line);
        result.error = args[0] + " exited with status " + std::to_string(WEXITSTATUS(status));
        if (!first_line.empty()) result.error += ": " + first_line;
    } else {
        // Concerns the direct child only: a measured program killed by signal 9 arrives above as
        // exit status 137 (128 + 9).
        result.error = args[0] + " ended by signal " + std::to_string(WTERMSIG(status));
    }
    if (!measurer.empty()) {
        std::ifstream in(report);
        if (!(in >> result.peak_resident_kib)) result.peak_resident_kib = 0;
    }
    return result;
}

std::string find_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    if (path == nullptr) return {};
    for (const char *at = path;; ++at) {
        const char *end = std::strchr(at, ':');
        const std::string dir(at, end == nullptr ? std::strlen(at) : end - at);
        // An empty PATH entry means the current directory: "/bin::/opt" tries /bin, then ".", then
        // /opt.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == nullptr) return {};
        // Leaves the pointer on the colon; the loop's increment steps past it.
        at = end;
    }
}

#else

command_result run_command(const std::vector<std::string> &, const std::string &,
                           const std::string &, const std::string &, const std::string &) {
    command_result result;
    result.error = "running programs end to end is implemented for POSIX systems only";
    return result;
}

std::string find_program(const std::string &) { return {}; }

#endif

// Holds one block in memory at a time, however large the file.
bool file_repeats(const std::string &path, const std::string &block, std::size_t times) {
    std::ifstream in(path, std::ios::binary);
    std::string piece(block.size(), '\0');
    for (std::size_t i = 0; i < times; ++i) {
        if (!in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || piece != block) {
            return false;
        }
    }
    // Rejects trailing bytes: with a 3-byte block and times 2, a 7-byte file passes both reads but
    // fails here.
    return in.peek() == std::ifstream::traits_type::eof();
}

}  // namespace kelu::bench
