// What the program tells people: diagnostics on standard error and the
// wording shared by every command.
#pragma once

#include <cstdint>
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

// Why a code point of a UTF-8 input cannot be encoded, after its position:
// "invalid UTF-8 (bytes E2 41)" for a malformed piece, else
// "U+0671 'ٱ' (...) cannot be encoded".
std::string describe_unencodable(const utf8_origin &origin);

// "FILE: byte offset N: byte 0xBC begins no element" and its kin.
std::string describe_decode_failure(std::string_view file, const decode_failure &failure);

}  // namespace kelu::cli
