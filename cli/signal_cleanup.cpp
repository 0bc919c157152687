#include "signal_cleanup.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kelu::cli {
namespace {

// Plain storage: the handler reads it, and may run at any moment.
char pending_path[4096];
volatile std::sig_atomic_t have_pending_path = 0;

extern "C" void remove_and_reraise(int signal_number) {
    if (have_pending_path != 0) {
#ifdef _WIN32
        std::remove(pending_path);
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
void install_handlers() {
    for (const int s : {SIGINT, SIGTERM, SIGABRT, SIGBREAK}) std::signal(s, remove_and_reraise);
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
    if (path.size() >= sizeof pending_path) return;
    std::memcpy(pending_path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the path before the flag
    have_pending_path = 1;
}

void keep_on_signal() { have_pending_path = 0; }

}  // namespace kelu::cli
