#include "signal_cleanup.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iterator>

#ifdef _WIN32
#include "windows_api.hpp"

#include "windows_text.hpp"
#else
#include <unistd.h>
#endif

namespace kelu::cli {
namespace {

// Plain storage: the handler reads it, and may run at any moment. Windows
// names files in UTF-16, so the path is kept in the form the handler needs.
#ifdef _WIN32
wchar_t pending_path[4096];
#else
char pending_path[4096];
#endif
volatile std::sig_atomic_t have_pending_path = 0;

extern "C" void remove_and_reraise(int signal_number) {
    if (have_pending_path != 0) {
#ifdef _WIN32
        DeleteFileW(pending_path);  // the file is open with delete sharing
#else
        ::unlink(pending_path);  // async-signal-safe, unlike std::remove
#endif
    }
    // The signal is blocked while its handler runs: raised again with the
    // default action, it ends the program as soon as the handler returns.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

#ifdef _WIN32
// Ctrl+C, Ctrl+Break and a closed console window come to a handler of the
// console's, on a thread of their own. It removes the file (open, but shared
// for deletion, so it goes when the program's handles close) and ends the
// program at once, as a signal does elsewhere, with the status Windows' own
// handler gives (Wine's gives 0).
BOOL WINAPI remove_on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (have_pending_path != 0) DeleteFileW(pending_path);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

void install_handlers() {
    SetConsoleCtrlHandler(remove_on_console_event, TRUE);
    for (const int s : {SIGTERM, SIGABRT}) std::signal(s, remove_and_reraise);
}
#else
// Every signal whose default action ends the process (with or without a core
// file) and that a process may catch. SIGKILL and SIGSTOP cannot be caught.
constexpr int fatal_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

void catch_signal(int s) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = remove_and_reraise;
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
}

void install_handlers() {
    for (const int s : fatal_signals) catch_signal(s);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) catch_signal(s);
#endif
}
#endif

}  // namespace

void remove_on_signal(const std::string &path) {
    static const bool installed = (install_handlers(), true);
    (void)installed;
    have_pending_path = 0;
#ifdef _WIN32
    const std::wstring name = windows::widen(path);
#else
    const std::string &name = path;
#endif
    if (name.size() >= std::size(pending_path)) return;
    std::copy(name.c_str(), name.c_str() + name.size() + 1, pending_path);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the path before the flag
    have_pending_path = 1;
}

void keep_on_signal() { have_pending_path = 0; }

}  // namespace kelu::cli
