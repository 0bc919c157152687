// get_codepoints on arbitrary bytes with an arbitrary max_count.
//
// Invariants checked on every input, at every vector level:
//  - the count and every value equal those of the plain reader in utf8_reader_model.hpp;
//  - nothing is written past the last counted slot: the slots after it, guard slots included,
//    keep their fill;
//  - the string is read up to its NUL and no further (it sits in an exact-size heap copy, so
//    AddressSanitizer sees any read past it);
//  - a null string, a null array or a max_count of 0 gives 0 and writes nothing.
//
// Input: the first byte picks max_count (see pick_max_count), the rest is the string; a NUL
// among the rest ends the string early, as for any caller.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "check.hpp"
#include "kelu_codec.h"
#include "platform/simd_level.hpp"
#include "utf8_reader_model.hpp"

namespace {

constexpr std::uint32_t fill = 0xA5A5A5A5;
constexpr std::uint64_t guard_slots = 8;

std::uint64_t pick_max_count(std::uint8_t selector, std::uint64_t length) {
    switch (selector >> 6) {
        case 0:
            return selector & 0x3F;  // small limits, 0 included
        case 1:
            return length;
        case 2:
            return length > (selector & 0x3F) ? length - (selector & 0x3F) : 1;
        default:
            return std::numeric_limits<std::uint64_t>::max() - (selector & 0x3F);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::uint8_t selector = size > 0 ? data[0] : 0;
    const std::uint8_t *text = size > 0 ? data + 1 : data;
    const std::size_t text_size = size > 0 ? size - 1 : 0;

    // An exact-size copy with its terminator; the string proper ends at the first NUL.
    auto copy = std::make_unique<char[]>(text_size + 1);
    if (text_size != 0) std::memcpy(copy.get(), text, text_size);
    copy[text_size] = '\0';
    const std::uint64_t length = std::strlen(copy.get());
    const std::uint64_t max_count = pick_max_count(selector, length);

    // Each value takes at least one byte, so no call can fill more than `length` slots.
    const std::uint64_t room = max_count < length ? max_count : length;
    std::vector<std::uint32_t> out(room + guard_slots, fill);

    const auto expected = kelu::fuzz::reference_read_utf8(
        reinterpret_cast<const unsigned char *>(copy.get()), length, max_count);
    // Every vector level of the build, the plain loop first (a level the
    // processor lacks runs as the best it has).
    for (const kelu::detail::simd_level_row &row : kelu::detail::simd_levels) {
        kelu::detail::force_simd_level(row.level);
        std::fill(out.begin(), out.end(), fill);
        const std::uint64_t got = get_codepoints(copy.get(), out.data(), max_count);

        FUZZ_REQUIRE_EQ(got, expected.size());
        for (std::uint64_t i = 0; i < got; ++i) FUZZ_REQUIRE_EQ(out[i], expected[i]);
        for (std::uint64_t i = got; i < out.size(); ++i) FUZZ_REQUIRE_EQ(out[i], fill);
    }

    // Missing arguments: 0, and the array untouched.
    std::uint32_t untouched[2] = {fill, fill};
    FUZZ_REQUIRE_EQ(get_codepoints(nullptr, untouched, max_count), 0u);
    FUZZ_REQUIRE_EQ(get_codepoints(copy.get(), nullptr, max_count), 0u);
    FUZZ_REQUIRE_EQ(get_codepoints(copy.get(), untouched, 0), 0u);
    FUZZ_REQUIRE_EQ(untouched[0], fill);
    FUZZ_REQUIRE_EQ(untouched[1], fill);
    return 0;
}
