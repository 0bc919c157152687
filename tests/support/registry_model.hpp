// A deliberately plain model of the tracked memory module, for differential
// tests and fuzzers: drive the library and the model with the same calls and
// compare after every step.
//
// The model holds the registry as a vector of records, the bytes of every
// region whose contents it knows (heap blocks the driver owns, tracked or not,
// and scratch memory of the driver's own), and each pool as its header values
// plus a stack of free block indices. It never calls the library and keeps
// no pointers into it: addresses are plain integers that the driver supplies,
// taken from what the library handed out.
//
// Each operation both predicts the result and applies the effect that the
// library is expected to have. Allocations cannot be predicted by address, so
// the driver asks whether one should succeed, makes the call, and reports the
// block it got with adopt() or reallocated().
//
// Pool storage is tracked, but its bytes belong to the pool: the model keeps
// no contents for it, so a driver must not pass storage to an operation that
// would read or write it through a checked range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "kelu_codec.h"

namespace kelu::test {

using address = std::uintptr_t;

class RegistryModel {
  public:
    struct record {
        address ptr;
        std::uint64_t size;
        bool operator==(const record &) const = default;
    };

    std::vector<record> records;
    // Known contents by start address: owned heap blocks and scratch regions.
    std::map<address, std::vector<std::uint8_t>> regions;

    static constexpr std::uint64_t max_size = KELU_MEM_MAX_SIZE;
    static constexpr std::uint64_t capacity = KELU_MEM_MAX_BLOCKS;

    static bool size_in_limits(std::uint64_t size) { return size >= 1 && size <= max_size; }
    bool full() const { return records.size() >= capacity; }

    // --- registry queries ---------------------------------------------------

    const record *find(address p) const {
        for (const record &r : records)
            if (r.ptr == p) return &r;
        return nullptr;
    }
    bool bounds_check(address p, std::uint64_t len) const {
        const record *r = find(p);
        return r != nullptr && len <= r->size;
    }
    std::uint64_t get_size(address p) const {
        const record *r = find(p);
        return r != nullptr ? r->size : 0;
    }
    kelu_mem_stats stats() const {
        std::uint64_t bytes = 0;
        for (const record &r : records) bytes += r.size;
        return {bytes, 0, records.size()};
    }
    bool leak_check() const { return records.empty(); }

    // --- allocation -----------------------------------------------------------

    bool allocate_succeeds(std::uint64_t size) const { return size_in_limits(size) && !full(); }
    bool calloc_succeeds(std::uint64_t n, std::uint64_t size) const {
        if (n != 0 && size > UINT64_MAX / n) return false;
        return allocate_succeeds(n * size);
    }
    bool aligned_alloc_succeeds(std::uint64_t alignment, std::uint64_t size) const {
        return alignment >= 1 && alignment <= 16 && allocate_succeeds(size);
    }
    // A tracked block gives up its own entry; any other block needs a free one.
    bool realloc_succeeds(address block, std::uint64_t size) const {
        if (!size_in_limits(size)) return false;
        return (block != 0 && find(block) != nullptr) || !full();
    }

    // A new block: appended to the registry, with `bytes` as its contents
    // (whatever the block holds, which the library leaves unspecified).
    void adopt(address block, std::uint64_t size, std::vector<std::uint8_t> bytes) {
        records.push_back({block, size});
        regions[block] = std::move(bytes);
    }
    // Storage for a pool: tracked, contents unknown to the model.
    void adopt_storage(address block, std::uint64_t size) { records.push_back({block, size}); }

    // The first min(old, new) bytes of a reallocated block carry over; beyond
    // them the block holds whatever `actual` (its bytes as the driver read them)
    // says.
    void reallocated(address old_block, address new_block, std::uint64_t size,
                     const std::vector<std::uint8_t> &actual) {
        std::vector<std::uint8_t> bytes = actual;
        if (old_block != 0) {
            const std::vector<std::uint8_t> &before = regions.at(old_block);
            std::copy_n(before.begin(), std::min<std::size_t>(before.size(), size), bytes.begin());
            regions.erase(old_block);
            remove_record(old_block);
        }
        adopt(new_block, size, std::move(bytes));
    }

    // Deallocate: forget the first record (if any) and the block itself.
    void release(address block) {
        if (block == 0) return;
        remove_record(block);
        regions.erase(block);
    }

    void init() { records.clear(); }

    // --- checked operations -------------------------------------------------

