// Both conversions when the heap refuses a growth part-way through a call.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kelu_codec.h"
#include "support/byte_encoding.hpp"
#include "support/heap_faults.hpp"

namespace {

using kelu::test::grant_heap_requests;
using kelu::test::Record;

class ConversionHeap : public kelu::test::FaultyHeap {};

template <typename T>
std::vector<T> times(std::size_t n, T unit, std::vector<T> tail = {}) {
    std::vector<T> out(n, unit);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST_F(ConversionHeap, ARefusedGrowthKeepsTheBufferItHadAndNamesTheElement) {
    struct Case {
        const char *name;
        bool decoder;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint32_t> code_points;
        std::int64_t grants;  // heap requests granted before the refusal
        std::uint32_t position, value;
        std::uint64_t capacity;
    };
    const Case cases[] = {
        {"decode, first buffer", true, {0x41}, {}, 0, 0, 0x41, 0},
        {"decode, first buffer for an escape", true, {0x1C, 0x07}, {}, 0, 0, 0x07, 0},
        {"decode, second growth", true, times<std::uint8_t>(65, 0x41), {}, 1, 64, 0x41, 256},
        {"decode, escape at the second growth",
         true,
         times<std::uint8_t>(64, 0x41, {0x1C, 0x07}),
         {},
         1,
         64,
         0x07,
         256},
        {"decode, third growth", true, times<std::uint8_t>(200, 0x41), {}, 2, 128, 0x41, 512},
        {"encode, first buffer", false, {}, {0x0610}, 0, 0, 0x0610, 0},
        {"encode, second growth", false, {}, times<std::uint32_t>(257, 0x41), 1, 256, 0x41, 256},
        {"encode, escape straddling 256",
         false,
         {},
         times<std::uint32_t>(255, 0x41, {0x0610}),
         1,
         255,
         0x0610,
         256},
    };
    for (const Case &c : cases) {
        Record r;
        grant_heap_requests(c.grants);
        const auto got = c.decoder ? kelu::test::decode(r.state, c.bytes).status
                                   : kelu::test::encode(r.state, c.code_points).status;
        grant_heap_requests(-1);
        EXPECT_EQ(got, KELU_ERR_NO_MEMORY) << c.name;
        EXPECT_EQ(r.state.position, c.position) << c.name;
        EXPECT_EQ(r.state.value, c.value) << c.name;
        EXPECT_EQ(r.state.capacity, c.capacity) << c.name;
        EXPECT_EQ(__Kelu_C_Memory_Get_Size__(r.state.buffer), c.capacity) << c.name;
        EXPECT_EQ(__Kelu_C_Memory_Count__, c.capacity != 0 ? 1u : 0u) << c.name;
    }
}

}  // namespace
