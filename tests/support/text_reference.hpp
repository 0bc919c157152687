// References for kelu_text's tests: the core's own encoder and decoder on
// single elements (from the shipped library, whose registry is not
// kelu_text's), plain UTF-8 and UTF-16 writers, and the policies by their
// rule. text_calls.hpp has the calls with their results gathered. It uses no
// test framework; a program that uses it links the shipped library and
// kelu_text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelu_codec.h"
#include "kelu_text.h"
#include "support/utf8_reference.hpp"

namespace kelu::test::text {

using bytes = std::vector<std::uint8_t>;
using text32 = std::vector<std::uint32_t>;
using text16 = std::vector<std::uint16_t>;

// One code point's encoding by the core alone, or nothing.
std::optional<bytes> core_encoding(std::uint32_t c);

// The core's encoding of every code point below U+0900, made once.
const std::vector<std::optional<bytes>> &encodings();

std::optional<bytes> encoding_of(std::uint32_t c);

std::string utf8_of(const text32 &t);

// Surrogates stay single units: a lone one is written as it is.
text16 utf16_of(const text32 &t);

struct model_policy {
    bool fold = false;
    int fallback = KELU_TEXT_FALLBACK_ERROR;
    std::uint32_t replacement = 0x061F;
};

// The policies by their rule, character by character; nullopt where one
// stays an error.
std::optional<bytes> model_encode(const text32 &t, const model_policy &p);

kelu_text_policy policy_of(const model_policy &p);

template <class T>
inline bytes bytes_of(const std::vector<T> &units) {
    const auto *b = reinterpret_cast<const std::uint8_t *>(units.data());
    return bytes(b, b + units.size() * sizeof(T));
}
inline bytes bytes_of(const std::string &s) { return bytes(s.begin(), s.end()); }

// A text that has a bit of everything: ASCII, Arabic letters, escape
// elements (an index byte 0x1C among them), a character outside the BMP, a
// folded one, one with no fold, a NUL.
inline const text32 mixed = {0x48,   0x69,    0x20,   0x0627, 0x0644, 0x06E6, 0x0610, 0x08C8, 0x20,
                             0x0671, 0x1F600, 0x003F, 0x06F1, 0x00,   0x0750, 0x2026, 0x41};

// What the decoder makes of bytes by the core's rule, element by element,
// each failing piece as U+FFFD when replacing.
std::optional<text32> model_decode(const bytes &in, bool replace);

}  // namespace kelu::test::text
