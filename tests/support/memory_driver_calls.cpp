// The memory driver's steps for the allocation, query, copy, fill, compare, wipe and
// allocator-table calls, each made directly or through the dispatcher.
#include <algorithm>

#include "support/memory_driver_harness.hpp"

namespace kelu::reference::memory_driver {

// Common end of the allocating steps: the call must have succeeded exactly when the model says so.
// On success the record goes to the end of the model's registry and adopt() checks or fills the
// contents; on failure nothing is added, and check_state then confirms that the registry did not
// change either.
void harness::finish_allocation(void *p, bool expected, std::uint64_t size, bool zeroed) {
    KELU_REQUIRE_EQ(p != nullptr, expected);
    if (p == nullptr) return;
    model_.append(p, size);
    adopt(p, size, zeroed);
}

void harness::do_allocate(reader &in, bool dispatch) {
    const std::uint64_t size = allocation_size(in);
    void *p = nullptr;
    if (dispatch) {
        bool skipped = false;
        // The dispatcher returns a status and delivers the pointer through out, so
        // dispatch_allocation supplies that slot and hands back the pointer. When it sets skipped,
        // the step ends before the model is asked for a prediction.
        p = dispatch_allocation(in, skipped, [&](void *out) {
            return __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_ALLOCATE, 0, 0, size, out);
        });
        if (skipped) return;
    } else {
        p = __Kelu_C_Memory_Allocate__(size);
    }
    finish_allocation(p, model_.predict_allocate(size), size, false);
}

void harness::do_realloc(reader &in, bool dispatch) {
    std::uint8_t *block = heap_block_or_null(in);
    const std::uint64_t size = allocation_size(in);
    const int index = block_at(block);
    // The order matters here: the shadow is refreshed from a live pool's storage and then copied,
    // both before the call, because afterwards the old block may be gone.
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
    const bool expected = model_.predict_realloc(block, size);
    KELU_REQUIRE_EQ(p != nullptr, expected);
    if (p == nullptr) return;  // the old block is still there, checked with the others
    model_.append(p, size);
    // A negative index means the block was null, and the call then counts as a fresh allocation.
    if (index >= 0) {
        // Read before the erase, which destroys the entry; the pool itself is dropped afterwards.
        const int pool = blocks_[index].pool;
        blocks_.erase(blocks_.begin() + index);
        if (pool >= 0) drop_pool(pool);  // the pool's storage moved away
        auto *bytes = static_cast<std::uint8_t *>(p);
        // Growing 40 bytes to 100 keeps 40, and shrinking 100 to 40 keeps 40 as well. Only these
        // bytes must survive the move.
        const std::uint64_t kept = std::min<std::uint64_t>(before.size(), size);
        KELU_REQUIRE(std::memcmp(bytes, before.data(), kept) == 0);
        heap_block b{bytes, size, std::vector<std::uint8_t>(size), -1};
        std::memcpy(b.shadow.data(), before.data(), kept);
        // The bytes past the kept ones are indeterminate, so known values are put in both the
        // shadow and the block before later steps compare them.
        for (std::uint64_t i = kept; i < size; ++i) b.shadow[i] = next_pattern();
        std::memcpy(bytes + kept, b.shadow.data() + kept, size - kept);
        blocks_.push_back(std::move(b));
    } else {
        adopt(p, size, false);
    }
}

void harness::do_deallocate(reader &in, bool dispatch) {
    std::uint8_t *block = heap_block_or_null(in);
    if (dispatch) {
        // The size operand is random on purpose: the model is told only the pointer, so the result
        // must not depend on it.
        KELU_REQUIRE_EQ(__Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_DEALLOCATE,
                                                     reinterpret_cast<std::uintptr_t>(block), 0,
                                                     in.u64(), nullptr),
                        KELU_MEM_OK);
    } else {
        __Kelu_C_Memory_Deallocate__(block);
    }
    // Null is passed on to the model too, but there is no block to forget. The block may also be
    // one without a record, left over from do_init.
    model_.deallocate(block);
    if (block != nullptr) forget_block(block);
}

