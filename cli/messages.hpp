// What the program tells people: diagnostics on standard error and the
// wording shared by every command.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "decode_stream.hpp"
#include "frontend/kelu_frontend.hpp"
#include "utf8_stream.hpp"

namespace kelu::cli {

inline constexpr std::string_view program_name = "kelu";

// Writes "kelu: <text>" and a line feed to standard error.
void report(std::string_view text);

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
