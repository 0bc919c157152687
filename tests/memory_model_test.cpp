// Seeded random sequences of memory operations, each made either directly or
// through the dispatcher, checked step by step against the plain model of
// support/registry_model.hpp.
//
// After every step:
//   - the live records equal the model's, in order;
//   - every region whose contents the model knows holds exactly those bytes
//     (blocks above 4 KiB every 64 steps and at the end, to keep runs short);
//   - every live pool's header words and free-block links are the model's;
//   - a dispatcher call wrote its result slot at exactly its width and left
//     every other slot byte alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kelu_codec.h"
#include "support/registry_model.hpp"
#include "support/tracked_memory.hpp"

namespace {

using kelu::test::address;
using kelu::test::PoolModel;
using kelu::test::RegistryModel;

// Fills result slots before a dispatcher call, so that a byte changed outside the result shows.
constexpr std::uint8_t slot_sentinel = 0xEE;
// Few handles, so that random steps often meet a live pool and often initialise a handle that
// already has one.
constexpr std::size_t pool_handles = 3;

address addr(const void *p) { return reinterpret_cast<address>(p); }
void *ptr(address a) { return reinterpret_cast<void *>(a); }

// For n = 0 the vector may have a null data pointer, which memcpy must not be given.
std::vector<std::uint8_t> bytes_of(address p, std::uint64_t n) {
    std::vector<std::uint8_t> v(n);
    if (n != 0) std::memcpy(v.data(), ptr(p), n);
    return v;
}

// A comparison promises only the sign of its result, so values are reduced to -1, 0 or 1 before
// they are matched.
int sign(std::int32_t v) { return (v > 0) - (v < 0); }

// Owns the blocks, pools and scratch buffer of one random run, together with the model they are
// checked against. run picks the way of calling, one_step draws an operation, and the operation
// asks the model what to expect, makes the real call and passes the effect on to the model; verify
// then compares the two states. The prediction has to come before the model is updated, as it
// depends on the state the real call met.
class Driver {
  public:
    explicit Driver(std::uint64_t seed) : rng_(seed) {
        // 7 is odd, so the 256 bytes all differ and a copy from a wrong offset is noticed.
        for (std::size_t i = 0; i < scratch_.size(); ++i)
            scratch_[i] = static_cast<std::uint8_t>(i * 7);
        // The buffer is a region with known contents but never gets a record, so checked
        // operations must refuse it while wipes and the source of a write may use it.
        model_.regions[addr(scratch_.data())] = {scratch_.begin(), scratch_.end()};
    }

    ~Driver() {
        // Every heap block the run still owns, tracked or not, goes back.
        std::vector<address> owned = storages_;
        // The scratch buffer is a member and must not reach the heap. Blocks that Init has
        // untracked are still in the regions, and Deallocate frees those too.
        for (const auto &[start, bytes] : model_.regions)
            if (start != addr(scratch_.data())) owned.push_back(start);
        for (address block : owned) __Kelu_C_Memory_Deallocate__(ptr(block));
    }

    void run(int steps) {
        for (step_ = 0; step_ < steps; ++step_) {
            // Half of the steps go through the dispatcher, and one in eight of those passes a null
            // result pointer. Both flags must be set before one_step, as the operations read them.
            via_dispatcher_ = coin(2);
            null_output_ = via_dispatcher_ && coin(8);
            one_step();
            // Large regions are compared at steps 63, 127 and so on, and at the last step whatever
            // its number.
            verify(step_ % 64 == 63 || step_ == steps - 1);
            // After a mismatch the model no longer describes the registry, and later failures
            // would only repeat the first. An assertion that fails inside a step returns from that
            // helper alone, so this check is what ends the run.
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "stopped at step " << step_ << ": " << what_;
                return;
            }
        }
    }

  private:
    // --- randomness -----------------------------------------------------------

    std::uint64_t below(std::uint64_t n) {
        // The bounds are inclusive, so this gives 0 to n - 1. n must be at least 1: with 0 the
        // upper bound would wrap to the largest value.
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
    }
    // True once in one_in draws on average; coin(2) is an even chance.
    bool coin(std::uint64_t one_in) { return below(one_in) == 0; }
    template <typename T>
    T pick(std::initializer_list<T> choices) {
        return choices.begin()[below(choices.size())];
    }

    // Sizes for allocations: mostly small, with every limit now and then.
    std::uint64_t alloc_size() {
        // Four draws in forty hit a limit; the others give 1 to 160 bytes, so that the blocks stay
        // quick to compare.
        switch (below(40)) {
            case 0:
                return 0;
            case 1:
                return KELU_MEM_MAX_SIZE;
            case 2:
                return KELU_MEM_MAX_SIZE + 1;
            case 3:
                return UINT64_MAX;
            default:
                return 1 + below(160);
        }
    }

