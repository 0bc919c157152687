// The memory driver's bookkeeping: the harness's view of memory, the operands it draws, the
// choice of step, the checks after every step, and one whole sequence.
#include <algorithm>

#include "support/memory_driver_harness.hpp"

namespace kelu::reference::memory_driver {

// Built on the first call and kept for the whole program, so pointers into it stay valid. Byte 0
// is 7, byte 1 is 138 and byte 2 is 269 mod 256 = 13; because 131 is odd, any 256 neighbouring
// bytes all differ, and a copy taken from a slightly wrong offset shows up.
const std::vector<std::uint8_t> &constant_source() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(max_size);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
        return b;
    }();
    return bytes;
}

harness::harness() {
    faults().grants_left = -1;
    // The heap counters run on from one sequence to the next, so check_state compares the
    // differences from these starting values.
    base_requests_ = faults().requests;
    base_releases_ = faults().releases;
    for (std::size_t i = 0; i < scratch_size; ++i) scratch_[i] = scratch_shadow_[i] = 0;
    // Clears padding as well, because check_state compares whole handles with memcmp.
    std::memset(handles_.data(), 0, sizeof handles_);
}

void harness::run(reader &in) {
    while (!in.empty()) {
        step(in);
        check_state();
    }
    // Blocks that hold a live pool are left out: the pool writes into its storage without the
    // shadow following.
    for (const heap_block &b : blocks_)
        if (b.pool < 0) check_contents(b);
}

// Goes by blocks_ and not by the registry, since do_init empties the registry while the heap
// blocks live on.
void harness::release_everything() {
    faults().grants_left = -1;
    for (const heap_block &b : blocks_) __Kelu_C_Memory_Deallocate__(b.ptr);
    blocks_.clear();
    KELU_REQUIRE_EQ(__Kelu_C_Memory_Count__, 0u);
}

// Matches start addresses only; null and pointers into the middle of a block give -1.
int harness::block_at(const void *p) const {
    for (std::size_t i = 0; i < blocks_.size(); ++i)
        if (blocks_[i].ptr == p) return static_cast<int>(i);
    return -1;
}

// Takes a new block into the books with memory and shadow equal. A block that should be zeroed is
// checked first and matches the zero-filled shadow; any other has indeterminate contents, so it
// gets a running pattern, where seed 250 gives 250 to 255 and then 0.
void harness::adopt(void *p, std::uint64_t size, bool zeroed) {
    auto *bytes = static_cast<std::uint8_t *>(p);
    heap_block b{bytes, size, std::vector<std::uint8_t>(size), -1};
    if (zeroed) {
        for (std::uint64_t i = 0; i < size; ++i) KELU_REQUIRE_EQ(bytes[i], 0u);
    } else {
        const std::uint8_t seed = next_pattern();
        for (std::uint64_t i = 0; i < size; ++i) b.shadow[i] = static_cast<std::uint8_t>(seed + i);
        std::memcpy(bytes, b.shadow.data(), size);
    }
    blocks_.push_back(std::move(b));
}

// The pool goes first, while the entry that names it still exists. The last eight released
// addresses are kept for any_address to offer again.
void harness::forget_block(const void *p) {
    const int i = block_at(p);
    KELU_REQUIRE(i >= 0);
    if (blocks_[i].pool >= 0) drop_pool(blocks_[i].pool);
    stale_.push_back(blocks_[i].ptr);
    if (stale_.size() > 8) stale_.erase(stale_.begin());
    blocks_.erase(blocks_.begin() + i);
}

// Both handle copies lose their storage pointer together; clearing only one would fail the
// comparison in check_state.
void harness::drop_pool(int h) {
    pools_[h] = pool_model{};
    out_[h].clear();
    handles_[h].storage = nullptr;
    expected_handles_[h].storage = nullptr;
}

// Brings the shadow of a live pool's storage up to date. It has to run before a call that may end
// the pool, because from then on the block is compared with its shadow like a plain one.
void harness::sync_storage(const void *p) {
    const int i = block_at(p);
    if (i >= 0 && blocks_[i].pool >= 0)
        std::memcpy(blocks_[i].shadow.data(), blocks_[i].ptr, blocks_[i].size);
}

