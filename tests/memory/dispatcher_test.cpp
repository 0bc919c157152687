// The opcode dispatcher: every opcode's result and result slot, the null
// output rules, and how operands are placed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelu_codec.h"
#include "support/tracked_memory.hpp"

namespace {

using kelu::test::live_records;

// A slot the call never filled reads back as 0xEE bytes, which match neither null nor any number
// in the table. A missing write therefore fails the value check, just as an extra write fails the
// stray count.
constexpr std::uint8_t sentinel = 0xEE;
// An 8-byte result occupies bytes 3 to 10 of the 24, leaving 3 sentinels before it and 13 after it
// to reveal a write on either side.
constexpr std::size_t slot_offset = 3;  // deliberately unaligned

std::uintptr_t addr(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// A result slot inside a larger sentinel-filled buffer.
struct Slot {
    std::array<std::uint8_t, 24> bytes;
    Slot() { bytes.fill(sentinel); }
    void *at() { return bytes.data() + slot_offset; }
    // Bytes outside [0, width) of the slot that were written.
    int stray(std::size_t width) const {
        // This counts changes outside the result but does not prove that the result itself was
        // written; value() covers that. With width 0 the whole buffer must still be sentinels.
        int n = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if ((i < slot_offset || i >= slot_offset + width) && bytes[i] != sentinel) ++n;
        return n;
    }
    // The bytes are copied out because the slot has no alignment guarantee for T, so reading
    // through a T pointer would be undefined.
    template <typename T>
    T value() const {
        T v;
        std::memcpy(&v, bytes.data() + slot_offset, sizeof v);
        return v;
    }
};

// Both operands travel as plain integers, because the opcode decides whether each one is an
// address, a count, an alignment or a fill value.
class Dispatcher : public kelu::test::TrackedMemory {
  protected:
    std::int32_t call(kelu_mem_op op, std::uintptr_t first, std::uintptr_t second,
                      std::uint64_t size, void *output) {
        return __Kelu_C_Memory_Dispatcher__(op, first, second, size, output);
    }
};

// Tells the table test how to judge the slot's bytes: against the newest record, against a null
// pointer, against Row::number, or not at all.
enum class value { none, new_block, null, number };

struct Row {
    int op;
    std::int32_t result;       // with a slot
    // Differs from result for opcodes 2 and 4, which give 0 with a slot and 6 without one, since
    // the caller would have no way to learn the block's address.
    std::int32_t null_result;  // with a null output
    std::size_t width;         // slot bytes written
    value kind;
    std::uint64_t number = 0;
};

// Every opcode run once with first = A, second = B (two zeroed tracked blocks
// of 128 bytes) and size 8. For opcodes 9, 10 and 11 the addresses make an
// element count, an alignment and a block size far out of range.
std::vector<Row> rows() {
    // clang-format off
    std::vector<Row> r = {
        {0,  0, 0, 0, value::none},
        {1,  0, 0, 0, value::none},
        {2,  0, 6, 8, value::new_block},
        {3,  0, 0, 0, value::none},
        {4,  0, 6, 8, value::new_block},
        {5,  0, 0, 0, value::none},
        {6,  0, 0, 0, value::none},
        {7,  0, 0, 4, value::number, 0},
        {8,  0, 0, 1, value::number, 1},
        {9,  6, 6, 8, value::null},
        {10, 6, 6, 8, value::null},
        {11, 6, 6, 0, value::none},
        {12, 0, 0, 8, value::null},
        {13, 0, 0, 0, value::none},
        {14, 0, 0, 8, value::number, 128},
        {15, 0, 0, 0, value::none},
        {16, 0, 0, 1, value::number, 0},
        {17, 0, 0, 0, value::none},
        {18, 2, 2, 0, value::none},
        {19, 2, 2, 0, value::none},
        {20, 2, 2, 0, value::none},
        {21, 2, 2, 0, value::none},
        {22, 0, 0, 8, value::null},
        {23, 2, 2, 0, value::none},
        {24, 2, 2, 0, value::none},
        {25, 2, 2, 0, value::none},
        {26, 0, 0, 0, value::none},
        {27, 0, 0, 0, value::none},
        {28, 0, 0, 0, value::none},
        {29, 0, 0, 0, value::none},
    };
    // clang-format on
    for (int op = 30; op <= 255; ++op) r.push_back({op, 2, 2, 0, value::none});
    // The 30 rows written out plus 226 for opcodes 30 to 255 make 256, one for each value of a
    // byte.
    return r;
}

TEST_F(Dispatcher, EveryOpcodeWritesExactlyItsSlot) {
    const std::vector<Row> table = rows();
    ASSERT_EQ(table.size(), 256u);
    for (const Row &row : table) {
        // The row's index must equal its opcode, so a row that is missing, repeated or out of
        // order stops the test here.
        ASSERT_EQ(row.op, &row - table.data());
        for (const bool with_slot : {true, false}) {
            // Each run gets fresh zeroed blocks, because some opcodes change or release their
            // operands and would spoil the next run.
            auto *a = static_cast<std::uint8_t *>(__Kelu_C_Memory_Calloc__(1, 128));
            auto *b = static_cast<std::uint8_t *>(__Kelu_C_Memory_Calloc__(1, 128));
            // Taken after both allocations, so any later difference comes from the dispatched call
            // alone.
            const auto records = live_records();
            Slot slot;
            const std::int32_t result = call(static_cast<kelu_mem_op>(row.op), addr(a), addr(b), 8,
                                             with_slot ? slot.at() : nullptr);
            SCOPED_TRACE(::testing::Message()
                         << "opcode " << row.op << (with_slot ? "" : ", null output"));
            EXPECT_EQ(result, with_slot ? row.result : row.null_result);
            EXPECT_EQ(slot.stray(with_slot ? row.width : 0), 0);
            if (with_slot && row.width != 0) {
                switch (row.kind) {
                    case value::new_block:
                        // Relies on a new block's record being the last one, also for opcode 4,
                        // where A was tracked before B.
                        EXPECT_EQ(slot.value<void *>(), live_records().back().ptr);
                        break;
                    case value::null:
                        EXPECT_EQ(slot.value<void *>(), nullptr);
                        break;
                    case value::number: {
                        // Read back at the row's width: 8, 4 or 1 bytes.
                        std::uint64_t v = 0;
                        if (row.width == 4) {
                            // Sign extension keeps a negative 4-byte result visible: -1 would
                            // become 0xFFFFFFFFFFFFFFFF and could not pass for the expected 0.
                            v = static_cast<std::uint64_t>(
                                std::int64_t{slot.value<std::int32_t>()});
                        } else {
                            // v starts at zero, so on a little-endian machine a single byte 01
                            // reads as 1, with no sentinel bytes mixed in.
                            std::memcpy(&v, slot.bytes.data() + slot_offset, row.width);
                        }
                        EXPECT_EQ(v, row.number);
                        break;
                    }
                    case value::none:
                        break;
                }
            }
            // Slot-only opcodes without a slot, and every unsupported opcode,
            // do nothing at all.
            if ((!with_slot && row.width != 0) || row.result == KELU_MEM_ENOTSUP) {
                // The records are compared before the contents. Reading A and B is valid here
                // because these cases must not have released them.
                EXPECT_EQ(live_records(), records);
                const std::vector<std::uint8_t> zeros(128, 0);
                EXPECT_EQ(std::memcmp(a, zeros.data(), 128), 0);
                EXPECT_EQ(std::memcmp(b, zeros.data(), 128), 0);
            }
            // Cleanup goes by the records and not by a and b: opcode 3 has already released a, and
            // opcode 2 has added a block that neither pointer names.
            kelu::test::release_all_tracked();
        }
    }
}

TEST_F(Dispatcher, OperandsArePlacedPerOpcode) {
    Slot slot;
    auto *block = static_cast<std::uint8_t *>(__Kelu_C_Memory_Calloc__(1, 16));

    // 5: the fill is the low 32 bits of second; the bytes take its low 8.
    EXPECT_EQ(call(KELU_MEM_OP_MEMSET, addr(block), 0x1AB, 8, nullptr), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i < 8 ? 0xAB : 0) << i;
    // The upper half of second is all ones and must be dropped. The remaining 0x1CD leaves 0xCD as
    // the byte, and length 1 confines it to block[0].
    EXPECT_EQ(call(KELU_MEM_OP_MEMSET, addr(block), 0xFFFFFFFF000001CDull, 1, nullptr), 0);
    EXPECT_EQ(block[0], 0xCD);

    // 9: first is the element count, size the element size.
    ASSERT_EQ(call(KELU_MEM_OP_CALLOC, 4, 0, 8, slot.at()), 0);
    // The recorded size is the product, 4 * 8 = 32.
    EXPECT_EQ(live_records().back(), (kelu_mem_block{slot.value<void *>(), 32}));
    // The slot still holds the previous pointer, so reading null afterwards shows that a failure
    // overwrites it.
    EXPECT_EQ(call(KELU_MEM_OP_CALLOC, 0, 0, 8, slot.at()), 6);
    EXPECT_EQ(slot.value<void *>(), nullptr);

    // 10: first is the alignment.
    for (const std::uintptr_t alignment : {1, 3, 8, 16}) {
        ASSERT_EQ(call(KELU_MEM_OP_ALIGNED_ALLOC, alignment, 0, 64, slot.at()), 0) << alignment;
        EXPECT_EQ(live_records().back(), (kelu_mem_block{slot.value<void *>(), 64}));
    }
    // These values sit just outside the accepted 1 and 16. The 3 accepted above shows that a power
    // of two is not required.
    for (const std::uintptr_t alignment : {0, 17}) {
        EXPECT_EQ(call(KELU_MEM_OP_ALIGNED_ALLOC, alignment, 0, 64, slot.at()), 6) << alignment;
        EXPECT_EQ(slot.value<void *>(), nullptr);
    }
    // The slot is never refilled, so this one check covers every call above that used it.
    EXPECT_EQ(slot.stray(8), 0);

    // 27: the new block goes through first, not the slot.
    Slot untouched;
    void *out = &out;
    EXPECT_EQ(call(KELU_MEM_OP_ERROR_RECOVERY, addr(&out), 0, 32, untouched.at()), 0);
    EXPECT_EQ(live_records().back(), (kelu_mem_block{out, 32}));
    // A failure stores null through first, replacing the 32-byte block's address; that block stays
    // tracked.
    EXPECT_EQ(call(KELU_MEM_OP_ERROR_RECOVERY, addr(&out), 0, 0, untouched.at()), 6);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(call(KELU_MEM_OP_ERROR_RECOVERY, 0, 0, 32, untouched.at()), 1);
    EXPECT_EQ(untouched.stray(0), 0);

    // 29, 26, 15 fill the record at first; null gives 1.
    kelu_mem_allocator table{};
    EXPECT_EQ(call(KELU_MEM_OP_CUSTOM_ALLOC_INIT, addr(&table), 0, 0, nullptr), 0);
    EXPECT_EQ(table.allocate, &__Kelu_C_Memory_Allocate__);
    EXPECT_EQ(table.deallocate, &__Kelu_C_Memory_Deallocate__);
    EXPECT_EQ(table.reallocate, &__Kelu_C_Memory_Realloc__);
    kelu_mem_mallinfo info;
    // Non-zero bytes beforehand ensure that the zeros checked below come from the call.
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(call(KELU_MEM_OP_GET_MALLINFO, addr(&info), 0, 0, nullptr), 0);
    EXPECT_EQ(info.keepcost + info.arena, 0u);
    for (const kelu_mem_op op : {KELU_MEM_OP_CUSTOM_ALLOC_INIT, KELU_MEM_OP_GET_MALLINFO,
                                 KELU_MEM_OP_GET_STATS, KELU_MEM_OP_SECURE_WIPE})
        EXPECT_EQ(call(op, 0, 0, 8, nullptr), 1) << int{op};
    // The loop above passed a null address with length 8; this is the reverse, a valid address
    // with length 0.
    EXPECT_EQ(call(KELU_MEM_OP_SECURE_WIPE, addr(block), 0, 0, nullptr), 1);

    // 3: releases exactly like Deallocate; null is fine.
    const std::uint64_t count = __Kelu_C_Memory_Count__;
    EXPECT_EQ(call(KELU_MEM_OP_DEALLOCATE, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(__Kelu_C_Memory_Count__, count);
    EXPECT_EQ(call(KELU_MEM_OP_DEALLOCATE, addr(block), 0, 0, nullptr), 0);
    // block is older than the other blocks this test allocated, so the record removed is not the
    // newest.
    EXPECT_EQ(__Kelu_C_Memory_Count__, count - 1);
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(block), 0u);
}

TEST_F(Dispatcher, ReallocWithoutASlotLeavesTheBlock) {
    void *a = __Kelu_C_Memory_Allocate__(16);
    void *b = __Kelu_C_Memory_Allocate__(16);
    std::memset(a, 0x3C, 16);
    const auto records = live_records();
    // Growing from 16 to 4096 bytes may move a block. Without a slot the new address would be
    // lost, so the call must fail before it touches a.
    EXPECT_EQ(call(KELU_MEM_OP_REALLOC, addr(a), 0, 4096, nullptr), 6);
    EXPECT_EQ(live_records(), records);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(static_cast<std::uint8_t *>(a)[i], 0x3C);
    (void)b;
}

TEST_F(Dispatcher, PoolThroughOpcodes) {
    kelu_mem_pool pool{};
    ASSERT_EQ(call(KELU_MEM_OP_POOL_INIT, addr(&pool), 16, 2, nullptr), 0);
    // Blocks start 32 bytes into the storage. With two of 16 bytes they lie at first and first +
    // 16, and first + 32 is the end.
    const std::uintptr_t first = addr(pool.storage) + 32;
    Slot slot;
    EXPECT_EQ(call(KELU_MEM_OP_POOL_ALLOC, addr(&pool), 0, 0, nullptr), 0);  // takes nothing
    EXPECT_EQ(call(KELU_MEM_OP_POOL_ALLOC, addr(&pool), 0, 0, slot.at()), 0);
    EXPECT_EQ(addr(slot.value<void *>()), first);
    EXPECT_EQ(call(KELU_MEM_OP_POOL_ALLOC, addr(&pool), 0, 0, slot.at()), 0);
    EXPECT_EQ(addr(slot.value<void *>()), first + 16);
    // Exhaustion still returns 0, so a caller has to look for null in the slot and not at the
    // result code.
    EXPECT_EQ(call(KELU_MEM_OP_POOL_ALLOC, addr(&pool), 0, 0, slot.at()), 0);
    EXPECT_EQ(slot.value<void *>(), nullptr) << "exhausted";
    Slot other;
    EXPECT_EQ(call(KELU_MEM_OP_POOL_ALLOC, 0, 0, 0, other.at()), 0);
    EXPECT_EQ(other.value<void *>(), nullptr) << "null handle";

    EXPECT_EQ(call(KELU_MEM_OP_POOL_FREE, addr(&pool), first + 32, 0, nullptr),
              0);  // outside: ignored
    // Had the address past the end been accepted as free, this call would hand it out instead of
    // null.
    EXPECT_EQ(call(KELU_MEM_OP_POOL_ALLOC, addr(&pool), 0, 0, slot.at()), 0);
    EXPECT_EQ(slot.value<void *>(), nullptr);
    EXPECT_EQ(call(KELU_MEM_OP_POOL_FREE, addr(&pool), first + 16, 0, nullptr), 0);
    EXPECT_EQ(call(KELU_MEM_OP_POOL_ALLOC, addr(&pool), 0, 0, slot.at()), 0);
    // The first block is still taken, so the one just freed is the block that must come back.
    EXPECT_EQ(addr(slot.value<void *>()), first + 16);
    EXPECT_EQ(slot.stray(8) + other.stray(8), 0);
}

}  // namespace
