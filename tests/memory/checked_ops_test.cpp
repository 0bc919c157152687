// Checked copies, fills and compares, the secure wipe, the statistics record
// and the service stubs.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelu_codec.h"
#include "support/tracked_memory.hpp"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using kelu::test::live_records;

constexpr std::uint64_t huge = UINT64_MAX;
constexpr std::uint64_t near_wrap = UINT64_MAX - 15;  // len + an address would wrap
// Memcmp's refusal: exactly -1, where an accepted comparison is checked by sign.
constexpr std::int32_t refused = INT32_MIN;

// Two tracked blocks of different sizes, an untracked buffer of the caller's,
// and a sentinel after each, all filled with distinct bytes so that any stray
// write shows.
class Checked : public kelu::test::TrackedMemory {
  protected:
    static constexpr std::uint64_t a_size = 64, b_size = 32, guard = 16;

    void SetUp() override {
        TrackedMemory::SetUp();
        // The blocks are tracked with their exact sizes but allocated longer,
        // so the bytes just past a recorded size are readable sentinels.
        a = static_cast<std::uint8_t *>(__Kelu_C_Memory_Allocate__(a_size + guard));
        b = static_cast<std::uint8_t *>(__Kelu_C_Memory_Allocate__(b_size + guard));
        __Kelu_C_Memory_Registry__[0].size = a_size;
        __Kelu_C_Memory_Registry__[1].size = b_size;
        refill();
    }

    void refill() {
        for (std::uint64_t i = 0; i < a_size + guard; ++i)
            a[i] = static_cast<std::uint8_t>(0x10 + i);
        for (std::uint64_t i = 0; i < b_size + guard; ++i)
            b[i] = static_cast<std::uint8_t>(0x90 + i);
        for (std::size_t i = 0; i < u.size(); ++i) u[i] = static_cast<std::uint8_t>(0xC0 + i);
    }

    struct image {
        std::vector<std::uint8_t> a, b, u;
        bool operator==(const image &) const = default;
    };
    image snapshot() const {
        return {{a, a + a_size + guard}, {b, b + b_size + guard}, {u.begin(), u.end()}};
    }

    std::uint8_t *a = nullptr;
    std::uint8_t *b = nullptr;
    alignas(16) std::array<std::uint8_t, 80> u{};
};

enum class op { read, write, memset, memcpy, memcmp, bounds };
enum class where { a, b, a_plus_1, b_end, untracked, null };

struct Case {
    op what;
    where dst;  // the first pointer of memcmp and bounds
    where src;  // the second pointer of memcmp; unused by memset and bounds
    std::uint64_t len;
    std::int32_t expected;  // result code, memcmp sign or `refused`, bounds 1/0
};

