// The timed loop of the chunked cases, the library's and the peers' alike.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "corpus.hpp"

namespace kelu::bench {

// Makes one pass over all chunks per iteration and reports the bytes and
// characters of its input.
template <class Body>
void run_passes(benchmark::State &state, const text_corpus &corpus, std::size_t input_bytes,
                std::size_t characters, Body body) {
    for (auto _ : state) {
        for (const text_chunk &chunk : corpus.chunks) body(chunk);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * characters));
}

}  // namespace kelu::bench
