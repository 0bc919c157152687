// The decoder: byte encoding to code points.
#include <cstdint>

#include "codec/char_map.hpp"
#include "conversion.hpp"
#include "fast_paths.hpp"
#include "growth.hpp"
#include "kelu_codec.h"

namespace kelu::detail {

kelu_codec decode_plain(kelu_codec state, const std::uint8_t *input, std::uint64_t input_len,
                        std::uint64_t i, std::uint64_t n, std::uint32_t **output,
                        std::uint64_t *output_len) noexcept {
    while (i < input_len) {
        const std::uint8_t b = input[i];
        std::uint32_t code;
        std::uint64_t element_len;
        std::uint32_t reported;  // the value a refused growth reports
        if (b == KELU_ESCAPE) {
            // The end of input is tested first: the index byte may not be read.
            if (i + 1 == input_len) return outcome(state, KELU_ERR_TRUNCATED_ESCAPE, i, b);
            const std::uint8_t k = input[i + 1];
            code = escape_code[k];  // 0 exactly for k = 0 and k above 227
            if (code == 0) return outcome(state, KELU_ERR_INVALID_INPUT, i, escape_form_base + k);
            element_len = 2;
            reported = k;
        } else {
            code = single_byte_code[b];
            if (code == 0) return outcome(state, KELU_ERR_INVALID_INPUT, i, b);
            element_len = 1;
            reported = b;
        }
        // Mapping before growth: an unmappable element at the ceiling reports
        // itself, not a lack of memory.
        if (!make_room(state, 4 * (n + 1))) return outcome(state, KELU_ERR_NO_MEMORY, i, reported);
        reinterpret_cast<std::uint32_t *>(state.buffer)[n] = code;
        ++n;
        i += element_len;
    }
    *output_len = n;
    *output = reinterpret_cast<std::uint32_t *>(state.buffer);
    return outcome(state, KELU_OK, input_len, 0);
}

}  // namespace kelu::detail

extern "C" kelu_codec kelu_decode(kelu_codec state, const std::uint8_t *input,
                                  std::uint64_t input_len, std::uint32_t **output,
                                  std::uint64_t *output_len) noexcept {
    using namespace kelu::detail;
    if (output == nullptr || output_len == nullptr || input == nullptr ||
        overlaps_buffer(input, input_len, 1, state))
        return outcome(state, KELU_ERR_ARGUMENT, 0, 0);
    *output_len = 0;
    *output = nullptr;
    return decode_all(state, input, input_len, output, output_len);
}
