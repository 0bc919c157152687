// What both conversions do with the record and its working buffer: required
// arguments, inputs overlapping the buffer, empty input, growth, the size
// ceiling, and a full registry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kelu_codec.h"
#include "support/byte_encoding.hpp"
#include "support/tracked_memory.hpp"

namespace {

using kelu::test::Record;

class Conversion : public kelu::test::TrackedMemory {};

// A call's outcome with the element count it handed out and the capacity after it.
struct Result {
    std::int32_t status;
    std::uint32_t position, value;
    std::uint64_t count, capacity;
    friend bool operator==(const Result &, const Result &) = default;
    friend std::ostream &operator<<(std::ostream &os, const Result &r) {
        return os << "{status " << r.status << ", position " << r.position << ", value 0x"
                  << std::hex << r.value << std::dec << ", count " << r.count << ", capacity "
                  << r.capacity << "}";
    }
};

struct Call {
    std::string name;
    std::function<Result(kelu_codec &)> run;
};

template <typename O>
Result summary(const kelu_codec &s, const O &o) {
    return {o.status, o.position, o.value, o.output.size(), s.capacity};
}

Call decoding(std::string name, std::vector<std::uint8_t> bytes) {
    return {"decode " + name,
            [bytes](kelu_codec &s) { return summary(s, kelu::test::decode(s, bytes)); }};
}

Call encoding(std::string name, std::vector<std::uint32_t> cps) {
    return {"encode " + name,
            [cps](kelu_codec &s) { return summary(s, kelu::test::encode(s, cps)); }};
}

template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <typename T>
std::vector<T> times(std::size_t n, std::vector<T> unit) {
    std::vector<T> out;
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

using Bytes = std::vector<std::uint8_t>;
using Points = std::vector<std::uint32_t>;
const Bytes A{0x41}, ESC5{0x1C, 0x05};
const Points CA{0x41}, C610{0x0610};
constexpr std::uint64_t MiB = 1048576;
// The ceilings the header names are the ones these cases reach.
static_assert(KELU_DECODE_MAX_CODE_POINTS == 262144 && KELU_ENCODE_MAX_BYTES == MiB);

TEST_F(Conversion, CapacityIsTheSmallestPowerOfTwoThatHoldsTheOutput) {
    struct Case {
        Call call;
        Result expected;
    };
    const Case cases[] = {
        {decoding("64 singles", times(64, A)), {KELU_OK, 64, 0, 64, 256}},
        {decoding("65 singles", times(65, A)), {KELU_OK, 65, 0, 65, 512}},
        {decoding("64 escapes", times(64, ESC5)), {KELU_OK, 128, 0, 64, 256}},
        {decoding("65 escapes", times(65, ESC5)), {KELU_OK, 130, 0, 65, 512}},
        {decoding("1025 singles", times(1025, A)), {KELU_OK, 1025, 0, 1025, 8192}},
        {encoding("256 singles", times(256, CA)), {KELU_OK, 256, 0, 256, 256}},
        {encoding("257 singles", times(257, CA)), {KELU_OK, 257, 0, 257, 512}},
        {encoding("128 escapes", times(128, C610)), {KELU_OK, 128, 0, 256, 256}},
        {encoding("single then 128 escapes", CA + times(128, C610)), {KELU_OK, 129, 0, 257, 512}},
        {encoding("4097 singles", times(4097, CA)), {KELU_OK, 4097, 0, 4097, 8192}},
    };
    for (const Case &c : cases) {
        Record r;
        EXPECT_EQ(c.call.run(r.state), c.expected) << c.call.name;
        EXPECT_EQ(__Kelu_C_Memory_Get_Size__(r.state.buffer), c.expected.capacity) << c.call.name;
        // Output that fits is written in place: the same call again neither grows nor moves.
        const kelu_codec before = r.state;
        EXPECT_EQ(c.call.run(r.state), c.expected) << c.call.name << ", again";
        EXPECT_EQ(r.state.buffer, before.buffer) << c.call.name;
        EXPECT_EQ(__Kelu_C_Memory_Count__, 1u);
    }
}

TEST_F(Conversion, TheCeilingFailsTheElementPastItAtItsOwnPosition) {
    const Bytes full_decode = times(262144, A);
    const Points full_encode = times(MiB, CA);
    const Points all_but_one = times(MiB - 1, CA);
    struct Case {
        Call call;
        Result expected;
    };
    const Case cases[] = {
        {decoding("262,144 singles", full_decode), {KELU_OK, 262144, 0, 262144, MiB}},
        {decoding("one more single", full_decode + A), {KELU_ERR_NO_MEMORY, 262144, 0x41, 0, MiB}},
        {decoding("one more escape", full_decode + ESC5),
         {KELU_ERR_NO_MEMORY, 262144, 0x05, 0, MiB}},
        {decoding("escape as the last that fits", times(262143, A) + ESC5),
         {KELU_OK, 262145, 0, 262144, MiB}},
        {decoding("unmappable byte past it", full_decode + Bytes{0xBC}),
         {KELU_ERR_INVALID_INPUT, 262144, 0xBC, 0, MiB}},
        {decoding("unmappable escape past it", full_decode + Bytes{0x1C, 0xE4}),
         {KELU_ERR_INVALID_INPUT, 262144, 0x1CE4, 0, MiB}},
        {decoding("truncated escape past it", full_decode + Bytes{0x1C}),
         {KELU_ERR_TRUNCATED_ESCAPE, 262144, 0x1C, 0, MiB}},
        {encoding("1 MiB of singles", full_encode), {KELU_OK, MiB, 0, MiB, MiB}},
        {encoding("one more single", full_encode + CA), {KELU_ERR_NO_MEMORY, MiB, 0x41, 0, MiB}},
        {encoding("escape into the last free byte", all_but_one + C610),
         {KELU_ERR_NO_MEMORY, MiB - 1, 0x0610, 0, MiB}},
        {encoding("escape into the last two bytes", times(MiB - 2, CA) + C610),
         {KELU_OK, MiB - 1, 0, MiB, MiB}},
        {encoding("unmappable past it", full_encode + Points{0x3F}),
         {KELU_ERR_INVALID_INPUT, MiB, 0x3F, 0, MiB}},
    };
    for (const Case &c : cases) {
        Record r;
        EXPECT_EQ(c.call.run(r.state), c.expected) << c.call.name;
        EXPECT_EQ(__Kelu_C_Memory_Get_Size__(r.state.buffer), MiB) << c.call.name;
        EXPECT_EQ(__Kelu_C_Memory_Count__, 1u) << c.call.name;
    }
}

TEST_F(Conversion, ABufferAtTheCeilingServesTheOtherDirectionWithoutGrowing) {
    Record r;
    ASSERT_EQ(decoding("", times(262144, A)).run(r.state).status, KELU_OK);
    std::uint8_t *const buffer = r.state.buffer;
    EXPECT_EQ(encoding("", times(MiB, CA)).run(r.state), (Result{KELU_OK, MiB, 0, MiB, MiB}));
    EXPECT_EQ(r.state.buffer, buffer);
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(buffer), MiB);
}

TEST_F(Conversion, GrowingThenFailingHandsBackTheGrownBuffer) {
    const Call calls[] = {
        decoding("65 singles then unmappable", times(65, A) + Bytes{0xBC}),
        decoding("65 singles then truncated", times(65, A) + Bytes{0x1C}),
        encoding("257 singles then unmappable", times(257, CA) + Points{0xFFFFFFFF}),
    };
    for (const Call &call : calls) {
        Record r;
        ASSERT_EQ(decoding("", A).run(r.state).capacity, 256u);
        const Result got = call.run(r.state);
        EXPECT_NE(got.status, KELU_OK) << call.name;
        EXPECT_EQ(got.capacity, 512u) << call.name;
        EXPECT_EQ(__Kelu_C_Memory_Get_Size__(r.state.buffer), 512u) << call.name;
        EXPECT_EQ(__Kelu_C_Memory_Count__, 1u) << call.name;
    }
}

TEST_F(Conversion, AFullRegistryRefusesTheFirstBufferButNotAGrowth) {
    const Call calls[] = {
        decoding("single", A),
        decoding("escape", ESC5),
        encoding("single", CA),
        encoding("escape", C610),
    };
    const Result refused[] = {
        {KELU_ERR_NO_MEMORY, 0, 0x41, 0, 0},
        {KELU_ERR_NO_MEMORY, 0, 0x05, 0, 0},
        {KELU_ERR_NO_MEMORY, 0, 0x41, 0, 0},
        {KELU_ERR_NO_MEMORY, 0, 0x0610, 0, 0},
    };
    Record holding;
    ASSERT_EQ(decoding("", A).run(holding.state).status, KELU_OK);
    kelu::test::fill_registry();
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        Record r;
        EXPECT_EQ(calls[i].run(r.state), refused[i]) << calls[i].name;
        EXPECT_EQ(r.state.buffer, nullptr);
    }
    // Mapping is tested first, so an unmappable first element still says so.
    Record r;
    EXPECT_EQ(decoding("", Bytes{0xBC}).run(r.state),
              (Result{KELU_ERR_INVALID_INPUT, 0, 0xBC, 0, 0}));
    // A record that holds a buffer keeps its one entry as the buffer grows.
    EXPECT_EQ(decoding("", times(300, A)).run(holding.state), (Result{KELU_OK, 300, 0, 300, 2048}));
    EXPECT_EQ(encoding("", times(5000, CA)).run(holding.state),
              (Result{KELU_OK, 5000, 0, 5000, 8192}));
    EXPECT_EQ(__Kelu_C_Memory_Count__, std::uint64_t{KELU_MEM_MAX_BLOCKS});
}

