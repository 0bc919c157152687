// The decoder against the simple model, over every byte and byte pair and
// over random texts, plus the cases whose expected values are written out.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kelu_codec.h"
#include "support/byte_encoding.hpp"
#include "support/tracked_memory.hpp"

namespace {

class Decode : public kelu::test::TrackedMemory {};

using kelu::test::decode;
using kelu::test::Decoded;
using kelu::test::Record;
using kelu::test::reference_decode;

TEST_F(Decode, EveryByteAndEveryBytePairMatchesTheModel) {
    Record r;
    for (unsigned b0 = 0; b0 < 256; ++b0) {
        const std::vector<std::uint8_t> one{static_cast<std::uint8_t>(b0)};
        ASSERT_EQ(decode(r.state, one), reference_decode(one)) << "byte " << b0;
        for (unsigned b1 = 0; b1 < 256; ++b1) {
            const std::vector<std::uint8_t> two{static_cast<std::uint8_t>(b0),
                                                static_cast<std::uint8_t>(b1)};
            ASSERT_EQ(decode(r.state, two), reference_decode(two)) << "bytes " << b0 << " " << b1;
        }
    }
}

TEST_F(Decode, RandomTextsMatchTheModel) {
    // Mostly valid text, so that failures land late and escapes sit everywhere.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 99), length(0, 48);
    Record r;
    for (int round = 0; round < 4000; ++round) {
        std::vector<std::uint8_t> bytes;
        for (int n = length(rng); n > 0; --n) {
            const int p = pick(rng);
            if (p < 55) {
                bytes.push_back(static_cast<std::uint8_t>(0x20 + byte(rng) % 0x9C));  // 0x20..0xBB
            } else if (p < 85) {
                bytes.push_back(0x1C);
                bytes.push_back(static_cast<std::uint8_t>(1 + byte(rng) % 227));
            } else if (p < 88) {
                bytes.push_back(0x1C);
            } else {
                bytes.push_back(static_cast<std::uint8_t>(byte(rng)));
            }
        }
        ASSERT_EQ(decode(r.state, bytes), reference_decode(bytes)) << "round " << round;
    }
}

TEST_F(Decode, WrittenOutCases) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        Decoded expected;
        std::uint64_t capacity;  // after the call on an empty record
    };
    const Case cases[] = {
        {{0x3F}, {KELU_OK, 1, 0, {0x061F}}, 256},
        {{0x7F, 0x95}, {KELU_OK, 2, 0, {0x0627, 0x0644}}, 256},
        {{0x09, 0x0A, 0x0D, 0x20, 0x7E, 0xBB},
         {KELU_OK, 6, 0, {9, 10, 13, 0x20, 0x7E, 0x061B}},
         256},
        {{0x1C, 0x1C}, {KELU_OK, 2, 0, {0x06E6}}, 256},
        {{0x1C, 0x01}, {KELU_OK, 2, 0, {0x0610}}, 256},
        {{0x1C, 0xE3}, {KELU_OK, 2, 0, {0x08C8}}, 256},
        {{0x1C, 0x5A, 0x1C, 0x5B}, {KELU_OK, 4, 0, {0x08FF, 0x0750}}, 256},
        {{0x41, 0x1C, 0x05, 0x42}, {KELU_OK, 4, 0, {0x41, 0x0614, 0x42}}, 256},
        {{0x1C, 0x00}, {KELU_ERR_INVALID_INPUT, 0, 0x1C00, {}}, 0},
        {{0x1C, 0xE4}, {KELU_ERR_INVALID_INPUT, 0, 0x1CE4, {}}, 0},
        {{0x1C}, {KELU_ERR_TRUNCATED_ESCAPE, 0, 0x1C, {}}, 0},
        {{0x41, 0x1C}, {KELU_ERR_TRUNCATED_ESCAPE, 1, 0x1C, {}}, 256},
        {{0x48, 0x69, 0xBC}, {KELU_ERR_INVALID_INPUT, 2, 0xBC, {}}, 256},
        {{0x00}, {KELU_ERR_INVALID_INPUT, 0, 0x00, {}}, 0},
        {{0x1C, 0x0C, 0x1D}, {KELU_ERR_INVALID_INPUT, 2, 0x1D, {}}, 256},
        {{0xFF, 0x1C}, {KELU_ERR_INVALID_INPUT, 0, 0xFF, {}}, 0},
    };
    for (const Case &c : cases) {
        Record r;
        EXPECT_EQ(decode(r.state, c.bytes), c.expected);
        EXPECT_EQ(r.state.capacity, c.capacity) << c.expected;
        EXPECT_EQ(__Kelu_C_Memory_Count__, c.capacity != 0 ? 1u : 0u) << c.expected;
    }
}

}  // namespace
