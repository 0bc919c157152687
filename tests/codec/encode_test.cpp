// The encoder against the simple model over every code point and the 32-bit
// boundary values, the round trip, and the cases written out.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kelu_codec.h"
#include "support/byte_encoding.hpp"
#include "support/tracked_memory.hpp"

namespace {

// Checks kelu_encode through the support helpers, comparing status, position, value and output as
// one Encoded. An exhaustive walk sets the encoder against reference_encode, a single call then
// carries the whole encodable set through encoder and decoder, and a fixed table pins exact bytes,
// failures and buffer capacity without relying on the model.
class Encode : public kelu::test::TrackedMemory {};

using kelu::test::decode;
using kelu::test::encodable_code_points;
using kelu::test::encode;
using kelu::test::Encoded;
using kelu::test::Record;
using kelu::test::reference_encode;

TEST_F(Encode, EveryCodePointMatchesTheModel) {
    std::vector<std::uint32_t> values;
    for (std::uint32_t v = 0; v <= 0x10FFFF; ++v) values.push_back(v);
    // Values whose low bits name an encodable code point, and the ends of the 32-bit range.
    for (std::uint32_t v : {0x0000FFFFu, 0x00010610u, 0x00110000u, 0x7FFFFFFFu, 0x80000000u,
                            0x80000041u, 0x80000610u, 0xFFFF0627u, 0xFFFFFFFFu})
        values.push_back(v);
    // One record serves every call, so a refused value must not affect the result of the next one.
    Record r;
    std::size_t encodable = 0;
    for (std::uint32_t v : values) {
        const Encoded got = encode(r.state, {v});
        ASSERT_EQ(got, reference_encode({v})) << "code point 0x" << std::hex << v;
        encodable += got.status == KELU_OK;
    }
    // Pins the size of the set, which agreement with the model alone would not.
    EXPECT_EQ(encodable, 386u);
}

TEST_F(Encode, EveryEncodableCodePointRoundTripsInOneCall) {
    const std::vector<std::uint32_t> all = encodable_code_points();
    ASSERT_EQ(all.size(), 386u);
    Record enc, dec;
    // The output is 613 bytes, beyond the 256 a short text gets, so the buffer must grow within
    // this call.
    const Encoded bytes = encode(enc.state, all);
    ASSERT_EQ(bytes, reference_encode(all));
    // 159 code points take one byte; the other 227 take two, 0x1C and an index.
    EXPECT_EQ(bytes.output.size(), 159u + 2 * 227u);
    const auto back = decode(dec.state, bytes.output);
    EXPECT_EQ(back.status, KELU_OK);
    // Position counts bytes consumed here, so 613 rather than 386.
    EXPECT_EQ(back.position, bytes.output.size());
    EXPECT_EQ(back.output, all);
}

TEST_F(Encode, WrittenOutCases) {
    struct Case {
        std::vector<std::uint32_t> code_points;
        Encoded expected;
        std::uint64_t capacity;  // after the call on an empty record
    };
    // A refusal at the first element leaves capacity 0. One later, as in {0x41, 0x003F}, leaves
    // the 256 already obtained, yet the output is still empty.
    const Case cases[] = {
        {{0x48, 0x69}, {KELU_OK, 2, 0, {0x48, 0x69}}, 256},
        {{0x0627, 0x0644}, {KELU_OK, 2, 0, {0x7F, 0x95}}, 256},
        {{0x061F}, {KELU_OK, 1, 0, {0x3F}}, 256},
        {{0x06E6}, {KELU_OK, 1, 0, {0x1C, 0x1C}}, 256},
        {{0x08C8, 0x08FF, 0x0750}, {KELU_OK, 3, 0, {0x1C, 0xE3, 0x1C, 0x5A, 0x1C, 0x5B}}, 256},
        {{0x41, 0x003F}, {KELU_ERR_INVALID_INPUT, 1, 0x3F, {}}, 256},
        {{0x0000}, {KELU_ERR_INVALID_INPUT, 0, 0, {}}, 0},
        {{0x001C}, {KELU_ERR_INVALID_INPUT, 0, 0x1C, {}}, 0},
        {{0x007F}, {KELU_ERR_INVALID_INPUT, 0, 0x7F, {}}, 0},
        {{0x0660}, {KELU_ERR_INVALID_INPUT, 0, 0x0660, {}}, 0},
        {{0x06F9}, {KELU_ERR_INVALID_INPUT, 0, 0x06F9, {}}, 0},
        {{0x0671}, {KELU_ERR_INVALID_INPUT, 0, 0x0671, {}}, 0},
        {{0x067E}, {KELU_ERR_INVALID_INPUT, 0, 0x067E, {}}, 0},
        {{0x0900}, {KELU_ERR_INVALID_INPUT, 0, 0x0900, {}}, 0},
        {{0xFFFD}, {KELU_ERR_INVALID_INPUT, 0, 0xFFFD, {}}, 0},
        {{0x0610, 0xFFFFFFFF}, {KELU_ERR_INVALID_INPUT, 1, 0xFFFFFFFF, {}}, 256},
        {{0x80000610}, {KELU_ERR_INVALID_INPUT, 0, 0x80000610, {}}, 0},
    };
    for (const Case &c : cases) {
        // A fresh record per case, since capacity would carry over.
        Record r;
        EXPECT_EQ(encode(r.state, c.code_points), c.expected);
        EXPECT_EQ(r.state.capacity, c.capacity) << c.expected;
        // Read while r still holds its buffer; earlier cases must have released theirs.
        EXPECT_EQ(__Kelu_C_Memory_Count__, c.capacity != 0 ? 1u : 0u) << c.expected;
    }
}

}  // namespace
