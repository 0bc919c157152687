// The encoder: code points to the byte encoding.
#include <cstdint>

#include "codec/char_map.hpp"
#include "conversion.hpp"
#include "fast_paths.hpp"
#include "growth.hpp"
#include "kelu_codec.h"

namespace kelu::detail {

kelu_codec encode_plain(kelu_codec state, const std::uint32_t *code_points, std::uint64_t count,
                        std::uint64_t i, std::uint64_t j, std::uint8_t **output,
                        std::uint64_t *output_len) noexcept {
    for (; i != count; ++i) {
        const std::uint32_t v = code_points[i];
        // All 32 bits count: a large value is out of the map, never masked into it.
        const std::uint16_t form = v < map_code_limit ? encoded_form[v] : 0;
        if (form == 0) return outcome(state, KELU_ERR_INVALID_INPUT, i, v);
        const std::uint64_t needed = j + (is_escape_form(form) ? 2 : 1);
        // An escape element is written whole or not at all.
        if (!make_room(state, needed)) return outcome(state, KELU_ERR_NO_MEMORY, i, v);
        if (is_escape_form(form)) {
            state.buffer[j] = KELU_ESCAPE;
            state.buffer[j + 1] = static_cast<std::uint8_t>(form);
        } else {
            state.buffer[j] = static_cast<std::uint8_t>(form);
        }
        j = needed;
    }
    *output_len = j;
    *output = state.buffer;
    return outcome(state, KELU_OK, count, 0);
}

}  // namespace kelu::detail

extern "C" kelu_codec kelu_encode(kelu_codec state, const std::uint32_t *code_points,
                                  std::uint64_t count, std::uint8_t **output,
                                  std::uint64_t *output_len) noexcept {
    using namespace kelu::detail;
    if (output == nullptr || output_len == nullptr || code_points == nullptr ||
        overlaps_buffer(code_points, count, sizeof(std::uint32_t), state))
        return outcome(state, KELU_ERR_ARGUMENT, 0, 0);
    *output_len = 0;
    *output = nullptr;
    return encode_all(state, code_points, count, output, output_len);
}