void harness::do_calloc(reader &in, bool dispatch) {
    std::uint64_t n = 0, size = 0;
    // The four ways give small products, ordinary and extreme sizes, powers of two and arbitrary
    // 64-bit pairs. The powers of two hit exact overflow: 2^32 items of 2^32 bytes make 2^64,
    // which wraps to 0.
    switch (in.u8() % 4) {
        case 0:
            n = in.u8(), size = in.u8();
            break;
        case 1:
            n = allocation_size(in), size = allocation_size(in);
            break;
        case 2:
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
    // The product may wrap here, but finish_allocation uses it as a size only after a success. The
    // prediction gets the two factors separately and so can still see the overflow.
    finish_allocation(p, model_.predict_calloc(n, size), n * size, true);
}

void harness::do_aligned(reader &in, bool dispatch) {
    // Mostly 0 to 19, which mixes powers of two with values such as 0, 3 and 17; the rest are
    // arbitrary 64-bit numbers.
    const std::uint64_t alignment = in.u8() < 200 ? in.u8() % 20 : in.u64();
    const std::uint64_t size = allocation_size(in);
    void *p = nullptr;
    if (dispatch) {
        bool skipped = false;
        p = dispatch_allocation(in, skipped, [&](void *out) {
            return __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_ALIGNED_ALLOC, alignment, 0, size, out);
        });
        if (skipped) return;
    } else {
        p = __Kelu_C_Memory_Aligned_Alloc__(alignment, size);
    }
    finish_allocation(p, model_.predict_aligned(alignment, size), size, false);
    // Holds for each block handed out, whichever alignment was asked for.
    if (p != nullptr) KELU_REQUIRE_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
}

void harness::do_error_recovery(reader &in, bool dispatch) {
    const std::uint64_t size = allocation_size(in);
    const bool null_out = in.u8() % 8 == 0;
    // Starts as a recognisable non-null value, so a failing call has to store null:
    // finish_allocation would take a leftover for a block.
    void *slot = reinterpret_cast<void *>(std::uintptr_t{0x5A5A5A5A});
    void **out = null_out ? nullptr : &slot;
    // This call delivers its pointer through the first operand, so the dispatcher's own result
    // slot must stay as it was.
    result_slot unused(0);
    const std::int32_t rc =
        dispatch ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_ERROR_RECOVERY,
                                                reinterpret_cast<std::uintptr_t>(out), 0, size,
                                                unused.out())
                 : __Kelu_C_Memory_Error_Recovery__(out, size);
    unused.require_untouched();
    // Returns without asking the model for a prediction, so check_state then also requires that a
    // null out pointer caused no heap request.
    if (null_out) {
        KELU_REQUIRE_EQ(rc, KELU_MEM_EINVAL);
        return;
    }
    const bool expected = model_.predict_allocate(size);
    KELU_REQUIRE_EQ(rc, expected ? KELU_MEM_OK : KELU_MEM_ENOMEM);
    finish_allocation(slot, expected, size, false);
}

// Only the records go. The blocks stay in blocks_ and on the heap, so later steps meet live memory
// the registry does not know, and since the model counts no release here, check_state requires
// that none happened.
void harness::do_init() {
    __Kelu_C_Memory_Init__();
    model_.records.clear();
}

