// The front-end layer's conversions hand their output to a sink; these make
// one of a callable, so output goes where the converter wants it without a
// container in between.
#pragma once

#include <cstddef>

#include "frontend/kelu_frontend.hpp"

namespace kelu::cli {

// A sink that calls take(data, count) for each run; `take` must outlive it.
template <class T, class Take>
kelu::detail::sink<T> sink_to(Take &take) {
    return {&take, [](void *context, const T *data, std::size_t count) {
                (*static_cast<Take *>(context))(data, count);
            }};
}

}  // namespace kelu::cli
