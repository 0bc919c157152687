/*
 * Turns the words of a command line into one settings record or one error message, and supplies
 * the help and version texts. The first word picks the command, and the command decides which
 * options the later words may match. Options are gathered in a single pass; conflicts between them
 * are judged only after it, so their order does not matter. Nothing is opened or printed here:
 * errors and texts go back to the caller as strings.
 */
#include "args.hpp"

#include <charconv>
#include <string_view>

#include "frontend/encodable.hpp"
#include "kelu_codec.h"
#include "kelu_codec.hpp"

namespace kelu::cli {
namespace {

// Succeeds only when the digits fill the whole text: "64" passes, while "64k" stops at the k and
// fails. Signs, spaces, zero and numbers too large for size_t fail too. The value may already be
// overwritten on failure, as with "64k", so it counts only when the result is true.
bool parse_size(std::string_view text, std::size_t &value) {
    const char *end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && stop == end && value > 0;
}

// Matches exact lower-case names. The none result means an unknown name, which both callers turn
// into an error.
command command_named(std::string_view name) {
    if (name == "encode") return command::encode;
    if (name == "decode") return command::decode;
    if (name == "check") return command::check;
    if (name == "list") return command::list;
    return command::none;
}

// The CHAR of --replace=CHAR: one character, or U+XXXX. False when it is
// neither.
bool parse_character(std::string_view text, std::uint32_t &value) {
    // The digits after the prefix are hexadecimal, so "U+061F" gives 0x61F. A bare "U+" is too
    // short for this branch and fails below as two characters.
    if (text.size() > 2 && (text.starts_with("U+") || text.starts_with("u+"))) {
        const char *end = text.data() + text.size();
        const auto [stop, ec] = std::from_chars(text.data() + 2, end, value, 16);
        return ec == std::errc{} && stop == end && value <= 0x10FFFF;
    }
    // UTF-8 needs at most four bytes for a character, so longer text cannot be a single one. The
    // empty text of "--replace=" ends here too.
    if (text.empty() || text.size() > 4) return false;
    // The reader is given no length, and a string_view need not end in a zero byte; the copy
    // supplies one.
    std::string bytes(text);
    std::uint32_t values[5];
    if (get_codepoints(bytes.c_str(), values, 5) != 1) return false;
    // The reader's U+FFFD stands for a malformed piece unless the bytes are U+FFFD's own.
    if (values[0] == 0xFFFD && text != "\xEF\xBF\xBD") return false;
    // The length UTF-8 needs for the character must equal the length given, so no byte goes
    // unaccounted for. U+061F lies below 0x800 and needs 2 bytes, D8 9F. An "A" followed by a zero
    // byte would be read as "A" alone, but 1 is not 2, so it is refused.
    const std::size_t length = values[0] < 0x80      ? 1
                               : values[0] < 0x800   ? 2
                               : values[0] < 0x10000 ? 3
                                                     : 4;
    if (length != text.size()) return false;
    value = values[0];
    return true;
}

}  // namespace

// Stops at the first error, leaving in the result whatever was set before it, so a caller must
// look at the error first. Fields no option touches keep the defaults of their declarations.
parse_result parse_arguments(const std::vector<std::string> &args) {
    parse_result result;
    arguments &a = result.arguments;
    // Hands back a copy of the result with the message in it, so that each check can leave with a
    // single return statement.
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };
    if (args.empty()) return fail("no command given");

    std::size_t i = 0;
    const std::string &first = args[i++];
    if (first == "--help" || first == "-h" || first == "help") {
        // "help encode" asks for the help of encode; without a second word the command stays none,
        // which help_text answers with the general text. Words after these are not looked at.
        a.help = true;
        if (i < args.size()) {
            a.command = command_named(args[i]);
            if (a.command == command::none) return fail("unknown command '" + args[i] + "'");
        }
        return result;
    }
    if (first == "--version") {
        a.version = true;
        return result;
    }
    a.command = command_named(first);
    if (a.command == command::none) {
        // Options come after the command, so "--fold encode" is reported as an unknown option
        // rather than an unknown command.
        if (first.starts_with("-")) return fail("unknown option '" + first + "'");
        return fail("unknown command '" + first + "'");
    }

