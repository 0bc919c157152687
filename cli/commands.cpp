#include "commands.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decode_stream.hpp"
#include "kelu_codec.h"
#include "messages.hpp"
#include "streams.hpp"
#include "utf8_stream.hpp"
#include "utf8_writer.hpp"

namespace kelu::cli {
namespace {

// The one codec record of a run, released when the command ends. Every call
// takes it and the record it returns replaces it.
struct CodecRecord {
    kelu_codec state = kelu_codec_init();
    CodecRecord() = default;
    CodecRecord(const CodecRecord &) = delete;
    CodecRecord &operator=(const CodecRecord &) = delete;
    ~CodecRecord() { kelu_codec_close(&state); }
};

std::string library_trouble(const char *what, const kelu_codec &state) {
    if (state.status == KELU_ERR_NO_MEMORY) return std::string(what) + ": out of memory";
    return std::string(what) + " failed with status " + std::to_string(state.status);
}

bool open_both(const Arguments &arguments, Input &in, Output &out) {
    std::string error;
    if (!in.open(arguments.input, error) || !out.open(arguments.output, error)) {
        report(error);
        return false;
    }
    return true;
}

}  // namespace

int run_encode(const Arguments &arguments) {
    Input in;
    Output out;
    if (!open_both(arguments, in, out)) return exit_trouble;
    CodecRecord codec;
    Utf8Stream stream(in, arguments.chunk_bytes);
    TextPosition position;
    Utf8Chunk chunk;
    while (stream.next(chunk)) {
        if (chunk.code_points.empty()) continue;
        std::uint8_t *bytes = nullptr;
        std::uint64_t length = 0;
        codec.state = kelu_encode(codec.state, chunk.code_points.data(), chunk.code_points.size(),
                                  &bytes, &length);
        if (codec.state.status != KELU_OK) {
            // A read error also ends the stream; it explains any failure after it.
            if (in.failed()) break;
            if (codec.state.status != KELU_ERR_INVALID_INPUT) {
                report(library_trouble("encoding", codec.state));
                return exit_trouble;
            }
            Utf8Locator locator(chunk, position);
            const Utf8Origin origin = locator.locate(codec.state.position);
            // Standard output gets the whole text up to the failure, wherever
            // the chunks were cut; a named file is left as it was anyway.
            if (codec.state.position > 0) {
                codec.state = kelu_encode(codec.state, chunk.code_points.data(),
                                          codec.state.position, &bytes, &length);
                if (codec.state.status == KELU_OK)
                    out.write(bytes, static_cast<std::size_t>(length));
            }
            report(describe_position(in.name(), origin.position) + ": " +
                   describe_unencodable(origin));
            return exit_unconvertible;
        }
        if (!out.write(bytes, static_cast<std::size_t>(length))) {
            report(out.error());
            return exit_trouble;
        }
        position.advance(chunk.code_points);
    }
    std::string error;
    if (in.failed()) {
        report(in.error());
        return exit_trouble;
    }
    in.close();
    if (!out.commit(error)) {
        report(error);
        return exit_trouble;
    }
    return exit_converted;
}

int run_decode(const Arguments &arguments) {
    Input in;
    Output out;
    if (!open_both(arguments, in, out)) return exit_trouble;
    CodecRecord codec;
    DecodeStream stream(in, arguments.chunk_bytes);
    // A chunk gives at most one code point per input byte.
    std::vector<std::uint8_t> utf8((arguments.chunk_bytes + 1) * max_utf8_length);
    DecodedChunk chunk;
    while (stream.next(codec.state, chunk)) {
        const std::size_t length = write_utf8(chunk.code_points, utf8.data());
        if (!out.write(utf8.data(), length)) {
            report(out.error());
            return exit_trouble;
        }
    }
    if (in.failed()) {
        report(in.error());
        return exit_trouble;
    }
    const DecodeFailure &failure = stream.failure();
    if (failure.status != KELU_OK) {
        report(describe_decode_failure(in.name(), failure));
        const bool bad_input =
            failure.status == KELU_ERR_INVALID_INPUT || failure.status == KELU_ERR_TRUNCATED_ESCAPE;
        return bad_input ? exit_unconvertible : exit_trouble;
    }
    in.close();
    std::string error;
    if (!out.commit(error)) {
        report(error);
        return exit_trouble;
    }
    return exit_converted;
}

namespace {

// One kind of character that cannot be encoded, in one file.
struct Finding {
    std::uint64_t count = 0;
    TextPosition first;
    std::uint64_t first_offset = 0;
    std::string description;  // of the first occurrence
};

// The key of a malformed piece: no code point is this large.
constexpr std::uint32_t malformed_key = 0xFFFFFFFF;

struct FileReport {
    std::map<std::uint32_t, Finding> findings;
    std::uint64_t utf8_bytes = 0;
    std::uint64_t encoded_bytes = 0;
    std::uint64_t failures = 0;
};

// Encodes what can be encoded of one file, restarting after every code point
// that cannot. False on trouble, which has been reported.
bool check_file(Input &in, CodecRecord &codec, std::size_t chunk_bytes, FileReport &file) {
    Utf8Stream stream(in, chunk_bytes);
    TextPosition position;
    Utf8Chunk chunk;
    while (stream.next(chunk)) {
        file.utf8_bytes += chunk.size;
        Utf8Locator locator(chunk, position);
        const std::span<const std::uint32_t> code_points = chunk.code_points;
        std::size_t start = 0;
        while (start < code_points.size()) {
            const std::span<const std::uint32_t> rest = code_points.subspan(start);
            std::uint8_t *bytes = nullptr;
            std::uint64_t length = 0;
            codec.state = kelu_encode(codec.state, rest.data(), rest.size(), &bytes, &length);
            if (codec.state.status == KELU_OK) {
                file.encoded_bytes += length;
                break;
            }
            if (codec.state.status != KELU_ERR_INVALID_INPUT) {
                report(library_trouble("encoding", codec.state));
                return false;
            }
            const std::size_t failed = codec.state.position;
            if (failed > 0) {
                // The encoded size of the part before the failure.
                codec.state = kelu_encode(codec.state, rest.data(), failed, &bytes, &length);
                if (codec.state.status != KELU_OK) {
                    report(library_trouble("encoding", codec.state));
                    return false;
                }
                file.encoded_bytes += length;
            }
            const Utf8Origin origin = locator.locate(start + failed);
            const std::uint32_t key = origin.step.malformed ? malformed_key : rest[failed];
            Finding &finding = file.findings[key];
            if (finding.count++ == 0) {
                finding.first = origin.position;
                finding.first_offset = origin.offset;
                finding.description = origin.step.malformed
                                          ? "invalid UTF-8 (" + describe_bytes(origin.bytes) + ")"
                                          : describe_code_point(rest[failed]);
            }
            ++file.failures;
            start += failed + 1;
        }
        position.advance(code_points);
    }
    if (in.failed()) {
        report(in.error());
        return false;
    }
    return true;
}

std::string print_report(const std::string &name, const FileReport &file) {
    std::string text = name + ": ";
    const std::string sizes = std::to_string(file.utf8_bytes) + " bytes as UTF-8, " +
                              std::to_string(file.encoded_bytes) + " bytes encoded";
    if (file.findings.empty()) return text + "can be encoded; " + sizes + "\n";
    text += "cannot be encoded; " + sizes + " without the " + std::to_string(file.failures) +
            " below\n";

    std::vector<const Finding *> order;
    for (const auto &entry : file.findings) order.push_back(&entry.second);
    std::sort(order.begin(), order.end(), [](const Finding *a, const Finding *b) {
        if (a->count != b->count) return a->count > b->count;
        return a->first_offset < b->first_offset;
    });
    for (const Finding *finding : order) {
        text += "  " + std::to_string(finding->count) +
                (finding->count == 1 ? " time " : " times ") + finding->description +
                ", first at " + std::to_string(finding->first.line) + ":" +
                std::to_string(finding->first.column) + "\n";
    }
    return text;
}

}  // namespace

int run_check(const Arguments &arguments) {
    CodecRecord codec;
    bool trouble = false;
    bool unencodable = false;
    for (const std::string &path : arguments.files) {
        Input in;
        std::string error;
        if (!in.open(path, error)) {
            report(error);
            trouble = true;
            continue;
        }
        FileReport file;
        if (!check_file(in, codec, arguments.chunk_bytes, file)) {
            trouble = true;
            continue;
        }
        unencodable = unencodable || !file.findings.empty();
        const std::string text = print_report(in.name(), file);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report(std::string("cannot write '<stdout>': ") + std::strerror(errno));
        trouble = true;
    }
    if (trouble) return exit_trouble;
    return unencodable ? exit_unconvertible : exit_converted;
}

}  // namespace kelu::cli
