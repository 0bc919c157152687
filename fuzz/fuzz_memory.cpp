// The memory module driven by a sequence of operations read from the input, each made either
// by its direct call or through the dispatcher, and compared after every step with the model
// in memory_model.hpp.
//
// Invariants checked after every step:
//  - every result (pointer, code, boolean, size, comparison sign, slot contents) is the one
//    the model predicts; a dispatcher slot is written at exactly its width and nowhere else;
//  - the exported registry (count and live records, in order) equals the model's;
//  - the heap was asked and released exactly as often as the model says (a refusal leaves no
//    block behind);
//  - the contents of every block, of the harness's own buffer and of every pool block that is
//    out are what the operations made of them (a refused call changes nothing);
//  - every live pool's handle, header and free list (walked in full for small pools) match
//    the model, and pool blocks that are out are never written by the pool.
// The registry lookups run at a vector level picked by the input.
// Every heap block is released at the end of each input, tracked or not, so LeakSanitizer
// sees any block the library loses.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "check.hpp"
#include "kelu_codec.h"
#include "memory/heap.hpp"
#include "memory_model.hpp"
#include "platform/simd_level.hpp"

namespace {

using kelu::fuzz::pool_model;
using kelu::fuzz::registry_model;

// The largest request the suite treats as ordinary. allocation_size offers this value, one less,
// one more and twice as much, so both sides of the limit are tried, and constant_source is built
// this long so that it can feed a write as long as a block of this size.
constexpr std::uint64_t max_size = KELU_MEM_MAX_SIZE;
constexpr std::uint64_t all_ones = std::numeric_limits<std::uint64_t>::max();
// handle() draws from one more value than this and turns the extra one into a null handle, so pool
// calls meet a null handle about once in five draws.
constexpr std::size_t pool_handles = 4;
// Small on purpose: check_state compares the whole scratch area after each step. The area is a
// member of the harness and appears in no registry record, so the checked calls have to refuse it
// as a destination, while Write may read from it and Secure_Wipe may write to it.
constexpr std::size_t scratch_size = 64;

// Readable bytes that no registry knows, for the unchecked source of Write.
const std::vector<std::uint8_t> &constant_source() {
    // Built on first use and kept for the whole process, since filling max_size bytes for each
    // input would slow the run.
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(max_size);
        // The multiplier is odd, so the bytes run through all 256 values before repeating (7, 138,
        // 13, ...). A copy taken from an offset that is wrong by less than 256 therefore shows up
        // in the comparison.
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
        return b;
    }();
    return bytes;
}

// Turns the input into operands. Reading past the end yields zeros instead of failing, so a step
// that starts on the last input byte still gets all its operands and runs to completion; run()
// looks at empty() only between steps.
class reader {
  public:
    reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint64_t u16() { return u8() | std::uint64_t{u8()} << 8; }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        // The first byte read is the lowest one. With only the bytes 01 02 left, the result is
        // 0x0201, because the remaining six reads give 0.
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{u8()} << (8 * i);
        return v;
    }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A heap block the harness knows, tracked or not, with the contents it should hold.
struct heap_block {
    // Start address as the allocating call returned it. This is also the identity block_at looks
    // for, so an address inside the block doesn't find it.
    std::uint8_t *ptr;
    std::uint64_t size;
    // Has exactly size bytes. It isn't kept current while a live pool uses the block, which is why
    // the content checks skip blocks with pool >= 0 until sync_storage or detach_pool has
    // refreshed it.
    std::vector<std::uint8_t> shadow;
    int pool = -1;  // the handle whose live pool uses this block as storage
};

// A pool block that is out, with the contents the caller gave it.
struct out_block {
    // Position within the pool, not an address; pool_model::block turns it into one. It goes back
    // on the model's free list when the block is returned.
    std::uint64_t index;
    std::vector<std::uint8_t> shadow;
};

// The result slot of a dispatcher call: somewhere in a filled area, at any alignment.
class result_slot {
  public:
    static constexpr std::uint8_t fill = 0xA5;
    // The slot starts at byte 8 to 15 of the 32-byte area. An 8-byte result therefore ends at byte
    // 22 at the latest, leaving at least 8 filled bytes before it and 9 after it to reveal a store
    // that is too wide or misplaced. An offset byte of 3 puts the slot at bytes 11 to 18.
    explicit result_slot(std::uint8_t offset) : offset_(8 + offset % 8) { area_.fill(fill); }
    void *out() { return area_.data() + offset_; }
    template <typename T>
    T read() const {
        // The slot may be misaligned for T, so the value is copied out bytewise; reading it
        // through a T pointer would be undefined behaviour.
        T v;
        std::memcpy(&v, area_.data() + offset_, sizeof v);
        return v;
    }
    // Only `width` bytes at the slot may have changed.
    void require_width(std::size_t width) const {
        // Checks only the bytes outside the slot. Whether the slot itself holds the right value is
        // for the caller to compare through read(). A width of 0 makes every byte of the area
        // count as outside.
        for (std::size_t i = 0; i < area_.size(); ++i) {
            if (i >= offset_ && i < offset_ + width) continue;
            FUZZ_REQUIRE_EQ(area_[i], fill);
        }
    }
    void require_untouched() const { require_width(0); }

  private:
    std::array<std::uint8_t, 32> area_{};
    std::size_t offset_;
};

// Runs each operation against the library and then against the model. model_ predicts the registry
// and the heap counters, while blocks_, out_ and the scratch shadow hold the expected contents. A
// predict call must be made once for each library call that gets as far as asking for memory, and
// skipped when the arguments alone cause a refusal; otherwise the counters compared in check_state
// drift apart.
class harness {
  public:
    harness() {
        // The fault settings outlive a single harness, so an earlier input may have left a small
        // grant count behind. check_state compares this value with model_.grants_left, so the two
        // have to start out equal.
        faults().grants_left = -1;
        // The heap's counters keep running across inputs. check_state subtracts these starting
        // values and compares the differences with the model, which counts from the start of the
        // input.
        base_requests_ = faults().requests;
        base_releases_ = faults().releases;
        // The scratch arrays have no initialisers of their own. Both must start with the same
        // known bytes, or the first check_state would compare indeterminate values.
        for (std::size_t i = 0; i < scratch_size; ++i) scratch_[i] = scratch_shadow_[i] = 0;
        // Handles are compared as raw bytes with expected_handles_, so they start as zero bytes. A
        // zeroed handle has no storage, which the pool calls have to treat as no pool.
        std::memset(handles_.data(), 0, sizeof handles_);
    }

    // Each step is checked before the next one begins, so a failure points at the operation that
    // caused it. The loop at the end covers plain blocks that check_state left out because of its
    // size budget. Storage of live pools is skipped there, since check_pool has already compared
    // its header, links and taken blocks.
    void run(reader &in) {
        while (!in.empty()) {
            step(in);
            check_state();
        }
        for (const heap_block &b : blocks_)
            if (b.pool < 0) check_contents(b);
    }