    std::vector<std::string> operands;
    bool options_ended = false;
    bool output_given = false;
    bool skip = false;
    bool replace = false;
    // These flags guard the branches of the loop. An option that the chosen command does not take
    // fails its guard and falls through to the unknown-option error at the end. Check counts as
    // encoding because it takes the same policy options.
    const bool converts = a.command == command::encode || a.command == command::decode;
    const bool encodes = a.command == command::encode || a.command == command::check;
    const bool reads = a.command != command::list;
    // A flag records that an output was given, since the value alone cannot tell: "-o -" names the
    // default explicitly, and a second -o after it must still be refused.
    auto set_output = [&](std::string path) {
        if (output_given) return false;
        output_given = true;
        a.output = std::move(path);
        return true;
    };
    for (; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // This test comes first so that after "--" even "--fold" is a file name. A lone "-" is an
        // operand as well, as is an empty word, which is refused after the loop.
        if (options_ended || arg == "-" || !arg.starts_with("-")) {
            operands.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "-h" || arg == "--help") {
            // Parsing goes on after this, so a bad option later in the line is still reported
            // instead of the help.
            a.help = true;
        } else if (converts && (arg == "-o" || arg == "--output")) {
            // The next word is taken as the file name whatever it looks like, even with a leading
            // dash. The message can still quote the option, because arg keeps referring to its
            // word after i moves on.
            if (++i == args.size()) return fail("option '" + arg + "' needs a file name");
            if (!set_output(args[i])) return fail("the output is given more than once");
        } else if (converts && arg.starts_with("--output=")) {
            if (!set_output(arg.substr(9))) return fail("the output is given more than once");
        } else if (converts && arg.starts_with("-o") && !arg.starts_with("--")) {
            // The attached form, "-oout.kelu". A bare "-o" was caught above, so at least one
            // character is left for the name.
            if (!set_output(arg.substr(2))) return fail("the output is given more than once");
        } else if ((encodes || a.command == command::list) && arg == "--fold") {
            // One spelling serves two meanings: a policy for encode and check, a choice of table
            // for list. Both are set here, and the second is cleared after the loop for the other
            // commands.
            a.policy.fold = true;
            a.list_fold = true;
        } else if (encodes && arg == "--skip") {
            // Only noted here; the policy is set once the whole line has been seen and a clash
            // with --replace ruled out.
            skip = true;
        } else if (encodes && (arg == "--replace" || arg.starts_with("--replace="))) {
            replace = true;
            // "--replace" has 9 characters, so anything longer has its "=" at index 9 and its
            // value from index 10. Without a value the replacement stays as it was: the policy's
            // default, or the one an earlier --replace=CHAR set.
            if (arg.size() > 9) {
                const std::string_view text = std::string_view(arg).substr(10);
                std::uint32_t c = 0;
                if (!parse_character(text, c)) {
                    return fail("option '--replace' needs one character or U+XXXX, not '" +
                                std::string(text) + "'");
                }
                // A size of 0 marks a character the encoding lacks. Refusing it here reports the
                // mistake before any input is opened.
                if (frontend::encoded_size_of(c) == 0) {
                    return fail("the replacement " + describe_code_point(c) + " cannot be encoded");
                }
                a.policy.replacement = c;
            }
        } else if (a.command == command::decode && arg == "--bom") {
            a.bom = true;
        } else if (reads && arg == "--quiet") {
            a.quiet = true;
        } else if (reads && arg == "--progress") {
            a.progress = true;
        } else if (a.command == command::encode && arg == "--force") {
            a.force = true;
        } else if (a.command == command::check && arg == "--all") {
            a.all = true;
        } else if (arg.starts_with("--chunk-size=")) {
            // The value begins after the 13 characters of "--chunk-size=". No guard stands on this
            // branch, so every command accepts the option.
            if (!parse_size(std::string_view(arg).substr(13), a.chunk_bytes)) {
                return fail("option '--chunk-size' needs a positive number");
            }
            // A larger number is lowered to the limit without an error.
            if (a.chunk_bytes > max_chunk_bytes) a.chunk_bytes = max_chunk_bytes;
        } else {
            return fail("unknown option '" + arg + "'");
        }
    }
    // The output starts out as "-", so it is empty only when an option gave an empty name, as
    // "--output=" does.
    if (a.output.empty()) return fail("the output file name is empty");
    if (skip && replace) return fail("options '--skip' and '--replace' exclude each other");
    if (a.quiet && a.progress) return fail("options '--quiet' and '--progress' exclude each other");
    if (skip) a.policy.fallback = fallback::skip;
    if (replace) a.policy.fallback = fallback::replace;
    // Encode and check set this along with their fold policy; only list keeps it.
    if (a.command != command::list) a.list_fold = false;
    // Help leaves before the operands are judged, so "list x --help" shows help, but after the
    // option checks, whose errors take precedence.
    if (a.help) return result;

