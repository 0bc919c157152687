// A driver for the memory module: a sequence of operations read from a byte source, each made
// either by its direct call or through the dispatcher, and compared after every step with the
// plain model of memory_model.hpp. The memory fuzz target reads the operations from its input;
// memory_model_test from seeded random sources. It needs the fault-injection build.
//
// Checked after every step:
//  - every result (pointer, code, boolean, size, comparison sign, slot contents) is the one
//    the model predicts; a dispatcher slot is written at exactly its width and nowhere else;
//  - the exported registry (count and live records, in order) equals the model's;
//  - the heap was asked and released exactly as often as the model says (a refusal leaves no
//    block behind);
//  - the contents of every block, of the driver's own buffer and of every pool block that is
//    out are what the operations made of them (a refused call changes nothing);
//  - every live pool's handle, header and free list (walked in full for small pools) match
//    the model, and pool blocks that are out are never written by the pool.
// Every heap block is released at the end of each sequence, tracked or not, so LeakSanitizer
// and valgrind see any block the library loses.
//
// This header is what a driver's user needs: the byte source, one sequence run, and the
// operation codes. The harness itself is in memory_driver_harness.hpp; its steps are in
// memory_driver.cpp (bookkeeping and the checks after every step), memory_driver_calls.cpp
// (the allocation, query and byte calls) and memory_driver_pools.cpp (the pools).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/simd_level.hpp"

namespace kelu::reference::memory_driver {

// Where the operations and their operands come from. The first byte of each step names the
// operation (op()); a source may bias that choice, by default it is just the next byte.
class reader {
  public:
    virtual ~reader() = default;
    virtual bool empty() const = 0;
    virtual std::uint8_t u8() = 0;
    virtual std::uint8_t op() { return u8(); }
    std::uint64_t u16() { return u8() | std::uint64_t{u8()} << 8; }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{u8()} << (8 * i);
        return v;
    }
};

// The bytes of a fuzz input, then zeros.
class byte_reader final : public reader {
  public:
    byte_reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const override { return pos_ >= size_; }
    std::uint8_t u8() override { return pos_ < size_ ? data_[pos_++] : 0; }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// One sequence: the registry lookups at the given vector level (as far as the processor has
// it), the operations the source gives until it is empty, and every heap block released.
void run(reader &in, kelu::detail::simd_level level);

// The operation codes of step(), for sources that bias the choice.
inline constexpr std::uint8_t op_count = 24;
inline constexpr std::uint8_t op_deallocate = 2;
inline constexpr std::uint8_t op_init = 7;
inline constexpr std::uint8_t op_dispatched = 0x80;

// Whether the operation code names a call that hands out a block.
bool op_allocates(std::uint8_t op);

}  // namespace kelu::reference::memory_driver