// Ends the pool but keeps its heap block as a plain one. Pass sync as false when the shadow
// already holds the predicted bytes, as written() does: copying the real memory over them would
// hide a wrong write.
void harness::detach_pool(int h, bool sync) {
    const int i = block_at(pools_[h].storage);
    if (i >= 0) {
        if (sync) std::memcpy(blocks_[i].shadow.data(), blocks_[i].ptr, blocks_[i].size);
        blocks_[i].pool = -1;
    }
    drop_pool(h);
}

void harness::check_contents(const heap_block &b) const {
    KELU_REQUIRE(std::memcmp(b.ptr, b.shadow.data(), b.size) == 0);
}

// Finds where the predicted contents of len bytes at p are kept, or null when no single region
// holds the whole range. In a 32-byte block, p at offset 10 allows a len of 22 but not 23. Live
// pool storage has no current shadow, so there the answer is the memory itself. Comparing len with
// the distance to the end avoids computing p + len, which could wrap for huge lengths.
const std::uint8_t *harness::expected_bytes(const std::uint8_t *p, std::uint64_t len) const {
    for (const heap_block &b : blocks_)
        if (p >= b.ptr && p < b.ptr + b.size &&
            len <= static_cast<std::uint64_t>(b.ptr + b.size - p))
            return b.pool >= 0 ? p : b.shadow.data() + (p - b.ptr);
    if (p >= scratch_ && p < scratch_ + scratch_size &&
        len <= std::uint64_t(scratch_ + scratch_size - p))
        return scratch_shadow_ + (p - scratch_);
    const auto &c = constant_source();
    if (p >= c.data() && p < c.data() + c.size() && len <= std::uint64_t(c.data() + c.size() - p))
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

// Records an accepted write in the shadow. Pool blocks that are out are searched first, because
// their bytes also lie inside a heap block: writing to one is the caller's right and leaves the
// pool alive, while a write elsewhere in the storage ends the pool.
void harness::written(std::uint8_t *p, const std::uint8_t *bytes, std::uint64_t len) {
    for (std::size_t h = 0; h < pool_handles; ++h)
        for (out_block &o : out_[h]) {
            std::uint8_t *start = pools_[h].block(o.index);
            if (p >= start && p < start + pools_[h].block_size) {
                KELU_REQUIRE(len <= std::uint64_t(start + pools_[h].block_size - p));
                std::memmove(o.shadow.data() + (p - start), bytes, len);
                return;
            }
        }
    for (heap_block &b : blocks_)
        if (p >= b.ptr && p < b.ptr + b.size) {
            std::memmove(b.shadow.data() + (p - b.ptr), bytes, len);
            if (b.pool >= 0) detach_pool(b.pool, false);
            check_contents(b);
            return;
        }
    if (p >= scratch_ && p < scratch_ + scratch_size) {
        std::memmove(scratch_shadow_ + (p - scratch_), bytes, len);
        return;
    }
    // The negated string literal is false, so reaching this line aborts with the text as the
    // message.
    KELU_REQUIRE(!"write to memory the harness does not know");
}

// Starts at the handle pick selects and wraps round to the first live pool. The block it returns
// may be out or free.
std::uint8_t *harness::pool_block_address(std::uint8_t pick) const {
    for (std::size_t k = 0; k < pool_handles; ++k) {
        const pool_model &p = pools_[(pick + k) % pool_handles];
        if (p.storage != nullptr) return p.block(pick % p.block_count);
    }
    return nullptr;
}

std::uint8_t *harness::any_address(reader &in) {
    const std::uint8_t kind = in.u8() % 8;
    const std::uint8_t pick = in.u8();
    switch (kind) {
        case 1:
        case 2:
            return blocks_.empty() ? nullptr : blocks_[pick % blocks_.size()].ptr;
        case 3: {
            if (blocks_.empty()) return nullptr;
            const heap_block &b = blocks_[pick % blocks_.size()];
            return b.ptr + 1 + in.u8() % b.size;  // inside, or one past the end
        }
        case 4:
            return pool_block_address(pick);
        case 5:
            // The heap may have given a released address to a newer block since, so what a call
            // should do with it comes from the model and not from this choice.
            return stale_.empty() ? nullptr : stale_[pick % stale_.size()];
        case 6:
            return scratch_ + pick % scratch_size;
        case 7:
            for (const pool_model &p : pools_)
                if (p.storage != nullptr) return p.storage + pick % 48;
            return nullptr;
        default:
            return nullptr;
    }
}

// One pick in eight gives null (0, 8, 16 and so on), as does an empty block list.
std::uint8_t *harness::heap_block_or_null(reader &in) {
    const std::uint8_t pick = in.u8();
    if (blocks_.empty() || pick % 8 == 0) return nullptr;
    return blocks_[pick % blocks_.size()].ptr;
}

std::uint64_t harness::allocation_size(reader &in) {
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
    // Most draws are small, 1 to 96 bytes; the next 64 kinds read a 16-bit size, which may be 0.
    // The last 32 kinds reach all 20 table entries, kind 224 giving entry 4, which is 9.
    if (kind < 160) return 1 + kind % 96;
    if (kind < 224) return in.u16();
    return sizes[kind % std::size(sizes)];
}

// Lengths cluster round the recorded size, with 16 standing in when p has no record. For a 32-byte
// block they include 0, 31, 32 and 33, and also values near the top of the 64-bit range, where
// adding the length to the pointer would wrap.
std::uint64_t harness::length_for(reader &in, const void *p) {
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
            return all_ones - in.u8();
        case 6:
            return size - 1;
        default:
            return in.u8();
    }
}