    // The heap blocks among the regions. The scratch buffer is left out because these addresses
    // are passed to Deallocate and Realloc.
    std::vector<address> plain_blocks() const {
        std::vector<address> blocks;
        for (const auto &[start, bytes] : model_.regions)
            if (start != addr(scratch_.data())) blocks.push_back(start);
        return blocks;
    }
    // An empty list gives 0, which the callers then use as null.
    address any_of(const std::vector<address> &v) { return v.empty() ? 0 : v[below(v.size())]; }

    // A pointer for a checked operation: a block start (tracked or not), a
    // pointer inside one, the scratch buffer, a pool block, or null.
    address operand() {
        const address block = any_of(plain_blocks());
        switch (below(10)) {
            case 0:
                return 0;
            case 1:
                // Offsets 0 to 7, so unaligned addresses occur as well.
                return addr(scratch_.data()) + below(8);
            case 2:
                // With 10 bytes of room this adds 1 to 9 and stays inside the block. A block of
                // one byte has no inner address, so its start is used.
                return block != 0 && model_.room_at(block) > 1
                           ? block + 1 + below(model_.room_at(block) - 1)
                           : block;
            case 3: {
                const PoolModel *pool = any_pool();
                // May be a block that is out or one that is free. It lies inside a tracked storage
                // without being the start of a record, so checked operations must leave its bytes
                // alone.
                return pool != nullptr ? pool->block(below(pool->block_count)) : 0;
            }
            default:
                return block;
        }
    }

    std::uint64_t length_for(address p) {
        // Comes from the model's record of exactly p; an address that is not a tracked start has
        // size 0, and then the default case gives 1 to 16.
        const std::uint64_t size = model_.get_size(p);
        switch (below(8)) {
            case 0:
                return 0;
            case 1:
                return size + 1;
            case 2:
                // Lengths so large that adding them to an address or offset can wrap round.
                return pick<std::uint64_t>({UINT64_MAX, std::uint64_t{1} << 63, UINT64_MAX - 7});
            case 3:
                return size;
            default:
                return size == 0 ? 1 + below(16) : 1 + below(size);
        }
    }

    PoolModel *any_pool() {
        // The pointers lead into pools_ and hold only until that entry is reset.
        std::vector<PoolModel *> live;
        for (auto &p : pools_)
            if (p) live.push_back(&*p);
        return live.empty() ? nullptr : live[below(live.size())];
    }

    // --- calling through the dispatcher ---------------------------------------

    // A sentinel-filled slot at an odd offset; checks that nothing outside
    // [offset, offset + width) changed and returns what was written.
    template <typename T>
    std::optional<T> dispatch(kelu_mem_op op, address first, address second, std::uint64_t size,
                              std::int32_t &result) {
        std::array<std::uint8_t, 24> slot;
        slot.fill(slot_sentinel);
        // The offset is 1 to 7 and the widest result 8 bytes, so the result ends by byte 15 of 24
        // and there are always untouched bytes on both sides to check.
        const std::size_t offset = 1 + below(7);
        result = __Kelu_C_Memory_Dispatcher__(op, first, second, size,
                                              null_output_ ? nullptr : slot.data() + offset);
        // Without an output pointer no byte of the slot may change, so the whole of it is checked.
        const std::size_t width = null_output_ ? 0 : sizeof(T);
        for (std::size_t i = 0; i < slot.size(); ++i) {
            if (i >= offset && i < offset + width) continue;
            EXPECT_EQ(slot[i], slot_sentinel)
                << "slot byte " << i - offset << " of opcode " << int{op};
        }
        // Tells the caller that there is no value to compare; the status in result is still valid.
        if (null_output_) return std::nullopt;
        T value;
        // Copied out, because the result stands at an arbitrary offset and need not be aligned.
        std::memcpy(&value, slot.data() + offset, sizeof value);
        return value;
    }
    // Opcodes without a result slot must leave it untouched.
    std::int32_t dispatch_plain(kelu_mem_op op, address first, address second, std::uint64_t size) {
        std::array<std::uint8_t, 16> slot;
        slot.fill(slot_sentinel);
        const std::int32_t result = __Kelu_C_Memory_Dispatcher__(
            op, first, second, size, null_output_ ? nullptr : slot.data() + 3);
        for (std::uint8_t b : slot)
            EXPECT_EQ(b, slot_sentinel) << "opcode " << int{op} << " wrote its slot";
        return result;
    }

