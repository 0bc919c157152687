/*
 * Keeps one status line on standard error, redrawn in place with a carriage return and blanked
 * with spaces when the input ends. start() decides whether an input gets a line, advance() counts
 * bytes and redraws at most every 200 ms, and finish() erases. The width now on screen is
 * file-wide state, not part of a progress object, so clear_progress_line() can wipe the line
 * without knowing which object drew it. configure() has to run before start(), which reads its
 * flags.
 */
#include "progress.hpp"

#include <sys/stat.h>

#include "messages.hpp"

#ifdef _WIN32
#include <io.h>

#include "windows_api.hpp"
#else
#include <sys/ioctl.h>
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

// The width of the terminal standard error is, in columns; 0 when unknown.
std::size_t terminal_columns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
#endif
}

// Characters of UTF-8 text: the bytes that start one.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx, so "é" (C3 A9) counts once.
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The first `n` characters of `text`, and the last `n`.
std::string first_characters(const std::string &text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t kept = 0; at < text.size(); ++at) {
        // Stops at the lead byte of character n + 1, which keeps the last character whole: "aéb"
        // with n = 2 stops at byte 3 and gives "aé".
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && kept++ == n) break;
    }
    return text.substr(0, at);
}

std::string last_characters(const std::string &text, std::size_t n) {
    std::size_t at = text.size();
    for (std::size_t kept = 0; at > 0 && kept < n;) {
        --at;
        kept += (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    }
    return text.substr(at);
}

// "512 B", "3.4 MiB", "1.6 GiB".
std::string amount(double bytes) {
    static constexpr const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // 3670016 bytes are divided twice and give "3.5 MiB"; the bound on `unit` keeps larger amounts
    // in TiB.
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
    const std::size_t width = characters(line);
    // Spaces cover what a longer line left behind: 30 characters after 34 get four spaces.
    if (width < shown_width) text.append(shown_width - width, ' ');
    write_text(stderr, text);
    std::fflush(stderr);
    shown_width = width;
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
    // A pipe has size 0 here, so only a forced line shows for it, without a total or percentage.
    if (!forced_progress && !(regular && size > shown_above && stderr_is_terminal())) return;
    active_ = true;
    name_ = name;
    total_ = size;
    done_ = 0;
    started_ = clock::now();
    // Counting from the start delays the first line by 200 ms.
    shown_ = started_;
    ever_shown_ = false;
}

void progress::advance(std::uint64_t bytes) {
    if (!active_) return;
    done_ += bytes;
    const clock::time_point now = clock::now();
    if (now - shown_ >= std::chrono::milliseconds(200)) show(now);
}

void progress::show(clock::time_point now) {
    shown_ = now;
    ever_shown_ = true;
    std::string figures = amount(static_cast<double>(done_));
    if (total_ > 0) {
        figures += " of " + amount(static_cast<double>(total_));
        figures += " (" + std::to_string(done_ * 100 / total_) + "%)";
    }
    const double seconds = std::chrono::duration<double>(now - started_).count();
    if (seconds > 0) figures += ", " + amount(static_cast<double>(done_) / seconds) + "/s";
    put_line(progress_line(name_, figures, terminal_columns()));
}

void progress::finish() {
    if (!active_) return;
    // Cleared first, so that repeated calls, such as the destructor's after an explicit finish(),
    // do nothing.
    active_ = false;
    if (forced_progress && !ever_shown_) show(clock::now());
    clear_progress_line();
}

std::string progress_line(const std::string &name, const std::string &figures,
                          std::size_t columns) {
    const std::string shown = shown_name(name);
    const std::string line = "kelu: " + shown + ": " + figures;
    if (columns == 0 || characters(line) < columns) return line;
    const std::size_t others = characters(line) - characters(shown);
    // The 4 is the three dots plus the last column, left free against wrapping. With 40 columns
    // and 20 characters of figures, `others` is 28, the name keeps its last 8 characters and the
    // line has 39.
    if (others + 4 < columns)
        return "kelu: ..." + last_characters(shown, columns - others - 4) + ": " + figures;
    return first_characters("kelu: " + figures, columns - 1);
}

void clear_progress_line() {
    if (shown_width == 0) return;
    put_line("");
    // The spaces leave the cursor after them; this returns it to the first column for the next
    // message.
    std::fputc('\r', stderr);
    std::fflush(stderr);
    shown_width = 0;
}

}  // namespace kelu::cli