// One value beyond the last handle stands for null.
kelu_mem_pool *harness::handle(reader &in) {
    const std::uint8_t pick = in.u8() % (pool_handles + 1);
    return pick == pool_handles ? nullptr : &handles_[pick];
}

int harness::handle_index(const kelu_mem_pool *h) const {
    return h == nullptr ? -1 : static_cast<int>(h - handles_.data());
}

void harness::step(reader &in) {
    const std::uint8_t op = in.op();
    const bool dispatch = (op & 0x80) != 0;
    // The remainder is taken over the whole byte, dispatch bit included: 0x82 is 130, which
    // selects 10 (memset) and not 2. A dispatched deallocate is 146, for instance.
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

// Runs after each step, so a difference is reported at the operation that caused it. Records are
// compared position by position, which makes the registry's order part of what is checked.
void harness::check_state() const {
    KELU_REQUIRE_EQ(__Kelu_C_Memory_Count__, model_.records.size());
    for (std::size_t i = 0; i < model_.records.size(); ++i) {
        KELU_REQUIRE_EQ(__Kelu_C_Memory_Registry__[i].ptr, model_.records[i].ptr);
        KELU_REQUIRE_EQ(__Kelu_C_Memory_Registry__[i].size, model_.records[i].size);
    }
    KELU_REQUIRE_EQ(faults().requests - base_requests_, model_.heap.requests);
    KELU_REQUIRE_EQ(faults().releases - base_releases_, model_.releases);
    KELU_REQUIRE_EQ(faults().grants_left, model_.heap.grants_left);
    KELU_REQUIRE(std::memcmp(scratch_, scratch_shadow_, scratch_size) == 0);
    for (std::size_t h = 0; h < pool_handles; ++h) {
        KELU_REQUIRE(std::memcmp(&handles_[h], &expected_handles_[h], sizeof(kelu_mem_pool)) == 0);
        if (pools_[h].storage != nullptr) check_pool(h, pools_[h].block_count <= 512);
    }
    // Plain blocks are compared in full only while they are small; every block is compared
    // at the end of the input.
    std::uint64_t budget = 1 << 16;
    for (const heap_block &b : blocks_) {
        // A block too big for what is left is passed over without ending the loop: with 40000,
        // 30000 and 20000 bytes, the first leaves 25536, the second is skipped and the third is
        // still compared.
        if (b.pool >= 0 || b.size > budget) continue;
        budget -= b.size;
        check_contents(b);
    }
}

void run(reader &in, kelu::detail::simd_level level) {
    // A sequence must start from an empty registry, which release_everything guarantees for the
    // one before.
    KELU_REQUIRE_EQ(__Kelu_C_Memory_Count__, 0u);
    kelu::detail::force_simd_level(level);
    harness h;
    h.run(in);
    h.release_everything();
}

// Takes the same remainder as step(), so the code may be passed with its dispatch bit set.
bool op_allocates(std::uint8_t op) {
    switch (op % op_count) {
        case 0:
        case 1:
        case 3:
        case 4:
        case 5:
        case 13:
        case 21:
            return true;
        default:
            return false;
    }
}

}  // namespace kelu::reference::memory_driver