    if (a.command == command::list) {
        if (!operands.empty()) return fail("unexpected argument '" + operands[0] + "'");
        return result;
    }
    // Operands replace the default "-" rather than join it, so standard input is read beside named
    // files only when "-" is among them.
    if (!operands.empty()) a.files = operands;
    for (const std::string &file : a.files) {
        if (file.empty()) return fail("the input file name is empty");
    }
    return result;
}

std::string help_text(command command) {
    // Shared by the encode and check texts, so a change here shows in both. The escapes are the
    // UTF-8 bytes of U+061F, which keeps the literal independent of the source file's encoding.
    static constexpr const char *policies =
        "  --fold            fold characters the encoding lacks into ones an Arabic\n"
        "                    reader reads the same ('kelu list --fold' shows them)\n"
        "  --skip            drop characters that cannot be encoded\n"
        "  --replace[=CHAR]  put CHAR (a character or U+XXXX; default U+061F '\xD8\x9F')\n"
        "                    in place of characters that cannot be encoded\n"
        "  --quiet           report nothing but errors\n"
        "  --progress        show progress on standard error\n";
    switch (command) {
        case command::encode:
            // The first piece is made a std::string because two C string literals cannot be joined
            // to a pointer with +.
            return std::string(
                       "Usage: kelu encode [IN...] [-o OUT] [--fold] [--skip | --replace[=CHAR]]\n"
                       "Convert UTF-8 text to the kelu byte encoding. Several inputs are\n"
                       "converted in order into one output; a byte-order mark at the start of\n"
                       "each is skipped.\n"
                       "\n"
                       "IN and OUT default to standard input and output; '-' names them too.\n"
                       "A regular file OUT is replaced only when the whole input could be\n"
                       "converted; a device, FIFO or standard stream is written through.\n"
                       "--skip and --replace apply after --fold; invalid UTF-8 always fails.\n"
                       "What was folded, skipped or replaced is listed on standard error.\n"
                       "\n"
                       "Options:\n"
                       "  -o, --output OUT  write to OUT\n") +
                   policies +
                   "  --force           write the encoding even to a terminal\n"
                   "  -h, --help        show this help\n"
                   "\n"
                   "Example:\n"
                   "  kelu encode letter.txt -o letter.kelu\n"
                   "\n"
                   "Exit status: 0 converted, 1 the input cannot be encoded,\n"
                   "2 usage or I/O error.\n";
        case command::decode:
            return "Usage: kelu decode [IN...] [-o OUT] [--bom]\n"
                   "Convert the kelu byte encoding to UTF-8 text. Several inputs are\n"
                   "converted in order into one output.\n"
                   "\n"
                   "IN and OUT default to standard input and output; '-' names them too.\n"
                   "A regular file OUT is replaced only when the whole input could be\n"
                   "converted; a device, FIFO or standard stream is written through.\n"
                   "\n"
                   "Options:\n"
                   "  -o, --output OUT  write to OUT\n"
                   "  --bom             begin the output with a byte-order mark\n"
                   "  --quiet           report nothing but errors\n"
                   "  --progress        show progress on standard error\n"
                   "  -h, --help        show this help\n"
                   "\n"
                   "Example:\n"
                   "  kelu decode letter.kelu -o letter.txt\n"
                   "\n"
                   "Exit status: 0 converted, 1 the input is not valid encoded text,\n"
                   "2 usage or I/O error.\n";
        case command::check:
            return std::string(
                       "Usage: kelu check [FILE...] [--fold] [--skip | --replace[=CHAR]]\n"
                       "Tell whether UTF-8 files can be encoded, list each character and each\n"
                       "kind of invalid UTF-8 that cannot (most frequent first, with its first\n"
                       "line:column), and show each file's size as UTF-8 and encoded. Without\n"
                       "FILE, or with '-', reads standard input. With --fold, --skip or\n"
                       "--replace, the characters they take count as encodable, and what\n"
                       "they would become is listed on standard error.\n"
                       "\n"
                       "Options:\n") +
                   policies +
                   "  --all             list every kind, not only the 20 most frequent\n"
                   "  -h, --help        show this help\n"
                   "\n"
                   "Example:\n"
                   "  kelu check chapter1.txt chapter2.txt\n"
                   "\n"
                   "Exit status: 0 every file can be encoded, 1 some cannot,\n"
                   "2 usage or I/O error.\n";
        case command::list:
            return "Usage: kelu list [--fold]\n"
                   "List every character the encoding has, one per line, tab-separated:\n"
                   "code point, encoded bytes in hex, the character (a combining mark on\n"
                   "U+25CC, a control by its abbreviation), its name (where the build has\n"
                   "names) and whether Unicode assigns it.\n"
                   "\n"
                   "Options:\n"
                   "  --fold      list the fold table instead: code point, the character,\n"
                   "              what it folds to (code points and characters), the reason\n"
                   "  -h, --help  show this help\n"
                   "\n"
                   "Example:\n"
                   "  kelu list | grep -i 'ARABIC LETTER'\n"
                   "\n"
                   "Exit status: 0 listed, 2 usage or I/O error.\n";
        // Leaves the switch for the general text below. With no default case, a compiler can warn
        // when a new command has no help.
        case command::none:
            break;
    }
    return "Usage: kelu COMMAND [ARGS]\n"
           "Convert text between UTF-8 and the kelu byte encoding, which stores\n"
           "Arabic-script text in one byte per character for the common letters,\n"
           "harakat and ASCII, and two bytes for rarer signs and Quranic marks.\n"
           "\n"
           "Commands:\n"
           "  encode [IN...] [-o OUT]  UTF-8 text to the byte encoding\n"
           "  decode [IN...] [-o OUT]  the byte encoding to UTF-8 text\n"
           "  check [FILE...]          tell whether UTF-8 files can be encoded\n"
           "  list [--fold]            list what the encoding has, or the fold table\n"
           "\n"
           "Options:\n"
           "  -h, --help  show this help; 'kelu COMMAND --help' for one command\n"
           "  --version   show the version\n"
           "\n"
           "Example:\n"
           "  kelu encode letter.txt -o letter.kelu && kelu decode letter.kelu\n";
}

// The numbers are macros fixed at compile time, so they tell the version of the header this
// program was built with.
std::string version_text() {
    return "kelu " + std::to_string(KELU_CODEC_VERSION_MAJOR) + "." +
           std::to_string(KELU_CODEC_VERSION_MINOR) + "." +
           std::to_string(KELU_CODEC_VERSION_PATCH) + "\n";
}

}  // namespace kelu::cli
