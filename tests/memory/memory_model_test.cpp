// Seeded random sequences of memory operations, each made either directly or
// through the dispatcher, checked step by step against the plain model by the
// driver of support/memory_driver.hpp (the memory fuzz target's own; every
// check it makes is listed there). The sequences alternate between phases that
// grow the registry, up to full, and phases that shrink it, so that both the
// full and the nearly empty registry are met; each seed runs at its own vector
// level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "support/heap_faults.hpp"
#include "support/memory_driver.hpp"

namespace {

namespace driver = kelu::reference::memory_driver;
using kelu::detail::simd_level;

// Random bytes for a given number of steps. Every 500 steps the phase turns:
// while shrinking, three in four operations that would allocate release a
// block instead. Init, which empties the registry at once, is made rare.
class RandomSteps final : public driver::reader {
  public:
    RandomSteps(std::uint64_t seed, int steps) : rng_(seed), steps_(steps) {}
    bool empty() const override { return step_ >= steps_; }
    std::uint8_t u8() override { return static_cast<std::uint8_t>(rng_()); }
    std::uint8_t op() override {
        const bool shrinking = (step_++ / 500) % 2 == 1;
        std::uint8_t op = u8();
        // Init empties the registry at once: rare, or the registry would never fill.
        while (op % driver::op_count == driver::op_init && rng_() % 64 != 0) op = u8();
        if (shrinking && driver::op_allocates(op) && rng_() % 4 != 0)
            return (op & driver::op_dispatched) | driver::op_deallocate;
        return op;
    }

  private:
    std::mt19937_64 rng_;
    int steps_;
    int step_ = 0;
};

struct Run {
    std::uint64_t seed;
    simd_level level;
};

// Named by its fields (the test framework would otherwise print its bytes,
// padding included).
void PrintTo(const Run &run, std::ostream *os) {
    *os << "seed " << run.seed << ", level " << static_cast<int>(run.level);
}

class MemoryModel : public kelu::test::FaultyHeap, public ::testing::WithParamInterface<Run> {};

TEST_P(MemoryModel, RandomOperationsMatchTheModel) {
    RandomSteps steps(GetParam().seed, 5000);
    driver::run(steps, GetParam().level);
}

// Each seed at the next level of the build's table, the strongest taking the
// seeds left over.
std::vector<Run> seeded_runs() {
    std::vector<Run> runs;
    int next = 0;
    for (const std::uint64_t seed : {1, 2, 3, 0x5EED}) {
        runs.push_back({seed, kelu::detail::simd_levels[next].level});
        next = std::min(next + 1, kelu::detail::simd_level_count - 1);
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Seeds, MemoryModel, ::testing::ValuesIn(seeded_runs()));

}  // namespace
