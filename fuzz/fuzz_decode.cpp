// kelu_decode on arbitrary bytes, under the circumstances codec_harness.hpp reads from the
// first input byte (buffer before the call, heap requests granted, registry room, input placed
// inside the working buffer, input repeated up to the output ceiling).
//
// The conversions run at the vector level the input picks (codec_harness.hpp), so the plain
// loops and every fast path face the same references.
//
// Invariants checked on every input:
//  - status, position and value equal those of the plain decoder in
//    tests/support/char_map_reference.hpp, which replays the growth step against the same
//    memory conditions;
//  - on success the output is the record's buffer and holds the reference's code points; on
//    failure nothing is handed out (null, 0) and the code points before it are in the buffer;
//  - the result's capacity is the reference's, the buffer is a tracked block of that size, the
//    other registry records keep their order, and the heap was asked exactly as often as the
//    growth step needs;
//  - a non-empty input that overlaps the working buffer, or a null argument, gives
//    KELU_ERR_ARGUMENT (position 0, value 0) and changes nothing: no store through output or
//    output_len, the buffer and its contents as they were, no heap request;
//  - whenever decoding succeeds, encoding its code points gives the input bytes back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec_harness.hpp"

namespace {

using namespace kelu::fuzz;

void round_trip(const std::uint32_t *code_points, std::uint64_t count, const std::uint8_t *bytes,
                std::uint64_t len) {
    kelu_codec record = kelu_codec_init();
    std::uint8_t *out = nullptr;
    std::uint64_t out_len = 0;
    static const std::uint32_t nothing = 0;
    record = kelu_encode(record, count != 0 ? code_points : &nothing, count, &out, &out_len);
    KELU_REQUIRE_EQ(record.status, KELU_OK);
    KELU_REQUIRE_EQ(out_len, len);
    KELU_REQUIRE(len == 0 || std::memcmp(out, bytes, len) == 0);
    kelu_codec_close(&record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    KELU_REQUIRE_EQ(__Kelu_C_Memory_Count__, 0u);
    const codec_scenario s = codec_scenario::parse(data, size);
    filler_blocks fillers;
    kelu_codec record = prepare(s, data, size, fillers);

    // The input, in an exact-size copy, repeated, or inside the working buffer.
    std::vector<std::uint8_t> input(s.payload, s.payload + s.payload_size);
    const placed_input<std::uint8_t> placed = place_input(s, record, input, 262144);
    const checked_conversion<std::uint32_t> c = convert_and_check<std::uint32_t>(
        record, fillers, s.grants, placed, kelu_decode, kelu::reference::decode);

    kelu_codec finished = c.result;
    fillers.release();
    if (c.succeeded) round_trip(c.out, c.out_len, placed.in, placed.len);
    kelu_codec_close(&finished);
    KELU_REQUIRE_EQ(__Kelu_C_Memory_Count__, 0u);
    return 0;
}
