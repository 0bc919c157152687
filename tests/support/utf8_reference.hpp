// A deliberately plain UTF-8 reader and writer, written step by step with no
// tables and no shortcuts. get_codepoints and every faster path inside it must
// read exactly what reference_step reads; the UTF-8 writer at every level must
// write exactly what reference_utf8 writes; and every test, fuzz target and
// benchmark that needs text in UTF-8 makes it with append_utf8. It uses no
// test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelu::reference {

struct utf8_step {
    std::uint32_t value;  // the code point, or U+FFFD
    std::size_t length;   // bytes taken, at least 1
};

// The value that starts at `at` in bytes[0, end), where `end` is where the
// string ends (its first NUL, or its end). A sequence cut off by `end` gives
// one U+FFFD for all the bytes left: nothing after it is read.
utf8_step reference_step(std::string_view bytes, std::size_t at, std::size_t end);

// Reads `bytes` up to its first NUL (or its end, if it holds none) into at most
// max_count code points.
std::vector<std::uint32_t> reference_code_points(std::string_view bytes, std::uint64_t max_count);

// Appends the bytes of the value `c` (below 2^21): the length from the value's
// range, then the lead byte and six bits per continuation byte, highest bits
// first. Nothing is replaced: a surrogate is written as three bytes, as tests
// that build ill-formed text want it.
void append_utf8(std::string &out, std::uint32_t c);

// Appends `c` written in `length` bytes (1 to 4), whether or not that is its
// shortest form: the lead byte takes the value's top bits that fit beside its
// length marks, each continuation byte six more. Longer than the shortest, it
// is an overlong form, as tests of the reader want it.
void append_utf8_in(std::string &out, std::uint32_t c, std::size_t length);

// The bytes of one value, as append_utf8 writes them.
std::string utf8(std::uint32_t c);

// What the library's UTF-8 writer must write: surrogates and values past
// U+10FFFF, which no decoded text holds, as U+FFFD; every other value as
// append_utf8 writes it.
std::vector<std::uint8_t> reference_utf8(std::span<const std::uint32_t> code_points);

}  // namespace kelu::reference