    // Releases every heap block, tracked or not.
    void release_everything() {
        // Walks blocks_ and not the registry, because do_init empties the registry while the
        // blocks stay allocated. The model isn't updated here, so check_state must not run
        // afterwards; the harness is finished at this point.
        faults().grants_left = -1;
        for (const heap_block &b : blocks_) __Kelu_C_Memory_Deallocate__(b.ptr);
        blocks_.clear();
        FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Count__, 0u);
    }

  private:
    static kelu::detail::heap_faults &faults() { return kelu::detail::faults(); }

    // ---- the harness's own view of memory ---------------------------------------------------

    int block_at(const void *p) const {
        // Matches start addresses only. Null and addresses inside a block give -1, and callers use
        // that to tell a null block operand from a real one.
        for (std::size_t i = 0; i < blocks_.size(); ++i)
            if (blocks_[i].ptr == p) return static_cast<int>(i);
        return -1;
    }

    // Adding 37 to a byte visits all 256 values before repeating, because 37 is odd. Blocks filled
    // one after another thus get different seeds (37, 74, 111, ...), and bytes copied into the
    // wrong block don't pass for its own.
    std::uint8_t next_pattern() { return static_cast<std::uint8_t>(pattern_ += 37); }

    // What a caller does with a fresh block: writes its own bytes into it.
    void adopt(void *p, std::uint64_t size, bool zeroed) {
        auto *bytes = static_cast<std::uint8_t *>(p);
        heap_block b{bytes, size, std::vector<std::uint8_t>(size), -1};
        if (zeroed) {
            // The shadow was constructed as zeros, so it already matches a zeroed block. The block
            // is left as it is, and the later content checks go on expecting those zeros.
            for (std::uint64_t i = 0; i < size; ++i) FUZZ_REQUIRE_EQ(bytes[i], 0u);
        } else {
            const std::uint8_t seed = next_pattern();
            // Consecutive bytes count up from the seed, modulo 256: seed 37 gives 37, 38, 39 and
            // so on. A shift within the block changes the comparison as well as a swap between
            // blocks.
            for (std::uint64_t i = 0; i < size; ++i)
                b.shadow[i] = static_cast<std::uint8_t>(seed + i);
            std::memcpy(bytes, b.shadow.data(), size);
        }
        blocks_.push_back(std::move(b));
    }

    // Does the harness's bookkeeping for a released block; the model's record is removed
    // separately by the caller. The pool is dropped first, while the block's entry still says
    // which handle owns it.
    void forget_block(const void *p) {
        const int i = block_at(p);
        FUZZ_REQUIRE(i >= 0);
        if (blocks_[i].pool >= 0) drop_pool(blocks_[i].pool);
        stale_.push_back(blocks_[i].ptr);
        // Keeps the eight most recent addresses. The heap may hand one of them out again, and it
        // then names a live block; the checks still hold because the expected verdict comes from
        // the model's records and not from this list.
        if (stale_.size() > 8) stale_.erase(stale_.begin());
        blocks_.erase(blocks_.begin() + i);
    }

    // The pool of handle h is gone (its storage released or moved): the handle is set to no
    // pool, as its caller would do.
    void drop_pool(int h) {
        // Clears the model pool and the list of taken blocks, so later steps no longer look into
        // storage that has been released, moved or reused.
        pools_[h] = pool_model{};
        out_[h].clear();
        // Storage is cleared in the real handle and in its expectation alike, or check_state would
        // report a difference. The size fields keep their values, which do_pool_init relies on
        // when it checks that a refused init left them unchanged.
        handles_[h].storage = nullptr;
        expected_handles_[h].storage = nullptr;
    }

    // A live pool's storage is the pool's to write, so its shadow is brought up to date only
    // when the harness needs it (before the caller resizes or overwrites the storage).
    void sync_storage(const void *p) {
        // Must run before the library call that changes the block: afterwards the old bytes can no
        // longer be told from the new ones. For plain blocks it does nothing, because overwriting
        // their shadow with the real bytes would hide a stray write.
        const int i = block_at(p);
        if (i >= 0 && blocks_[i].pool >= 0)
            std::memcpy(blocks_[i].shadow.data(), blocks_[i].ptr, blocks_[i].size);
    }

    // The pool of handle h ends as a pool while its storage lives on as a plain block of the
    // caller's, with the bytes it holds now.
    void detach_pool(int h, bool sync) {
        // The lookup has to come before drop_pool, which resets the storage address it depends on.
        const int i = block_at(pools_[h].storage);
        if (i >= 0) {
            // written() passes sync as false, since it has just put the expected bytes into the
            // shadow and the comparison that follows would prove nothing if the real bytes were
            // copied over them. do_pool_init passes true, because the old pool's storage was left
            // to the pool until then.
            if (sync) std::memcpy(blocks_[i].shadow.data(), blocks_[i].ptr, blocks_[i].size);
            blocks_[i].pool = -1;
        }
        drop_pool(h);
    }

    void check_contents(const heap_block &b) const {
        FUZZ_REQUIRE(std::memcmp(b.ptr, b.shadow.data(), b.size) == 0);
    }

    // The bytes expected at p (len readable there), or null when the harness cannot vouch.
    const std::uint8_t *expected_bytes(const std::uint8_t *p, std::uint64_t len) const {
        // Fits are tested as len against the bytes remaining, not by adding len to p, so a huge
        // len can't wrap. In a 16-byte block with p at offset 4, lengths up to 12 are accepted.
        // Storage of a live pool answers with p itself, because its shadow may be out of date.
        for (const heap_block &b : blocks_)
            if (p >= b.ptr && p < b.ptr + b.size &&
                len <= static_cast<std::uint64_t>(b.ptr + b.size - p))
                return b.pool >= 0 ? p : b.shadow.data() + (p - b.ptr);
        if (p >= scratch_ && p < scratch_ + scratch_size &&
            len <= std::uint64_t(scratch_ + scratch_size - p))
            return scratch_shadow_ + (p - scratch_);
        const auto &c = constant_source();
        // This array is const and written() rejects it as a target, so its bytes can stand as
        // their own expectation.
        if (p >= c.data() && p < c.data() + c.size() &&
            len <= std::uint64_t(c.data() + c.size() - p))
            return p;
        for (std::size_t h = 0; h < pool_handles; ++h)
            for (const out_block &o : out_[h]) {
                const std::uint8_t *start = pools_[h].block(o.index);
                if (p >= start && p < start + pools_[h].block_size &&
                    len <= std::uint64_t(start + pools_[h].block_size - p))
                    return o.shadow.data() + (p - start);
            }
        return nullptr;
    }

    // After a write of len bytes at p, the harness's expectation takes them on. A write over
    // a live pool's storage (which the harness synced beforehand) ends that pool.
    void written(std::uint8_t *p, const std::uint8_t *bytes, std::uint64_t len) {
        // Taken pool blocks are tried first, because they also lie inside a heap block. A write
        // there is the caller using its own block and leaves the pool alive; if the heap block
        // were matched first, the same write would end the pool.
        for (std::size_t h = 0; h < pool_handles; ++h)
            for (out_block &o : out_[h]) {
                std::uint8_t *start = pools_[h].block(o.index);
                if (p >= start && p < start + pools_[h].block_size) {
                    // A write that begins in a taken block has to end in it too. Running on would
                    // reach the neighbouring block or its free-list link, which no caller may
                    // touch.
                    FUZZ_REQUIRE(len <= std::uint64_t(start + pools_[h].block_size - p));
                    std::memmove(o.shadow.data() + (p - start), bytes, len);
                    return;
                }
            }
        for (heap_block &b : blocks_)
            if (p >= b.ptr && p < b.ptr + b.size) {
                // Records the write first and only then detaches a pool, so that the block goes on
                // as a plain one with the new bytes already expected.
                std::memmove(b.shadow.data() + (p - b.ptr), bytes, len);
                if (b.pool >= 0) detach_pool(b.pool, false);
                // Compares the whole block and not just the written range, so bytes changed before
                // or after that range are caught at once, whatever the budget in check_state.
                check_contents(b);
                return;
            }
        if (p >= scratch_ && p < scratch_ + scratch_size) {
            std::memmove(scratch_shadow_ + (p - scratch_), bytes, len);
            return;
        }
        // A negated string literal is false, so reaching this line fails the run, with the text as
        // the condition. It means a call was accepted for an address that none of the harness's
        // records cover.
        FUZZ_REQUIRE(!"write to memory the harness does not know");
    }

    // ---- operands ---------------------------------------------------------------------------

    std::uint8_t *pool_block_address(std::uint8_t pick) const {
        // Starts at the pool the byte selects and moves on to the first live one, wrapping around
        // the handles. The block may be free or taken. The modulo needs a nonzero block count,
        // which holds for live pools because do_pool_init refuses a count of 0.
        for (std::size_t k = 0; k < pool_handles; ++k) {
            const pool_model &p = pools_[(pick + k) % pool_handles];
            if (p.storage != nullptr) return p.block(pick % p.block_count);
        }
        return nullptr;
    }

    // Any address: the library may only touch what the registry vouches for.
    std::uint8_t *any_address(reader &in) {
        const std::uint8_t kind = in.u8() % 8;
        const std::uint8_t pick = in.u8();
        switch (kind) {
            // Two of the eight kinds give the start of a heap block, the case in which a checked
            // call can go ahead. Blocks that do_init removed from the registry are included, so
            // even these addresses may have to be refused.
            case 1:
            case 2:
                return blocks_.empty() ? nullptr : blocks_[pick % blocks_.size()].ptr;
            case 3: {
                if (blocks_.empty()) return nullptr;
                const heap_block &b = blocks_[pick % blocks_.size()];
                // For a 16-byte block, an input byte of 20 gives offset 5 and a byte of 15 gives
                // offset 16. The start itself can't come out, as kinds 1 and 2 supply it. The
                // modulo relies on blocks_ holding no block of size 0.
                return b.ptr + 1 + in.u8() % b.size;  // inside, or one past the end
            }
            case 4:
                return pool_block_address(pick);
            case 5:
                return stale_.empty() ? nullptr : stale_[pick % stale_.size()];
            // The address is passed on as a plain value. The model decides from its records
            // whether the library should accept it, and it does so if the heap has since reused
            // the address for a tracked block.
            case 6:
                return scratch_ + pick % scratch_size;
            case 7:
                // Offsets 0 to 47 take in the 32-byte pool header, offset 0 being the tracked
                // start of the storage, and the first bytes after it.
                for (const pool_model &p : pools_)
                    if (p.storage != nullptr) return p.storage + pick % 48;
                return nullptr;
            default:
                return nullptr;
        }
    }

    // A block the caller may legitimately release or resize: null, or a live heap block.
    std::uint8_t *heap_block_or_null(reader &in) {
        // One byte decides both null and the index, so values divisible by 8 mean null. Storage of
        // a live pool may be chosen as well; releasing or resizing it ends the pool, and the
        // callers handle that.
        const std::uint8_t pick = in.u8();
        if (blocks_.empty() || pick % 8 == 0) return nullptr;
        return blocks_[pick % blocks_.size()].ptr;
    }

    std::uint64_t allocation_size(reader &in) {
        // Boundary sizes for the size arithmetic. All_ones - 31 becomes 0 when 32 is added, 2^32
        // becomes 0 when cut to 32 bits, and 2^63 + 1 is negative as a signed value. A calculation
        // that wraps or narrows would take these for small sizes.
        static constexpr std::uint64_t sizes[] = {0,
                                                  1,
                                                  7,
                                                  8,
                                                  9,
                                                  16,
                                                  31,
                                                  32,
                                                  100,
                                                  255,
                                                  256,
                                                  4096,
                                                  max_size - 1,
                                                  max_size,
                                                  max_size + 1,
                                                  2 * max_size,
                                                  all_ones,
                                                  all_ones - 31,
                                                  std::uint64_t{1} << 32,
                                                  (std::uint64_t{1} << 63) + 1};
        const std::uint8_t kind = in.u8();
        // Most draws are small, so that many allocations succeed: kind 100 gives 1 + 100 % 96 = 5
        // bytes. Kinds 224 to 255 index the table, 224 giving entry 4 (9 bytes) and 240 giving
        // entry 0 (0 bytes), which between them reach all 20 entries.
        if (kind < 160) return 1 + kind % 96;
        if (kind < 224) return in.u16();
        return sizes[kind % std::size(sizes)];
    }

    std::uint64_t length_for(reader &in, const void *p) {
        // An address without a record gets a pretended size of 16, so it is still tried with
        // plausible lengths and the refusal has to come from the address, not from an odd length.
        const kelu_mem_block *r = model_.find(p);
        const std::uint64_t size = r != nullptr ? r->size : 16;
        switch (in.u8() % 8) {
            case 0:
                return 0;
            case 1:
            case 2:
                return size;
            case 3:
                return size + 1;
            case 4:
                return 1 + in.u8() % size;
            case 5:
                // A length this close to 2^64 makes address plus length wrap around. A range test
                // that adds the two could then accept it, where one that compares with the
                // remaining size refuses.
                return all_ones - in.u8();
            case 6:
                // Becomes 0 for a block of size 1, so this case can also produce an empty range.
                return size - 1;
            default:
                return in.u8();
        }
    }

    kelu_mem_pool *handle(reader &in) {
        const std::uint8_t pick = in.u8() % (pool_handles + 1);
        return pick == pool_handles ? nullptr : &handles_[pick];
    }

    int handle_index(const kelu_mem_pool *h) const {
        // Null maps to -1, which must not be used to index pools_ or out_. Each pool operation
        // tests for it, or for a null handle, before it does so.
        return h == nullptr ? -1 : static_cast<int>(h - handles_.data());
    }

    // ---- one step ---------------------------------------------------------------------------

    void step(reader &in) {
        // The top bit chooses the route and the whole byte modulo 24 the operation. For example,
        // 0x81 is 129, and 129 % 24 = 9, a Write through the dispatcher. Each half of the byte
        // range is longer than 24 values, so every operation can be drawn with the bit set or
        // clear. Taking and returning pool blocks hold two numbers each, so they come up more
        // often.
        const std::uint8_t op = in.u8();
        const bool dispatch = (op & 0x80) != 0;
        switch (op % 24) {
            case 0:
                return do_allocate(in, dispatch);
            case 1:
                return do_realloc(in, dispatch);
            case 2:
                return do_deallocate(in, dispatch);
            case 3:
                return do_calloc(in, dispatch);
            case 4:
                return do_aligned(in, dispatch);
            case 5:
                return do_error_recovery(in, dispatch);
            case 6:
                return do_queries(in, dispatch);
            case 7:
                return do_init();
            case 8:
                return do_copy(in, dispatch);
            case 9:
                return do_write(in, dispatch);
            case 10:
                return do_memset(in, dispatch);
            case 11:
                return do_memcmp(in, dispatch);
            case 12:
                return do_wipe(in, dispatch);
            case 13:
                return do_pool_init(in, dispatch);
            case 14:
            case 15:
                return do_pool_take(in, dispatch);
            case 16:
            case 17:
                return do_pool_return(in, dispatch);
            case 18:
                return do_heap_faults(in);
            case 19:
                return do_allocator_table(in, dispatch);
            case 20:
                return do_unsupported(in, dispatch);
            case 21:
                return do_many_allocations(in);
            case 22:
                return do_scribble_handle(in);
            default:
                return do_bounds_check(in, dispatch);
        }
    }

    // An allocating call through the dispatcher: a null slot refuses at once.
    template <typename Call>
    void *dispatch_allocation(reader &in, bool &skipped, Call call) {
        // With a null slot the dispatcher has to refuse before it asks the heap. skipped tells the
        // caller to return without a prediction, because predicting would count a request or a
        // grant that wasn't used.
        result_slot slot(in.u8());
        skipped = (in.u8() % 8) == 0;
        if (skipped) {
            FUZZ_REQUIRE_EQ(call(nullptr), KELU_MEM_ENOMEM);
            return nullptr;
        }
        const std::int32_t rc = call(slot.out());
        slot.require_width(8);
        void *p = slot.read<void *>();
        // The code and the stored pointer must tell the same story. Whether the request should
        // have succeeded at all is checked afterwards, in finish_allocation.
        FUZZ_REQUIRE_EQ(rc, p != nullptr ? KELU_MEM_OK : KELU_MEM_ENOMEM);
        return p;
    }

    void finish_allocation(void *p, bool expected, std::uint64_t size, bool zeroed) {
        // The outcome must match the prediction in both directions: an unexpected success is as
        // much a failure as an unexpected refusal. The record then goes into the model before
        // adopt fills the block, and a refusal changes neither.
        FUZZ_REQUIRE_EQ(p != nullptr, expected);
        if (p == nullptr) return;
        model_.append(p, size);
        adopt(p, size, zeroed);
    }

    void do_allocate(reader &in, bool dispatch) {
        const std::uint64_t size = allocation_size(in);
        void *p = nullptr;
        if (dispatch) {
            bool skipped = false;
            p = dispatch_allocation(in, skipped, [&](void *out) {
                return __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_ALLOCATE, 0, 0, size, out);
            });
            if (skipped) return;
        } else {
            p = __Kelu_C_Memory_Allocate__(size);
        }
        finish_allocation(p, model_.predict_allocate(size), size, false);
    }

    void do_realloc(reader &in, bool dispatch) {
        std::uint8_t *block = heap_block_or_null(in);
        const std::uint64_t size = allocation_size(in);
        const int index = block_at(block);
        // A pool writes its storage without telling the harness, so the shadow is refreshed before
        // it is copied into before. The copy is needed because the entry in blocks_ is erased
        // before the moved bytes are compared.
        sync_storage(block);
        std::vector<std::uint8_t> before;
        if (index >= 0) before = blocks_[index].shadow;

        void *p = nullptr;
        if (dispatch) {
            bool skipped = false;
            p = dispatch_allocation(in, skipped, [&](void *out) {
                return __Kelu_C_Memory_Dispatcher__(
                    KELU_MEM_OP_REALLOC, reinterpret_cast<std::uintptr_t>(block), 0, size, out);
            });
            if (skipped) return;
        } else {
            p = __Kelu_C_Memory_Realloc__(block, size);
        }
        // Made after the skipped return above, so it matches exactly one real call. A null block
        // is predicted here too, though it behaves like a fresh allocation further down.
        const bool expected = model_.predict_realloc(block, size);
        FUZZ_REQUIRE_EQ(p != nullptr, expected);
        if (p == nullptr) return;  // the old block is still there, checked with the others
        model_.append(p, size);
        if (index >= 0) {
            const int pool = blocks_[index].pool;
            blocks_.erase(blocks_.begin() + index);
            if (pool >= 0) drop_pool(pool);  // the pool's storage moved away
            auto *bytes = static_cast<std::uint8_t *>(p);
            // The library must carry over the smaller of the two sizes. Growing from 40 to 100
            // bytes keeps 40 and leaves 60 with unspecified contents, which are then filled here;
            // shrinking from 100 to 40 keeps 40 and fills nothing.
            const std::uint64_t kept = std::min<std::uint64_t>(before.size(), size);
            FUZZ_REQUIRE(std::memcmp(bytes, before.data(), kept) == 0);
            heap_block b{bytes, size, std::vector<std::uint8_t>(size), -1};
            std::memcpy(b.shadow.data(), before.data(), kept);
            // The new tail gets known bytes in the shadow first and in the block next, so that
            // later checks cover the full size.
            for (std::uint64_t i = kept; i < size; ++i) b.shadow[i] = next_pattern();
            std::memcpy(bytes + kept, b.shadow.data() + kept, size - kept);
            blocks_.push_back(std::move(b));
        } else {
            adopt(p, size, false);
        }
    }

    void do_deallocate(reader &in, bool dispatch) {
        std::uint8_t *block = heap_block_or_null(in);
        if (dispatch) {
            // The length operand is arbitrary and the result slot null: a release has to ignore
            // both and still return KELU_MEM_OK, for a null block too.
            FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_DEALLOCATE,
                                                         reinterpret_cast<std::uintptr_t>(block), 0,
                                                         in.u64(), nullptr),
                            KELU_MEM_OK);
        } else {
            __Kelu_C_Memory_Deallocate__(block);
        }
        model_.deallocate(block);
        if (block != nullptr) forget_block(block);
    }

    void do_calloc(reader &in, bool dispatch) {
        std::uint64_t n = 0, size = 0;
        switch (in.u8() % 4) {
            case 0:
                // The comma operator fixes the order of the two reads, so the same input gives the
                // same operands under any compiler.
                n = in.u8(), size = in.u8();
                break;
            case 1:
                n = allocation_size(in), size = allocation_size(in);
                break;
            case 2:
                // Powers of two make products that wrap to a harmless-looking number: 2^40 times
                // 2^30 is 2^70, which is 0 in 64 bits. A multiplication without an overflow test
                // would take it for an empty request.
                n = std::uint64_t{1} << (in.u8() % 64), size = std::uint64_t{1} << (in.u8() % 64);
                break;
            default:
                n = in.u64(), size = in.u64();
                break;
        }
        void *p = nullptr;
        if (dispatch) {
            bool skipped = false;
            p = dispatch_allocation(in, skipped, [&](void *out) {
                return __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_CALLOC, n, 0, size, out);
            });
            if (skipped) return;
        } else {
            p = __Kelu_C_Memory_Calloc__(n, size);
        }
        // The product may wrap, but finish_allocation uses it only when the call succeeded as
        // predicted. On a refusal the value is dropped.
        finish_allocation(p, model_.predict_calloc(n, size), n * size, true);
    }

    void do_aligned(reader &in, bool dispatch) {
        // Values from 0 to 19 mix 0, the powers of two up to 16 and numbers that aren't powers of
        // two; the other draws are arbitrary 64-bit values. The model decides which of them are
        // acceptable.
        const std::uint64_t alignment = in.u8() < 200 ? in.u8() % 20 : in.u64();
        const std::uint64_t size = allocation_size(in);
        void *p = nullptr;
        if (dispatch) {
            bool skipped = false;
            p = dispatch_allocation(in, skipped, [&](void *out) {
                return __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_ALIGNED_ALLOC, alignment, 0, size,
                                                    out);
            });
            if (skipped) return;
        } else {
            p = __Kelu_C_Memory_Aligned_Alloc__(alignment, size);
        }
        finish_allocation(p, model_.predict_aligned(alignment, size), size, false);
        // Whatever alignment was asked for, even 1, a block that is returned must start on a
        // 16-byte boundary.
        if (p != nullptr) FUZZ_REQUIRE_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    }

    void do_error_recovery(reader &in, bool dispatch) {
        const std::uint64_t size = allocation_size(in);
        const bool null_out = in.u8() % 8 == 0;
        // A marker that is neither null nor a real block. A refusal has to replace it with null:
        // finish_allocation takes a non-null slot for a success and would fail if the marker were
        // still there.
        void *slot = reinterpret_cast<void *>(std::uintptr_t{0x5A5A5A5A});
        void **out = null_out ? nullptr : &slot;
        result_slot unused(0);
        const std::int32_t rc =
            dispatch ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_ERROR_RECOVERY,
                                                    reinterpret_cast<std::uintptr_t>(out), 0, size,
                                                    unused.out())
                     : __Kelu_C_Memory_Error_Recovery__(out, size);
        // The result travels through the pointer passed as the first operand. The dispatcher's own
        // result slot has no part in this operation and must keep its fill.
        unused.require_untouched();
        if (null_out) {
            // A null output pointer is rejected before any memory is requested, so no prediction
            // is made on this path.
            FUZZ_REQUIRE_EQ(rc, KELU_MEM_EINVAL);
            return;
        }
        const bool expected = model_.predict_allocate(size);
        FUZZ_REQUIRE_EQ(rc, expected ? KELU_MEM_OK : KELU_MEM_ENOMEM);
        finish_allocation(slot, expected, size, false);
    }

    void do_init() {
        __Kelu_C_Memory_Init__();
        // Only the records go. The blocks stay allocated, so blocks_, the live pools and the
        // release count are left alone, and the blocks can still be released later although the
        // registry no longer knows them.
        model_.records.clear();
    }

    // Get_Size, Get_Stats, Debug_Leak_Check, Get_Mallinfo, Barrier and Mmap.
    void do_queries(reader &in, bool dispatch) {
        const std::uint8_t which = in.u8() % 6;
        const std::uint8_t *p = any_address(in);
        const bool null_out = in.u8() % 8 == 0;
        result_slot slot(in.u8());
        void *out = null_out ? nullptr : slot.out();
        switch (which) {
            case 0: {
                // An address without a record has size 0, and this isn't an error: the dispatcher
                // still answers KELU_MEM_OK and puts the 0 in the slot.
                const kelu_mem_block *r = model_.find(p);
                const std::uint64_t expected = r != nullptr ? r->size : 0;
                if (!dispatch) {
                    FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Get_Size__(p), expected);
                    return;
                }
                FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_GET_SIZE,
                                                             reinterpret_cast<std::uintptr_t>(p), 0,
                                                             in.u64(), out),
                                KELU_MEM_OK);
                // With a null result pointer the slot was not passed at all, so a width of 0
                // requires it to be entirely untouched.
                slot.require_width(null_out ? 0 : 8);
                if (!null_out) FUZZ_REQUIRE_EQ(slot.read<std::uint64_t>(), expected);
                return;
            }
            case 1: {
                // Every field starts as all ones, so one that the call forgets to store can't be
                // mistaken for a correct value.
                kelu_mem_stats stats{all_ones, all_ones, all_ones};
                kelu_mem_stats *target = null_out ? nullptr : &stats;
                const std::int32_t rc =
                    dispatch ? __Kelu_C_Memory_Dispatcher__(
                                   KELU_MEM_OP_GET_STATS, reinterpret_cast<std::uintptr_t>(target),
                                   0, 0, slot.out())
                             : __Kelu_C_Memory_Get_Stats__(target);
                slot.require_untouched();
                FUZZ_REQUIRE_EQ(rc, null_out ? KELU_MEM_EINVAL : KELU_MEM_OK);
                if (null_out) return;
                FUZZ_REQUIRE_EQ(stats.bytes_in_use, model_.bytes_in_use());
                FUZZ_REQUIRE_EQ(stats.reserved, 0u);
                FUZZ_REQUIRE_EQ(stats.block_count, model_.records.size());
                return;
            }
            case 2: {
                // True means that no record is left. After do_init this holds even while blocks
                // are still allocated, since the answer depends on the registry.
                const bool expected = model_.records.empty();
                if (!dispatch) {
                    FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Debug_Leak_Check__(), expected);
                    return;
                }
                FUZZ_REQUIRE_EQ(
                    __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_DEBUG_LEAK_CHECK, 0, 0, 0, out),
                    KELU_MEM_OK);
                slot.require_width(null_out ? 0 : 1);
                if (!null_out) FUZZ_REQUIRE_EQ(slot.read<std::uint8_t>(), expected ? 1u : 0u);
                return;
            }
            case 3: {
                kelu_mem_mallinfo info;
                // Filled with 0xEE and compared byte by byte: a successful call has to write zeros
                // over the entire structure, and a null target has to leave this local copy as it
                // was.
                std::memset(&info, 0xEE, sizeof info);
                kelu_mem_mallinfo *target = null_out ? nullptr : &info;
                const std::int32_t rc =
                    dispatch ? __Kelu_C_Memory_Dispatcher__(
                                   KELU_MEM_OP_GET_MALLINFO,
                                   reinterpret_cast<std::uintptr_t>(target), 0, 0, slot.out())
                             : __Kelu_C_Memory_Get_Mallinfo__(target);
                slot.require_untouched();
                FUZZ_REQUIRE_EQ(rc, null_out ? 1 : 0);
                const auto *bytes = reinterpret_cast<const std::uint8_t *>(&info);
                for (std::size_t i = 0; i < sizeof info; ++i)
                    FUZZ_REQUIRE_EQ(bytes[i], null_out ? 0xEEu : 0u);
                return;
            }
            case 4:
                if (dispatch) {
                    FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_BARRIER, in.u64(),
                                                                 in.u64(), in.u64(), slot.out()),
                                    KELU_MEM_OK);
                    slot.require_untouched();
                } else {
                    __Kelu_C_Memory_Barrier__();
                }
                return;
            default:
                if (!dispatch) {
                    // The call has to give null whatever length is asked for, so no mapping comes
                    // into being that would need tracking or releasing.
                    FUZZ_REQUIRE(__Kelu_C_Memory_Mmap__(scratch_, in.u64(), 3, 0x22) == nullptr);
                    return;
                }
                FUZZ_REQUIRE_EQ(
                    __Kelu_C_Memory_Dispatcher__(
                        KELU_MEM_OP_MMAP, reinterpret_cast<std::uintptr_t>(p), 0, in.u64(), out),
                    KELU_MEM_OK);
                slot.require_width(null_out ? 0 : 8);
                if (!null_out) FUZZ_REQUIRE(slot.read<void *>() == nullptr);
                return;
        }
    }

    void do_bounds_check(reader &in, bool dispatch) {
        const std::uint8_t *p = any_address(in);
        const std::uint64_t len = length_for(in, p);
        // The verdict is data, not an error: through the dispatcher a failed range check still
        // returns KELU_MEM_OK and stores 0 in a one-byte slot.
        const bool expected = model_.check(p, len);
        if (!dispatch) {
            FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Bounds_Check__(p, len), expected);
            return;
        }
        const bool null_out = in.u8() % 8 == 0;
        result_slot slot(in.u8());
        FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_BOUNDS_CHECK,
                                                     reinterpret_cast<std::uintptr_t>(p), 0, len,
                                                     null_out ? nullptr : slot.out()),
                        KELU_MEM_OK);
        slot.require_width(null_out ? 0 : 1);
        if (!null_out) FUZZ_REQUIRE_EQ(slot.read<std::uint8_t>(), expected ? 1u : 0u);
    }

    // Read and Memcpy, directly or through opcodes 0 and 6: both ranges checked.
    void do_copy(reader &in, bool dispatch) {
        const bool as_read = in.u8() % 2 == 0;
        std::uint8_t *dst = any_address(in);
        std::uint8_t *src = any_address(in);
        // The length is fitted to one of the two ranges, so the other is often too short for it.
        // Both ends have to be checked for such a call to be refused.
        const std::uint64_t len = length_for(in, in.u8() % 2 == 0 ? dst : src);
        const bool accepted = dst != nullptr && src != nullptr && len != 0 &&
                              model_.check(src, len) && model_.check(dst, len);
        // An accepted copy onto a pool's storage ends that pool, and written() then compares the
        // whole block. Its shadow has to hold the bytes from before the call for that comparison
        // to work.
        if (accepted) sync_storage(dst);
        std::int32_t rc = 0;
        // The direct calls differ in argument order, Read taking the source first and Memcpy the
        // destination. Both opcodes take the destination as the first operand.
        const auto d = reinterpret_cast<std::uintptr_t>(dst);
        const auto s = reinterpret_cast<std::uintptr_t>(src);
        if (as_read) {
            rc = dispatch ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_READ, d, s, len, nullptr)
                          : __Kelu_C_Memory_Read__(src, dst, len);
        } else {
            rc = dispatch ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_MEMCPY, d, s, len, nullptr)
                          : __Kelu_C_Memory_Memcpy__(dst, src, len);
        }
        FUZZ_REQUIRE_EQ(rc, accepted ? 0 : 1);
        if (accepted) {
            // The shadow of a plain source block hasn't been updated yet, so it still holds the
            // bytes from before the call, even if the destination is the same block. They are
            // copied out because written() changes shadows.
            const std::uint8_t *bytes = expected_bytes(src, len);
            FUZZ_REQUIRE(bytes != nullptr);
            const std::vector<std::uint8_t> copy(bytes, bytes + len);
            written(dst, copy.data(), len);
        }
    }

    // Write, directly or through opcode 1: only the destination is checked, and the source is
    // any readable memory (never one that partly overlaps the destination).
    void do_write(reader &in, bool dispatch) {
        std::uint8_t *dst = any_address(in);
        const std::uint64_t len = length_for(in, dst);
        const bool dst_ok = dst != nullptr && len != 0 && model_.check(dst, len);
        const std::uint8_t kind = in.u8() % 6;
        const std::uint8_t pick = in.u8();
        const std::uint8_t *src = nullptr;
        switch (kind) {
            case 0:
                break;
            case 1:
                src = blocks_.empty() ? nullptr : blocks_[pick % blocks_.size()].ptr;
                break;
            case 2:
                src = scratch_;
                break;
            case 3:
                src = pool_block_address(pick);
                break;
            default:
                src = constant_source().data() + pick;
                break;
        }
        // The source must hold len readable bytes whenever the call goes ahead.
        const auto s_at = reinterpret_cast<std::uintptr_t>(src);
        // Unsigned subtraction tests both directions without a branch. With d = 100, s = 108 and
        // len = 16, s - d is 8 and they overlap; with the two swapped, s - d wraps to a huge
        // number but d - s is 8. Equal addresses are allowed.
        const auto d_at = reinterpret_cast<std::uintptr_t>(dst);
        const bool partly_overlaps =
            dst_ok && src != nullptr && src != dst && (s_at - d_at < len || d_at - s_at < len);
        if (src != nullptr && dst_ok && (expected_bytes(src, len) == nullptr || partly_overlaps)) {
            // Replaces a source that is too short or overlaps by the start of the constant bytes.
            // When the destination is bad the source stays as drawn, since the call has to refuse
            // without reading it.
            src = constant_source().data();
        }
        const bool accepted = dst_ok && src != nullptr;
        if (accepted) sync_storage(dst);
        const std::int32_t rc = dispatch
                                    ? __Kelu_C_Memory_Dispatcher__(
                                          KELU_MEM_OP_WRITE, reinterpret_cast<std::uintptr_t>(dst),
                                          reinterpret_cast<std::uintptr_t>(src), len, nullptr)
                                    : __Kelu_C_Memory_Write__(dst, src, len);
        FUZZ_REQUIRE_EQ(rc, accepted ? 0 : 1);
        if (accepted) {
            const std::uint8_t *bytes = expected_bytes(src, len);
            const std::vector<std::uint8_t> copy(bytes, bytes + len);
            written(dst, copy.data(), len);
        }
    }

    void do_memset(reader &in, bool dispatch) {
        std::uint8_t *dst = any_address(in);
        const std::uint64_t len = length_for(in, dst);
        // Only the low byte may matter: 0x1FF must fill with 0xFF. The dispatcher receives all 64
        // bits and the direct call the low 32, and both must give the same bytes.
        const std::uint64_t second = in.u64();
        const bool accepted = dst != nullptr && len != 0 && model_.check(dst, len);
        if (accepted) sync_storage(dst);
        const std::int32_t rc =
            dispatch ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_MEMSET,
                                                    reinterpret_cast<std::uintptr_t>(dst), second,
                                                    len, nullptr)
                     : __Kelu_C_Memory_Memset__(dst, static_cast<std::int32_t>(second), len);
        FUZZ_REQUIRE_EQ(rc, accepted ? 0 : 1);
        if (accepted) {
            const std::vector<std::uint8_t> bytes(len, static_cast<std::uint8_t>(second));
            written(dst, bytes.data(), len);
        }
    }

    void do_memcmp(reader &in, bool dispatch) {
        const std::uint8_t *a = any_address(in);
        const std::uint8_t *b = any_address(in);
        const std::uint64_t len = length_for(in, in.u8() % 2 == 0 ? a : b);
        const bool accepted =
            a != nullptr && b != nullptr && model_.check(a, len) && model_.check(b, len);
        // A refusal reports -1, which is also a valid "less than" answer, so the two can't be told
        // apart by the result. An accepted comparison of zero bytes counts as equal.
        int expected = -1;
        if (accepted && len != 0) {
            expected = std::memcmp(expected_bytes(a, len), expected_bytes(b, len), len);
        } else if (accepted) {
            expected = 0;
        }
        std::int32_t got = 0;
        if (dispatch) {
            const bool null_out = in.u8() % 8 == 0;
            result_slot slot(in.u8());
            FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_MEMCMP,
                                                         reinterpret_cast<std::uintptr_t>(a),
                                                         reinterpret_cast<std::uintptr_t>(b), len,
                                                         null_out ? nullptr : slot.out()),
                            KELU_MEM_OK);
            slot.require_width(null_out ? 0 : 4);
            if (null_out) return;
            got = slot.read<std::int32_t>();
        } else {
            got = __Kelu_C_Memory_Memcmp__(a, b, len);
        }
        if (!accepted) {
            FUZZ_REQUIRE_EQ(got, -1);
        } else {
            // Only the sign is compared, since the C standard leaves the size of a memcmp result
            // open.
            FUZZ_REQUIRE_EQ((got > 0) - (got < 0), (expected > 0) - (expected < 0));
        }
    }

    // Secure_Wipe, directly or through opcode 17: any writable memory, no registry.
    void do_wipe(reader &in, bool dispatch) {
        std::uint8_t *dst = nullptr;
        std::uint64_t room = 0;
        const std::uint8_t kind = in.u8() % 4;
        const std::uint8_t pick = in.u8();
        if (kind == 1 && !blocks_.empty()) {
            // Any plain block; a live pool's storage is the pool's to write.
            heap_block &b = blocks_[pick % blocks_.size()];
            // The room shrinks with the offset, so the wiped range ends inside the block. For a
            // live pool's storage dst stays null and the call is expected to be refused.
            const std::uint64_t offset = in.u8() % b.size;
            if (b.pool < 0) dst = b.ptr + offset, room = b.size - offset;
        } else if (kind == 2) {
            dst = scratch_ + pick % scratch_size, room = scratch_size - pick % scratch_size;
        } else if (kind == 3) {
            // A pool block that is out belongs to the caller.
            for (std::size_t k = 0; k < pool_handles && dst == nullptr; ++k) {
                // Looks for the first pool, from the chosen one onwards, that has a block out.
                // Free blocks are left alone because wiping one would destroy the link kept in its
                // first 8 bytes.
                const std::size_t h = (pick + k) % pool_handles;
                if (out_[h].empty()) continue;
                dst = pools_[h].block(out_[h][pick % out_[h].size()].index);
                room = pools_[h].block_size;
            }
        }
        // The maximum avoids a division by zero when no target was found. In that case the
        // expression gives 1 and the next line cuts it to 0; with a real target, 1 + x % room is
        // already at most room.
        std::uint64_t len = in.u8() % 4 == 0 ? 0 : 1 + in.u16() % std::max<std::uint64_t>(room, 1);
        if (len > room) len = room;
        const bool accepted = dst != nullptr && len != 0;
        const std::int32_t rc =
            dispatch ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_SECURE_WIPE,
                                                    reinterpret_cast<std::uintptr_t>(dst), 0, len,
                                                    nullptr)
                     : __Kelu_C_Memory_Secure_Wipe__(dst, len);
        FUZZ_REQUIRE_EQ(rc, accepted ? 0 : 1);
        if (accepted) {
            const std::vector<std::uint8_t> zeros(len, 0);
            written(dst, zeros.data(), len);
        }
    }

    void do_heap_faults(reader &in) {
        const std::uint8_t v = in.u8();
        // Half of the byte values switch back to -1; the rest give a count from 0 to 5, for
        // example 128 % 6 = 2. The model and the heap get the same number, so both run out at the
        // same request.
        model_.grants_left = v < 128 ? -1 : v % 6;
        faults().grants_left = model_.grants_left;
    }

    // Up to 64 allocations in a row, to reach a full registry quickly.
    void do_many_allocations(reader &in) {
        const std::uint64_t n = 1 + in.u8() % 64;
        const std::uint64_t size = 1 + in.u8() % 32;
        for (std::uint64_t i = 0; i < n; ++i) {
            void *p = __Kelu_C_Memory_Allocate__(size);
            // The prediction follows each allocation directly, so the model sees the registry fill
            // up and the grants run out at the same point as the library. check_state itself runs
            // once, after the whole batch.
            finish_allocation(p, model_.predict_allocate(size), size, false);
        }
    }

    void do_allocator_table(reader &in, bool dispatch) {
        const std::uint8_t what = in.u8() % 4;
        if (what == 0) {
            kelu_mem_allocator fresh{};
            const bool null_table = in.u8() % 4 == 0;
            kelu_mem_allocator *target = null_table ? nullptr : &fresh;
            const std::int32_t rc =
                dispatch ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_CUSTOM_ALLOC_INIT,
                                                        reinterpret_cast<std::uintptr_t>(target), 0,
                                                        0, nullptr)
                         : __Kelu_C_Memory_Custom_Alloc_Init__(target);
            FUZZ_REQUIRE_EQ(rc, null_table ? KELU_MEM_EINVAL : KELU_MEM_OK);
            if (null_table) return;
            // The table must hold the exported functions themselves. This is what lets the other
            // variants call through table_ and still use the same model predictions as the direct
            // calls.
            FUZZ_REQUIRE(fresh.allocate == &__Kelu_C_Memory_Allocate__);
            FUZZ_REQUIRE(fresh.deallocate == &__Kelu_C_Memory_Deallocate__);
            FUZZ_REQUIRE(fresh.reallocate == &__Kelu_C_Memory_Realloc__);
            table_ = fresh;
            return;
        }
        // Until a step has filled the table there is nothing to call, so the other variants do
        // nothing.
        if (table_.allocate == nullptr) return;
        if (what == 1) {
            const std::uint64_t size = allocation_size(in);
            void *p = table_.allocate(size);
            finish_allocation(p, model_.predict_allocate(size), size, false);
        } else if (what == 2) {
            std::uint8_t *block = heap_block_or_null(in);
            table_.deallocate(block);
            model_.deallocate(block);
            if (block != nullptr) forget_block(block);
        } else {
            std::uint8_t *block = heap_block_or_null(in);
            const std::uint64_t size = allocation_size(in);
            const int index = block_at(block);
            if (index >= 0 && blocks_[index].pool >= 0) return;  // keep pools simple here
            std::vector<std::uint8_t> before;
            if (index >= 0) before = blocks_[index].shadow;
            void *p = table_.reallocate(block, size);
            FUZZ_REQUIRE_EQ(p != nullptr, model_.predict_realloc(block, size));
            if (p == nullptr) return;
            model_.append(p, size);
            if (index >= 0) blocks_.erase(blocks_.begin() + index);
            const std::uint64_t kept = std::min<std::uint64_t>(before.size(), size);
            // For a null block before is empty and nothing was kept; the test avoids handing
            // memcmp a pointer from an empty vector.
            FUZZ_REQUIRE(kept == 0 || std::memcmp(p, before.data(), kept) == 0);
            heap_block b{static_cast<std::uint8_t *>(p), size, std::vector<std::uint8_t>(size), -1};
            if (kept != 0) std::memcpy(b.shadow.data(), before.data(), kept);
            // Here the tail isn't overwritten, unlike in do_realloc: the shadow takes on whatever
            // bytes the block has, and later checks require them to stay that way.
            std::memcpy(b.shadow.data() + kept, b.ptr + kept, size - kept);
            blocks_.push_back(std::move(b));
        }
    }

    // Opcodes the dispatcher does not support, and the service stubs.
    void do_unsupported(reader &in, bool dispatch) {
        const std::uint8_t *p = any_address(in);
        const std::uint64_t len = in.u64();
        if (!dispatch) {
            // The address and length are arbitrary and may name live blocks. These calls must
            // return KELU_MEM_ENOTSUP without acting on them, and the content checks after the
            // step confirm that the bytes are unchanged.
            const auto addr = const_cast<std::uint8_t *>(p);
            switch (in.u8() % 5) {
                case 0:
                    FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Mlock__(p, len), KELU_MEM_ENOTSUP);
                    break;
                case 1:
                    FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Munlock__(p, len), KELU_MEM_ENOTSUP);
                    break;
                case 2:
                    FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Munmap__(addr, len), KELU_MEM_ENOTSUP);
                    break;
                case 3:
                    FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Madvise__(addr, len, 4), KELU_MEM_ENOTSUP);
                    break;
                default:
                    FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Mprotect__(addr, len, 0), KELU_MEM_ENOTSUP);
                    break;
            }
            return;
        }
        static constexpr std::uint8_t unsupported[] = {18, 19, 20, 21, 23, 24, 25};
        const std::uint8_t pick = in.u8();
        const std::uint8_t op =
            pick < 128 ? unsupported[pick % 7] : static_cast<std::uint8_t>(30 + pick % 226);
        result_slot slot(in.u8());
        FUZZ_REQUIRE_EQ(
            __Kelu_C_Memory_Dispatcher__(op, reinterpret_cast<std::uintptr_t>(p),
                                         reinterpret_cast<std::uintptr_t>(p), len, slot.out()),
            KELU_MEM_ENOTSUP);
        slot.require_untouched();
    }

    // ---- pools ------------------------------------------------------------------------------

    void do_pool_init(reader &in, bool dispatch) {
        kelu_mem_pool *h = handle(in);
        const int hi = handle_index(h);
        std::uint64_t block_size = 0, block_count = 0;
        switch (in.u8() % 4) {
            case 0:
                block_size = in.u8() % 40, block_count = in.u8() % 40;
                break;
            case 1:
                block_size = in.u16(), block_count = 1 + in.u8();
                break;
            case 2: {
                // With the 32-byte header added, 1048544 x 1 and 8 x 131068 come to exactly
                // 1,048,576 bytes, while their neighbours go over by 1 and by 8. The all_ones pair
                // and the 2^32 pair overflow the product, and the last three are invalid because
                // the block is under 8 bytes or the count is 0.
                static constexpr std::uint64_t pairs[][2] = {
                    {1048544, 1},  {1048545, 1},
                    {32768, 32},   {32768, 31},
                    {8, 131068},   {8, 131069},
                    {all_ones, 2}, {std::uint64_t{1} << 32, std::uint64_t{1} << 32},
                    {0, 5},        {7, 5},
                    {8, 0}};
                const auto &pair = pairs[in.u8() % std::size(pairs)];
                block_size = pair[0], block_count = pair[1];
                break;
            }
            default:
                block_size = in.u64(), block_count = in.u64();
                break;
        }
        // Taken before the call: a rejected argument must leave the handle as it was, and a failed
        // allocation must leave its two size fields unchanged.
        const kelu_mem_pool before = h != nullptr ? *h : kelu_mem_pool{};

        const std::int32_t rc =
            dispatch ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_POOL_INIT,
                                                    reinterpret_cast<std::uintptr_t>(h), block_size,
                                                    block_count, nullptr)
                     : __Kelu_C_Memory_Pool_Init__(h, block_size, block_count);

        // Invalid arguments leave everything alone, including a pool the handle already has, which
        // stays live in the model. Returning here also keeps a null handle's index of -1 away from
        // pools_.
        if (h == nullptr || block_size < 8 || block_count == 0) {
            FUZZ_REQUIRE_EQ(rc, KELU_MEM_EINVAL);
            if (h != nullptr) FUZZ_REQUIRE(std::memcmp(h, &before, sizeof before) == 0);
            return;
        }
        std::uint64_t total = 0;
        bool expected = !__builtin_mul_overflow(block_size, block_count, &total) &&
                        !__builtin_add_overflow(total, std::uint64_t{32}, &total);
        // Asked only if the total didn't overflow. An overflowing request must be refused before
        // it reaches the heap, so it may not use up a request or a grant in the model.
        if (expected) expected = model_.predict_allocate(total);

        // Whatever pool the handle held is no pool of the handle's any more; its storage
        // stays a live, tracked block of the caller's.
        if (pools_[hi].storage != nullptr) {
            // detach_pool clears the handle's storage through drop_pool, which would wipe out what
            // the library has just stored there. The new contents are saved here and put back
            // afterwards.
            const kelu_mem_pool now = *h;
            detach_pool(hi, true);
            *h = now;
        }
        if (!expected) {
            FUZZ_REQUIRE_EQ(rc, KELU_MEM_ENOMEM);
            // When the allocation fails the handle ends up with no pool, even if it had one
            // before; the old storage was detached above and lives on as a plain block.
            FUZZ_REQUIRE(h->storage == nullptr);
            FUZZ_REQUIRE_EQ(h->block_size, before.block_size);
            FUZZ_REQUIRE_EQ(h->block_count, before.block_count);
            expected_handles_[hi] = *h;
            return;
        }
        FUZZ_REQUIRE_EQ(rc, KELU_MEM_OK);
        FUZZ_REQUIRE(h->storage != nullptr);
        FUZZ_REQUIRE_EQ(h->block_size, block_size);
        FUZZ_REQUIRE_EQ(h->block_count, block_count);
        // The registry sees the whole storage as one block, header included: 5 blocks of 8 bytes
        // are recorded as 72 bytes.
        model_.append(h->storage, total);
        expected_handles_[hi] = *h;

        auto *storage = static_cast<std::uint8_t *>(h->storage);
        heap_block b{storage, total, std::vector<std::uint8_t>(total), hi};
        std::memcpy(b.shadow.data(), storage, total);
        blocks_.push_back(std::move(b));
        pool_model &p = pools_[hi];
        p.storage = storage, p.block_size = block_size, p.block_count = block_count;
        p.free_list.clear();
        // The head of the free list is at the back of the vector, so the indices go in from
        // highest to lowest. Three blocks give {2, 1, 0}, and block 0 is the first to be taken.
        for (std::uint64_t k = block_count; k-- > 0;) p.free_list.push_back(k);
        check_pool(hi, /*walk_everything=*/true);
    }

    void do_pool_take(reader &in, bool dispatch) {
        kelu_mem_pool *h = handle(in);
        const int hi = handle_index(h);
        const bool null_out = dispatch && in.u8() % 8 == 0;
        result_slot slot(in.u8());
        void *block = nullptr;
        if (dispatch) {
            FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_POOL_ALLOC,
                                                         reinterpret_cast<std::uintptr_t>(h), 0, 0,
                                                         null_out ? nullptr : slot.out()),
                            KELU_MEM_OK);
            slot.require_width(null_out ? 0 : 8);
            // With nowhere to store the pointer the pool must not give up a block, as it would be
            // lost. The model's list is left as it is, and check_state confirms that the pool's
            // head hasn't moved.
            if (null_out) return;  // nothing taken
            block = slot.read<void *>();
        } else {
            block = __Kelu_C_Memory_Pool_Alloc__(h);
        }
        if (hi < 0 || pools_[hi].storage == nullptr) {
            FUZZ_REQUIRE(block == nullptr);
            return;
        }
        pool_model &p = pools_[hi];
        // The pool has to hand out exactly the head of its free list; an arbitrary free block
        // would not do.
        FUZZ_REQUIRE_EQ(block, static_cast<void *>(p.head()));
        if (block == nullptr) return;
        const std::uint64_t k = p.free_list.back();
        p.free_list.pop_back();
        // The caller fills the block with its own bytes.
        out_block o{k, std::vector<std::uint8_t>(p.block_size)};
        const std::uint8_t seed = next_pattern();
        // Fills the whole block, including the first 8 bytes that held the free-list link, since a
        // block that is out belongs entirely to the caller.
        for (std::uint64_t i = 0; i < p.block_size; ++i)
            o.shadow[i] = static_cast<std::uint8_t>(seed ^ i);
        std::memcpy(block, o.shadow.data(), p.block_size);
        out_[hi].push_back(std::move(o));
    }

    void do_pool_return(reader &in, bool dispatch) {
        kelu_mem_pool *h = handle(in);
        const int hi = handle_index(h);
        const std::uint8_t kind = in.u8() % 4;
        const std::uint8_t pick = in.u8();
        std::uint8_t *block = nullptr;
        int taken = -1;  // index in out_[hi] of a block returned for real
        if (hi >= 0 && pools_[hi].storage != nullptr) {
            const pool_model &p = pools_[hi];
            // Offset of the first byte after the last block: 32 + 8 x 5 = 72 for five blocks of 8
            // bytes. The addresses tried below lie in the header, exactly at this end or one byte
            // past it.
            const std::uint64_t end = 32 + p.block_size * p.block_count;
            if (kind <= 1 && !out_[hi].empty()) {
                taken = pick % out_[hi].size();
                block = p.block(out_[hi][taken].index);
            } else if (kind == 2) {
                // Addresses outside the blocks, which the pool ignores.
                const std::uint64_t offsets[] = {0, 8, 31, end, end + 1};
                block = p.storage + offsets[pick % 5];
            } else if (kind == 3) {
                block = pick % 2 == 0 ? scratch_ : nullptr;
            }
        } else {
            block = kind == 0 ? scratch_ : nullptr;
        }
        if (taken >= 0) {
            // The pool wrote nothing into the block while it was out.
            const out_block &o = out_[hi][taken];
            // This has to be checked before the call, because returning the block lets the pool
            // put a link into it.
            FUZZ_REQUIRE(std::memcmp(block, o.shadow.data(), o.shadow.size()) == 0);
        }
        if (dispatch) {
            FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Dispatcher__(
                                KELU_MEM_OP_POOL_FREE, reinterpret_cast<std::uintptr_t>(h),
                                reinterpret_cast<std::uintptr_t>(block), 0, nullptr),
                            KELU_MEM_OK);
        } else {
            __Kelu_C_Memory_Pool_Free__(h, block);
        }
        if (taken >= 0) {
            // The returned block becomes the new head, so it is the next one handed out. Returning
            // block 0 to a list of {2, 1} gives {2, 1, 0}.
            pools_[hi].free_list.push_back(out_[hi][taken].index);
            out_[hi].erase(out_[hi].begin() + taken);
        }
    }

    // A caller may change the handle's copies of the sizes; the pool never reads them.
    void do_scribble_handle(reader &in) {
        const std::size_t hi = in.u8() % pool_handles;
        if (pools_[hi].storage == nullptr) return;
        handles_[hi].block_size = in.u64();
        handles_[hi].block_count = in.u64();
        // The expectation takes over the changed handle so that check_state accepts it. check_pool
        // goes on using the sizes in the model, and so shows whether the pool is still working
        // from its own header.
        expected_handles_[hi] = handles_[hi];
    }

    void check_pool(std::size_t hi, bool walk_everything) const {
        const pool_model &p = pools_[hi];
        std::uint64_t header[4];
        // The header is four 64-bit words at the start of the storage: address of the first block,
        // block size, block count, and address of the first free block.
        std::memcpy(header, p.storage, sizeof header);
        FUZZ_REQUIRE_EQ(header[0], reinterpret_cast<std::uintptr_t>(p.storage + 32));
        FUZZ_REQUIRE_EQ(header[1], p.block_size);
        FUZZ_REQUIRE_EQ(header[2], p.block_count);
        FUZZ_REQUIRE_EQ(header[3], reinterpret_cast<std::uintptr_t>(p.head()));
        // The free list, head first: each link names the next free block, the last is 0.
        const std::size_t walk =
            walk_everything ? p.free_list.size() : std::min<std::size_t>(p.free_list.size(), 64);
        // Follows the model's list from the back, which is the head. For {2, 1, 0}, block 0 must
        // link to block 1, block 1 to block 2, and block 2 must hold 0. Going by the model's
        // addresses rather than the stored links means a damaged link is reported and not
        // followed.
        for (std::size_t n = 0; n < walk; ++n) {
            const std::size_t at = p.free_list.size() - 1 - n;
            std::uint64_t link;
            std::memcpy(&link, p.block(p.free_list[at]), sizeof link);
            const std::uint64_t next =
                at == 0 ? 0 : reinterpret_cast<std::uintptr_t>(p.block(p.free_list[at - 1]));
            FUZZ_REQUIRE_EQ(link, next);
        }
        for (const out_block &o : out_[hi])
            FUZZ_REQUIRE(std::memcmp(p.block(o.index), o.shadow.data(), o.shadow.size()) == 0);
    }

    // ---- after every step -------------------------------------------------------------------

    void check_state() const {
        FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Count__, model_.records.size());
        for (std::size_t i = 0; i < model_.records.size(); ++i) {
            FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Registry__[i].ptr, model_.records[i].ptr);
            FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Registry__[i].size, model_.records[i].size);
        }
        // Counting requests as well as comparing records catches a call that asks the heap for
        // memory, is refused a place in the registry and doesn't give the block back.
        FUZZ_REQUIRE_EQ(faults().requests - base_requests_, model_.requests);
        FUZZ_REQUIRE_EQ(faults().releases - base_releases_, model_.releases);
        FUZZ_REQUIRE_EQ(faults().grants_left, model_.grants_left);
        FUZZ_REQUIRE(std::memcmp(scratch_, scratch_shadow_, scratch_size) == 0);
        for (std::size_t h = 0; h < pool_handles; ++h) {
            FUZZ_REQUIRE(std::memcmp(&handles_[h], &expected_handles_[h], sizeof(kelu_mem_pool)) ==
                         0);
            // Pools of more than 512 blocks have only the first 64 links checked here, which keeps
            // a step cheap; do_pool_init walks the full list once when the pool is made.
            if (pools_[h].storage != nullptr) check_pool(h, pools_[h].block_count <= 512);
        }
        // Plain blocks are compared in full only while they are small; every block is compared
        // at the end of the input.
        std::uint64_t budget = 1 << 16;
        for (const heap_block &b : blocks_) {
            // The budget of 65,536 bytes is shared by all blocks in the step. With blocks of
            // 40,000, 30,000 and 20,000 bytes, the first leaves 25,536, the second is skipped and
            // the third is still compared.
            if (b.pool >= 0 || b.size > budget) continue;
            budget -= b.size;
            check_contents(b);
        }
    }

    registry_model model_;
    // The allocations that exist, as opposed to model_, which holds what the registry should know.
    // The two differ after do_init, which empties the registry without releasing anything.
    std::vector<heap_block> blocks_;
    std::vector<std::uint8_t *> stale_;  // addresses of released blocks
    std::array<kelu_mem_pool, pool_handles> handles_{};
    // What each handle should contain, byte for byte. Every step that changes a handle on purpose
    // has to update this copy as well, or the next check_state fails.
    std::array<kelu_mem_pool, pool_handles> expected_handles_{};
    std::array<pool_model, pool_handles> pools_{};
    std::array<std::vector<out_block>, pool_handles> out_{};
    // Filled by a successful Custom_Alloc_Init and kept for later steps; a null allocate member
    // means this hasn't happened yet.
    kelu_mem_allocator table_{};
    std::uint8_t scratch_[scratch_size];
    std::uint8_t scratch_shadow_[scratch_size];
    std::uint8_t pattern_ = 0;
    std::uint64_t base_requests_ = 0;
    std::uint64_t base_releases_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Each input has to begin with an empty registry, because the model starts with no records.
    // release_everything checks the same at the end.
    FUZZ_REQUIRE_EQ(__Kelu_C_Memory_Count__, 0u);
    // The registry lookups run at the vector level the input picks (plain, SSE2 or AVX2, as
    // far as the processor has them), chosen from the input itself so a finding replays alike.
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    // The result is 1, 2 or 3: a byte sum of 7 gives 1 + 7 % 3 = 2. It is set before the first
    // library call, so one level serves the whole input.
    kelu::detail::force_simd_level(static_cast<kelu::detail::simd_level>(1 + sum % 3));
    harness h;
    reader in(data, size);
    h.run(in);
    // Has to come after run(), which compares the contents of the blocks that are freed here.
    h.release_everything();
    return 0;
}
