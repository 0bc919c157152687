// Test support for programs linked against the fault-injection build: a
// fixture that resets the heap switch, on top of the empty registry.
#pragma once

#include "memory/heap.hpp"
#include "support/tracked_memory.hpp"

namespace kelu::test {

inline kelu::detail::heap_faults &heap() { return kelu::detail::faults(); }

// Grants the next `n` heap requests, then refuses every later one.
inline void grant_heap_requests(std::int64_t n) { heap().grants_left = n; }

class FaultyHeap : public TrackedMemory {
  protected:
    void SetUp() override {
        heap() = {};
        TrackedMemory::SetUp();
    }
    void TearDown() override {
        heap().grants_left = -1;
        TrackedMemory::TearDown();
    }
};

}  // namespace kelu::test