// clang-format off
constexpr Case cases[] = {
    // Read(src, dst): both ranges checked, source first.
    {op::read, where::b, where::a, 8, 0},
    {op::read, where::b, where::a, 32, 0},
    {op::read, where::a, where::b, 32, 0},
    {op::read, where::a, where::a, 64, 0},            // onto itself
    {op::read, where::b, where::a, 33, 1},            // one past the destination's size
    {op::read, where::a, where::b, 33, 1},            // one past the source's size
    {op::read, where::b, where::a, 0, 1},
    {op::read, where::b, where::untracked, 8, 1},
    {op::read, where::untracked, where::a, 8, 1},
    {op::read, where::b, where::a_plus_1, 8, 1},      // inside a block, not its start
    {op::read, where::b_end, where::a, 1, 1},
    {op::read, where::null, where::a, 8, 1},
    {op::read, where::b, where::null, 8, 1},
    {op::read, where::b, where::a, huge, 1},
    {op::read, where::b, where::a, near_wrap, 1},
    // Write(dst, src): only the destination is checked.
    {op::write, where::b, where::untracked, 32, 0},
    {op::write, where::a, where::untracked, 64, 0},
    {op::write, where::b, where::a_plus_1, 8, 0},
    {op::write, where::b, where::untracked, 33, 1},
    {op::write, where::untracked, where::a, 8, 1},
    {op::write, where::a_plus_1, where::untracked, 1, 1},
    {op::write, where::b, where::untracked, 0, 1},
    {op::write, where::null, where::untracked, 8, 1},
    {op::write, where::b, where::null, 8, 1},
    {op::write, where::a, where::untracked, huge, 1},
    // Memset(dst, 0x141): the low 8 bits fill.
    {op::memset, where::a, where::null, 1, 0},
    {op::memset, where::a, where::null, 64, 0},
    {op::memset, where::a, where::null, 65, 1},
    {op::memset, where::a, where::null, 0, 1},
    {op::memset, where::a_plus_1, where::null, 1, 1},
    {op::memset, where::untracked, where::null, 8, 1},
    {op::memset, where::null, where::null, 8, 1},
    {op::memset, where::a, where::null, near_wrap, 1},
    // Memcpy(dst, src): both checked, destination first.
    {op::memcpy, where::b, where::a, 32, 0},
    {op::memcpy, where::a, where::b, 32, 0},
    {op::memcpy, where::b, where::a, 33, 1},
    {op::memcpy, where::a, where::b, 33, 1},
    {op::memcpy, where::b, where::untracked, 8, 1},
    {op::memcpy, where::untracked, where::a, 8, 1},
    {op::memcpy, where::b, where::a_plus_1, 8, 1},
    {op::memcpy, where::b, where::a, 0, 1},
    {op::memcpy, where::null, where::a, 8, 1},
    {op::memcpy, where::b, where::null, 8, 1},
    {op::memcpy, where::b, where::a, huge, 1},
    // Memcmp(a, b): the sign, -1 when refused; length 0 allowed.
    {op::memcmp, where::a, where::b, 0, 0},
    {op::memcmp, where::a, where::a, 64, 0},
    {op::memcmp, where::a, where::b, 32, -1},         // 0x10 < 0x90
    {op::memcmp, where::b, where::a, 32, 1},
    {op::memcmp, where::a, where::b, 33, refused},    // past b's size
    {op::memcmp, where::a, where::untracked, 0, refused},
    {op::memcmp, where::untracked, where::a, 8, refused},
    {op::memcmp, where::a_plus_1, where::b, 1, refused},
    {op::memcmp, where::null, where::b, 0, refused},
    {op::memcmp, where::a, where::null, 0, refused},
    {op::memcmp, where::a, where::b, huge, refused},
    // Bounds_Check(block, len).
    {op::bounds, where::a, where::null, 0, 1},
    {op::bounds, where::a, where::null, 64, 1},
    {op::bounds, where::a, where::null, 65, 0},
    {op::bounds, where::a_plus_1, where::null, 1, 0},
    {op::bounds, where::a_plus_1, where::null, 0, 0},
    {op::bounds, where::b_end, where::null, 0, 0},
    {op::bounds, where::untracked, where::null, 0, 0},
    {op::bounds, where::null, where::null, 0, 0},
    {op::bounds, where::a, where::null, huge, 0},
    {op::bounds, where::a, where::null, std::uint64_t{1} << 63, 0},
    {op::bounds, where::a, where::null, near_wrap, 0},
};
// clang-format on

TEST_F(Checked, AcceptOrRefuseAndTouchOnlyTheRange) {
    auto place = [&](where w) -> std::uint8_t * {
        switch (w) {
            case where::a:
                return a;
            case where::b:
                return b;
            case where::a_plus_1:
                return a + 1;
            case where::b_end:
                return b + b_size;
            case where::untracked:
                return u.data();
            case where::null:
                return nullptr;
        }
        return nullptr;
    };
    const auto records = live_records();
    for (const Case &c : cases) {
        refill();
        std::uint8_t *dst = place(c.dst);
        std::uint8_t *src = place(c.src);
        image expected = snapshot();
        std::int32_t result = 0;
        switch (c.what) {
            case op::read:
                result = __Kelu_C_Memory_Read__(src, dst, c.len);
                break;
            case op::write:
                result = __Kelu_C_Memory_Write__(dst, src, c.len);
                break;
            case op::memset:
                result = __Kelu_C_Memory_Memset__(dst, 0x141, c.len);
                break;
            case op::memcpy:
                result = __Kelu_C_Memory_Memcpy__(dst, src, c.len);
                break;
            case op::memcmp: {
                const std::int32_t v = __Kelu_C_Memory_Memcmp__(dst, src, c.len);
                if (c.expected == refused) {
                    result = v == -1 ? refused : v;
                } else {
                    result = (v > 0) - (v < 0);
                }
                break;
            }
            case op::bounds:
                result = __Kelu_C_Memory_Bounds_Check__(dst, c.len) ? 1 : 0;
                break;
        }
        const int index = static_cast<int>(&c - cases);
        EXPECT_EQ(result, c.expected) << "case " << index;

        // The effect of an accepted copy or fill, on a copy of the images.
        const bool copies = c.what == op::read || c.what == op::write || c.what == op::memcpy;
        if (result == 0 && (copies || c.what == op::memset)) {
            auto bytes_of = [&](std::uint8_t *p) -> std::uint8_t * {
                if (p >= a && p < a + a_size + guard) return expected.a.data() + (p - a);
                if (p >= b && p < b + b_size + guard) return expected.b.data() + (p - b);
                return expected.u.data() + (p - u.data());
            };
            const std::vector<std::uint8_t> from =
                copies ? std::vector<std::uint8_t>(src, src + c.len) : std::vector<std::uint8_t>();
            for (std::uint64_t i = 0; i < c.len; ++i) bytes_of(dst)[i] = copies ? from[i] : 0x41;
        }
        EXPECT_EQ(snapshot(), expected) << "case " << index << " wrote outside its effect";
        EXPECT_EQ(live_records(), records) << "case " << index;
    }
}