    // --- one random step ------------------------------------------------------

    void one_step() {
        // Phases of growth and shrinking, so that the registry fills up now and then.
        const bool growing = (step_ / 500) % 2 == 0;
        // Of 100 steps in a growing phase about 33 allocate and 3 or 4 release; in a shrinking
        // phase about 7 allocate and 30 release. The other operations keep their share in both.
        const std::uint64_t roll = below(100);
        if (roll < 6) return allocate();
        if (roll < 22) return growing ? allocate() : release();
        if (roll < 30) return realloc();
        if (roll < 44) return growing && !coin(4) ? allocate() : release();
        if (roll < 58) return copy_or_fill();
        if (roll < 64) return compare();
        if (roll < 70) return query();
        if (roll < 74) return wipe();
        if (roll < 80) return pool_init();
        if (roll < 88) return pool_take();
        if (roll < 95) return pool_return();
        if (roll < 99) return unsupported();
        // One step in 2000 on average, because Init empties the registry and would otherwise keep
        // it from filling up.
        if (coin(20)) return init();
        return allocate();
    }

    // A successful allocation's block joins the model with whatever it holds.
    // A fresh block's bytes are undefined until its caller writes them, so the driver writes
    // its own before it records them (reading undefined bytes would be a fault of the test's).
    static void write_own_bytes(address p, std::uint64_t from, std::uint64_t to) {
        // The pattern starts from the address, so neighbouring blocks usually differ. from lets a
        // caller leave the first bytes of a block as they are.
        auto *bytes = static_cast<std::uint8_t *>(ptr(p));
        for (std::uint64_t i = from; i < to; ++i) bytes[i] = static_cast<std::uint8_t>(p + i * 7);
    }

    void adopted(void *block, std::uint64_t size) {
        // Refused allocations can be passed in as they are; they leave the model unchanged.
        if (block == nullptr) return;
        write_own_bytes(addr(block), 0, size);
        model_.adopt(addr(block), size, bytes_of(addr(block), size));
    }

    void allocate() {
        const std::uint64_t kind = below(4);
        // Used by three of the four kinds; calloc draws its own two factors.
        std::uint64_t n = 0, size = alloc_size(), alignment = 0;
        void *block = nullptr;
        bool expected = false;
        std::int32_t result = 0;
        if (kind == 0) {
            what_ = "allocate " + std::to_string(size);
            // Asked while the model still has the state the call will meet, as the answer depends
            // on whether a record is free.
            expected = model_.allocate_succeeds(size);
            if (!via_dispatcher_) {
                block = __Kelu_C_Memory_Allocate__(size);
            } else {
                block =
                    dispatch<void *>(KELU_MEM_OP_ALLOCATE, 0, 0, size, result).value_or(nullptr);
            }
        } else if (kind == 1) {
            // Together with the sizes below this gives zero factors, products over the limit such
            // as 2 * KELU_MEM_MAX_SIZE, and 2^33 * 2^33, which wraps to 0 in 64 bits.
            n = pick<std::uint64_t>({1, 2, 3, 8, 0, std::uint64_t{1} << 33});
            size = pick<std::uint64_t>({1, 5, 16, 0, std::uint64_t{1} << 33, KELU_MEM_MAX_SIZE});
            what_ = "calloc " + std::to_string(n) + " x " + std::to_string(size);
            expected = model_.calloc_succeeds(n, size);
            block = via_dispatcher_
                        ? dispatch<void *>(KELU_MEM_OP_CALLOC, n, 0, size, result).value_or(nullptr)
                        : __Kelu_C_Memory_Calloc__(n, size);
            // May wrap, but only for products that calloc refuses, and then the null block keeps
            // the size from being used.
            size = n * size;
            if (block != nullptr) {
                // Has to be checked here, before adopted writes its own pattern over the zeros.
                const auto bytes = bytes_of(addr(block), size);
                ASSERT_EQ(std::count(bytes.begin(), bytes.end(), 0),
                          static_cast<std::ptrdiff_t>(size))
                    << "calloc block not zeroed";
            }
        } else if (kind == 2) {
            alignment = pick<std::uint64_t>({0, 1, 3, 8, 16, 17, 64});
            what_ = "aligned " + std::to_string(alignment) + ", " + std::to_string(size);
            expected = model_.aligned_alloc_succeeds(alignment, size);
            block = via_dispatcher_
                        ? dispatch<void *>(KELU_MEM_OP_ALIGNED_ALLOC, alignment, 0, size, result)
                              .value_or(nullptr)
                        : __Kelu_C_Memory_Aligned_Alloc__(alignment, size);
        } else {
            what_ = "error recovery " + std::to_string(size);
            const bool null_out = coin(6);
            // Non-null to begin with, so that a refused call must be seen to store null.
            void *out = &out;
            expected = !null_out && model_.allocate_succeeds(size);
            void **target = null_out ? nullptr : &out;
            // The block comes back through target, an operand, and not through the result slot. A
            // null slot therefore does not stop this allocation, and the kind is finished here,
            // before the null_output_ case below.
            result = via_dispatcher_
                         ? dispatch_plain(KELU_MEM_OP_ERROR_RECOVERY, addr(target), 0, size)
                         : __Kelu_C_Memory_Error_Recovery__(target, size);
            EXPECT_EQ(result, null_out   ? KELU_MEM_EINVAL
                              : expected ? KELU_MEM_OK
                                         : KELU_MEM_ENOMEM);
            if (!null_out) {
                EXPECT_EQ(out != nullptr, expected);
                block = out;
            }
            adopted(block, size);
            return;
        }
        if (null_output_) {
            // Nowhere to put the block: nothing is allocated.
            EXPECT_EQ(result, KELU_MEM_ENOMEM);
            return;
        }
        EXPECT_EQ(block != nullptr, expected);
        if (via_dispatcher_) {
            EXPECT_EQ(result, block != nullptr ? KELU_MEM_OK : KELU_MEM_ENOMEM);
        }
        adopted(block, size);
    }