TEST_F(Conversion, EmptyInputAllocatesNothingAndHandsBackTheBuffer) {
    const std::uint8_t byte = 0x41;
    const std::uint32_t cp = 0x41;
    for (bool holding : {false, true}) {
        Record r;
        if (holding) {
            ASSERT_EQ(encoding("", Points{0x48, 0x69}).run(r.state).status, KELU_OK);
        }
        const kelu_codec before = r.state;
        std::uint32_t *decoded = reinterpret_cast<std::uint32_t *>(std::uintptr_t{1});
        std::uint8_t *encoded = reinterpret_cast<std::uint8_t *>(std::uintptr_t{1});
        std::uint64_t len = 7;
        r.state = kelu_decode(r.state, &byte, 0, &decoded, &len);
        EXPECT_EQ(r.state.status, KELU_OK);
        EXPECT_EQ(r.state.position, 0u);
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(decoded, reinterpret_cast<std::uint32_t *>(before.buffer));
        len = 7;
        r.state = kelu_encode(r.state, &cp, 0, &encoded, &len);
        EXPECT_EQ(r.state.status, KELU_OK);
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(encoded, before.buffer);
        EXPECT_EQ(r.state.buffer, before.buffer);
        EXPECT_EQ(r.state.capacity, before.capacity);
        EXPECT_EQ(__Kelu_C_Memory_Count__, holding ? 1u : 0u);
        if (holding) {
            EXPECT_EQ(std::memcmp(before.buffer, "Hi", 2), 0) << "old contents kept";
        }
    }
}