    std::int32_t read(address src, address dst, std::uint64_t len) {
        if (dst == 0 || len == 0 || src == 0) return KELU_MEM_EINVAL;
        if (!bounds_check(src, len) || !bounds_check(dst, len)) return KELU_MEM_EINVAL;
        copy(dst, src, len);
        return KELU_MEM_OK;
    }
    std::int32_t write(address dst, address src, std::uint64_t len) {
        if (src == 0 || len == 0 || dst == 0) return KELU_MEM_EINVAL;
        if (!bounds_check(dst, len)) return KELU_MEM_EINVAL;
        copy(dst, src, len);
        return KELU_MEM_OK;
    }
    std::int32_t memset(address dst, std::int32_t fill, std::uint64_t len) {
        if (dst == 0 || len == 0 || !bounds_check(dst, len)) return KELU_MEM_EINVAL;
        std::fill_n(bytes_at(dst), len, static_cast<std::uint8_t>(fill));
        return KELU_MEM_OK;
    }
    std::int32_t memcpy(address dst, address src, std::uint64_t len) {
        if (src == 0 || len == 0 || dst == 0) return KELU_MEM_EINVAL;
        if (!bounds_check(dst, len) || !bounds_check(src, len)) return KELU_MEM_EINVAL;
        copy(dst, src, len);
        return KELU_MEM_OK;
    }
    // The comparison's sign (-1, 0 or 1), or nothing when it is refused (the
    // library then answers exactly -1).
    std::optional<int> memcmp_sign(address a, address b, std::uint64_t len) const {
        if (a == 0 || b == 0 || !bounds_check(a, len) || !bounds_check(b, len)) return std::nullopt;
        for (std::uint64_t i = 0; i < len; ++i) {
            const std::uint8_t x = bytes_at(a)[i], y = bytes_at(b)[i];
            if (x != y) return x < y ? -1 : 1;
        }
        return 0;
    }
    std::int32_t secure_wipe(address dst, std::uint64_t len) {
        if (dst == 0 || len == 0) return KELU_MEM_EINVAL;
        std::fill_n(bytes_at(dst), len, std::uint8_t{0});
        return KELU_MEM_OK;
    }

    // The known bytes from p onward (p may lie inside a region).
    std::uint8_t *bytes_at(address p) {
        auto &[start, bytes] = *region_of(p);
        return bytes.data() + (p - start);
    }
    const std::uint8_t *bytes_at(address p) const {
        return const_cast<RegistryModel *>(this)->bytes_at(p);
    }
    // Bytes left in the known region from p, or 0 when p lies in none.
    std::uint64_t room_at(address p) const {
        auto it = const_cast<RegistryModel *>(this)->region_of(p);
        return it == regions.end() ? 0 : it->first + it->second.size() - p;
    }

    // The start of the known region holding p, or 0 when p lies in none.
    address region_start(address p) const {
        auto it = const_cast<RegistryModel *>(this)->region_of(p);
        return it == regions.end() ? 0 : it->first;
    }

  private:
    std::map<address, std::vector<std::uint8_t>>::iterator region_of(address p) {
        auto it = regions.upper_bound(p);
        if (it == regions.begin()) return regions.end();
        --it;
        return p < it->first + it->second.size() ? it : regions.end();
    }
    void remove_record(address block) {
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const record &r) { return r.ptr == block; });
        if (it != records.end()) records.erase(it);
    }
    // Checked copies see the same range or disjoint ones; Write's caller keeps
    // source and destination apart. memmove covers all of them.
    void copy(address dst, address src, std::uint64_t len) {
        std::memmove(bytes_at(dst), bytes_at(src), len);
    }
};

// One pool: the values its header must hold and its free list, innermost
// (the head) at the back.
class PoolModel {
  public:
    struct header {
        std::uint64_t first_block, block_size, block_count, free_head;
        bool operator==(const header &) const = default;
    };

    address storage = 0;
    std::uint64_t block_size = 0, block_count = 0;
    std::vector<std::uint64_t> free_list;  // block indices, head last

    static constexpr std::uint64_t header_size = KELU_MEM_POOL_HEADER_SIZE;

    // Nothing when Pool_Init must refuse with KELU_MEM_EINVAL; otherwise the
    // storage size to ask for, or nothing inside when it does not fit 64 bits.
    static std::optional<std::optional<std::uint64_t>> storage_size(std::uint64_t size,
                                                                    std::uint64_t count) {
        if (size < 8 || count == 0) return std::nullopt;
        if (size > (UINT64_MAX - header_size) / count) return std::optional<std::uint64_t>{};
        return std::optional<std::uint64_t>{header_size + size * count};
    }

    void init(address s, std::uint64_t size, std::uint64_t count) {
        storage = s;
        block_size = size;
        block_count = count;
        free_list.clear();
        for (std::uint64_t k = count; k-- > 0;) free_list.push_back(k);
    }

    address first_block() const { return storage + header_size; }
    address block(std::uint64_t k) const { return first_block() + k * block_size; }

    // The block a take yields, or 0 when the pool is exhausted.
    address take() {
        if (free_list.empty()) return 0;
        const std::uint64_t k = free_list.back();
        free_list.pop_back();
        return block(k);
    }
    // A return of p; only the range is tested, so the driver passes only the
    // start of a block that is out, or an address outside the blocks.
    void give(address p) {
        if (p == 0 || p < first_block() || p >= first_block() + block_size * block_count) return;
        free_list.push_back((p - first_block()) / block_size);
    }

    header expected_header() const {
        return {first_block(), block_size, block_count,
                free_list.empty() ? 0 : block(free_list.back())};
    }
    // The link each free block must hold, head first: {block, next or 0}.
    std::vector<std::pair<address, std::uint64_t>> expected_links() const {
        std::vector<std::pair<address, std::uint64_t>> links;
        for (std::size_t i = free_list.size(); i-- > 0;)
            links.push_back({block(free_list[i]), i == 0 ? 0 : block(free_list[i - 1])});
        return links;
    }
    bool is_free(address p) const {
        return std::any_of(free_list.begin(), free_list.end(),
                           [&](std::uint64_t k) { return block(k) == p; });
    }
};

}  // namespace kelu::test