    void realloc() {
        // Pool storages are not drawn: their header and links hold absolute addresses, which would
        // be wrong after a move.
        const address block = coin(5) ? 0 : any_of(plain_blocks());
        const std::uint64_t size = alloc_size();
        what_ = "realloc " + std::to_string(block) + " to " + std::to_string(size);
        const bool expected = model_.realloc_succeeds(block, size);
        std::int32_t result = 0;
        void *moved =
            via_dispatcher_
                ? dispatch<void *>(KELU_MEM_OP_REALLOC, block, 0, size, result).value_or(nullptr)
                : __Kelu_C_Memory_Realloc__(ptr(block), size);
        if (null_output_) {
            // The block must also stay where it was. The model is left as it is, so verify would
            // notice a moved or changed record.
            EXPECT_EQ(result, KELU_MEM_ENOMEM);
            return;
        }
        ASSERT_EQ(moved != nullptr, expected);
        if (via_dispatcher_) {
            EXPECT_EQ(result, moved != nullptr ? KELU_MEM_OK : KELU_MEM_ENOMEM);
        }
        // A refused call leaves the old block with its record and contents, so there is nothing to
        // update.
        if (moved == nullptr) return;
        // The bytes that must survive: growing from 10 to 64 keeps 10, shrinking from 64 to 10
        // also keeps 10, and a null block has none.
        const std::uint64_t kept =
            block != 0 ? std::min<std::uint64_t>(model_.regions.at(block).size(), size) : 0;
        // Only the new tail is written; the kept part must still be as Realloc left it for the
        // comparison below.
        write_own_bytes(addr(moved), kept, size);
        const std::vector<std::uint8_t> actual = bytes_of(addr(moved), size);
        if (block != 0) {
            // Compared with the model's copy, because the old block may be gone and must not be
            // read.
            const std::vector<std::uint8_t> &before = model_.regions.at(block);
            ASSERT_TRUE(std::equal(before.begin(), before.begin() + kept, actual.begin()))
                << "contents lost";
        }
        model_.reallocated(block, addr(moved), size, actual);
    }

    void release() {
        address block = 0;
        // One release in eight is of null. Of the others one in four takes a pool storage, if
        // there is one, and the rest take plain blocks, tracked or not.
        if (!coin(8))
            block = coin(4) && !storages_.empty() ? any_of(storages_) : any_of(plain_blocks());
        what_ = "release " + std::to_string(block);
        if (via_dispatcher_) {
            // Releasing has no failure to report: null and untracked blocks give OK too.
            EXPECT_EQ(dispatch_plain(KELU_MEM_OP_DEALLOCATE, block, 0, 0), KELU_MEM_OK);
        } else {
            __Kelu_C_Memory_Deallocate__(ptr(block));
        }
        model_.release(block);
        // A released storage ends its pool; the handle is emptied as a caller must.
        std::erase(storages_, block);
        for (std::size_t h = 0; h < pool_handles; ++h) {
            // Storage left behind when its handle was initialised again belongs to no pool here,
            // so it is released without touching a handle.
            if (pools_[h] && pools_[h]->storage == block && block != 0) {
                pools_[h].reset();
                // These blocks lay inside the released storage and must not be returned later.
                out_[h].clear();
                // With null here later takes on the handle give null instead of reading the
                // released header.
                handles_[h].storage = nullptr;
            }
        }
    }

