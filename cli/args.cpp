#include "args.hpp"

#include <charconv>
#include <string_view>

#include "kelu_codec.h"

namespace kelu::cli {
namespace {

bool parse_size(std::string_view text, std::size_t &value) {
    const char *end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && stop == end && value > 0;
}

Command command_named(std::string_view name) {
    if (name == "encode") return Command::encode;
    if (name == "decode") return Command::decode;
    if (name == "check") return Command::check;
    return Command::none;
}

}  // namespace

ParseResult parse_arguments(const std::vector<std::string> &args) {
    ParseResult result;
    Arguments &a = result.arguments;
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };
    if (args.empty()) return fail("no command given");

    std::size_t i = 0;
    const std::string &first = args[i++];
    if (first == "--help" || first == "-h" || first == "help") {
        a.help = true;
        if (i < args.size()) {
            a.command = command_named(args[i]);
            if (a.command == Command::none) return fail("unknown command '" + args[i] + "'");
        }
        return result;
    }
    if (first == "--version") {
        a.version = true;
        return result;
    }
    a.command = command_named(first);
    if (a.command == Command::none) {
        if (first.starts_with("-")) return fail("unknown option '" + first + "'");
        return fail("unknown command '" + first + "'");
    }

    std::vector<std::string> operands;
    bool options_ended = false;
    const bool takes_output = a.command != Command::check;
    for (; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (options_ended || arg == "-" || !arg.starts_with("-")) {
            operands.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "-h" || arg == "--help") {
            a.help = true;
        } else if (takes_output && (arg == "-o" || arg == "--output")) {
            if (++i == args.size()) return fail("option '" + arg + "' needs a file name");
            a.output = args[i];
        } else if (takes_output && arg.starts_with("--output=")) {
            a.output = arg.substr(9);
        } else if (takes_output && arg.starts_with("-o") && !arg.starts_with("--")) {
            a.output = arg.substr(2);
        } else if (arg == "--quiet") {
            a.quiet = true;
        } else if (arg == "--progress") {
            a.progress = true;
        } else if (arg.starts_with("--chunk-size=")) {
            if (!parse_size(std::string_view(arg).substr(13), a.chunk_bytes)) {
                return fail("option '--chunk-size' needs a positive number");
            }
            if (a.chunk_bytes > max_chunk_bytes) a.chunk_bytes = max_chunk_bytes;
        } else {
            return fail("unknown option '" + arg + "'");
        }
    }
    if (a.output.empty()) return fail("the output file name is empty");
    if (a.help) return result;

    if (a.command == Command::check) {
        a.files = operands.empty() ? std::vector<std::string>{"-"} : operands;
    } else {
        if (operands.size() > 1) return fail("unexpected argument '" + operands[1] + "'");
        if (!operands.empty()) a.input = operands[0];
        if (a.input.empty()) return fail("the input file name is empty");
    }
    return result;
}

std::string help_text(Command command) {
    switch (command) {
        case Command::encode:
            return "Usage: kelu encode [IN] [-o OUT]\n"
                   "Convert UTF-8 text to the kelu byte encoding.\n"
                   "\n"
                   "IN and OUT default to standard input and output; '-' names them too.\n"
                   "OUT is replaced only when the whole input could be converted.\n"
                   "\n"
                   "Options:\n"
                   "  -o, --output OUT  write to OUT\n"
                   "  -h, --help        show this help\n"
                   "\n"
                   "Example:\n"
                   "  kelu encode letter.txt -o letter.kelu\n"
                   "\n"
                   "Exit status: 0 converted, 1 the input cannot be encoded,\n"
                   "2 usage or I/O error.\n";
        case Command::decode:
            return "Usage: kelu decode [IN] [-o OUT]\n"
                   "Convert the kelu byte encoding to UTF-8 text.\n"
                   "\n"
                   "IN and OUT default to standard input and output; '-' names them too.\n"
                   "OUT is replaced only when the whole input could be converted.\n"
                   "\n"
                   "Options:\n"
                   "  -o, --output OUT  write to OUT\n"
                   "  -h, --help        show this help\n"
                   "\n"
                   "Example:\n"
                   "  kelu decode letter.kelu -o letter.txt\n"
                   "\n"
                   "Exit status: 0 converted, 1 the input is not valid encoded text,\n"
                   "2 usage or I/O error.\n";
        case Command::check:
            return "Usage: kelu check [FILE...]\n"
                   "Tell whether UTF-8 files can be encoded, list each character that\n"
                   "cannot (most frequent first, with its first line:column), and show\n"
                   "each file's size as UTF-8 and encoded. Without FILE, or with '-',\n"
                   "reads standard input.\n"
                   "\n"
                   "Options:\n"
                   "  -h, --help  show this help\n"
                   "\n"
                   "Example:\n"
                   "  kelu check chapter1.txt chapter2.txt\n"
                   "\n"
                   "Exit status: 0 every file can be encoded, 1 some cannot,\n"
                   "2 usage or I/O error.\n";
        case Command::none:
            break;
    }
    return "Usage: kelu COMMAND [ARGS]\n"
           "Convert text between UTF-8 and the kelu byte encoding, which stores\n"
           "Arabic-script text in one byte per character for the common letters,\n"
           "harakat and ASCII, and two bytes for rarer signs and Quranic marks.\n"
           "\n"
           "Commands:\n"
           "  encode [IN] [-o OUT]  UTF-8 text to the byte encoding\n"
           "  decode [IN] [-o OUT]  the byte encoding to UTF-8 text\n"
           "  check [FILE...]       tell whether UTF-8 files can be encoded\n"
           "\n"
           "Options:\n"
           "  -h, --help  show this help; 'kelu COMMAND --help' for one command\n"
           "  --version   show the version\n"
           "\n"
           "Example:\n"
           "  kelu encode letter.txt -o letter.kelu && kelu decode letter.kelu\n";
}

std::string version_text() {
    return "kelu " + std::to_string(KELU_CODEC_VERSION_MAJOR) + "." +
           std::to_string(KELU_CODEC_VERSION_MINOR) + "." +
           std::to_string(KELU_CODEC_VERSION_PATCH) + "\n";
}

}  // namespace kelu::cli
