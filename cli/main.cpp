// kelu: converts text between UTF-8 and the kelu byte encoding.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "args.hpp"
#include "commands.hpp"
#include "messages.hpp"
#include "progress.hpp"
#include "streams.hpp"
#include "windows_text.hpp"

#include "windows_api.hpp"

namespace {

// Gives the word to put into the usage hint; nullptr for `none` lets run() leave the word out.
const char *command_word(kelu::cli::command command) {
    switch (command) {
        case kelu::cli::command::encode:
            return "encode";
        case kelu::cli::command::decode:
            return "decode";
        case kelu::cli::command::check:
            return "check";
        case kelu::cli::command::list:
            return "list";
        case kelu::cli::command::none:
            break;
    }
    return nullptr;
}

// A parse error is handled before help or version, and both return before progress is configured,
// so a command starts only with arguments that parsed without error.
int run(const std::vector<std::string> &args) {
    using namespace kelu::cli;
    const parse_result parsed = parse_arguments(args);
    const arguments &a = parsed.arguments;
    if (!parsed.error.empty()) {
        const char *word = command_word(a.command);
        report(parsed.error);
        // With `encode` parsed this prints "Try 'kelu encode --help'.", without a command "Try
        // 'kelu --help'."; the space comes with the word. The temporary string lives until the
        // call returns, so its c_str() stays valid.
        std::fprintf(stderr, "Try 'kelu %s--help'.\n",
                     word != nullptr ? (std::string(word) + " ").c_str() : "");
        return exit_trouble;
    }
    if (a.help || a.version) {
        const std::string text = a.help ? help_text(a.command) : version_text();
        // stdout may be buffered, so a full disk or closed pipe may show only at the flush;
        // without it the status could claim success for lost text.
        const bool written = write_text(stdout, text) && std::fflush(stdout) == 0;
        if (written) return exit_converted;
        end_if_reader_gone();
        report(std::string("cannot write '<stdout>': ") + std::strerror(errno));
        return exit_trouble;
    }
    progress::configure(a.progress, a.quiet);
    switch (a.command) {
        case command::encode:
            return run_encode(a);
        case command::decode:
            return run_decode(a);
        case command::check:
            return run_check(a);
        case command::list:
            return run_list(a);
        case command::none:
            break;
    }
    // Reached only when no command was chosen, which counts as a usage error.
    return exit_trouble;
}

// Takes a function rather than a finished list so that building the arguments happens inside the
// try: a failure there also ends in a message and exit_trouble.
int start(const std::function<std::vector<std::string>()> &arguments) {
    kelu::cli::use_binary_stdio();
    try {
        // bad_alloc derives from std::exception, so its handler has to come first to be chosen.
        return run(arguments());
    } catch (const std::bad_alloc &) {
        kelu::cli::report("out of memory");
    } catch (const std::exception &e) {
        kelu::cli::report(e.what());
    }
    return kelu::cli::exit_trouble;
}

}  // namespace

#ifdef _WIN32
// The command line as UTF-16, so that names outside the ANSI code page (an
// Arabic file name) arrive whole; main's narrow arguments would have them
// replaced by '?'.
int wmain(int, wchar_t **) {
    return start([] { return kelu::cli::windows::utf8_arguments(GetCommandLineW()); });
}
#else
int main(int argc, char **argv) {
    // argv[0], the program's name, is left out, so the list begins with the first argument given.
    return start([&] { return std::vector<std::string>(argv + 1, argv + argc); });
}
#endif