    void copy_or_fill() {
        const int kind = static_cast<int>(below(4));
        address dst = operand();
        address src = operand();
        // Fitted to the operand whose bounds matter most: the source for a read, the destination
        // for the others.
        std::uint64_t len = length_for(kind == 0 ? src : dst);
        std::int32_t expected = 0, result = 0;
        switch (kind) {
            case 0:
                what_ = "read " + std::to_string(src) + " -> " + std::to_string(dst) + ", " +
                        std::to_string(len);
                // The model call gives the expected status and also applies the copy to the
                // model's bytes; the cases below work the same way, and verify compares the
                // contents afterwards.
                expected = model_.read(src, dst, len);
                // The dispatcher takes the destination first, while the direct function takes the
                // source first.
                result = via_dispatcher_ ? dispatch_plain(KELU_MEM_OP_READ, dst, src, len)
                                         : __Kelu_C_Memory_Read__(ptr(src), ptr(dst), len);
                break;
            case 1: {
                // The source is unchecked, so it must be memory the model knows,
                // long enough, and apart from the destination.
                const address src_region = model_.region_start(src);
                // A source in no known region, or elsewhere in the destination's own region, is
                // replaced by the scratch buffer. Equal addresses are kept. Should the destination
                // lie in the scratch buffer too, it has no record and the write is refused.
                if (src_region == 0 || (src != dst && src_region == model_.region_start(dst)))
                    src = addr(scratch_.data()) + below(8);
                // Shortened only when the destination would accept the length: 100 bytes wanted
                // from a source with room for 40 become 40. Otherwise the call is refused for its
                // destination, and the length stays so that this refusal is tested.
                if (model_.bounds_check(dst, len) && len > model_.room_at(src))
                    len = model_.room_at(src);
                what_ = "write " + std::to_string(src) + " -> " + std::to_string(dst) + ", " +
                        std::to_string(len);
                expected = model_.write(dst, src, len);
                result = via_dispatcher_ ? dispatch_plain(KELU_MEM_OP_WRITE, dst, src, len)
                                         : __Kelu_C_Memory_Write__(ptr(dst), ptr(src), len);
                break;
            }
            case 2: {
                // Wider than the parameter, so that the cut to 32 bits on the way through the
                // dispatcher is covered too.
                const std::uint64_t fill = below(UINT64_MAX);
                what_ = "memset " + std::to_string(dst) + ", " + std::to_string(len);
                // The dispatcher passes the low 32 bits; the fill is their low 8.
                expected = model_.memset(
                    dst, static_cast<std::int32_t>(static_cast<std::uint32_t>(fill)), len);
                result = via_dispatcher_ ? dispatch_plain(KELU_MEM_OP_MEMSET, dst, fill, len)
                                         : __Kelu_C_Memory_Memset__(
                                               ptr(dst), static_cast<std::int32_t>(fill), len);
                break;
            }
            default:
                what_ = "memcpy " + std::to_string(src) + " -> " + std::to_string(dst) + ", " +
                        std::to_string(len);
                // Unlike the source of a write, this one goes in as drawn, null and pool blocks
                // included.
                expected = model_.memcpy(dst, src, len);
                result = via_dispatcher_ ? dispatch_plain(KELU_MEM_OP_MEMCPY, dst, src, len)
                                         : __Kelu_C_Memory_Memcpy__(ptr(dst), ptr(src), len);
        }
        EXPECT_EQ(result, expected);
    }

    void compare() {
        const address a = operand();
        // One time in three, or a little more often, both operands are the same address, which
        // must compare equal when the length is accepted.
        address b = coin(3) ? a : operand();
        const std::uint64_t len = length_for(a);
        what_ =
            "memcmp " + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(len);
        // Empty when the call is to be refused, otherwise the sign of the comparison.
        const std::optional<int> expected = model_.memcmp_sign(a, b, len);
        std::int32_t value = 0, result = 0;
        if (via_dispatcher_) {
            const auto slot = dispatch<std::int32_t>(KELU_MEM_OP_MEMCMP, a, b, len, result);
            // The status is OK even when the comparison is refused; the refusal is told by the
            // value alone.
            EXPECT_EQ(result, KELU_MEM_OK);
            if (!slot) return;
            value = *slot;
        } else {
            value = __Kelu_C_Memory_Memcmp__(ptr(a), ptr(b), len);
        }
        if (expected) {
            EXPECT_EQ(sign(value), *expected);
        } else {
            // A refusal gives exactly -1, so it is not reduced to its sign.
            EXPECT_EQ(value, -1);
        }
    }

