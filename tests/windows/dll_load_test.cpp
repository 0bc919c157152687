// kelu_codec.dll as a program that loads it at run time sees it: LoadLibraryW,
// then GetProcAddress for every name of the export list. The program links
// nothing of the library; it calls what it resolves through the header's
// declarations. Functions the library does not export yet are skipped.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "exported_names.hpp"
#include "kelu_codec.h"
#include "windows/module.hpp"

// The function of the header named fn, resolved in the loaded DLL.
#define KELU_RESOLVE(fn) resolve<std::remove_pointer_t<decltype(&fn)>>(#fn)

namespace {

using kelu::test::address_of;
using kelu::test::exported_names;
using kelu::test::is_exported;
using kelu::test::module_holding;

class LoadedDll : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { dll = LoadLibraryW(L"kelu_codec.dll"); }
    static void TearDownTestSuite() {
        if (dll != nullptr) FreeLibrary(dll);
        dll = nullptr;
    }
    void SetUp() override { ASSERT_NE(dll, nullptr) << "LoadLibraryW failed: " << GetLastError(); }

    template <class Function>
    static Function *resolve(const char *name) {
        return kelu::test::as_function<Function>(GetProcAddress(dll, name));
    }
    static std::uint64_t &count() {
        return *static_cast<std::uint64_t *>(
            address_of(GetProcAddress(dll, "__Kelu_C_Memory_Count__")));
    }
    static kelu_mem_block *registry() {
        return static_cast<kelu_mem_block *>(
            address_of(GetProcAddress(dll, "__Kelu_C_Memory_Registry__")));
    }

    static HMODULE dll;
};
HMODULE LoadedDll::dll = nullptr;

TEST_F(LoadedDll, EveryExportedNameResolvesInsideTheDll) {
    ASSERT_FALSE(exported_names.empty());
    for (const char *name : exported_names) {
        FARPROC proc = GetProcAddress(dll, name);
        ASSERT_NE(proc, nullptr) << name;
        EXPECT_EQ(module_holding(address_of(proc)), dll) << name;
    }
    EXPECT_EQ(GetProcAddress(dll, "__Kelu_C_Memory_Remove_Block__"), nullptr) << "internal";
}

TEST_F(LoadedDll, DataObjectsResolvedByNameShowTheDllsChanges) {
    ASSERT_EQ(count(), 0u);
    auto allocate = KELU_RESOLVE(__Kelu_C_Memory_Allocate__);
    auto deallocate = KELU_RESOLVE(__Kelu_C_Memory_Deallocate__);
    void *block = allocate(48);
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(registry()[0].ptr, block);
    EXPECT_EQ(registry()[0].size, 48u);
    deallocate(block);
    EXPECT_EQ(count(), 0u);
}

TEST_F(LoadedDll, BooleansComeBackAsOneByteZeroOrOne) {
    // Read as a plain byte, the way a caller without a boolean type sees them.
    auto leak_check = resolve<std::uint8_t()>("__Kelu_C_Memory_Debug_Leak_Check__");
    auto allocate = KELU_RESOLVE(__Kelu_C_Memory_Allocate__);
    auto deallocate = KELU_RESOLVE(__Kelu_C_Memory_Deallocate__);
    EXPECT_EQ(leak_check(), 1u);
    void *block = allocate(16);
    EXPECT_EQ(leak_check(), 0u);
    if (is_exported("__Kelu_C_Memory_Bounds_Check__")) {
        auto bounds_check =
            resolve<std::uint8_t(const void *, std::uint64_t)>("__Kelu_C_Memory_Bounds_Check__");
        EXPECT_EQ(bounds_check(block, 16), 1u);
        EXPECT_EQ(bounds_check(block, 17), 0u);
    }
    deallocate(block);
    EXPECT_EQ(leak_check(), 1u);
}