void harness::do_queries(reader &in, bool dispatch) {
    const std::uint8_t which = in.u8() % 6;
    const std::uint8_t *p = any_address(in);
    const bool null_out = in.u8() % 8 == 0;
    // A null out must leave the slot untouched, which the cases below express as a width of 0;
    // otherwise exactly the width of the result may change.
    result_slot slot(in.u8());
    void *out = null_out ? nullptr : slot.out();
    switch (which) {
        case 0: {
            const kelu_mem_block *r = model_.find(p);
            // A pointer without a record has size 0, and the dispatcher still reports success for
            // it.
            const std::uint64_t expected = r != nullptr ? r->size : 0;
            if (!dispatch) {
                KELU_REQUIRE_EQ(__Kelu_C_Memory_Get_Size__(p), expected);
                return;
            }
            KELU_REQUIRE_EQ(
                __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_GET_SIZE,
                                             reinterpret_cast<std::uintptr_t>(p), 0, in.u64(), out),
                KELU_MEM_OK);
            slot.require_width(null_out ? 0 : 8);
            if (!null_out) KELU_REQUIRE_EQ(slot.read<std::uint64_t>(), expected);
            return;
        }
        case 1: {
            // Filled with ones beforehand, so a field the call fails to write is noticed,
            // including reserved, which must become 0.
            kelu_mem_stats stats{all_ones, all_ones, all_ones};
            kelu_mem_stats *target = null_out ? nullptr : &stats;
            const std::int32_t rc =
                dispatch ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_GET_STATS,
                                                        reinterpret_cast<std::uintptr_t>(target), 0,
                                                        0, slot.out())
                         : __Kelu_C_Memory_Get_Stats__(target);
            slot.require_untouched();
            KELU_REQUIRE_EQ(rc, null_out ? KELU_MEM_EINVAL : KELU_MEM_OK);
            if (null_out) return;
            KELU_REQUIRE_EQ(stats.bytes_in_use, model_.bytes_in_use());
            KELU_REQUIRE_EQ(stats.reserved, 0u);
            KELU_REQUIRE_EQ(stats.block_count, model_.records.size());
            return;
        }
        case 2: {
            // The answer depends on records alone: after do_init it is true even while heap blocks
            // are still live.
            const bool expected = model_.records.empty();
            if (!dispatch) {
                KELU_REQUIRE_EQ(__Kelu_C_Memory_Debug_Leak_Check__(), expected);
                return;
            }
            KELU_REQUIRE_EQ(
                __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_DEBUG_LEAK_CHECK, 0, 0, 0, out),
                KELU_MEM_OK);
            slot.require_width(null_out ? 0 : 1);
            if (!null_out) KELU_REQUIRE_EQ(slot.read<std::uint8_t>(), expected ? 1u : 0u);
            return;
        }
        case 3: {
            kelu_mem_mallinfo info;
            // The fill shows both outcomes: with a null target every byte must still be 0xEE,
            // otherwise each one, padding included, must have become 0.
            std::memset(&info, 0xEE, sizeof info);
            kelu_mem_mallinfo *target = null_out ? nullptr : &info;
            const std::int32_t rc =
                dispatch ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_GET_MALLINFO,
                                                        reinterpret_cast<std::uintptr_t>(target), 0,
                                                        0, slot.out())
                         : __Kelu_C_Memory_Get_Mallinfo__(target);
            slot.require_untouched();
            KELU_REQUIRE_EQ(rc, null_out ? 1 : 0);
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(&info);
            for (std::size_t i = 0; i < sizeof info; ++i)
                KELU_REQUIRE_EQ(bytes[i], null_out ? 0xEEu : 0u);
            return;
        }
        case 4:
            if (dispatch) {
                // The operands are random because a barrier has no use for them; it must succeed
                // and write no result.
                KELU_REQUIRE_EQ(__Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_BARRIER, in.u64(),
                                                             in.u64(), in.u64(), slot.out()),
                                KELU_MEM_OK);
                slot.require_untouched();
            } else {
                __Kelu_C_Memory_Barrier__();
            }
            return;
        default:
            if (!dispatch) {
                KELU_REQUIRE(__Kelu_C_Memory_Mmap__(scratch_, in.u64(), 3, 0x22) == nullptr);
                return;
            }
            // Here the refusal is the null pointer and not the status: the dispatcher returns
            // KELU_MEM_OK and writes a null of 8 bytes into the slot.
            KELU_REQUIRE_EQ(
                __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_MMAP, reinterpret_cast<std::uintptr_t>(p),
                                             0, in.u64(), out),
                KELU_MEM_OK);
            slot.require_width(null_out ? 0 : 8);
            if (!null_out) KELU_REQUIRE(slot.read<void *>() == nullptr);
            return;
    }
}

void harness::do_bounds_check(reader &in, bool dispatch) {
    const std::uint8_t *p = any_address(in);
    const std::uint64_t len = length_for(in, p);
    const bool expected = model_.check(p, len);
    if (!dispatch) {
        KELU_REQUIRE_EQ(__Kelu_C_Memory_Bounds_Check__(p, len), expected);
        return;
    }
    // Direct calls read no further operands, so these draws are made for dispatched ones only. The
    // status is KELU_MEM_OK for either answer; the answer itself is one byte, 1 or 0, in the slot.
    const bool null_out = in.u8() % 8 == 0;
    result_slot slot(in.u8());
    KELU_REQUIRE_EQ(
        __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_BOUNDS_CHECK, reinterpret_cast<std::uintptr_t>(p),
                                     0, len, null_out ? nullptr : slot.out()),
        KELU_MEM_OK);
    slot.require_width(null_out ? 0 : 1);
    if (!null_out) KELU_REQUIRE_EQ(slot.read<std::uint8_t>(), expected ? 1u : 0u);
}

