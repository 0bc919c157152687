// The memory driver's steps for the block pools, and the check of every live pool against
// its model.
#include <algorithm>

#include "support/memory_driver_harness.hpp"

namespace kelu::reference::memory_driver {

void harness::do_pool_init(reader &in, bool dispatch) {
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
    const kelu_mem_pool before = h != nullptr ? *h : kelu_mem_pool{};

    const std::int32_t rc = dispatch
                                ? __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_POOL_INIT,
                                                               reinterpret_cast<std::uintptr_t>(h),
                                                               block_size, block_count, nullptr)
                                : __Kelu_C_Memory_Pool_Init__(h, block_size, block_count);

    if (h == nullptr || block_size < 8 || block_count == 0) {
        KELU_REQUIRE_EQ(rc, KELU_MEM_EINVAL);
        if (h != nullptr) KELU_REQUIRE(std::memcmp(h, &before, sizeof before) == 0);
        return;
    }
    std::uint64_t total = 0;
    bool expected = !__builtin_mul_overflow(block_size, block_count, &total) &&
                    !__builtin_add_overflow(total, std::uint64_t{32}, &total);
    if (expected) expected = model_.predict_allocate(total);

    // Whatever pool the handle held is no pool of the handle's any more; its storage
    // stays a live, tracked block of the caller's.
    if (pools_[hi].storage != nullptr) {
        const kelu_mem_pool now = *h;
        detach_pool(hi, true);
        *h = now;
    }
    if (!expected) {
        KELU_REQUIRE_EQ(rc, KELU_MEM_ENOMEM);
        KELU_REQUIRE(h->storage == nullptr);
        KELU_REQUIRE_EQ(h->block_size, before.block_size);
        KELU_REQUIRE_EQ(h->block_count, before.block_count);
        expected_handles_[hi] = *h;
        return;
    }
    KELU_REQUIRE_EQ(rc, KELU_MEM_OK);
    KELU_REQUIRE(h->storage != nullptr);
    KELU_REQUIRE_EQ(h->block_size, block_size);
    KELU_REQUIRE_EQ(h->block_count, block_count);
    model_.append(h->storage, total);
    expected_handles_[hi] = *h;

    auto *storage = static_cast<std::uint8_t *>(h->storage);
    // The pool writes its header and each free block's link and leaves the rest of every
    // block as the heap gave it. The driver fills that rest with its own bytes, which the
    // pool never reads, so that no check here decides on an indeterminate byte (valgrind
    // would see it) once the storage is compared, copied or handed back to the caller.
    const std::uint8_t seed = next_pattern();
    for (std::uint64_t k = 0; k < block_count; ++k)
        std::memset(storage + 32 + k * block_size + 8, seed, block_size - 8);
    heap_block b{storage, total, std::vector<std::uint8_t>(total), hi};
    std::memcpy(b.shadow.data(), storage, total);
    blocks_.push_back(std::move(b));
    pool_model &p = pools_[hi];
    p.storage = storage, p.block_size = block_size, p.block_count = block_count;
    p.free_list.clear();
    for (std::uint64_t k = block_count; k-- > 0;) p.free_list.push_back(k);
    check_pool(hi, /*walk_everything=*/true);
}

void harness::do_pool_take(reader &in, bool dispatch) {
    kelu_mem_pool *h = handle(in);
    const int hi = handle_index(h);
    const bool null_out = dispatch && in.u8() % 8 == 0;
    result_slot slot(in.u8());
    void *block = nullptr;
    if (dispatch) {
        KELU_REQUIRE_EQ(__Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_POOL_ALLOC,
                                                     reinterpret_cast<std::uintptr_t>(h), 0, 0,
                                                     null_out ? nullptr : slot.out()),
                        KELU_MEM_OK);
        slot.require_width(null_out ? 0 : 8);
        if (null_out) return;  // nothing taken
        block = slot.read<void *>();
    } else {
        block = __Kelu_C_Memory_Pool_Alloc__(h);
    }
    if (hi < 0 || pools_[hi].storage == nullptr) {
        KELU_REQUIRE(block == nullptr);
        return;
    }
    pool_model &p = pools_[hi];
    KELU_REQUIRE_EQ(block, static_cast<void *>(p.head()));
    if (block == nullptr) return;
    const std::uint64_t k = p.free_list.back();
    p.free_list.pop_back();
    // The caller fills the block with its own bytes.
    out_block o{k, std::vector<std::uint8_t>(p.block_size)};
    const std::uint8_t seed = next_pattern();
    for (std::uint64_t i = 0; i < p.block_size; ++i)
        o.shadow[i] = static_cast<std::uint8_t>(seed ^ i);
    std::memcpy(block, o.shadow.data(), p.block_size);
    out_[hi].push_back(std::move(o));
}

