// Handing converted text to the caller's container, and the failures the
// conversions report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/kelu_frontend.hpp"

namespace kelu::frontend {

// Appends to the caller's container; false when it could not grow (the
// container's own allocation failed).
template <class T>
bool emit(const detail::sink<T> &out, const T *data, std::size_t count) noexcept {
    if (count == 0) return true;
#if defined(__cpp_exceptions)
    try {
        out.append(out.context, data, count);
    } catch (...) {
        return false;
    }
#else
    out.append(out.context, data, count);
#endif
    return true;
}

// Grows a scratch buffer to at least `size` elements; false when it cannot.
template <class T>
bool ensure_size(detail::buffer<T> &b, std::size_t size) noexcept {
    if (b.size() >= size) return true;
#if defined(__cpp_exceptions)
    try {
        b.grow(size);
    } catch (...) {
        return false;
    }
#else
    b.grow(size);
#endif
    return true;
}

inline failure make_failure(status kind, failure::input from, std::uint64_t position,
                            std::uint32_t value, const std::uint8_t *bytes = nullptr,
                            std::size_t byte_count = 0) noexcept {
    failure f;
    f.kind = kind;
    f.from = from;
    f.position = position;
    f.value = value;
    f.byte_count = static_cast<std::uint8_t>(byte_count);
    for (std::size_t i = 0; i < byte_count; ++i) f.byte_storage[i] = bytes[i];
    return f;
}

}  // namespace kelu::frontend
