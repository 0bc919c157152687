// References for kelu_text's tests: the core's own encoder and decoder on
// single elements (from the shipped library, whose registry is not
// kelu_text's), plain UTF-8 and UTF-16 writers, the policies by their rule,
// and the calls with their results gathered.
#pragma once

#include <gtest/gtest.h>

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

// --- References ---------------------------------------------------------------

// One code point's encoding by the core alone, or nothing.
inline std::optional<bytes> core_encoding(std::uint32_t c) {
    kelu_codec state = kelu_codec_init();
    std::uint8_t *out = nullptr;
    std::uint64_t n = 0;
    state = kelu_encode(state, &c, 1, &out, &n);
    std::optional<bytes> result;
    if (state.status == KELU_OK) result = bytes(out, out + n);
    kelu_codec_close(&state);
    return result;
}

inline const std::vector<std::optional<bytes>> &encodings() {
    static const std::vector<std::optional<bytes>> table = [] {
        std::vector<std::optional<bytes>> t(0x900);
        for (std::uint32_t c = 0; c < 0x900; ++c) t[c] = core_encoding(c);
        return t;
    }();
    return table;
}

inline std::optional<bytes> encoding_of(std::uint32_t c) {
    return c < 0x900 ? encodings()[c] : std::nullopt;
}

inline std::string utf8_of(const text32 &t) {
    std::string out;
    for (std::uint32_t c : t) reference::append_utf8(out, c);
    return out;
}

// Surrogates stay single units: a lone one is written as it is.
inline text16 utf16_of(const text32 &t) {
    text16 out;
    for (std::uint32_t c : t) {
        if (c >= 0x10000) {
            out.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(c));
        }
    }
    return out;
}

struct model_policy {
    bool fold = false;
    int fallback = KELU_TEXT_FALLBACK_ERROR;
    std::uint32_t replacement = 0x061F;
};

// The policies by their rule, character by character; nullopt where one
// stays an error.
inline std::optional<bytes> model_encode(const text32 &t, const model_policy &p) {
    bytes out;
    for (std::uint32_t c : t) {
        if (auto e = encoding_of(c)) {
            out.insert(out.end(), e->begin(), e->end());
            continue;
        }
        kelu_text_fold row{};
        if (p.fold && kelu_text_fold_find(c, &row)) {
            for (std::size_t i = 0; i < row.to_length; ++i) {
                const auto e = encoding_of(row.to[i]);
                out.insert(out.end(), e->begin(), e->end());
            }
        } else if (p.fallback == KELU_TEXT_FALLBACK_SKIP) {
        } else if (p.fallback == KELU_TEXT_FALLBACK_REPLACE) {
            const auto e = encoding_of(p.replacement);
            out.insert(out.end(), e->begin(), e->end());
        } else {
            return std::nullopt;
        }
    }
    return out;
}

inline kelu_text_policy policy_of(const model_policy &p) {
    kelu_text_policy policy{};
    policy.fold = p.fold;
    policy.fallback = static_cast<std::uint8_t>(p.fallback);
    policy.replacement = p.replacement;
    return policy;
}

// --- Calls --------------------------------------------------------------------

struct encoded {
    std::int32_t status;
    bytes out;
    kelu_text_failure failure;
};

inline encoded encode(const void *text, std::size_t length, std::int32_t form,
                      const kelu_text_policy *policy = nullptr) {
    encoded r{};
    std::uint8_t *out = nullptr;
    std::size_t n = 0;
    r.status = kelu_text_encode(text, length, form, policy, &out, &n, &r.failure);
    if (r.status == KELU_TEXT_OK) {
        EXPECT_NE(out, nullptr);
        r.out.assign(out, out + n);
    } else {
        EXPECT_EQ(out, nullptr);
    }
    kelu_text_free(out);
    return r;
}

inline encoded encode32(const text32 &t, const kelu_text_policy *policy = nullptr) {
    return encode(t.data(), t.size(), KELU_TEXT_UTF32, policy);
}
inline encoded encode16(const text16 &t, const kelu_text_policy *policy = nullptr) {
    return encode(t.data(), t.size(), KELU_TEXT_UTF16, policy);
}
inline encoded encode8(const std::string &t, const kelu_text_policy *policy = nullptr) {
    return encode(t.data(), t.size(), KELU_TEXT_UTF8, policy);
}

struct decoded {
    std::int32_t status;
    bytes out;  // the units' bytes
    kelu_text_failure failure;
};

inline decoded decode(const bytes &in, std::int32_t form, std::int32_t errors) {
    decoded r{};
    void *out = nullptr;
    std::size_t n = 0;
    r.status = kelu_text_decode(in.data(), in.size(), form, errors, &out, &n, &r.failure);
    if (r.status == KELU_TEXT_OK) {
        const auto *b = static_cast<const std::uint8_t *>(out);
        r.out.assign(b, b + n * static_cast<std::size_t>(form));
    }
    kelu_text_free(out);
    return r;
}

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
inline std::optional<text32> model_decode(const bytes &in, bool replace) {
    text32 out;
    for (std::size_t i = 0; i < in.size();) {
        const std::size_t piece = in[i] == KELU_ESCAPE && i + 1 < in.size() ? 2 : 1;
        kelu_codec state = kelu_codec_init();
        std::uint32_t *cps = nullptr;
        std::uint64_t n = 0;
        state = kelu_decode(state, in.data() + i, piece, &cps, &n);
        if (state.status == KELU_OK) {
            out.insert(out.end(), cps, cps + n);
        } else if (replace) {
            out.push_back(0xFFFD);
        } else {
            kelu_codec_close(&state);
            return std::nullopt;
        }
        kelu_codec_close(&state);
        i += piece;
    }
    return out;
}

}  // namespace kelu::test::text
