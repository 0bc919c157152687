/*
 * Measures text by the encoded size of each code point, where size 0 means no encoding. The
 * whole-text form gives 0 at the first such code point; the run form stops there and reports how
 * far it came.
 */
#include "frontend/encodable.hpp"

namespace kelu::frontend {

std::uint64_t encoded_size_table::of(std::span<const std::uint32_t> text) const noexcept {
    std::uint64_t total = 0;
    for (const std::uint32_t c : text) {
        const unsigned size = encoded_size_of(c);
        if (size == 0) return 0;
        total += size;
    }
    return total;
}

std::size_t encoded_size_table::encodable_run(std::span<const std::uint32_t> text,
                                              std::uint64_t &bytes) const noexcept {
    // A sum of its own stays in a register: the callers' totals live in memory.
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const unsigned size = encoded_size_of(text[i]);
        if (size == 0) break;
        sum += size;
    }
    // Added to the caller's total, not stored over it: sizes 1, 2, 0 add 3 here and return 2.
    bytes += sum;
    return i;
}

const encoded_size_table &encoded_sizes() noexcept {
    static constexpr encoded_size_table sizes;
    return sizes;
}

}  // namespace kelu::frontend
