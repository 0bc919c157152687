// A one-line progress indicator on standard error while a long input is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kelu::cli {

// How much of an input has been read, shown on one line that is rewritten in
// place and erased when the input ends. It shows for a regular file of more
// than `shown_above` bytes when standard error is a terminal, for any input
// when forced, and never when quiet. The first line shows once the input has
// been read for a while, not after its first few bytes; a forced one that
// never showed shows the end.
class progress {
  public:
    static constexpr std::uint64_t shown_above = 8u << 20;

    // For every input the program reads from now on.
    static void configure(bool forced, bool quiet);

    progress() = default;
    progress(const progress &) = delete;
    progress &operator=(const progress &) = delete;
    ~progress() { finish(); }

    // Decides whether to show anything for `file`, named `name` in the line.
    void start(std::FILE *file, const std::string &name);
    void advance(std::uint64_t bytes);
    // Erases the line.
    void finish();

  private:
    using clock = std::chrono::steady_clock;
    void show(clock::time_point now);

    bool active_ = false;
    std::string name_;
    std::uint64_t total_ = 0;  // 0: unknown
    std::uint64_t done_ = 0;
    clock::time_point started_{};
    clock::time_point shown_{};  // when the line was last shown, or the start
    bool ever_shown_ = false;
};

// The line shown for `name` with `figures` after it ("3.4 MiB of ..."), cut
// to fewer than `columns` characters (0: no limit) so that it never wraps:
// the name loses its start first, shown as "...".
std::string progress_line(const std::string &name, const std::string &figures, std::size_t columns);

// Erases a progress line on standard error, if one is showing, so that a
// message can take its place.
void clear_progress_line();

}  // namespace kelu::cli
