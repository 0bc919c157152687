#include "frontend/encodable.hpp"

#include "kelu_codec.h"

namespace kelu::frontend {
namespace {

unsigned ask(kelu_codec &codec, std::uint32_t code_point) {
    std::uint8_t *bytes = nullptr;
    std::uint64_t length = 0;
    codec = kelu_encode(codec, &code_point, 1, &bytes, &length);
    return codec.status == KELU_OK ? static_cast<unsigned>(length) : 0;
}

}  // namespace

unsigned encoded_size_of(std::uint32_t code_point) {
    kelu_codec codec = kelu_codec_init();
    const unsigned size = ask(codec, code_point);
    kelu_codec_close(&codec);
    return size;
}

encoded_size_table::encoded_size_table() {
    kelu_codec codec = kelu_codec_init();
    for (std::uint32_t c = 0; c < plane_; ++c) sizes_[c] = static_cast<std::uint8_t>(ask(codec, c));
    kelu_codec_close(&codec);
}

std::uint64_t encoded_size_table::of(std::span<const std::uint32_t> text) const {
    std::uint64_t total = 0;
    for (const std::uint32_t c : text) {
        const unsigned size = (*this)(c);
        if (size == 0) return 0;
        total += size;
    }
    return total;
}

std::size_t encoded_size_table::encodable_run(std::span<const std::uint32_t> text,
                                              std::uint64_t &bytes) const {
    // A sum of its own stays in a register: the callers' totals live in memory.
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const unsigned size = (*this)(text[i]);
        if (size == 0) break;
        sum += size;
    }
    bytes += sum;
    return i;
}

const encoded_size_table &encoded_sizes() {
    static const encoded_size_table sizes;
    return sizes;
}

}  // namespace kelu::frontend
