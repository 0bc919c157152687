// The records conversions run on: core records of one fixed capacity with
// their scratch buffers, lent to one call at a time.
//
// A record is warmed once (its buffer made at full capacity, under the pool's
// lock) and every conversion then cuts its input so that the output fits, so
// the core never grows or releases it: a lent record converts without any
// lock, touching only constant tables and the core's atomic level. Only
// warming, closing and waiting for a record take the lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelu_codec.hpp"

namespace kelu::text {

// Every record's capacity, and so the most one core call may produce.
inline constexpr std::size_t record_capacity = 64 * 1024;
// Code points per encoder call, bytes per decoder call: each fits the record.
inline constexpr std::size_t encode_step = record_capacity / 2;
inline constexpr std::size_t decode_step = record_capacity / sizeof(std::uint32_t);
// Input read into code points per step (UTF-8 bytes or UTF-16 units): at
// most one code point each, so at most encode_step code points.
inline constexpr std::size_t read_step_units = encode_step;
// Records at most: calls beyond this many at once wait for one.
inline constexpr std::size_t pool_records = 64;

// A record is written by every core call: records of different threads stay
// on cache lines of their own.
struct alignas(64) record {
    kelu_codec codec;
    detail::scratch work;  // room for read_step_units + 1 bytes and code points
};

// One record for the length of a call; ok() is false only when no record
// could be warmed for want of memory.
class record_lease {
  public:
    record_lease() noexcept;
    ~record_lease();
    record_lease(const record_lease &) = delete;
    record_lease &operator=(const record_lease &) = delete;

    bool ok() const noexcept { return slot_ >= 0; }
    record &get() const noexcept;

  private:
    int slot_ = -1;
};

// Blocks of the private core held by warm records.
std::size_t live_blocks() noexcept;
// Closes the records no call holds.
void release_idle() noexcept;

}  // namespace kelu::text