TEST_F(Conversion, IncomingStatusPositionAndValueChangeNothing) {
    const Call calls[] = {
        decoding("text", Bytes{0x48, 0x1C, 0x1C, 0x69}),
        decoding("unmappable", Bytes{0x48, 0xFF}),
        decoding("truncated", Bytes{0x48, 0x1C}),
        decoding("empty", Bytes{}),
        encoding("text", Points{0x48, 0x06E6}),
        encoding("unmappable", Points{0x48, 0x3F}),
        encoding("empty", Points{}),
    };
    const kelu_codec noise[] = {
        {KELU_ERR_NO_MEMORY, 7, 0x1C05, nullptr, 0},
        {-1, 0xFFFFFFFF, 0xFFFFFFFF, nullptr, 0},
        {KELU_ERR_TRUNCATED_ESCAPE, 0x80000000, 0x1C, nullptr, 0},
    };
    for (const Call &call : calls) {
        Record clean;
        const Result expected = call.run(clean.state);
        for (const kelu_codec &n : noise) {
            Record r;
            r.state = n;
            EXPECT_EQ(call.run(r.state), expected) << call.name << ", incoming status " << n.status;
        }
    }
}

// Everything a refused call must leave alone.
struct Refusal {
    std::string name;
    std::function<kelu_codec(kelu_codec, void *out, std::uint64_t *len)> run;
};