void harness::do_copy(reader &in, bool dispatch) {
    const bool as_read = in.u8() % 2 == 0;
    std::uint8_t *dst = any_address(in);
    std::uint8_t *src = any_address(in);
    const std::uint64_t len = length_for(in, in.u8() % 2 == 0 ? dst : src);
    // A length of 0 is refused here, unlike in do_memcmp, and both ranges must pass the model's
    // bounds check.
    const bool accepted = dst != nullptr && src != nullptr && len != 0 && model_.check(src, len) &&
                          model_.check(dst, len);
    // Has to come before the call: a copy into a live pool's storage ends the pool, and the bytes
    // around the written range must then match what the pool had left there.
    if (accepted) sync_storage(dst);
    std::int32_t rc = 0;
    const auto d = reinterpret_cast<std::uintptr_t>(dst);
    const auto s = reinterpret_cast<std::uintptr_t>(src);
    if (as_read) {
        // The direct read takes its source first and the direct memcpy its destination first, yet
        // through the dispatcher both take the destination as first operand and the source as
        // second.
        rc = dispatch ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_READ, d, s, len, nullptr)
                      : __Kelu_C_Memory_Read__(src, dst, len);
    } else {
        rc = dispatch ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_MEMCPY, d, s, len, nullptr)
                      : __Kelu_C_Memory_Memcpy__(dst, src, len);
    }
    KELU_REQUIRE_EQ(rc, accepted ? 0 : 1);
    if (accepted) {
        // Where the source has a shadow, that still holds the bytes from before the call, so
        // overlapping ranges are predicted correctly as well. The bytes are copied out because
        // written() may change the very shadow they come from.
        const std::uint8_t *bytes = expected_bytes(src, len);
        KELU_REQUIRE(bytes != nullptr);
        const std::vector<std::uint8_t> copy(bytes, bytes + len);
        written(dst, copy.data(), len);
    }
}

void harness::do_write(reader &in, bool dispatch) {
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
    const auto d_at = reinterpret_cast<std::uintptr_t>(dst);
    // The subtractions are unsigned, so the one in the wrong direction wraps to a huge value and
    // fails the test. With the destination at 1000 and the source at 1010, a len of 16 overlaps
    // (10 < 16) and a len of 8 does not. Identical pointers are not counted as a partial overlap.
    const bool partly_overlaps =
        dst_ok && src != nullptr && src != dst && (s_at - d_at < len || d_at - s_at < len);
    if (src != nullptr && dst_ok && (expected_bytes(src, len) == nullptr || partly_overlaps)) {
        // Replaces a source that is too short or overlaps by the start of the constant bytes. This
        // also covers a constant source that began at pick and would run past its end, as with
        // pick 5 and a len of max_size.
        src = constant_source().data();
    }
    const bool accepted = dst_ok && src != nullptr;
    if (accepted) sync_storage(dst);
    const std::int32_t rc = dispatch ? __Kelu_C_Memory_Dispatcher__(
                                           KELU_MEM_OP_WRITE, reinterpret_cast<std::uintptr_t>(dst),
                                           reinterpret_cast<std::uintptr_t>(src), len, nullptr)
                                     : __Kelu_C_Memory_Write__(dst, src, len);
    KELU_REQUIRE_EQ(rc, accepted ? 0 : 1);
    if (accepted) {
        const std::uint8_t *bytes = expected_bytes(src, len);
        const std::vector<std::uint8_t> copy(bytes, bytes + len);
        written(dst, copy.data(), len);
    }
}

void harness::do_memset(reader &in, bool dispatch) {
    std::uint8_t *dst = any_address(in);
    const std::uint64_t len = length_for(in, dst);
    const std::uint64_t second = in.u64();
    const bool accepted = dst != nullptr && len != 0 && model_.check(dst, len);
    if (accepted) sync_storage(dst);
    // Only the low byte of the operand counts, so 0x1234 fills with 0x34. The dispatcher gets all
    // 64 bits and the direct call the low 32, and both must give the same fill.
    const std::int32_t rc =
        dispatch
            ? __Kelu_C_Memory_Dispatcher__(
                  KELU_MEM_OP_MEMSET, reinterpret_cast<std::uintptr_t>(dst), second, len, nullptr)
            : __Kelu_C_Memory_Memset__(dst, static_cast<std::int32_t>(second), len);
    KELU_REQUIRE_EQ(rc, accepted ? 0 : 1);
    if (accepted) {
        const std::vector<std::uint8_t> bytes(len, static_cast<std::uint8_t>(second));
        written(dst, bytes.data(), len);
    }
}

