// kelu_encode on arbitrary code point arrays, under the circumstances codec_harness.hpp reads
// from the first input byte. The rest of the input is read four bytes to a code point (little
// endian); the top two bits of each choose how it is biased, so that most land in the map:
//   00, 01  an encodable code point, picked by the low 16 bits
//   10      a value below 0x1000, in and around the map
//   11      a raw value: the low 30 bits under top bits taken from the low two
//
// The conversions run at the vector level the input picks (codec_harness.hpp), so the plain
// loops and every fast path face the same references.
//
// Invariants checked on every input:
//  - status, position and value equal those of the plain encoder in codec_model.hpp, which
//    replays the growth step against the same memory conditions;
//  - on success the output is the record's buffer and holds the reference's bytes; on failure
//    nothing is handed out (null, 0) and the bytes before it are in the buffer;
//  - the result's capacity is the reference's, the buffer is a tracked block of that size, the
//    other registry records keep their order, and the heap was asked exactly as often as the
//    growth step needs;
//  - a non-empty input that overlaps the working buffer, or a null argument, gives
//    KELU_ERR_ARGUMENT (position 0, value 0) and changes nothing;
//  - whenever encoding succeeds, decoding its bytes gives the code points back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec_harness.hpp"

namespace {

using namespace kelu::fuzz;

std::uint8_t out_sentinel[1];

const std::vector<std::uint32_t> &encodable() {
    static const std::vector<std::uint32_t> all = encodable_code_points();
    return all;
}

std::vector<std::uint32_t> code_points_from(const std::uint8_t *bytes, std::size_t size) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const std::uint32_t v = std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 |
                                std::uint32_t{bytes[i + 2]} << 16 |
                                std::uint32_t{bytes[i + 3]} << 24;
        switch (v >> 30) {
            case 0:
            case 1:
                out.push_back(encodable()[(v & 0xFFFF) % encodable().size()]);
                break;
            case 2:
                out.push_back(v & 0xFFF);
                break;
            default:
                out.push_back((v & 0x3FFFFFFF) | (v & 3) << 30);
                break;
        }
    }
    return out;
}

void check_refused_untouched(const kelu_codec &before, const kelu_codec &result,
                             const std::vector<std::uint8_t> &contents, std::uint8_t *const *out,
                             const std::uint64_t *out_len) {
    FUZZ_REQUIRE_EQ(result.status, KELU_ERR_ARGUMENT);
    FUZZ_REQUIRE_EQ(result.position, 0u);
    FUZZ_REQUIRE_EQ(result.value, 0u);
    FUZZ_REQUIRE_EQ(result.buffer, before.buffer);
    FUZZ_REQUIRE_EQ(result.capacity, before.capacity);
    FUZZ_REQUIRE_EQ(*out, out_sentinel);
    FUZZ_REQUIRE_EQ(*out_len, 0xDEADBEEFu);
    if (before.capacity != 0) {
        FUZZ_REQUIRE(std::memcmp(before.buffer, contents.data(), contents.size()) == 0);
    }
}