void expect_refused(const Refusal &c, const kelu_codec &state) {
    void *out = reinterpret_cast<void *>(std::uintptr_t{0x5E17});
    std::uint64_t len = 0x5E175E17;
    const kelu_codec got = c.run(state, &out, &len);
    EXPECT_EQ(got.status, KELU_ERR_ARGUMENT) << c.name;
    EXPECT_EQ(got.position, 0u) << c.name;
    EXPECT_EQ(got.value, 0u) << c.name;
    EXPECT_EQ(got.buffer, state.buffer) << c.name;
    EXPECT_EQ(got.capacity, state.capacity) << c.name;
    EXPECT_EQ(out, reinterpret_cast<void *>(std::uintptr_t{0x5E17})) << c.name;
    EXPECT_EQ(len, 0x5E175E17u) << c.name;
}

TEST_F(Conversion, AMissingPointerIsRefusedAndNothingIsStored) {
    static const std::uint8_t bytes[] = {0x41, 0x42};
    static const std::uint32_t cps[] = {0x41, 0x42};
    using B = std::uint8_t;
    using U = std::uint32_t;
    const auto as_u = [](void *o) { return reinterpret_cast<U **>(o); };
    const auto as_b = [](void *o) { return reinterpret_cast<B **>(o); };
    const Refusal cases[] = {
        {"decode null input, length 0",
         [&](kelu_codec s, void *o, std::uint64_t *l) {
             return kelu_decode(s, nullptr, 0, as_u(o), l);
         }},
        {"decode null input, length 2",
         [&](kelu_codec s, void *o, std::uint64_t *l) {
             return kelu_decode(s, nullptr, 2, as_u(o), l);
         }},
        {"decode null output",
         [&](kelu_codec s, void *, std::uint64_t *l) {
             return kelu_decode(s, bytes, 2, nullptr, l);
         }},
        {"decode null output_len",
         [&](kelu_codec s, void *o, std::uint64_t *) {
             return kelu_decode(s, bytes, 2, as_u(o), nullptr);
         }},
        {"encode null input, count 0",
         [&](kelu_codec s, void *o, std::uint64_t *l) {
             return kelu_encode(s, nullptr, 0, as_b(o), l);
         }},
        {"encode null input, count 2",
         [&](kelu_codec s, void *o, std::uint64_t *l) {
             return kelu_encode(s, nullptr, 2, as_b(o), l);
         }},
        {"encode null output",
         [&](kelu_codec s, void *, std::uint64_t *l) {
             return kelu_encode(s, cps, 2, nullptr, l);
         }},
        {"encode null output_len",
         [&](kelu_codec s, void *o, std::uint64_t *) {
             return kelu_encode(s, cps, 2, as_b(o), nullptr);
         }},
    };
    for (bool holding : {false, true}) {
        Record r;
        if (holding) {
            ASSERT_EQ(encoding("", Points{0x48, 0x69}).run(r.state).status, KELU_OK);
        }
        r.state.status = KELU_ERR_INVALID_INPUT;
        r.state.position = 3;
        r.state.value = 3;
        for (const Refusal &c : cases) expect_refused(c, r.state);
        EXPECT_EQ(__Kelu_C_Memory_Count__, holding ? 1u : 0u);
    }
}