TEST_F(Checked, MemcmpComparesUnsignedBytes) {
    struct Pair {
        std::uint8_t x, y;
        int sign;
    };
    for (const Pair p :
         {Pair{0x01, 0x02, -1}, Pair{0x80, 0x7F, 1}, Pair{0xFF, 0x00, 1}, Pair{0x33, 0x33, 0}}) {
        refill();
        std::memcpy(b, a, b_size);
        a[20] = p.x;
        b[20] = p.y;
        if (p.sign != 0) {  // a later difference pointing the other way does not count
            a[21] = p.sign < 0 ? 0xFF : 0x00;
            b[21] = p.sign < 0 ? 0x00 : 0xFF;
        }
        const std::int32_t v = __Kelu_C_Memory_Memcmp__(a, b, b_size);
        EXPECT_EQ((v > 0) - (v < 0), p.sign) << int{p.x} << " vs " << int{p.y};
        const std::int32_t last =
            __Kelu_C_Memory_Memcmp__(a, b, 21);  // the difference is the last byte
        EXPECT_EQ((last > 0) - (last < 0), p.sign);
        EXPECT_EQ(__Kelu_C_Memory_Memcmp__(a, b, 20), 0) << "equal up to the difference";
    }
}

TEST_F(Checked, BlocksForgottenByInitAreRefusedButStillWipeable) {
    std::uint8_t *c = static_cast<std::uint8_t *>(__Kelu_C_Memory_Allocate__(16));
    __Kelu_C_Memory_Init__();
    std::uint8_t *d = static_cast<std::uint8_t *>(__Kelu_C_Memory_Allocate__(16));
    std::memset(d, 0x77, 16);
    const image before = snapshot();
    EXPECT_FALSE(__Kelu_C_Memory_Bounds_Check__(a, 0));
    EXPECT_EQ(__Kelu_C_Memory_Read__(a, d, 8), 1);
    EXPECT_EQ(__Kelu_C_Memory_Read__(d, a, 8), 1);
    EXPECT_EQ(__Kelu_C_Memory_Memcpy__(d, a, 8), 1);
    EXPECT_EQ(__Kelu_C_Memory_Memcpy__(a, d, 8), 1);
    EXPECT_EQ(__Kelu_C_Memory_Memcmp__(a, a, 0), -1);
    EXPECT_EQ(__Kelu_C_Memory_Memset__(a, 0, 8), 1);
    EXPECT_EQ(__Kelu_C_Memory_Write__(a, u.data(), 8), 1);
    EXPECT_EQ(snapshot(), before);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(d[i], 0x77);

    // As an unchecked source it still serves, and the wipe needs no record.
    EXPECT_EQ(__Kelu_C_Memory_Write__(d, a, 16), 0);
    EXPECT_EQ(std::memcmp(d, a, 16), 0);
    EXPECT_EQ(__Kelu_C_Memory_Secure_Wipe__(a, a_size), 0);
    for (std::uint64_t i = 0; i < a_size; ++i) ASSERT_EQ(a[i], 0);
    EXPECT_EQ(a[a_size], static_cast<std::uint8_t>(0x10 + a_size)) << "the wipe stops at len";

    for (void *block : {static_cast<void *>(a), static_cast<void *>(b), static_cast<void *>(c)})
        __Kelu_C_Memory_Deallocate__(block);
}

