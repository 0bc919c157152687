/*
 * Predicts, without calling the library, whether a memory request hands out a block, and counts
 * the heap requests and releases it causes. Size limits come first, then the heap's grant, then
 * room in the registry, so a refused call leaves the counters exactly as far as it got.
 */
#include "support/memory_model.hpp"

namespace kelu::reference {

bool heap_model::grants() {
    ++requests;
    // A negative count is never decremented. Starting from 2, the first two requests pass and the
    // third fails, though all three are counted.
    if (grants_left < 0) return true;
    if (grants_left == 0) return false;
    --grants_left;
    return true;
}

// The pointer leads into records, so append() or remove() may invalidate it.
const kelu_mem_block *registry_model::find(const void *p) const {
    for (const kelu_mem_block &r : records)
        if (r.ptr == p) return &r;
    return nullptr;
}

void registry_model::remove(const void *p) {
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it->ptr == p) {
            records.erase(it);
            return;
        }
    }
}

bool registry_model::check(const void *p, std::uint64_t len) const {
    const kelu_mem_block *r = find(p);
    return r != nullptr && len <= r->size;
}

std::uint64_t registry_model::bytes_in_use() const {
    std::uint64_t sum = 0;
    for (const kelu_mem_block &r : records) sum += r.size;
    return sum;
}

bool registry_model::size_in_limits(std::uint64_t size) {
    return size >= 1 && size <= KELU_MEM_MAX_SIZE;
}

bool registry_model::predict_allocate(std::uint64_t size) {
    if (!size_in_limits(size)) return false;
    if (!heap.grants()) return false;
    if (full()) {  // the heap's block goes straight back
        ++releases;
        return false;
    }
    return true;
}

bool registry_model::predict_calloc(std::uint64_t n, std::uint64_t size) {
    std::uint64_t total = 0;
    // A zero factor gives total 0, which the limits refuse before the heap is asked.
    if (__builtin_mul_overflow(n, size, &total) || !size_in_limits(total)) return false;
    return predict_allocate(total);
}

bool registry_model::predict_aligned(std::uint64_t alignment, std::uint64_t size) {
    if (!size_in_limits(size) || alignment == 0 || alignment > 16) return false;
    return predict_allocate(size);
}

bool registry_model::predict_realloc(const void *block, std::uint64_t size) {
    if (!size_in_limits(size)) return false;
    const bool tracked = block != nullptr && find(block) != nullptr;
    // An untracked block needs a new entry, so a full registry refuses it before any heap request.
    if (block != nullptr && !tracked && full()) return false;
    if (!heap.grants()) return false;
    // The old record goes only once the heap has granted, so a failed request leaves it in place.
    if (tracked) remove(block);
    if (full()) {
        ++releases;
        return false;
    }
    return true;
}

void registry_model::deallocate(const void *block) {
    if (block == nullptr) return;
    remove(block);
    ++releases;
}

}  // namespace kelu::reference
