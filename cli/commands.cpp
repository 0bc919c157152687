#include "commands.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "decode_stream.hpp"
#include "frontend/encodable.hpp"
#include "frontend/tally.hpp"
#include "kelu_codec.h"
#include "kelu_codec.hpp"
#include "listing.hpp"
#include "messages.hpp"
#include "signature.hpp"
#include "sinks.hpp"
#include "streams.hpp"
#include "utf8_stream.hpp"

namespace kelu::cli {
namespace {

// The one codec record of a run, released when the command ends. Every call
// takes it and the record it returns replaces it.
struct codec_record {
    kelu_codec state = kelu_codec_init();
    codec_record() = default;
    codec_record(const codec_record &) = delete;
    codec_record &operator=(const codec_record &) = delete;
    ~codec_record() { kelu_codec_close(&state); }
};

std::string library_trouble(const char *what, const kelu_codec &state) {
    if (state.status == KELU_ERR_NO_MEMORY) return std::string(what) + ": out of memory";
    return std::string(what) + " failed with status " + std::to_string(state.status);
}

// Messages of a run that come after the summary of what was substituted, so
// that an error is the last thing said.
struct run_result {
    int status = exit_converted;
    std::vector<std::string> errors;
};

// Notes about a file's start: a UTF-8 signature skipped or UTF-16 read (said
// once per file), or what looks like UTF-16 without a mark, which explains
// the failure that follows.
class signature_notes {
  public:
    signature_notes(const signature_skipper &skipper, const input &in, const std::string &path,
                    bool quiet)
        : skipper_(skipper), in_(in), path_(path), quiet_(quiet) {}
    void after_first_read() {
        if (said_) return;
        said_ = true;
        if (quiet_) return;
        if (skipper_.signature() == signature::utf8) {
            report(shown_name(in_.name()) + ": skipped the byte-order mark at its start");
        } else if (skipper_.utf16()) {
            report(shown_name(in_.name()) + ": read as UTF-16 (" +
                   (skipper_.signature() == signature::utf16_le ? "little" : "big") +
                   "-endian), as the byte-order mark at its start says");
        }
    }
    // Appended to the reasons of a failure in this file.
    void explain(std::vector<std::string> &errors) const {
        if (skipper_.looks_like() != signature::none) {
            errors.push_back(utf16_hint(in_.name(), path_, skipper_.looks_like()));
        }
    }

  private:
    const signature_skipper &skipper_;
    const input &in_;
    const std::string &path_;
    bool quiet_;
    bool said_ = false;
};

void print_summary(const substitution_report &changes, bool quiet) {
    if (quiet || changes.empty()) return;
    const std::vector<std::string> lines = changes.summary();
    report(lines.front());
    std::string rest;
    for (std::size_t i = 1; i < lines.size(); ++i) rest += lines[i] + "\n";
    write_text(stderr, rest);
    std::fflush(stderr);
}

int finish(const run_result &result, const substitution_report &changes, bool quiet) {
    print_summary(changes, quiet);
    for (const std::string &error : result.errors) report(error);
    return result.status;
}

// Tells the run's report of each substitution the encoder makes in one chunk,
// and tells the encoder which U+FFFD the UTF-8 reader made for bad bytes.
// Positions are the encoder's: code points since the file's start.
class chunk_observer final : public kelu::substitution_observer {
  public:
    chunk_observer(utf8_locator &locator, std::uint64_t chunk_start, substitution_report &changes,
                   std::uint32_t file)
        : locator_(locator), start_(chunk_start), changes_(changes), file_(file) {}

    void substituted(std::uint64_t position, std::uint32_t code_point,
                     const substitute &instead) override {
        changes_.note(code_point, instead, [&] {
            const text_position at = locator_.locate(index(position)).position;
            return text_place{file_, at.line, at.column};
        });
    }
    bool malformed(std::uint64_t position) override {
        return locator_.locate(index(position)).step.malformed;
    }

  private:
    std::size_t index(std::uint64_t position) const {
        return static_cast<std::size_t>(position - start_);
    }