void harness::do_memcmp(reader &in, bool dispatch) {
    const std::uint8_t *a = any_address(in);
    const std::uint8_t *b = any_address(in);
    const std::uint64_t len = length_for(in, in.u8() % 2 == 0 ? a : b);
    // A length of 0 is allowed here as long as both pointers pass the check, and compares as
    // equal.
    const bool accepted =
        a != nullptr && b != nullptr && model_.check(a, len) && model_.check(b, len);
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
        // The status is KELU_MEM_OK even for a refused comparison; the refusal shows only as -1 in
        // the 4-byte slot.
        KELU_REQUIRE_EQ(
            __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_MEMCMP, reinterpret_cast<std::uintptr_t>(a),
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
        KELU_REQUIRE_EQ(got, -1);
    } else {
        // Only the signs are compared, because memcmp may return any magnitude: 5 and 1 both
        // reduce to 1. A refusal, by contrast, must be exactly -1.
        KELU_REQUIRE_EQ((got > 0) - (got < 0), (expected > 0) - (expected < 0));
    }
}

// Acceptance here depends only on a non-null pointer and a non-zero length, with no bounds check
// by the model. The step must therefore pick memory that is really writable and keep len within
// room.
void harness::do_wipe(reader &in, bool dispatch) {
    std::uint8_t *dst = nullptr;
    std::uint64_t room = 0;
    const std::uint8_t kind = in.u8() % 4;
    const std::uint8_t pick = in.u8();
    if (kind == 1 && !blocks_.empty()) {
        // Any plain block; a live pool's storage is the pool's to write.
        heap_block &b = blocks_[pick % blocks_.size()];
        const std::uint64_t offset = in.u8() % b.size;
        if (b.pool < 0) dst = b.ptr + offset, room = b.size - offset;
    } else if (kind == 2) {
        dst = scratch_ + pick % scratch_size, room = scratch_size - pick % scratch_size;
    } else if (kind == 3) {
        // A pool block that is out belongs to the caller.
        for (std::size_t k = 0; k < pool_handles && dst == nullptr; ++k) {
            // Tries the handles in turn from the one pick selects, until one has a block out. If
            // none has, dst stays null and room stays 0.
            const std::size_t h = (pick + k) % pool_handles;
            if (out_[h].empty()) continue;
            dst = pools_[h].block(out_[h][pick % out_[h].size()].index);
            room = pools_[h].block_size;
        }
    }
    std::uint64_t len = in.u8() % 4 == 0 ? 0 : 1 + in.u16() % std::max<std::uint64_t>(room, 1);
    // Matters only when no target was found: room 0 gives 1 + 0 = 1 above, and this brings it back
    // to 0. With a room of 32 the draw already lies between 1 and 32.
    if (len > room) len = room;
    const bool accepted = dst != nullptr && len != 0;
    const std::int32_t rc = dispatch ? __Kelu_C_Memory_Dispatcher__(
                                           KELU_MEM_OP_SECURE_WIPE,
                                           reinterpret_cast<std::uintptr_t>(dst), 0, len, nullptr)
                                     : __Kelu_C_Memory_Secure_Wipe__(dst, len);
    KELU_REQUIRE_EQ(rc, accepted ? 0 : 1);
    if (accepted) {
        const std::vector<std::uint8_t> zeros(len, 0);
        written(dst, zeros.data(), len);
    }
}

void harness::do_heap_faults(reader &in) {
    const std::uint8_t v = in.u8();
    // The lower half of the values lifts the limit; the upper half leaves 0 to 5 grants, so 128
    // gives 2 and 132 gives 0, which refuses the very next request. Model and library must be set
    // alike, because check_state compares their remaining grants.
    model_.heap.grants_left = v < 128 ? -1 : v % 6;
    faults().grants_left = model_.heap.grants_left;
}

// Makes up to 64 small blocks in one step, so that a short input can already fill much of the
// registry. Each result is checked as it comes, but the full check_state runs only after the last
// one.
void harness::do_many_allocations(reader &in) {
    const std::uint64_t n = 1 + in.u8() % 64;
    const std::uint64_t size = 1 + in.u8() % 32;
    for (std::uint64_t i = 0; i < n; ++i) {
        void *p = __Kelu_C_Memory_Allocate__(size);
        finish_allocation(p, model_.predict_allocate(size), size, false);
    }
}

