#include "progress.hpp"

#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kelu::cli {
namespace {

bool forced_progress = false;
bool quiet_progress = false;
// Characters of the line now on standard error, 0 when none is.
std::size_t shown_width = 0;

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

// "512 B", "3.4 MiB", "1.6 GiB".
std::string amount(double bytes) {
    static constexpr const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

void put_line(const std::string &line) {
    std::string text = "\r" + line;
    if (line.size() < shown_width) text.append(shown_width - line.size(), ' ');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    shown_width = line.size();
}

}  // namespace

void progress::configure(bool forced, bool quiet) {
    forced_progress = forced;
    quiet_progress = quiet;
}

void progress::start(std::FILE *file, const std::string &name) {
    finish();
    if (quiet_progress) return;
    struct stat st {};
    const bool regular = file != nullptr && ::fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    const std::uint64_t size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (!forced_progress && !(regular && size > shown_above && stderr_is_terminal())) return;
    active_ = true;
    name_ = name;
    total_ = size;
    done_ = 0;
    started_ = clock::now();
    shown_ = {};
}

void progress::advance(std::uint64_t bytes) {
    if (!active_) return;
    done_ += bytes;
    const clock::time_point now = clock::now();
    if (shown_ == clock::time_point{} || now - shown_ >= std::chrono::milliseconds(200)) show(now);
}

void progress::show(clock::time_point now) {
    shown_ = now;
    std::string line = "kelu: " + name_ + ": " + amount(static_cast<double>(done_));
    if (total_ > 0) {
        line += " of " + amount(static_cast<double>(total_));
        line += " (" + std::to_string(done_ * 100 / total_) + "%)";
    }
    const double seconds = std::chrono::duration<double>(now - started_).count();
    if (seconds > 0) line += ", " + amount(static_cast<double>(done_) / seconds) + "/s";
    put_line(line);
}

void progress::finish() {
    if (!active_) return;
    active_ = false;
    clear_progress_line();
}

void clear_progress_line() {
    if (shown_width == 0) return;
    put_line("");
    std::fputc('\r', stderr);
    std::fflush(stderr);
    shown_width = 0;
}

}  // namespace kelu::cli
