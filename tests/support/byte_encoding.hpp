// Test support for the byte encoding: a deliberately simple model of the map
// and of both conversions, written from the map's ranges independently of the
// library's tables, and call wrappers that check what every result promises.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "kelu_codec.h"

namespace kelu::test {

// Bytes first..last stand for code points code_first..code_last, in order.
struct Range {
    std::uint32_t first, last, code_first, code_last;
};

inline const std::vector<Range> &single_byte_ranges() {
    static const std::vector<Range> ranges{
        {0x09, 0x0A, 0x0009, 0x000A}, {0x0D, 0x0D, 0x000D, 0x000D}, {0x20, 0x3E, 0x0020, 0x003E},
        {0x3F, 0x3F, 0x061F, 0x061F}, {0x40, 0x7E, 0x0040, 0x007E}, {0x7F, 0x80, 0x0627, 0x0628},
        {0x81, 0x91, 0x062A, 0x063A}, {0x92, 0x99, 0x0641, 0x0648}, {0x9A, 0x9A, 0x064A, 0x064A},
        {0x9B, 0xA0, 0x0621, 0x0626}, {0xA1, 0xA1, 0x0629, 0x0629}, {0xA2, 0xA2, 0x0649, 0x0649},
        {0xA3, 0xA3, 0x0640, 0x0640}, {0xA4, 0xB8, 0x064B, 0x065F}, {0xB9, 0xB9, 0x0670, 0x0670},
        {0xBA, 0xBA, 0x060C, 0x060C}, {0xBB, 0xBB, 0x061B, 0x061B},
    };
    return ranges;
}

// Index bytes after the escape byte.
inline const std::vector<Range> &escape_ranges() {
    static const std::vector<Range> ranges{
        {0x01, 0x0B, 0x0610, 0x061A}, {0x0C, 0x23, 0x06D6, 0x06ED}, {0x24, 0x5A, 0x08C9, 0x08FF},
        {0x5B, 0x8A, 0x0750, 0x077F}, {0x8B, 0xE3, 0x0870, 0x08C8},
    };
    return ranges;
}

// The code point for byte b in `ranges`, or -1.
inline std::int64_t lookup_byte(const std::vector<Range> &ranges, std::uint32_t b) {
    for (const Range &r : ranges)
        if (b >= r.first && b <= r.last) return r.code_first + (b - r.first);
    return -1;
}

// The byte for code point v in `ranges`, or -1.
inline std::int64_t lookup_code(const std::vector<Range> &ranges, std::uint32_t v) {
    for (const Range &r : ranges)
        if (v >= r.code_first && v <= r.code_last) return r.first + (v - r.code_first);
    return -1;
}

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

inline Decoded reference_decode(const std::vector<std::uint8_t> &bytes) {
    Decoded d;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto fail = [&](std::int32_t status, std::uint32_t value) {
            return Decoded{status, static_cast<std::uint32_t>(i), value, {}};
        };
        if (bytes[i] == 0x1C) {
            if (i + 1 == bytes.size()) return fail(KELU_ERR_TRUNCATED_ESCAPE, 0x1C);
            const std::int64_t c = lookup_byte(escape_ranges(), bytes[i + 1]);
            if (c < 0) return fail(KELU_ERR_INVALID_INPUT, 0x1C00u + bytes[i + 1]);
            d.output.push_back(static_cast<std::uint32_t>(c));
            i += 2;
        } else {
            const std::int64_t c = lookup_byte(single_byte_ranges(), bytes[i]);
            if (c < 0) return fail(KELU_ERR_INVALID_INPUT, bytes[i]);
            d.output.push_back(static_cast<std::uint32_t>(c));
            i += 1;
        }
    }
    d.position = static_cast<std::uint32_t>(bytes.size());
    return d;
}

inline Encoded reference_encode(const std::vector<std::uint32_t> &code_points) {
    Encoded e;
    for (std::size_t i = 0; i < code_points.size(); ++i) {
        const std::uint32_t v = code_points[i];
        if (const std::int64_t b = lookup_code(single_byte_ranges(), v); b >= 0) {
            e.output.push_back(static_cast<std::uint8_t>(b));
        } else if (const std::int64_t k = lookup_code(escape_ranges(), v); k >= 0) {
            e.output.push_back(0x1C);
            e.output.push_back(static_cast<std::uint8_t>(k));
        } else {
            return Encoded{KELU_ERR_INVALID_INPUT, static_cast<std::uint32_t>(i), v, {}};
        }
    }
    e.position = static_cast<std::uint32_t>(code_points.size());
    return e;
}

// Every encodable code point, ascending.
inline std::vector<std::uint32_t> encodable_code_points() {
    std::vector<std::uint32_t> all;
    for (std::uint32_t v = 0; v < 0x110000; ++v)
        if (lookup_code(single_byte_ranges(), v) >= 0 || lookup_code(escape_ranges(), v) >= 0)
            all.push_back(v);
    return all;
}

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