void round_trip(const std::uint8_t *bytes, std::uint64_t len, const std::uint32_t *code_points,
                std::uint64_t count) {
    kelu_codec record = kelu_codec_init();
    std::uint32_t *out = nullptr;
    std::uint64_t out_len = 0;
    static const std::uint8_t nothing = 0;
    record = kelu_decode(record, len != 0 ? bytes : &nothing, len, &out, &out_len);
    FUZZ_REQUIRE_EQ(record.status, KELU_OK);
    FUZZ_REQUIRE_EQ(out_len, count);
    FUZZ_REQUIRE(count == 0 || std::memcmp(out, code_points, 4 * count) == 0);
    kelu_codec_close(&record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Count__, 0u);
    const codec_scenario s = codec_scenario::parse(data, size);
    choose_simd_level(data, size);

    std::uint64_t capacity = s.prior_capacity;
    if (s.overlapping() && capacity == 0) capacity = 256;
    kelu_codec record = record_with_capacity(capacity);
    filler_blocks fillers;
    if (s.registry_target != 0) fillers.fill_to(s.registry_target);

    std::vector<std::uint32_t> input = code_points_from(s.payload, s.payload_size);
    // An empty input still comes with a pointer: only a null one is refused.
    static const std::uint32_t nothing = 0;
    const std::uint32_t *in = input.empty() ? &nothing : input.data();
    std::uint64_t count = input.size();
    bool overlaps = false;
    if (s.where == placement::tiled && !input.empty()) {
        const std::uint64_t target = 1048576 + 32 * std::uint64_t{s.extra} - 128;
        std::vector<std::uint32_t> tiled(target);
        for (std::uint64_t i = 0; i < target; ++i) tiled[i] = input[i % input.size()];
        input.swap(tiled);
        in = input.data();
        count = input.size();
    } else if (s.where == placement::inside_buffer) {
        const std::uint64_t slots = record.capacity / 4;
        const std::uint64_t offset = (std::uint64_t{s.extra} * 37) % slots;
        const std::uint64_t fits = std::min<std::uint64_t>(count, slots - offset);
        auto *slot = reinterpret_cast<std::uint32_t *>(record.buffer) + offset;
        if (fits != 0) std::memcpy(slot, input.data(), 4 * fits);
        in = slot;  // the range may run past the buffer's end
        overlaps = count != 0;
    } else if (s.where == placement::into_buffer) {
        // A range from before the buffer into its first code point; none of it may be read.
        const std::uint64_t before = 1 + s.extra % 16;
        in = reinterpret_cast<const std::uint32_t *>(
            reinterpret_cast<std::uintptr_t>(record.buffer) - 4 * before);
        count += before + 1;
        overlaps = true;
    }
    const std::vector<std::uint8_t> contents(record.buffer, record.buffer + record.capacity);

    memory_model memory{record.capacity, fillers.blocks.size(), s.grants};
    conversion_result<std::uint8_t> expected;
    if (!overlaps) expected = reference_encode(in, count, memory);

    std::uint8_t *out = out_sentinel;
    std::uint64_t out_len = 0xDEADBEEF;
    set_heap_grants(s.grants);
    const std::uint64_t requests = heap_requests();
    const kelu_codec result = kelu_encode(with_noise(record), in, count, &out, &out_len);
    const std::uint64_t made = heap_requests() - requests;
    set_heap_grants(-1);

    if (overlaps) {
        check_refused_untouched(record, result, contents, &out, &out_len);
        FUZZ_REQUIRE_EQ(made, 0u);
        check_registry(fillers, result, false);
    } else {
        FUZZ_REQUIRE_EQ(result.status, expected.status);
        FUZZ_REQUIRE_EQ(result.position, expected.position);
        FUZZ_REQUIRE_EQ(result.value, expected.value);
        FUZZ_REQUIRE_EQ(result.capacity, memory.capacity);
        FUZZ_REQUIRE((result.buffer == nullptr) == (result.capacity == 0));
        const bool grew = result.capacity != record.capacity;
        if (!grew) FUZZ_REQUIRE_EQ(result.buffer, record.buffer);
        FUZZ_REQUIRE_EQ(made, memory.heap_requests);
        check_registry(fillers, result, grew);
        if (expected.status == KELU_OK) {
            FUZZ_REQUIRE_EQ(out, result.buffer);
            FUZZ_REQUIRE_EQ(out_len, expected.output.size());
        } else {
            FUZZ_REQUIRE_EQ(out, static_cast<std::uint8_t *>(nullptr));
            FUZZ_REQUIRE_EQ(out_len, 0u);
        }
        const std::uint64_t written = expected.output.size();
        if (written != 0) {
            FUZZ_REQUIRE(std::memcmp(result.buffer, expected.output.data(), written) == 0);
        }
    }

    {
        const std::vector<std::uint8_t> now(result.buffer, result.buffer + result.capacity);
        std::uint8_t *o = out_sentinel;
        std::uint64_t n = 0xDEADBEEF;
        check_refused_untouched(result, kelu_encode(result, nullptr, count, &o, &n), now, &o, &n);
        check_refused_untouched(result, kelu_encode(result, in, count, nullptr, &n), now, &o, &n);
        check_refused_untouched(result, kelu_encode(result, in, count, &o, nullptr), now, &o, &n);
    }

    kelu_codec finished = result;
    fillers.release();
    // Decoding takes at most 262,144 code points in one call.
    if (!overlaps && expected.status == KELU_OK && count <= 262144)
        round_trip(out, out_len, in, count);
    kelu_codec_close(&finished);
    FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Count__, 0u);
    return 0;
}