    void query() {
        // One query in three asks about a pool storage, which is tracked like a plain block but is
        // not among the operands drawn by operand().
        const address p = below(3) == 0 && !storages_.empty() ? any_of(storages_) : operand();
        std::int32_t result = 0;
        switch (below(4)) {
            case 0: {
                const std::uint64_t len = length_for(p);
                what_ = "bounds check " + std::to_string(p) + ", " + std::to_string(len);
                const bool expected = model_.bounds_check(p, len);
                if (!via_dispatcher_) {
                    EXPECT_EQ(__Kelu_C_Memory_Bounds_Check__(ptr(p), len), expected);
                } else if (auto slot = dispatch<std::uint8_t>(KELU_MEM_OP_BOUNDS_CHECK, p, 0, len,
                                                              result)) {
                    // A truth value takes a slot of one byte holding 0 or 1; dispatch has checked
                    // that the bytes after it were left alone.
                    EXPECT_EQ(*slot, expected ? 1 : 0);
                }
                break;
            }
            case 1:
                what_ = "get size " + std::to_string(p);
                if (!via_dispatcher_) {
                    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(ptr(p)), model_.get_size(p));
                } else if (auto slot =
                               dispatch<std::uint64_t>(KELU_MEM_OP_GET_SIZE, p, 0, 0, result)) {
                    EXPECT_EQ(*slot, model_.get_size(p));
                }
                break;
            case 2: {
                what_ = "stats";
                // Non-zero values, so that a field left unwritten is noticed. The structure is
                // passed as the first operand, so it is filled even when the result slot is null.
                kelu_mem_stats stats{1, 2, 3};
                result = via_dispatcher_ ? dispatch_plain(KELU_MEM_OP_GET_STATS, addr(&stats), 0, 0)
                                         : __Kelu_C_Memory_Get_Stats__(&stats);
                const kelu_mem_stats expected = model_.stats();
                EXPECT_EQ(stats.bytes_in_use, expected.bytes_in_use);
                EXPECT_EQ(stats.reserved, 0u);
                EXPECT_EQ(stats.block_count, expected.block_count);
                break;
            }
            default:
                what_ = "leak check";
                if (!via_dispatcher_) {
                    EXPECT_EQ(__Kelu_C_Memory_Debug_Leak_Check__(), model_.leak_check());
                } else if (auto slot = dispatch<std::uint8_t>(KELU_MEM_OP_DEBUG_LEAK_CHECK, 0, 0, 0,
                                                              result)) {
                    EXPECT_EQ(*slot, model_.leak_check() ? 1 : 0);
                }
        }
        // Direct calls other than the one for stats leave result at its initial 0, so this tests
        // the dispatcher's status and that of stats.
        EXPECT_EQ(result, KELU_MEM_OK);
    }

    void wipe() {
        // Any writable memory the model knows; the registry is not consulted.
        address p = operand();
        // Null and pool blocks are in no region with room. They are replaced by the scratch buffer
        // or, one time in four, by null.
        if (model_.room_at(p) == 0) p = coin(4) ? 0 : addr(scratch_.data()) + below(8);
        // Nothing but this limit keeps the wipe inside the region: 1 up to the room left after p,
        // and 0 for null.
        const std::uint64_t len = coin(6) || p == 0 ? 0 : 1 + below(model_.room_at(p));
        what_ = "wipe " + std::to_string(p) + ", " + std::to_string(len);
        // Also wipes the model's copy, so verify will expect the changed bytes.
        const std::int32_t expected = model_.secure_wipe(p, len);
        EXPECT_EQ(via_dispatcher_ ? dispatch_plain(KELU_MEM_OP_SECURE_WIPE, p, 0, len)
                                  : __Kelu_C_Memory_Secure_Wipe__(ptr(p), len),
                  expected);
    }

    void init() {
        what_ = "init";
        // Called directly whatever via_dispatcher_ says. The blocks stay allocated and belong to
        // the driver, so later steps release and reallocate them as untracked ones.
        __Kelu_C_Memory_Init__();
        model_.init();
    }

    void unsupported() {
        // Draws from the seven listed values or from 30 to 255; 22 and 26 to 29 are never drawn
        // here.
        const auto op = static_cast<kelu_mem_op>(coin(2) ? pick<int>({18, 19, 20, 21, 23, 24, 25})
                                                         : 30 + below(226));
        what_ = "opcode " + std::to_string(op);
        // The operands are as varied as those of real operations, and an unsupported opcode must
        // not act on them.
        const address first = operand();
        EXPECT_EQ(dispatch_plain(op, first, operand(), length_for(first)), KELU_MEM_ENOTSUP);
    }

    // --- pools ----------------------------------------------------------------

    std::size_t handle_index() { return below(pool_handles); }

    void pool_init() {
        const std::size_t h = handle_index();
        const bool null_handle = coin(10);
        // 0, 3 and 7 are too small for a link and 8 just holds one; 9 and 13 make unaligned links.
        const std::uint64_t size = pick<std::uint64_t>({0, 3, 7, 8, 9, 13, 16, 24, 64});
        // UINT64_MAX / 3 overflows with each of the accepted sizes, while 2^40 gives products that
        // fit in 64 bits and are far over the limit.
        const std::uint64_t count = pick<std::uint64_t>(
            {0, 1, 2, 3, 5, 8, 12, std::uint64_t{1} << 20, UINT64_MAX / 3, std::uint64_t{1} << 40});
        what_ = "pool init " + std::to_string(size) + " x " + std::to_string(count);
        kelu_mem_pool *handle = null_handle ? nullptr : &handles_[h];
        // Kept to show which fields a refused call has changed.
        const kelu_mem_pool before = handles_[h];
        // The result has two levels: the outer one is empty when size or count is refused, giving
        // EINVAL, and the inner one when no storage size can be given, which means ENOMEM.
        const auto storage_size = PoolModel::storage_size(size, count);
        std::int32_t expected = KELU_MEM_EINVAL;
        if (!null_handle && storage_size) {
            expected = *storage_size && model_.allocate_succeeds(**storage_size) ? KELU_MEM_OK
                                                                                 : KELU_MEM_ENOMEM;
        }
        const std::int32_t result =
            via_dispatcher_ ? dispatch_plain(KELU_MEM_OP_POOL_INIT, addr(handle), size, count)
                            : __Kelu_C_Memory_Pool_Init__(handle, size, count);
        ASSERT_EQ(result, expected);
        // The return also leaves the model of a pool already on this handle alone, as that pool
        // must go on working.
        if (expected == KELU_MEM_EINVAL) {
            EXPECT_EQ(std::memcmp(&before, &handles_[h], sizeof before), 0)
                << "refused init wrote the handle";
            return;
        }
        // The handle is overwritten either way; an old pool's storage stays
        // allocated and tracked.
        pools_[h].reset();
        // Blocks taken from the old pool can no longer be returned through this handle.
        out_[h].clear();
        if (expected == KELU_MEM_ENOMEM) {
            EXPECT_EQ(handles_[h].storage, nullptr);
            EXPECT_EQ(handles_[h].block_size, before.block_size);
            EXPECT_EQ(handles_[h].block_count, before.block_count);
            return;
        }
        const address storage = addr(handles_[h].storage);
        EXPECT_EQ(handles_[h].block_size, size);
        EXPECT_EQ(handles_[h].block_count, count);
        model_.adopt_storage(storage, **storage_size);
        // Stays listed when the handle is later initialised again, so the storage can still be
        // released by a step or by the destructor.
        storages_.push_back(storage);
        pools_[h].emplace().init(storage, size, count);
        // The handle's copies of the sizes are never read: scribbling on them
        // must change nothing.
        if (coin(2)) {
            handles_[h].block_size = below(100);
            handles_[h].block_count = below(100);
        }
    }

    void pool_take() {
        const std::size_t h = handle_index();
        const bool null_handle = coin(10);
        what_ = "pool take " + std::to_string(h);
        kelu_mem_pool *handle = null_handle ? nullptr : &handles_[h];
        // Null when the real call has no storage to take from; the expected block is then 0.
        PoolModel *pool = null_handle || !pools_[h] ? nullptr : &*pools_[h];
        address block = 0;
        if (!via_dispatcher_) {
            block = addr(__Kelu_C_Memory_Pool_Alloc__(handle));
        } else {
            std::int32_t result;
            const auto slot = dispatch<void *>(KELU_MEM_OP_POOL_ALLOC, addr(handle), 0, 0, result);
            EXPECT_EQ(result, KELU_MEM_OK);
            if (!slot) return;  // no slot: no block is taken
            block = addr(*slot);
        }
        // Taken from the model only now, because a call without a slot has returned above and must
        // leave both free lists as they were.
        const address expected = pool != nullptr ? pool->take() : 0;
        EXPECT_EQ(block, expected);
        if (pool != nullptr && expected != 0) out_[h].push_back(expected);
    }

    void pool_return() {
        const std::size_t h = handle_index();
        kelu_mem_pool *handle = coin(10) ? nullptr : &handles_[h];
        PoolModel *pool = handle == nullptr || !pools_[h] ? nullptr : &*pools_[h];
        address block = 0;
        // Three returns in four give back a block that is out, if there is one. Blocks already
        // free are not returned, as a second return would enter them in the list twice.
        if (!out_[h].empty() && !coin(4)) {
            const std::size_t i = below(out_[h].size());
            block = out_[h][i];
            // With a null handle nothing takes the block back, so it stays listed as out.
            if (pool != nullptr) out_[h].erase(out_[h].begin() + static_cast<std::ptrdiff_t>(i));
        } else if (pools_[h]) {
            const PoolModel &p = *pools_[h];
            // Addresses that must be ignored: null, the start of the header, its last byte, the
            // end of the last block and 5 bytes beyond. For 4 blocks of 16 bytes the end is
            // storage + 96.
            block = pick<address>({0, p.storage, p.first_block() - 1, p.block(p.block_count),
                                   p.block(p.block_count) + 5});
        }
        what_ = "pool return " + std::to_string(block);
        if (via_dispatcher_) {
            EXPECT_EQ(dispatch_plain(KELU_MEM_OP_POOL_FREE, addr(handle), block, 0), KELU_MEM_OK);
        } else {
            __Kelu_C_Memory_Pool_Free__(handle, ptr(block));
        }
        // The model gets the ignored addresses too, and its list must stay unchanged by them as
        // the real one does.
        if (pool != nullptr) pool->give(block);
    }

    // --- comparing with the model ---------------------------------------------

    void verify(bool large_too) {
        // Order counts, since the first of two equal records decides a lookup.
        std::vector<RegistryModel::record> actual;
        for (const kelu_mem_block &r : kelu::test::live_records())
            actual.push_back({addr(r.ptr), r.size});
        EXPECT_EQ(actual, model_.records) << "registry differs";

        for (const auto &[start, bytes] : model_.regions) {
            if (bytes.size() > 4096 && !large_too) continue;
            // Covers the scratch buffer and untracked blocks as well, so a stray write into memory
            // without a record is found.
            EXPECT_EQ(std::memcmp(ptr(start), bytes.data(), bytes.size()), 0)
                << "contents of " << start << " (" << bytes.size() << " bytes) differ";
        }

        for (std::size_t h = 0; h < pool_handles; ++h) {
            if (!pools_[h]) continue;
            const PoolModel &pool = *pools_[h];
            EXPECT_EQ(addr(handles_[h].storage), pool.storage);
            PoolModel::header header;
            // Read from the storage and not from the handle, whose sizes may have been overwritten
            // on purpose.
            std::memcpy(&header, ptr(pool.storage), sizeof header);
            EXPECT_EQ(header, pool.expected_header()) << "header of pool " << h;
            // Only free blocks carry links; the contents of blocks that are out are not compared.
            for (const auto &[block, next] : pool.expected_links()) {
                std::uint64_t link;
                std::memcpy(&link, ptr(block), sizeof link);
                EXPECT_EQ(link, next) << "link of block " << block;
            }
        }
    }

    // All random choices come from here in sequence, so adding or removing a single draw changes
    // the rest of the run for every seed.
    std::mt19937_64 rng_;
    RegistryModel model_;
    // Larger than the offsets of 0 to 7 used with it, so at least 249 bytes always follow.
    alignas(16) std::array<std::uint8_t, 256> scratch_{};
    // This array and the two after it go by the same index; an empty entry in pools_ means that
    // the handle has no live pool.
    std::array<kelu_mem_pool, pool_handles> handles_{};
    std::array<std::optional<PoolModel>, pool_handles> pools_;
    std::array<std::vector<address>, pool_handles> out_;  // blocks taken and not returned
    std::vector<address> storages_;                       // every pool storage still owned
    int step_ = 0;
    bool via_dispatcher_ = false;
    // Set only together with via_dispatcher_, so operations can test it alone.
    bool null_output_ = false;
    // Set before each real call, so that the message that ends a run names the operation that
    // failed.
    std::string what_;
};

class MemoryModel : public kelu::test::TrackedMemory,
                    public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(MemoryModel, RandomOperationsMatchTheModel) {
    // Local to the test body, so its destructor hands the blocks back before the fixture is torn
    // down.
    Driver driver(GetParam());
    // Ten phases of 500 steps, five of growth and five of shrinking.
    driver.run(5000);
}

INSTANTIATE_TEST_SUITE_P(Seeds, MemoryModel, ::testing::Values(1, 2, 3, 0x5EED));

}  // namespace
