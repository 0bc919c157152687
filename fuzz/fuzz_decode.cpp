// kelu_decode on arbitrary bytes, under the circumstances codec_harness.hpp reads from the
// first input byte (buffer before the call, heap requests granted, registry room, input placed
// inside the working buffer, input repeated up to the output ceiling).
//
// The conversions run at the vector level the input picks (codec_harness.hpp), so the plain
// loops and every fast path face the same references.
//
// Invariants checked on every input:
//  - status, position and value equal those of the plain decoder in codec_model.hpp, which
//    replays the growth step against the same memory conditions;
//  - on success the output is the record's buffer and holds the reference's code points; on
//    failure nothing is handed out (null, 0) and the code points before it are in the buffer;
//  - the result's capacity is the reference's, the buffer is a tracked block of that size, the
//    other registry records keep their order, and the heap was asked exactly as often as the
//    growth step needs;
//  - a non-empty input that overlaps the working buffer, or a null argument, gives
//    KELU_ERR_ARGUMENT (position 0, value 0) and changes nothing: no store through output or
//    output_len, the buffer and its contents as they were, no heap request;
//  - whenever decoding succeeds, encoding its code points gives the input bytes back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec_harness.hpp"

namespace {

using namespace kelu::fuzz;

std::uint32_t out_sentinel[1];

void check_refused_untouched(const kelu_codec &before, const kelu_codec &result,
                             const std::vector<std::uint8_t> &contents, std::uint32_t *const *out,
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

void round_trip(const std::uint32_t *code_points, std::uint64_t count, const std::uint8_t *bytes,
                std::uint64_t len) {
    kelu_codec record = kelu_codec_init();
    std::uint8_t *out = nullptr;
    std::uint64_t out_len = 0;
    static const std::uint32_t nothing = 0;
    record = kelu_encode(record, count != 0 ? code_points : &nothing, count, &out, &out_len);
    FUZZ_REQUIRE_EQ(record.status, KELU_OK);
    FUZZ_REQUIRE_EQ(out_len, len);
    FUZZ_REQUIRE(len == 0 || std::memcmp(out, bytes, len) == 0);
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

    // The input, in an exact-size copy (so a read past its end is seen), repeated, or inside
    // the working buffer.
    std::vector<std::uint8_t> input(s.payload, s.payload + s.payload_size);
    // An empty input still comes with a pointer: only a null one is refused.
    static const std::uint8_t nothing = 0;
    const std::uint8_t *in = input.empty() ? &nothing : input.data();
    std::uint64_t in_len = input.size();
    bool overlaps = false;
    if (s.where == placement::tiled && !input.empty()) {
        const std::uint64_t target = 262144 + 32 * std::uint64_t{s.extra} - 128;
        std::vector<std::uint8_t> tiled(target);
        for (std::uint64_t i = 0; i < target; ++i) tiled[i] = input[i % input.size()];
        input.swap(tiled);
        in = input.data();
        in_len = input.size();
    } else if (s.where == placement::inside_buffer) {
        const std::uint64_t offset = (std::uint64_t{s.extra} * 37) % record.capacity;
        const std::uint64_t fits = std::min<std::uint64_t>(in_len, record.capacity - offset);
        if (fits != 0) std::memcpy(record.buffer + offset, input.data(), fits);
        in = record.buffer + offset;  // the range may run past the buffer's end
        overlaps = in_len != 0;
    } else if (s.where == placement::into_buffer) {
        // A range from before the buffer into its first byte; none of it may be read.
        const std::uint64_t before = 1 + s.extra % 16;
        in = reinterpret_cast<const std::uint8_t *>(
            reinterpret_cast<std::uintptr_t>(record.buffer) - before);
        in_len += before + 1;
        overlaps = true;
    }
    const std::vector<std::uint8_t> contents(record.buffer, record.buffer + record.capacity);

    memory_model memory{record.capacity, fillers.blocks.size(), s.grants};
    conversion_result<std::uint32_t> expected;
    if (!overlaps) expected = reference_decode(in, in_len, memory);

    std::uint32_t *out = out_sentinel;
    std::uint64_t out_len = 0xDEADBEEF;
    set_heap_grants(s.grants);
    const std::uint64_t requests = heap_requests();
    const kelu_codec result = kelu_decode(with_noise(record), in, in_len, &out, &out_len);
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
            FUZZ_REQUIRE_EQ(out, reinterpret_cast<std::uint32_t *>(result.buffer));
            FUZZ_REQUIRE_EQ(out_len, expected.output.size());
        } else {
            FUZZ_REQUIRE_EQ(out, static_cast<std::uint32_t *>(nullptr));
            FUZZ_REQUIRE_EQ(out_len, 0u);
        }
        // Success or not, the code points written so far lie at the start of the buffer.
        const std::uint64_t written = expected.output.size();
        if (written != 0) {
            FUZZ_REQUIRE(std::memcmp(result.buffer, expected.output.data(), 4 * written) == 0);
        }
    }

    // Null arguments: refused, nothing stored, nothing changed.
    {
        const std::vector<std::uint8_t> now(result.buffer, result.buffer + result.capacity);
        std::uint32_t *o = out_sentinel;
        std::uint64_t n = 0xDEADBEEF;
        check_refused_untouched(result, kelu_decode(result, nullptr, in_len, &o, &n), now, &o, &n);
        check_refused_untouched(result, kelu_decode(result, in, in_len, nullptr, &n), now, &o, &n);
        check_refused_untouched(result, kelu_decode(result, in, in_len, &o, nullptr), now, &o, &n);
    }

    kelu_codec finished = result;
    fillers.release();
    if (!overlaps && expected.status == KELU_OK) {
        round_trip(out, out_len, in, in_len);
    }
    kelu_codec_close(&finished);
    FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Count__, 0u);
    return 0;
}
