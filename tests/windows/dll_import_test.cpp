// kelu_codec.dll as a program linked against its import library sees it:
// records returned by value and filled through pointers, one-byte booleans,
// function pointers handed across, and the two data objects reached through
// dllimport.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kelu_codec.h"
#include "support/tracked_memory.hpp"
#include "windows/module.hpp"

namespace {

using kelu::test::address_of;
using kelu::test::module_holding;

// Checks that the names the header declares, bound at link time, reach the same functions and data
// as the loaded DLL itself. The fixture looks exports up by name in the module, and the tests
// compare those addresses with the linked ones, then call through them. All tests share the DLL's
// one block count and registry, so the exact counts and slots expected hold only if no block is
// live when a test begins. For that reason each test releases what it allocates.
class DllImport : public kelu::test::TrackedMemory {
  protected:
    // GetModuleHandleW adds no reference, so nothing has to be freed. It gives null when the DLL
    // is not loaded.
    static HMODULE dll() { return GetModuleHandleW(L"kelu_codec.dll"); }
    static void *exported(const char *name) { return address_of(GetProcAddress(dll(), name)); }
};

// The byte a bool is stored as: 0 or 1, never another value in the same byte.
std::uint8_t stored_byte(bool b) {
    // The fill is neither 0 nor 1. The copy takes the stored byte as it is, where a conversion to
    // an integer could turn any true into 1.
    std::uint8_t byte = 0xA5;
    std::memcpy(&byte, &b, 1);
    return byte;
}

void expect_empty(const kelu_codec &s) {
    EXPECT_EQ(s.status, KELU_OK);
    EXPECT_EQ(s.position, 0u);
    EXPECT_EQ(s.value, 0u);
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(s.capacity, 0u);
}

TEST_F(DllImport, DataObjectsAreTheDllsOwnAndShowItsChanges) {
    ASSERT_NE(dll(), nullptr);
    EXPECT_EQ(static_cast<void *>(&__Kelu_C_Memory_Count__), exported("__Kelu_C_Memory_Count__"));
    EXPECT_EQ(static_cast<void *>(__Kelu_C_Memory_Registry__),
              exported("__Kelu_C_Memory_Registry__"));
    EXPECT_EQ(module_holding(&__Kelu_C_Memory_Count__), dll());
    // The last entry lies in the DLL as well, so the whole array does and not just its start.
    EXPECT_EQ(module_holding(&__Kelu_C_Memory_Registry__[KELU_MEM_MAX_BLOCKS - 1]), dll());

    void *a = __Kelu_C_Memory_Allocate__(24);
    void *b = __Kelu_C_Memory_Calloc__(4, 8);
    ASSERT_EQ(__Kelu_C_Memory_Count__, 2u);
    // Blocks are listed in the order of allocation, with calloc's size as the product: 4 * 8 = 32.
    EXPECT_EQ(__Kelu_C_Memory_Registry__[0], (kelu_mem_block{a, 24}));
    EXPECT_EQ(__Kelu_C_Memory_Registry__[1], (kelu_mem_block{b, 32}));
    __Kelu_C_Memory_Deallocate__(a);
    ASSERT_EQ(__Kelu_C_Memory_Count__, 1u);
    // Freeing the first block moves the second into slot 0, so the live entries stay packed below
    // the count.
    EXPECT_EQ(__Kelu_C_Memory_Registry__[0], (kelu_mem_block{b, 32}));
}

TEST_F(DllImport, RecordsComeBackByValueWithEveryField) {
    // The record is built straight into storage full of stray bytes: the
    // DLL's writes through the hidden result pointer must cover every field.
    alignas(kelu_codec) unsigned char slot[sizeof(kelu_codec)];
    std::memset(slot, 0xA5, sizeof slot);
    kelu_codec *s = ::new (slot) kelu_codec(kelu_codec_init());
    expect_empty(*s);

    // The buffer has to be a tracked block: close releases it, and the count at the end shows that
    // it did.
    s->buffer = static_cast<std::uint8_t *>(__Kelu_C_Memory_Allocate__(256));
    ASSERT_NE(s->buffer, nullptr);
    *s = {KELU_ERR_NO_MEMORY, 7, 9, s->buffer, 256};
    // The record now differs from an empty one in every field, so a field that close left alone
    // would show.
    kelu_codec_close(s);
    expect_empty(*s);
    EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
}

TEST_F(DllImport, RecordsFilledThroughPointersKeepTheirLayout) {
    void *block = __Kelu_C_Memory_Allocate__(40);
    kelu_mem_stats stats;
    std::memset(&stats, 0xA5, sizeof stats);
    ASSERT_EQ(__Kelu_C_Memory_Get_Stats__(&stats), KELU_MEM_OK);
    EXPECT_EQ(stats.bytes_in_use, 40u);
    // The fill before the call makes this meaningful: a field the DLL did not write would still
    // hold 0xA5 bytes.
    EXPECT_EQ(stats.reserved, 0u);
    EXPECT_EQ(stats.block_count, 1u);
    __Kelu_C_Memory_Deallocate__(block);
}

TEST_F(DllImport, FunctionPointersHandedOutAreTheDllsEntryPoints) {
    kelu_mem_allocator table{};
    ASSERT_EQ(__Kelu_C_Memory_Custom_Alloc_Init__(&table), KELU_MEM_OK);
    EXPECT_EQ(kelu::test::as_function<void *(uint64_t)>(
                  GetProcAddress(dll(), "__Kelu_C_Memory_Allocate__")),
              table.allocate);
    EXPECT_EQ(kelu::test::as_function<void *(void *, uint64_t)>(
                  GetProcAddress(dll(), "__Kelu_C_Memory_Realloc__")),
              table.reallocate);
    EXPECT_EQ(kelu::test::as_function<void(void *)>(
                  GetProcAddress(dll(), "__Kelu_C_Memory_Deallocate__")),
              table.deallocate);
    EXPECT_EQ(module_holding(address_of(table.allocate)), dll());

    // The block grows from 8 to 64 bytes through the table alone, while its size and the count are
    // read through linked names, so both routes must work on one registry.
    void *block = table.reallocate(table.allocate(8), 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(block), 64u);
    table.deallocate(block);
    EXPECT_EQ(__Kelu_C_Memory_Count__, 0u);
}

TEST_F(DllImport, BooleansAreOneByteHoldingZeroOrOne) {
    // The leak check answers true when no block is live and false while one is.
    const bool empty = __Kelu_C_Memory_Debug_Leak_Check__();
    EXPECT_EQ(stored_byte(empty), 1u);
    void *block = __Kelu_C_Memory_Allocate__(16);
    const bool live = __Kelu_C_Memory_Debug_Leak_Check__();
    EXPECT_EQ(stored_byte(live), 0u);
    __Kelu_C_Memory_Deallocate__(block);
}

}  // namespace
