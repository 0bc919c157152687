// Test support for the byte encoding: the plain model of char_map_reference.hpp
// in the tests' terms, and call wrappers that check what every result promises.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "kelu_codec.h"
#include "support/char_map_reference.hpp"

namespace kelu::test {

// What a conversion reports, with its output copied out.
template <typename T>
struct Outcome {
    std::int32_t status = KELU_OK;
    std::uint32_t position = 0;
    std::uint32_t value = 0;
    std::vector<T> output;
    friend bool operator==(const Outcome &, const Outcome &) = default;
    friend std::ostream &operator<<(std::ostream &os, const Outcome &o) {
        os << "{status " << o.status << ", position " << o.position << ", value 0x" << std::hex
           << o.value << ", output";
        for (T x : o.output) os << " " << static_cast<std::uint32_t>(x);
        return os << std::dec << "}";
    }
};

using Decoded = Outcome<std::uint32_t>;
using Encoded = Outcome<std::uint8_t>;

// The plain model's answer for the whole input at once, with no per-call ceiling; on failure
// no output, as a call hands out none.
template <typename Out, typename In, typename Convert>
Outcome<Out> reference_outcome(const std::vector<In> &input, Convert convert_fn) {
    reference::conversion_result<Out> r = convert_fn(input.data(), input.size(), nullptr);
    if (r.status != KELU_OK) r.output.clear();
    return {r.status, r.position, r.value, std::move(r.output)};
}

inline Decoded reference_decode(const std::vector<std::uint8_t> &bytes) {
    return reference_outcome<std::uint32_t>(bytes, reference::decode);
}

inline Encoded reference_encode(const std::vector<std::uint32_t> &code_points) {
    return reference_outcome<std::uint8_t>(code_points, reference::encode);
}

using reference::encodable_code_points;

// Runs one conversion on a copy of `input` held in an allocation of exactly its
// size (so a sanitizer sees any read past the end), replaces `state` with the
// result, and checks the output promise: the buffer's start and the element
// count on success, null and 0 on failure.
template <typename In, typename Out, typename Convert>
Outcome<Out> convert(kelu_codec &state, const std::vector<In> &input, Convert convert_fn) {
    const auto copy = std::make_unique<In[]>(input.size());
    std::copy(input.begin(), input.end(), copy.get());
    Out *output = reinterpret_cast<Out *>(std::uintptr_t{0xDEADBEEF});
    std::uint64_t output_len = 0xDEADBEEF;
    state = convert_fn(state, copy.get(), input.size(), &output, &output_len);
    Outcome<Out> o{state.status, state.position, state.value, {}};
    EXPECT_EQ(state.buffer == nullptr, state.capacity == 0);
    if (state.status == KELU_OK) {
        EXPECT_EQ(output, reinterpret_cast<Out *>(state.buffer));
        EXPECT_LE(output_len * sizeof(Out), state.capacity);
        o.output.assign(output, output + output_len);
    } else {
        EXPECT_EQ(output, nullptr);
        EXPECT_EQ(output_len, 0u);
    }
    return o;
}

inline Decoded decode(kelu_codec &state, const std::vector<std::uint8_t> &bytes) {
    return convert<std::uint8_t, std::uint32_t>(state, bytes, kelu_decode);
}

inline Encoded encode(kelu_codec &state, const std::vector<std::uint32_t> &code_points) {
    return convert<std::uint32_t, std::uint8_t>(state, code_points, kelu_encode);
}

// Closes the record at the end of a scope.
struct Record {
    kelu_codec state = kelu_codec_init();
    Record() = default;
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    ~Record() { kelu_codec_close(&state); }
};

}  // namespace kelu::test