TEST_F(Conversion, InputInsideTheRecordsOwnBufferIsRefused) {
    // Decoding the bytes the last encode left behind, and the reverse.
    Record r;
    ASSERT_EQ(encoding("", Points{0x48, 0x0610, 0x69}).run(r.state).status, KELU_OK);
    const std::vector<std::uint8_t> encoded(r.state.buffer, r.state.buffer + 4);
    const Refusal decode_own{"decode own output", [](kelu_codec s, void *o, std::uint64_t *l) {
                                 return kelu_decode(s, s.buffer, 4,
                                                    reinterpret_cast<std::uint32_t **>(o), l);
                             }};
    expect_refused(decode_own, r.state);
    EXPECT_EQ(std::vector<std::uint8_t>(r.state.buffer, r.state.buffer + 4), encoded);

    ASSERT_EQ(decoding("", Bytes{0x48, 0x69}).run(r.state).status, KELU_OK);
    const Refusal encode_own{"encode own output", [](kelu_codec s, void *o, std::uint64_t *l) {
                                 return kelu_encode(
                                     s, reinterpret_cast<const std::uint32_t *>(s.buffer), 2,
                                     reinterpret_cast<std::uint8_t **>(o), l);
                             }};
    expect_refused(encode_own, r.state);
    EXPECT_EQ(__Kelu_C_Memory_Count__, 1u);
}

TEST_F(Conversion, OverlapIsJudgedByteExactlyAtBothEndsOfTheBuffer) {
    // A stand-in record whose 256-byte "buffer" sits inside an arena of ours,
    // so input may lie right next to it. Every accepted call below fits, so
    // the record never reaches the memory module.
    alignas(16) static std::uint8_t arena[1024];
    constexpr std::size_t at = 256, cap = 256;
    struct Case {
        std::size_t offset;   // of the input in the arena
        std::uint64_t count;  // input elements
        bool overlaps;
    };
    const Case byte_cases[] = {
        {at - 1, 1, false}, {at - 64, 64, false},    {at - 1, 2, true},
        {at, 1, true},      {at + cap - 1, 1, true}, {at + cap, 64, false},
        {0, 1024, true},    {at, 0, false},          {0, ~std::uint64_t{0}, true},
    };
    const Case word_cases[] = {
        {at - 4, 1, false},
        {at - 4, 2, true},
        {at + cap - 4, 1, true},
        {at + cap, 64, false},
        {at, 0, false},
        {0, (std::uint64_t{1} << 62) + 1, true},
        {at + cap - 4, ~std::uint64_t{0}, true},
    };
    std::memset(arena, 0x41, sizeof arena);
    const kelu_codec record{KELU_OK, 0, 0, arena + at, cap};
    for (const Case &c : byte_cases) {
        std::uint32_t *out = nullptr;
        std::uint64_t len = 0;
        const kelu_codec got = kelu_decode(record, arena + c.offset, c.count, &out, &len);
        EXPECT_EQ(got.status, c.overlaps ? KELU_ERR_ARGUMENT : KELU_OK)
            << c.offset << " " << c.count;
        EXPECT_EQ(got.buffer, record.buffer);
        EXPECT_EQ(got.capacity, cap);
    }
    for (const Case &c : word_cases) {
        std::uint8_t *out = nullptr;
        std::uint64_t len = 0;
        const auto *input = reinterpret_cast<const std::uint32_t *>(arena + c.offset);
        const std::uint32_t letter = 0x41;
        for (std::size_t w = 0; w < sizeof arena / 4; ++w) std::memcpy(arena + 4 * w, &letter, 4);
        const kelu_codec got = kelu_encode(record, input, c.count, &out, &len);
        EXPECT_EQ(got.status, c.overlaps ? KELU_ERR_ARGUMENT : KELU_OK)
            << c.offset << " " << c.count;
        EXPECT_EQ(got.buffer, record.buffer);
        EXPECT_EQ(got.capacity, cap);
    }
    EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
}

}  // namespace