TEST_F(Checked, SecureWipeZeroesExactlyTheRange) {
    std::array<std::uint8_t, 16> buffer;
    buffer.fill(0xAA);
    EXPECT_EQ(__Kelu_C_Memory_Secure_Wipe__(buffer.data() + 3, 5), 0);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], i >= 3 && i < 8 ? 0 : 0xAA) << i;
    EXPECT_EQ(__Kelu_C_Memory_Secure_Wipe__(buffer.data(), 0), 1);
    EXPECT_EQ(__Kelu_C_Memory_Secure_Wipe__(nullptr, 8), 1);
    EXPECT_EQ(buffer[0], 0xAA);

    // A tracked block stays tracked after a wipe.
    EXPECT_EQ(__Kelu_C_Memory_Secure_Wipe__(a, a_size), 0);
    EXPECT_EQ(__Kelu_C_Memory_Get_Size__(a), a_size);
}

#if defined(__unix__)
// A page that faults on any access: passed where a refusal or a zero length
// must not touch memory at all.
TEST_F(Checked, RefusalsReadNothing) {
    const long page = sysconf(_SC_PAGESIZE);
    void *map = mmap(nullptr, static_cast<std::size_t>(page), PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *none = static_cast<std::uint8_t *>(map);
    EXPECT_EQ(__Kelu_C_Memory_Write__(u.data(), none, 8), 1);  // untracked destination
    EXPECT_EQ(__Kelu_C_Memory_Write__(b, none, 33), 1);        // too long for b
    EXPECT_EQ(__Kelu_C_Memory_Write__(b, none, 0), 1);
    EXPECT_EQ(__Kelu_C_Memory_Secure_Wipe__(none, 0), 1);
    // Tracked but inaccessible: a failed second check must stop the first range
    // from being read.
    __Kelu_C_Memory_Registry__[__Kelu_C_Memory_Count__++] = {none, 64};
    EXPECT_EQ(__Kelu_C_Memory_Read__(none, u.data(), 8), 1);
    EXPECT_EQ(__Kelu_C_Memory_Memcpy__(b, none, 33), 1);
    EXPECT_EQ(__Kelu_C_Memory_Memcmp__(none, u.data(), 8), -1);
    EXPECT_EQ(__Kelu_C_Memory_Memcmp__(none, none, 0), 0);
    EXPECT_TRUE(__Kelu_C_Memory_Bounds_Check__(none, 64));
    --__Kelu_C_Memory_Count__;
    munmap(map, static_cast<std::size_t>(page));
}
#endif

TEST_F(Checked, MallinfoZeroesTenWordsExactly) {
    EXPECT_EQ(__Kelu_C_Memory_Get_Mallinfo__(nullptr), 1);
    std::array<std::uint8_t, sizeof(kelu_mem_mallinfo) + 8> raw;
    raw.fill(0xEE);
    kelu_mem_mallinfo *info = reinterpret_cast<kelu_mem_mallinfo *>(raw.data());
    EXPECT_EQ(__Kelu_C_Memory_Get_Mallinfo__(info), 0);
    for (std::size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(raw[i], i < 80 ? 0 : 0xEE) << i;
}

TEST_F(Checked, StubsAndBarrierChangeNothing) {
    const auto records = live_records();
    const image before = snapshot();
    for (void *addr :
         {static_cast<void *>(nullptr), static_cast<void *>(a), static_cast<void *>(u.data())}) {
        for (const std::uint64_t len : {std::uint64_t{0}, a_size, huge}) {
            EXPECT_EQ(__Kelu_C_Memory_Mlock__(addr, len), KELU_MEM_ENOTSUP);
            EXPECT_EQ(__Kelu_C_Memory_Munlock__(addr, len), KELU_MEM_ENOTSUP);
            EXPECT_EQ(__Kelu_C_Memory_Munmap__(addr, len), KELU_MEM_ENOTSUP);
            EXPECT_EQ(__Kelu_C_Memory_Madvise__(addr, len, 4), KELU_MEM_ENOTSUP);
            EXPECT_EQ(__Kelu_C_Memory_Mprotect__(addr, len, 0), KELU_MEM_ENOTSUP);
            EXPECT_EQ(__Kelu_C_Memory_Mmap__(addr, len, 3, 0x22), nullptr);
        }
    }
    __Kelu_C_Memory_Barrier__();
    EXPECT_EQ(live_records(), records);
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
