// kelu_text's calls with their results gathered, checking what every result
// promises (an output on success, none on failure). For the tests' programs:
// it uses GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kelu_text.h"
#include "support/text_reference.hpp"

namespace kelu::test::text {

// On failure out stays empty, and the status and failure record tell what happened.
struct encoded {
    std::int32_t status;
    bytes out;
    kelu_text_failure failure;
};

inline encoded encode(const void *text, std::size_t length, std::int32_t form,
                      const kelu_text_policy *policy = nullptr) {
    // Value-initialised, so failure holds zeros wherever the call writes nothing.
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
    // Runs on both paths, after the bytes were copied into r, so the result owns its data and
    // outlives the library's buffer.
    kelu_text_free(out);
    return r;
}

// The length passed is the number of units, not bytes: three code points give 3, not 12.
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

// The errors argument goes to the library unchanged, and input length is in bytes.
inline decoded decode(const bytes &in, std::int32_t form, std::int32_t errors) {
    decoded r{};
    void *out = nullptr;
    std::size_t n = 0;
    r.status = kelu_text_decode(in.data(), in.size(), form, errors, &out, &n, &r.failure);
    if (r.status == KELU_TEXT_OK) {
        const auto *b = static_cast<const std::uint8_t *>(out);
        // The count n is in units, and form serves as the unit's width in bytes: 3 units at a form
        // of 4 copy 12 bytes.
        r.out.assign(b, b + n * static_cast<std::size_t>(form));
    }
    kelu_text_free(out);
    return r;
}

}  // namespace kelu::test::text
