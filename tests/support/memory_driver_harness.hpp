// The memory driver's harness (see memory_driver.hpp): its view of every block and pool, the
// operands it draws from the source, and one method a step. Only the driver's own sources
// include this.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kelu_codec.h"
#include "memory/heap.hpp"
#include "support/check.hpp"
#include "support/memory_driver.hpp"
#include "support/memory_model.hpp"

namespace kelu::reference::memory_driver {

constexpr std::uint64_t max_size = KELU_MEM_MAX_SIZE;
constexpr std::uint64_t all_ones = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t pool_handles = 4;
constexpr std::size_t scratch_size = 64;

// Readable bytes that no registry knows, for the unchecked source of Write.
const std::vector<std::uint8_t> &constant_source();

// A heap block the harness knows, tracked or not, with the contents it should hold.
struct heap_block {
    std::uint8_t *ptr;
    std::uint64_t size;
    std::vector<std::uint8_t> shadow;
    int pool = -1;  // the handle whose live pool uses this block as storage
};

// A pool block that is out, with the contents the caller gave it.
struct out_block {
    std::uint64_t index;
    std::vector<std::uint8_t> shadow;
};

// The result slot of a dispatcher call: somewhere in a filled area, at any alignment.
class result_slot {
  public:
    static constexpr std::uint8_t fill = 0xA5;
    explicit result_slot(std::uint8_t offset) : offset_(8 + offset % 8) { area_.fill(fill); }
    void *out() { return area_.data() + offset_; }
    template <typename T>
    T read() const {
        T v;
        std::memcpy(&v, area_.data() + offset_, sizeof v);
        return v;
    }
    // Only `width` bytes at the slot may have changed.
    void require_width(std::size_t width) const {
        for (std::size_t i = 0; i < area_.size(); ++i) {
            if (i >= offset_ && i < offset_ + width) continue;
            KELU_REQUIRE_EQ(area_[i], fill);
        }
    }
    void require_untouched() const { require_width(0); }

  private:
    std::array<std::uint8_t, 32> area_{};
    std::size_t offset_;
};
class harness {
  public:
    harness();

    void run(reader &in);

    // Releases every heap block, tracked or not.
    void release_everything();

  private:
    static kelu::detail::heap_faults &faults() { return kelu::detail::faults(); }

    // ---- the harness's own view of memory ---------------------------------------------------

    int block_at(const void *p) const;

    std::uint8_t next_pattern() { return static_cast<std::uint8_t>(pattern_ += 37); }

    // What a caller does with a fresh block: writes its own bytes into it.
    void adopt(void *p, std::uint64_t size, bool zeroed);

    void forget_block(const void *p);

    // The pool of handle h is gone (its storage released or moved): the handle is set to no
    // pool, as its caller would do.
    void drop_pool(int h);

    // A live pool's storage is the pool's to write, so its shadow is brought up to date only
    // when the harness needs it (before the caller resizes or overwrites the storage).
    void sync_storage(const void *p);

    // The pool of handle h ends as a pool while its storage lives on as a plain block of the
    // caller's, with the bytes it holds now.
    void detach_pool(int h, bool sync);

    void check_contents(const heap_block &b) const;

    // The bytes expected at p (len readable there), or null when the harness cannot vouch.
    const std::uint8_t *expected_bytes(const std::uint8_t *p, std::uint64_t len) const;

    // After a write of len bytes at p, the harness's expectation takes them on. A write over
    // a live pool's storage (which the harness synced beforehand) ends that pool.
    void written(std::uint8_t *p, const std::uint8_t *bytes, std::uint64_t len);

    // ---- operands ---------------------------------------------------------------------------

    std::uint8_t *pool_block_address(std::uint8_t pick) const;

    // Any address: the library may only touch what the registry vouches for.
    std::uint8_t *any_address(reader &in);

    // A block the caller may legitimately release or resize: null, or a live heap block.
    std::uint8_t *heap_block_or_null(reader &in);

    std::uint64_t allocation_size(reader &in);

    std::uint64_t length_for(reader &in, const void *p);

    kelu_mem_pool *handle(reader &in);

    int handle_index(const kelu_mem_pool *h) const;

    // ---- one step ---------------------------------------------------------------------------

    void step(reader &in);

    // An allocating call through the dispatcher: a null slot refuses at once.
    template <typename Call>
    void *dispatch_allocation(reader &in, bool &skipped, Call call) {
        result_slot slot(in.u8());
        skipped = (in.u8() % 8) == 0;
        if (skipped) {
            KELU_REQUIRE_EQ(call(nullptr), KELU_MEM_ENOMEM);
            return nullptr;
        }
        const std::int32_t rc = call(slot.out());
        slot.require_width(8);
        void *p = slot.read<void *>();
        KELU_REQUIRE_EQ(rc, p != nullptr ? KELU_MEM_OK : KELU_MEM_ENOMEM);
        return p;
    }

    void finish_allocation(void *p, bool expected, std::uint64_t size, bool zeroed);

    void do_allocate(reader &in, bool dispatch);

    void do_realloc(reader &in, bool dispatch);

    void do_deallocate(reader &in, bool dispatch);

    void do_calloc(reader &in, bool dispatch);

    void do_aligned(reader &in, bool dispatch);

    void do_error_recovery(reader &in, bool dispatch);

    void do_init();

    // Get_Size, Get_Stats, Debug_Leak_Check, Get_Mallinfo, Barrier and Mmap.
    void do_queries(reader &in, bool dispatch);

    void do_bounds_check(reader &in, bool dispatch);

    // Read and Memcpy, directly or through opcodes 0 and 6: both ranges checked.
    void do_copy(reader &in, bool dispatch);

    // Write, directly or through opcode 1: only the destination is checked, and the source is
    // any readable memory (never one that partly overlaps the destination).
    void do_write(reader &in, bool dispatch);

    void do_memset(reader &in, bool dispatch);

    void do_memcmp(reader &in, bool dispatch);

    // Secure_Wipe, directly or through opcode 17: any writable memory, no registry.
    void do_wipe(reader &in, bool dispatch);

    void do_heap_faults(reader &in);

    // Up to 64 allocations in a row, to reach a full registry quickly.
    void do_many_allocations(reader &in);

    void do_allocator_table(reader &in, bool dispatch);

    // Opcodes the dispatcher does not support, and the service stubs.
    void do_unsupported(reader &in, bool dispatch);

    // ---- pools ------------------------------------------------------------------------------

    void do_pool_init(reader &in, bool dispatch);

    void do_pool_take(reader &in, bool dispatch);

    void do_pool_return(reader &in, bool dispatch);

    // A caller may change the handle's copies of the sizes; the pool never reads them.
    void do_scribble_handle(reader &in);

    void check_pool(std::size_t hi, bool walk_everything) const;

    // ---- after every step -------------------------------------------------------------------

    void check_state() const;

    registry_model model_;
    std::vector<heap_block> blocks_;
    std::vector<std::uint8_t *> stale_;  // addresses of released blocks
    std::array<kelu_mem_pool, pool_handles> handles_{};
    std::array<kelu_mem_pool, pool_handles> expected_handles_{};
    std::array<pool_model, pool_handles> pools_{};
    std::array<std::vector<out_block>, pool_handles> out_{};
    kelu_mem_allocator table_{};
    std::uint8_t scratch_[scratch_size];
    std::uint8_t scratch_shadow_[scratch_size];
    std::uint8_t pattern_ = 0;
    std::uint64_t base_requests_ = 0;
    std::uint64_t base_releases_ = 0;
};

}  // namespace kelu::reference::memory_driver
