// The opcode entry point: one row per opcode 0 to 29, each placing the
// operands for one operation and writing the result slot at its own width.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "kelu_codec.h"

namespace {

struct operands {
    std::uintptr_t first;
    std::uintptr_t second;
    std::uint64_t size;
    void *output;
};

using handler = std::int32_t (*)(const operands &) noexcept;

struct row {
    kelu_mem_op op;
    handler run;
};

template <typename T = void>
T *as(std::uintptr_t operand) noexcept {
    return reinterpret_cast<T *>(operand);
}

// The slot need not be aligned; memcpy writes exactly sizeof value bytes.
template <typename T>
void put(void *output, T value) noexcept {
    std::memcpy(output, &value, sizeof value);
}

// The five kinds of row. An operation's own result type sets the width that
// its row writes into the slot.

// Pass-through: the operation's own result code.
template <std::int32_t (*operation)(const operands &) noexcept>
std::int32_t pass(const operands &o) noexcept {
    return operation(o);
}

// Allocation into the slot: without a slot there is nowhere to put the block,
// so nothing is allocated at all.
template <void *(*allocate)(const operands &) noexcept>
std::int32_t into_slot(const operands &o) noexcept {
    if (o.output == nullptr) return KELU_MEM_ENOMEM;
    void *block = allocate(o);
    put(o.output, block);
    return block != nullptr ? KELU_MEM_OK : KELU_MEM_ENOMEM;
}

// Query into the slot: without a slot nobody hears the answer, so nothing is
// done.
template <auto query>
std::int32_t answer(const operands &o) noexcept {
    if (o.output != nullptr) put(o.output, query(o));
    return KELU_MEM_OK;
}

// No result.
template <void (*operation)(const operands &) noexcept>
std::int32_t done(const operands &o) noexcept {
    operation(o);
    return KELU_MEM_OK;
}

std::int32_t unsupported(const operands &) noexcept { return KELU_MEM_ENOTSUP; }

// Booleans travel as one byte holding exactly 1 or 0.
std::uint8_t byte_of(bool value) noexcept { return value ? 1 : 0; }

// Operand placing, one function per operation.

std::int32_t read(const operands &o) noexcept {
    return __Kelu_C_Memory_Read__(as(o.second), as(o.first), o.size);
}
std::int32_t write(const operands &o) noexcept {
    return __Kelu_C_Memory_Write__(as(o.first), as(o.second), o.size);
}
void *allocate(const operands &o) noexcept { return __Kelu_C_Memory_Allocate__(o.size); }
void release(const operands &o) noexcept { __Kelu_C_Memory_Deallocate__(as(o.first)); }
void *reallocate(const operands &o) noexcept {
    return __Kelu_C_Memory_Realloc__(as(o.first), o.size);
}
std::int32_t fill(const operands &o) noexcept {
    const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(o.second));
    return __Kelu_C_Memory_Memset__(as(o.first), value, o.size);
}
std::int32_t copy(const operands &o) noexcept {
    return __Kelu_C_Memory_Memcpy__(as(o.first), as(o.second), o.size);
}
std::int32_t compare(const operands &o) noexcept {
    return __Kelu_C_Memory_Memcmp__(as(o.first), as(o.second), o.size);
}
std::uint8_t bounds_check(const operands &o) noexcept {
    return byte_of(__Kelu_C_Memory_Bounds_Check__(as(o.first), o.size));
}
void *zeroed(const operands &o) noexcept { return __Kelu_C_Memory_Calloc__(o.first, o.size); }
void *aligned(const operands &o) noexcept {
    return __Kelu_C_Memory_Aligned_Alloc__(o.first, o.size);
}
std::int32_t pool_init(const operands &o) noexcept {
    return __Kelu_C_Memory_Pool_Init__(as<kelu_mem_pool>(o.first), o.second, o.size);
}
void *pool_take(const operands &o) noexcept {
    return __Kelu_C_Memory_Pool_Alloc__(as<kelu_mem_pool>(o.first));
}
void pool_return(const operands &o) noexcept {
    __Kelu_C_Memory_Pool_Free__(as<kelu_mem_pool>(o.first), as(o.second));
}
std::uint64_t size_of(const operands &o) noexcept {
    return __Kelu_C_Memory_Get_Size__(as(o.first));
}
std::int32_t stats(const operands &o) noexcept {
    return __Kelu_C_Memory_Get_Stats__(as<kelu_mem_stats>(o.first));
}
std::uint8_t leak_check(const operands &) noexcept {
    return byte_of(__Kelu_C_Memory_Debug_Leak_Check__());
}
std::int32_t wipe(const operands &o) noexcept {
    return __Kelu_C_Memory_Secure_Wipe__(as(o.first), o.size);
}
void *map(const operands &) noexcept { return __Kelu_C_Memory_Mmap__(nullptr, 0, 0, 0); }
std::int32_t mallinfo(const operands &o) noexcept {
    return __Kelu_C_Memory_Get_Mallinfo__(as<kelu_mem_mallinfo>(o.first));
}
std::int32_t recover(const operands &o) noexcept {
    return __Kelu_C_Memory_Error_Recovery__(as<void *>(o.first), o.size);
}
void barrier(const operands &) noexcept { __Kelu_C_Memory_Barrier__(); }
std::int32_t allocator(const operands &o) noexcept {
    return __Kelu_C_Memory_Custom_Alloc_Init__(as<kelu_mem_allocator>(o.first));
}