void harness::do_allocator_table(reader &in, bool dispatch) {
    const std::uint8_t what = in.u8() % 4;
    if (what == 0) {
        kelu_mem_allocator fresh{};
        const bool null_table = in.u8() % 4 == 0;
        kelu_mem_allocator *target = null_table ? nullptr : &fresh;
        const std::int32_t rc =
            dispatch ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_CUSTOM_ALLOC_INIT,
                                                    reinterpret_cast<std::uintptr_t>(target), 0, 0,
                                                    nullptr)
                     : __Kelu_C_Memory_Custom_Alloc_Init__(target);
        KELU_REQUIRE_EQ(rc, null_table ? KELU_MEM_EINVAL : KELU_MEM_OK);
        if (null_table) return;
        // The table must hold the library's own functions, so calls made through it are predicted
        // exactly like direct ones.
        KELU_REQUIRE(fresh.allocate == &__Kelu_C_Memory_Allocate__);
        KELU_REQUIRE(fresh.deallocate == &__Kelu_C_Memory_Deallocate__);
        KELU_REQUIRE(fresh.reallocate == &__Kelu_C_Memory_Realloc__);
        table_ = fresh;
        return;
    }
    // Until an earlier step has filled table_, the other choices do nothing.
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
        // Leaves before the call and before the prediction, so library and model both stay as they
        // were.
        if (index >= 0 && blocks_[index].pool >= 0) return;  // keep pools simple here
        std::vector<std::uint8_t> before;
        if (index >= 0) before = blocks_[index].shadow;
        void *p = table_.reallocate(block, size);
        KELU_REQUIRE_EQ(p != nullptr, model_.predict_realloc(block, size));
        if (p == nullptr) return;
        model_.append(p, size);
        if (index >= 0) blocks_.erase(blocks_.begin() + index);
        const std::uint64_t kept = std::min<std::uint64_t>(before.size(), size);
        // For a null block, before is empty and its data() may be null, which memcmp must not be
        // given even for a length of 0.
        KELU_REQUIRE(kept == 0 || std::memcmp(p, before.data(), kept) == 0);
        heap_block b{static_cast<std::uint8_t *>(p), size, std::vector<std::uint8_t>(size), -1};
        if (kept != 0) std::memcpy(b.shadow.data(), before.data(), kept);
        // Past the kept bytes the block holds what the heap gave: the caller writes its own.
        for (std::uint64_t i = kept; i < size; ++i) b.shadow[i] = next_pattern();
        std::memcpy(b.ptr + kept, b.shadow.data() + kept, size - kept);
        blocks_.push_back(std::move(b));
    }
}

void harness::do_unsupported(reader &in, bool dispatch) {
    const std::uint8_t *p = any_address(in);
    const std::uint64_t len = in.u64();
    if (!dispatch) {
        const auto addr = const_cast<std::uint8_t *>(p);
        // Pointer and length may be anything here, since each of these calls must refuse whatever
        // it is given.
        switch (in.u8() % 5) {
            case 0:
                KELU_REQUIRE_EQ(__Kelu_C_Memory_Mlock__(p, len), KELU_MEM_ENOTSUP);
                break;
            case 1:
                KELU_REQUIRE_EQ(__Kelu_C_Memory_Munlock__(p, len), KELU_MEM_ENOTSUP);
                break;
            case 2:
                KELU_REQUIRE_EQ(__Kelu_C_Memory_Munmap__(addr, len), KELU_MEM_ENOTSUP);
                break;
            case 3:
                KELU_REQUIRE_EQ(__Kelu_C_Memory_Madvise__(addr, len, 4), KELU_MEM_ENOTSUP);
                break;
            default:
                KELU_REQUIRE_EQ(__Kelu_C_Memory_Mprotect__(addr, len, 0), KELU_MEM_ENOTSUP);
                break;
        }
        return;
    }
    static constexpr std::uint8_t unsupported[] = {18, 19, 20, 21, 23, 24, 25};
    const std::uint8_t pick = in.u8();
    // The lower half of the picks goes through the seven listed codes. The upper half gives 30 to
    // 59 and 158 to 255: 128 becomes 158, 225 becomes 255 and 226 wraps to 30, so the sum always
    // fits in a byte.
    const std::uint8_t op =
        pick < 128 ? unsupported[pick % 7] : static_cast<std::uint8_t>(30 + pick % 226);
    result_slot slot(in.u8());
    KELU_REQUIRE_EQ(
        __Kelu_C_Memory_Dispatcher__(op, reinterpret_cast<std::uintptr_t>(p),
                                     reinterpret_cast<std::uintptr_t>(p), len, slot.out()),
        KELU_MEM_ENOTSUP);
    // An unsupported operation gets a usable slot and must still leave it alone.
    slot.require_untouched();
}

}  // namespace kelu::reference::memory_driver