TEST_F(LoadedDll, CodecRecordsTravelByValueBothWays) {
    if (!is_exported("kelu_decode") || !is_exported("kelu_encode")) {
        GTEST_SKIP() << "the DLL exports no kelu_decode or kelu_encode yet";
    }
    auto init = KELU_RESOLVE(kelu_codec_init);
    auto close = KELU_RESOLVE(kelu_codec_close);
    auto decode = KELU_RESOLVE(kelu_decode);
    auto encode = KELU_RESOLVE(kelu_encode);

    // A failure hands back status, position, value and the buffer it made.
    kelu_codec s = init();
    std::uint32_t *points = nullptr;
    std::uint64_t count = 0;
    const std::uint8_t truncated[] = {0x41, KELU_ESCAPE};
    s = decode(s, truncated, sizeof truncated, &points, &count);
    EXPECT_EQ(s.status, KELU_ERR_TRUNCATED_ESCAPE);
    EXPECT_EQ(s.position, 1u);
    EXPECT_EQ(s.value, std::uint32_t{KELU_ESCAPE});
    ASSERT_NE(s.buffer, nullptr);
    EXPECT_EQ(s.capacity, 256u);

    // The record passed back in carries that buffer, which fits the next output.
    std::uint8_t *const buffer = s.buffer;
    const std::uint8_t text[] = {0x48, 0x69, KELU_ESCAPE, 0xE3};
    s = decode(s, text, sizeof text, &points, &count);
    EXPECT_EQ(s.status, KELU_OK);
    EXPECT_EQ(s.position, 4u);
    EXPECT_EQ(s.value, 0u);
    EXPECT_EQ(s.buffer, buffer);
    EXPECT_EQ(s.capacity, 256u);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ((std::vector<std::uint32_t>(points, points + count)),
              (std::vector<std::uint32_t>{0x48, 0x69, 0x08C8}));

    std::uint8_t *bytes = nullptr;
    std::uint64_t length = 0;
    const std::uint32_t with_ascii_question_mark[] = {0x0627, 0x08C8, 0x3F};
    s = encode(s, with_ascii_question_mark, 3, &bytes, &length);
    EXPECT_EQ(s.status, KELU_ERR_INVALID_INPUT);
    EXPECT_EQ(s.position, 2u);
    EXPECT_EQ(s.value, 0x3Fu);
    EXPECT_EQ(s.buffer, buffer);

    s = encode(s, with_ascii_question_mark, 2, &bytes, &length);
    EXPECT_EQ(s.status, KELU_OK);
    EXPECT_EQ(s.position, 2u);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ((std::vector<std::uint8_t>(bytes, bytes + length)),
              (std::vector<std::uint8_t>{0x7F, KELU_ESCAPE, 0xE3}));

    close(&s);
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(LoadedDll::count(), 0u);
}

TEST_F(LoadedDll, UtfEightReaderTakesAndReturnsPlainValues) {
    if (!is_exported("get_codepoints")) GTEST_SKIP() << "the DLL exports no get_codepoints yet";
    auto read_utf8 = KELU_RESOLVE(get_codepoints);
    std::array<std::uint32_t, 4> points{};
    EXPECT_EQ(read_utf8("A\xD8\xA7", points.data(), points.size()), 2u);
    EXPECT_EQ(points, (std::array<std::uint32_t, 4>{0x41, 0x0627, 0, 0}));
}

TEST_F(LoadedDll, ReloadedDllStartsWithAnEmptyRegistry) {
    // A block still live at unload stays allocated: the heap is the C
    // runtime's, shared with this program, which releases it afterwards.
    void *block = KELU_RESOLVE(__Kelu_C_Memory_Allocate__)(32);
    ASSERT_EQ(count(), 1u);
    ASSERT_TRUE(FreeLibrary(dll));
    EXPECT_EQ(GetModuleHandleW(L"kelu_codec.dll"), nullptr) << "the DLL was not unloaded";
    dll = LoadLibraryW(L"kelu_codec.dll");
    ASSERT_NE(dll, nullptr);
    EXPECT_EQ(count(), 0u);
    std::free(block);
}

}  // namespace