// clang-format off
constexpr row rows[] = {
    {KELU_MEM_OP_READ,              pass<read>},
    {KELU_MEM_OP_WRITE,             pass<write>},
    {KELU_MEM_OP_ALLOCATE,          into_slot<allocate>},
    {KELU_MEM_OP_DEALLOCATE,        done<release>},
    {KELU_MEM_OP_REALLOC,           into_slot<reallocate>},
    {KELU_MEM_OP_MEMSET,            pass<fill>},
    {KELU_MEM_OP_MEMCPY,            pass<copy>},
    {KELU_MEM_OP_MEMCMP,            answer<compare>},
    {KELU_MEM_OP_BOUNDS_CHECK,      answer<bounds_check>},
    {KELU_MEM_OP_CALLOC,            into_slot<zeroed>},
    {KELU_MEM_OP_ALIGNED_ALLOC,     into_slot<aligned>},
    {KELU_MEM_OP_POOL_INIT,         pass<pool_init>},
    {KELU_MEM_OP_POOL_ALLOC,        answer<pool_take>},
    {KELU_MEM_OP_POOL_FREE,         done<pool_return>},
    {KELU_MEM_OP_GET_SIZE,          answer<size_of>},
    {KELU_MEM_OP_GET_STATS,         pass<stats>},
    {KELU_MEM_OP_DEBUG_LEAK_CHECK,  answer<leak_check>},
    {KELU_MEM_OP_SECURE_WIPE,       pass<wipe>},
    {KELU_MEM_OP_MLOCK,             unsupported},
    {KELU_MEM_OP_MUNLOCK,           unsupported},
    {20,                            unsupported},
    {21,                            unsupported},
    {KELU_MEM_OP_MMAP,              answer<map>},
    {KELU_MEM_OP_MUNMAP,            unsupported},
    {KELU_MEM_OP_MADVISE,           unsupported},
    {KELU_MEM_OP_MPROTECT,          unsupported},
    {KELU_MEM_OP_GET_MALLINFO,      pass<mallinfo>},
    {KELU_MEM_OP_ERROR_RECOVERY,    pass<recover>},
    {KELU_MEM_OP_BARRIER,           done<barrier>},
    {KELU_MEM_OP_CUSTOM_ALLOC_INIT, pass<allocator>},
};
// clang-format on

constexpr std::size_t row_count = std::size(rows);
static_assert(row_count == 30);

consteval bool rows_in_opcode_order() {
    for (std::size_t i = 0; i < row_count; ++i) {
        if (rows[i].op != i) return false;
    }
    return true;
}
static_assert(rows_in_opcode_order(), "rows[i] must hold opcode i");

}  // namespace

extern "C" int32_t __Kelu_C_Memory_Dispatcher__(kelu_mem_op op, uintptr_t first, uintptr_t second,
                                                uint64_t size, void *output) noexcept {
    // Beyond the table nothing is read, not even the operands.
    if (op >= row_count) return KELU_MEM_ENOTSUP;
    return rows[op].run(operands{first, second, size, output});
}
