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
//  - status, position and value equal those of the plain encoder in
//    tests/support/char_map_reference.hpp, which replays the growth step against the same
//    memory conditions;
//  - on success the output is the record's buffer and holds the reference's bytes; on failure
//    nothing is handed out (null, 0) and the bytes before it are in the buffer;
//  - the result's capacity is the reference's, the buffer is a tracked block of that size, the
//    other registry records keep their order, and the heap was asked exactly as often as the
//    growth step needs;
//  - a non-empty input that overlaps the working buffer, or a null argument, gives
//    KELU_ERR_ARGUMENT (position 0, value 0) and changes nothing;
//  - whenever encoding succeeds, decoding its bytes gives the code points back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec_harness.hpp"

namespace {

using namespace kelu::fuzz;

const std::vector<std::uint32_t> &encodable() {
    static const std::vector<std::uint32_t> all = kelu::reference::encodable_code_points();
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

void round_trip(const std::uint8_t *bytes, std::uint64_t len, const std::uint32_t *code_points,
                std::uint64_t count) {
    kelu_codec record = kelu_codec_init();
    std::uint32_t *out = nullptr;
    std::uint64_t out_len = 0;
    static const std::uint8_t nothing = 0;
    record = kelu_decode(record, len != 0 ? bytes : &nothing, len, &out, &out_len);
    KELU_REQUIRE_EQ(record.status, KELU_OK);
    KELU_REQUIRE_EQ(out_len, count);
    KELU_REQUIRE(count == 0 || std::memcmp(out, code_points, 4 * count) == 0);
    kelu_codec_close(&record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    KELU_REQUIRE_EQ(__Kelu_C_Memory_Count__, 0u);
    const codec_scenario s = codec_scenario::parse(data, size);
    filler_blocks fillers;
    kelu_codec record = prepare(s, data, size, fillers);

    std::vector<std::uint32_t> input = code_points_from(s.payload, s.payload_size);
    const placed_input<std::uint32_t> placed = place_input(s, record, input, 1048576);
    const checked_conversion<std::uint8_t> c = convert_and_check<std::uint8_t>(
        record, fillers, s.grants, placed, kelu_encode, kelu::reference::encode);

    kelu_codec finished = c.result;
    fillers.release();
    // Decoding takes at most 262,144 code points in one call.
    if (c.succeeded && placed.len <= 262144) round_trip(c.out, c.out_len, placed.in, placed.len);
    kelu_codec_close(&finished);
    KELU_REQUIRE_EQ(__Kelu_C_Memory_Count__, 0u);
    return 0;
}