    utf8_locator &locator_;
    std::uint64_t start_;
    substitution_report &changes_;
    std::uint32_t file_;
};

std::string encoder_trouble(const kelu::failure &f) {
    if (f.kind == kelu::status::no_memory) return "encoding: out of memory";
    return "encoding failed with status " + std::to_string(static_cast<int>(f.kind));
}

// One input file of an encode run into the run's output: the converter reads
// and places the text, the front-end layer's encoder applies the policy.
void encode_file(const arguments &arguments, const std::string &path, input &in, output &out,
                 const substitutions &substitutions, substitution_report &changes,
                 run_result &result) {
    signature_skipper source(in);
    signature_notes notes(source, in, path, arguments.quiet);
    const std::uint32_t file = changes.add_file(shown_name(in.name()));
    utf8_stream stream(source, arguments.chunk_bytes);
    text_position position;
    utf8_chunk chunk;
    codec_record codec;
    kelu::detail::stream_state encoded;
    // The encoded bytes go to the output straight from the library's buffer;
    // a write error is looked at after each chunk.
    auto write_bytes = [&out](const std::uint8_t *bytes, std::size_t n) { out.write(bytes, n); };
    const kelu::detail::sink<std::uint8_t> to_output = sink_to<std::uint8_t>(write_bytes);
    auto fail = [&](int status, std::string error) {
        result.status = status;
        result.errors.push_back(std::move(error));
    };
    while (stream.next(chunk)) {
        notes.after_first_read();
        if (chunk.code_points.empty()) continue;
        utf8_locator locator(chunk, position);
        const std::uint64_t chunk_start = encoded.offset;
        chunk_observer observer(locator, chunk_start, changes, file);
        // On a failure the text before it is written first: it still reaches
        // standard output.
        const kelu::failure f = kelu::detail::encode_code_points_with(
            codec.state, encoded, chunk.code_points.data(), chunk.code_points.size(), substitutions,
            &observer, true, to_output);
        if (!out.good()) return fail(exit_trouble, out.error());
        if (f.kind == kelu::status::ok) {
            position.advance(chunk);
            continue;
        }
        // A read error also ends the stream; it explains any failure after it.
        if (in.failed()) break;
        if (f.kind != kelu::status::invalid_input && f.kind != kelu::status::invalid_utf8) {
            return fail(exit_trouble, encoder_trouble(f));
        }
        const utf8_origin origin =
            locator.locate(static_cast<std::size_t>(f.position - chunk_start));
        fail(exit_unconvertible, describe_position(in.name(), origin.position) + ": " +
                                     describe_unencodable(origin, source.utf16()));
        // The way out: a fold where the table has one, else a list of it all.
        const bool folds = !origin.step.malformed && !arguments.policy.fold &&
                           kelu::find_fold(origin.step.value).has_value();
        result.errors.push_back(std::string(folds ? "--fold handles this character, and " : "") +
                                "'kelu check' lists everything that stands in the way");
        notes.explain(result.errors);
        return;
    }
    notes.after_first_read();
    if (in.failed()) fail(exit_trouble, in.error());
}

}  // namespace

int run_encode(const arguments &arguments) {
    const substitutions substitutions(arguments.policy);
    substitution_report changes;
    run_result result;
    output out;
    bool output_open = false;
    for (const std::string &path : arguments.files) {
        input in;
        std::string error;
        if (!in.open(path, error) ||
            (!output_open && !out.open(arguments.output, arguments.files, error))) {
            result.status = exit_trouble;
            result.errors.push_back(error);
            break;
        }
        // Encoded bytes would only garble a terminal (as gzip's would).
        if (!output_open && !arguments.force && out.is_terminal()) {
            result.status = exit_trouble;
            result.errors.push_back(
                "refusing to write the encoding to a terminal: give -o FILE, or --force");
            break;
        }
        if (!output_open && !arguments.quiet && !out.notice().empty()) report(out.notice());
        output_open = true;
        encode_file(arguments, path, in, out, substitutions, changes, result);
        if (result.status != exit_converted) break;
        in.close();
    }
    if (result.status == exit_converted) {
        std::string error;
        if (!out.commit(error)) {
            result.status = exit_trouble;
            result.errors.push_back(error);
        }
    }
    // What was made before a failure goes out before the messages.
    if (result.status != exit_converted) out.discard();
    return finish(result, changes, arguments.quiet);
}

int run_decode(const arguments &arguments) {
    output out;
    bool output_open = false;
    // UTF-8 is written straight from the decoder's code points into the
    // output's block.
    auto write_code_points = [&out](const std::uint32_t *code_points, std::size_t count) {
        std::uint8_t *room = out.room(count * max_utf8_length);
        if (room != nullptr) out.produced(write_utf8({code_points, count}, room));
    };
    const kelu::detail::sink<std::uint32_t> to_output = sink_to<std::uint32_t>(write_code_points);
    // What was made before a failure goes out before the message.
    auto fail = [&out](const std::string &message, int status) {
        out.discard();
        report(message);
        return status;
    };
    for (const std::string &path : arguments.files) {
        input in;
        std::string error;
        if (!in.open(path, error) ||
            (!output_open && !out.open(arguments.output, arguments.files, error))) {
            return fail(error, exit_trouble);
        }
        if (!output_open && arguments.bom && !out.write(utf8_signature, sizeof utf8_signature)) {
            return fail(out.error(), exit_trouble);
        }
        if (!output_open && !arguments.quiet && !out.notice().empty()) report(out.notice());
        output_open = true;
        out.writes_text();
        decode_stream stream(in, arguments.chunk_bytes);
        while (stream.next(to_output) && out.good()) {
        }
        if (!out.good()) {
            return fail(out.error(), exit_trouble);
        }
        if (in.failed()) {
            return fail(in.error(), exit_trouble);
        }
        const decode_failure &failure = stream.failure();
        if (failure.status != KELU_OK) {
            const bool bad_input = failure.status == KELU_ERR_INVALID_INPUT ||
                                   failure.status == KELU_ERR_TRUNCATED_ESCAPE;
            return fail(describe_decode_failure(in.name(), failure),
                        bad_input ? exit_unconvertible : exit_trouble);
        }
        in.close();
    }
    std::string error;
    if (!out.commit(error)) {
        return fail(error, exit_trouble);
    }
    return exit_converted;
}

namespace {

// The first occurrence of one kind of character that cannot be encoded, or of
// one kind of malformed piece, in one file.
struct finding {
    text_position first;
    std::string description;
};

// Malformed pieces are told apart by their bytes (at most four), in keys above
// every code point.
std::uint64_t malformed_key(std::span<const std::uint8_t> bytes) {
    std::uint64_t key = std::uint64_t{1} << 40 | std::uint64_t{bytes.size()} << 32;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
        key |= std::uint64_t{bytes[i]} << (8 * i);
    return key;
}

struct file_report {
    frontend::tally<finding> findings;
    std::uint64_t text_bytes = 0;  // in the file's own form (UTF-8 or UTF-16), after its mark
    bool utf16 = false;
    std::uint64_t encoded_bytes = 0;
};

// Kinds listed one by one; the rest are summed up in one line.
constexpr std::size_t listed_kinds = 20;

// Encodes what can be encoded of one file and accounts for the rest. A chunk
// the encoder takes whole costs one call; a chunk it refuses is walked with
// the encoded sizes the library gave for each code point, so a file full of
// characters the encoding lacks costs little more than one without. False on
// trouble, which has been reported.
bool check_file(const arguments &arguments, const std::string &path, input &in, codec_record &codec,
                const substitutions &substitutions, substitution_report &changes,
                file_report &file) {
    signature_skipper source(in);
    signature_notes notes(source, in, path, arguments.quiet);
    const std::uint32_t file_index = changes.add_file(shown_name(in.name()));
    utf8_stream stream(source, arguments.chunk_bytes);
    text_position position;
    utf8_chunk chunk;
    const bool strict = substitutions.policy().strict();
    while (stream.next(chunk)) {
        notes.after_first_read();
        const std::span<const std::uint32_t> code_points = chunk.code_points;
        if (code_points.empty()) continue;
        std::uint8_t *bytes = nullptr;
        std::uint64_t length = 0;
        codec.state =
            kelu_encode(codec.state, code_points.data(), code_points.size(), &bytes, &length);
        if (codec.state.status == KELU_OK) {
            file.encoded_bytes += length;
            position.advance(chunk);
            continue;
        }
        if (codec.state.status != KELU_ERR_INVALID_INPUT) {
            report(library_trouble("encoding", codec.state));
            return false;
        }
        const frontend::encoded_size_table &sizes = frontend::encoded_sizes();
        utf8_locator locator(chunk, position);
        for (std::size_t i = 0; i < code_points.size(); ++i) {
            i += sizes.encodable_run(code_points.subspan(i), file.encoded_bytes);
            if (i == code_points.size()) break;
            const std::uint32_t c = code_points[i];
            // The place of a character is looked for only when it is first
            // met, and the bytes only of a U+FFFD, which the reader may have
            // made for a malformed piece.
            if (c == frontend::replacement_character) {
                const utf8_origin origin = locator.locate(i);
                if (origin.step.malformed) {
                    file.findings.count(malformed_key(origin.bytes), [&](finding &finding) {
                        finding.first = origin.position;
                        finding.description = describe_malformed(origin.bytes, source.utf16());
                    });
                    continue;
                }
            }
            if (!strict) {
                const substitute instead = substitutions.instead_of(c);
                if (instead.outcome != outcome::error) {
                    file.encoded_bytes += sizes.of(instead.text);
                    changes.note(c, instead, [&] {
                        const text_position at = locator.locate(i).position;
                        return text_place{file_index, at.line, at.column};
                    });
                    continue;
                }
            }
            file.findings.count(c, [&](finding &finding) {
                finding.first = locator.locate(i).position;
                finding.description = describe_code_point(c);
            });
        }
        position.advance(chunk);
    }
    notes.after_first_read();
    file.text_bytes = source.text_bytes();
    file.utf16 = source.utf16();
    if (in.failed()) {
        report(in.error());
        return false;
    }
    if (!file.findings.empty()) {
        std::vector<std::string> hints;
        notes.explain(hints);
        for (const std::string &hint : hints) report(hint);
    }
    return true;
}

std::string times(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " time " : " times "); }

std::string print_report(const std::string &name, const file_report &file, bool all) {
    std::string text = shown_name(name) + ": ";
    const std::string sizes = count_of(file.text_bytes, "byte", "bytes") +
                              (file.utf16 ? " as UTF-16, " : " as UTF-8, ") +
                              count_of(file.encoded_bytes, "byte", "bytes") + " encoded";
    if (file.findings.empty()) return text + "can be encoded; " + sizes + "\n";
    text += "cannot be encoded; " + sizes + " without the " +
            std::to_string(file.findings.total()) + " below\n";
    const auto order = file.findings.by_frequency();
    const std::size_t kinds = all ? order.size() : listed_kinds;
    std::uint64_t listed = 0;
    for (std::size_t i = 0; i < order.size() && i < kinds; ++i) {
        const auto &entry = *order[i];
        text += "  " + times(entry.count) + entry.first.description + ", first at " +
                std::to_string(entry.first.first.line) + ":" +
                std::to_string(entry.first.first.column) + "\n";
        listed += entry.count;
    }
    if (order.size() > kinds) {
        const std::size_t more = order.size() - kinds;
        text += "  and " + std::to_string(more) + (more == 1 ? " more kind, " : " more kinds, ") +
                times(file.findings.total() - listed) + "in all\n";
    }
    return text;
}

}  // namespace

int run_check(const arguments &arguments) {
    codec_record codec;
    const substitutions substitutions(arguments.policy);
    substitution_report changes;
    bool trouble = false;
    bool unencodable = false;
    for (const std::string &path : arguments.files) {
        input in;
        std::string error;
        if (!in.open(path, error)) {
            report(error);
            trouble = true;
            continue;
        }
        file_report file;
        if (!check_file(arguments, path, in, codec, substitutions, changes, file)) {
            trouble = true;
            continue;
        }
        unencodable = unencodable || !file.findings.empty();
        const std::string text = print_report(in.name(), file, arguments.all);
        write_text(stdout, text);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        end_if_reader_gone();
        report(std::string("cannot write '<stdout>': ") + std::strerror(errno));
        trouble = true;
    }
    print_summary(changes, arguments.quiet);
    if (trouble) return exit_trouble;
    return unencodable ? exit_unconvertible : exit_converted;
}

int run_list(const arguments &arguments) {
    const std::string text = arguments.list_fold ? list_folds() : list_encodable();
    write_text(stdout, text);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        end_if_reader_gone();
        report(std::string("cannot write '<stdout>': ") + std::strerror(errno));
        return exit_trouble;
    }
    return exit_converted;
}

}  // namespace kelu::cli
