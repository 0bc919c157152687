// What the program tells people: diagnostics on standard error and the
// wording shared by every command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "decode_stream.hpp"
#include "kelu_codec.hpp"
#include "utf8_stream.hpp"

namespace kelu::cli {

inline constexpr std::string_view program_name = "kelu";

// Writes "kelu: <text>" and a line feed to standard error.
void report(std::string_view text);

// Writes UTF-8 text to standard output or error; on Windows a console gets
// it as UTF-16 (see windows::write_text). False when it could not be written.
bool write_text(std::FILE *stream, std::string_view text);

// A file name as messages show it. A name with a control character, or bytes
// that are not UTF-8, is written as the shell would quote it, $'a\033[31m',
// as ls does, so no escape sequence in a name reaches the terminal; others
// are left as they are (shown_name) or put in single quotes (quoted_name).
std::string shown_name(std::string_view name);
std::string quoted_name(std::string_view name);

// "1 byte", "2 bytes".
std::string count_of(std::uint64_t n, std::string_view one, std::string_view many);

// "byte 80" or "bytes E2 41".
std::string describe_bytes(std::span<const std::uint8_t> bytes);

// "FILE:LINE:COLUMN"
std::string describe_position(std::string_view file, text_position position);

// A malformed piece the UTF-8 reader took: "invalid UTF-8 (bytes E2 41)";
// of UTF-16 input read as UTF-8 (see utf16_source), "invalid UTF-16
// (unpaired surrogate D800)" or "invalid UTF-16 (an odd last byte)".
std::string describe_malformed(std::span<const std::uint8_t> bytes, bool utf16);

// Why a code point of the input cannot be encoded, after its position: a
// malformed piece as above, else "U+0671 'ٱ' (...) cannot be encoded".
std::string describe_unencodable(const utf8_origin &origin, bool utf16 = false);

// "FILE: byte offset N: byte 0xBC begins no element" and its kin.
std::string describe_decode_failure(std::string_view file, const decode_failure &failure);

}  // namespace kelu::cli
