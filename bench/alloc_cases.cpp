// The tracked allocation pair (allocate, then release, 64 bytes) against
// malloc and free, with a number of blocks live beside it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cases.hpp"
#include "kelu_codec.h"

namespace kelu::bench {
namespace {

constexpr std::uint64_t pair_size = 64;

void kelu_allocation_pair(benchmark::State &state) {
    // The count must be zero here so that state.range(0) alone decides how many blocks are live.
    // The release loop after the timing gives the live blocks back, or the next run would stop at
    // this check.
    if (__Kelu_C_Memory_Count__ != 0) {
        state.SkipWithError("the registry is not empty");
        return;
    }
    std::vector<void *> live;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        live.push_back(__Kelu_C_Memory_Allocate__(pair_size));
    }
    for (auto _ : state) {
        // With Arg(127) this is the 128th block live at once, since the 127 in `live` stay
        // allocated throughout the timed loop.
        void *block = __Kelu_C_Memory_Allocate__(pair_size);
        benchmark::DoNotOptimize(block);
        __Kelu_C_Memory_Deallocate__(block);
    }
    for (void *block : live) __Kelu_C_Memory_Deallocate__(block);
    state.SetItemsProcessed(state.iterations());
}

void malloc_free_pair(benchmark::State &state) {
    std::vector<void *> live;
    for (std::int64_t i = 0; i < state.range(0); ++i) live.push_back(std::malloc(pair_size));
    for (auto _ : state) {
        void *block = std::malloc(pair_size);
        // Makes the pointer count as used. Without it the compiler may drop a malloc and free
        // whose result nobody reads, and the loop would time nothing.
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    for (void *block : live) std::free(block);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

void register_allocation() {
    for (const char *name : {"alloc/kelu_pair", "alloc/malloc_free"}) {
        benchmark::RegisterBenchmark(name, std::strcmp(name, "alloc/kelu_pair") == 0
                                               ? kelu_allocation_pair
                                               : malloc_free_pair)
            ->Arg(0)
            ->Arg(64)
            ->Arg(127);
    }
}

}  // namespace kelu::bench