void harness::do_pool_return(reader &in, bool dispatch) {
    kelu_mem_pool *h = handle(in);
    const int hi = handle_index(h);
    const std::uint8_t kind = in.u8() % 4;
    const std::uint8_t pick = in.u8();
    std::uint8_t *block = nullptr;
    int taken = -1;  // index in out_[hi] of a block returned for real
    if (hi >= 0 && pools_[hi].storage != nullptr) {
        const pool_model &p = pools_[hi];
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
    } else if (kind == 1) {
        // A block out of some live pool, named with no handle or a handle without a pool:
        // nothing happens, and the block stays out.
        for (std::size_t k = 0; k < pool_handles && block == nullptr; ++k) {
            const std::size_t other = (pick + k) % pool_handles;
            if (!out_[other].empty())
                block = pools_[other].block(out_[other][pick % out_[other].size()].index);
        }
    } else {
        block = kind == 0 ? scratch_ : nullptr;
    }
    if (taken >= 0) {
        // The pool wrote nothing into the block while it was out.
        const out_block &o = out_[hi][taken];
        KELU_REQUIRE(std::memcmp(block, o.shadow.data(), o.shadow.size()) == 0);
    }
    if (dispatch) {
        KELU_REQUIRE_EQ(
            __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_POOL_FREE, reinterpret_cast<std::uintptr_t>(h),
                                         reinterpret_cast<std::uintptr_t>(block), 0, nullptr),
            KELU_MEM_OK);
    } else {
        __Kelu_C_Memory_Pool_Free__(h, block);
    }
    if (taken >= 0) {
        pools_[hi].free_list.push_back(out_[hi][taken].index);
        out_[hi].erase(out_[hi].begin() + taken);
    }
}

void harness::do_scribble_handle(reader &in) {
    const std::size_t hi = in.u8() % pool_handles;
    if (pools_[hi].storage == nullptr) return;
    handles_[hi].block_size = in.u64();
    handles_[hi].block_count = in.u64();
    expected_handles_[hi] = handles_[hi];
}

void harness::check_pool(std::size_t hi, bool walk_everything) const {
    const pool_model &p = pools_[hi];
    std::uint64_t header[4];
    std::memcpy(header, p.storage, sizeof header);
    KELU_REQUIRE_EQ(header[0], reinterpret_cast<std::uintptr_t>(p.storage + 32));
    KELU_REQUIRE_EQ(header[1], p.block_size);
    KELU_REQUIRE_EQ(header[2], p.block_count);
    KELU_REQUIRE_EQ(header[3], reinterpret_cast<std::uintptr_t>(p.head()));
    // The free list, head first: each link names the next free block, the last is 0.
    const std::size_t walk =
        walk_everything ? p.free_list.size() : std::min<std::size_t>(p.free_list.size(), 64);
    for (std::size_t n = 0; n < walk; ++n) {
        const std::size_t at = p.free_list.size() - 1 - n;
        std::uint64_t link;
        std::memcpy(&link, p.block(p.free_list[at]), sizeof link);
        const std::uint64_t next =
            at == 0 ? 0 : reinterpret_cast<std::uintptr_t>(p.block(p.free_list[at - 1]));
        KELU_REQUIRE_EQ(link, next);
    }
    for (const out_block &o : out_[hi])
        KELU_REQUIRE(std::memcmp(p.block(o.index), o.shadow.data(), o.shadow.size()) == 0);
}

}  // namespace kelu::reference::memory_driver
