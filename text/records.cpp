// The record pool: a fixed array of slots, each empty, free (warm, lent to no
// call) or lent. A call tries the slot its thread used last, then any free
// one, with a compare-and-swap and no lock; only warming a slot, closing one
// and waiting for one take the lock.
#include "records.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>

#include "frontend/output.hpp"
#include "sync.hpp"

#if !defined(KELU_TEXT_NO_THREADS) && !defined(_WIN32)
#include <pthread.h>
#endif

namespace kelu::text {
namespace {

enum slot_state : int { empty, free_slot, lent };

// Each slot's state on a cache line of its own, as every call changes two.
struct alignas(64) slot {
    std::atomic<int> state{empty};
};

struct pool {
    std::array<record, pool_records> records{};
    std::array<slot, pool_records> slots{};
    pool_mutex lock;
    pool_signal released;
    alignas(64) std::atomic<std::size_t> waiters{0};
    // Records warm now (changed under the lock), and how many may stay warm
    // when no call waits: more are closed as their calls end.
    std::atomic<std::size_t> warm{0};
    std::size_t keep = 4;

    pool() noexcept;
};

// The slot a thread used last: its record is likely still in its cache.
thread_local int last_slot = -1;

bool take(pool &p, int slot, int from) noexcept {
    int expected = from;
    return p.slots[static_cast<std::size_t>(slot)].state.compare_exchange_strong(
        expected, lent, std::memory_order_acquire, std::memory_order_relaxed);
}

// A record at full capacity with its scratch; the lock is held (the core's
// registry changes). The capacity comes from one decoder call whose output is
// exactly record_capacity bytes.
bool warm(record &r) noexcept {
    if (!frontend::ensure_size(r.work.bytes, read_step_units + 1) ||
        !frontend::ensure_size(r.work.code_points, read_step_units + 1)) {
        r.work.bytes.release();
        r.work.code_points.release();
        return false;
    }
    std::uint8_t *letters = r.work.bytes.data();
    std::memset(letters, 'a', decode_step);
    std::uint32_t *code_points = nullptr;
    std::uint64_t count = 0;
    r.codec = kelu_codec_init();
    r.codec = kelu_decode(r.codec, letters, decode_step, &code_points, &count);
    if (r.codec.status == KELU_OK && r.codec.capacity == record_capacity) return true;
    kelu_codec_close(&r.codec);
    r.work.bytes.release();
    r.work.code_points.release();
    return false;
}

// The lock is held.
void close(record &r) noexcept {
    kelu_codec_close(&r.codec);
    r.work.bytes.release();
    r.work.code_points.release();
}

int take_any(pool &p) noexcept {
    for (int i = 0; i < static_cast<int>(pool_records); ++i)
        if (take(p, i, free_slot)) return i;
    return -1;
}

// A free slot, or an empty one warmed; -2 when warming failed, -1 when every
// slot is lent. The lock is held.
int take_or_warm(pool &p) noexcept {
    if (const int slot = take_any(p); slot >= 0) return slot;
    for (int i = 0; i < static_cast<int>(pool_records); ++i) {
        if (!take(p, i, empty)) continue;
        if (warm(p.records[static_cast<std::size_t>(i)])) {
            p.warm.fetch_add(1, std::memory_order_relaxed);
            return i;
        }
        p.slots[static_cast<std::size_t>(i)].state.store(empty, std::memory_order_release);
        return -2;
    }
    return -1;
}

#if !defined(KELU_TEXT_NO_THREADS) && !defined(_WIN32)
pool *forking_pool = nullptr;

// Fork: the lock is taken first, so the core's registry is whole in the
// child. The child has only the forking thread: every record lent to another
// thread is free there. A lent record's buffer and capacity never change
// while it is lent (its conversions fit), and the warm-up happens under the
// lock, so even a record the child sees half-written is whole where it counts.
void before_fork() noexcept { forking_pool->lock.lock(); }
void after_fork_parent() noexcept { forking_pool->lock.unlock(); }
void after_fork_child() noexcept {
    pool &p = *forking_pool;
    for (std::size_t i = 0; i < pool_records; ++i) {
        const int state = p.slots[i].state.load(std::memory_order_relaxed);
        if (state == lent) {
            const bool whole = p.records[i].codec.capacity == record_capacity;
            p.slots[i].state.store(whole ? free_slot : empty, std::memory_order_relaxed);
        }
    }
    std::size_t warm = 0;
    for (std::size_t i = 0; i < pool_records; ++i)
        warm += p.slots[i].state.load(std::memory_order_relaxed) == free_slot;
    p.warm.store(warm, std::memory_order_relaxed);
    p.waiters.store(0, std::memory_order_relaxed);
    p.released.reset_in_child();
    last_slot = -1;
    p.lock.unlock();
}
#endif

pool::pool() noexcept {
    keep = std::max<std::size_t>(keep, processors());
#if !defined(KELU_TEXT_NO_THREADS) && !defined(_WIN32)
    forking_pool = this;
    pthread_atfork(before_fork, after_fork_parent, after_fork_child);
#endif
}

// The pool is made on first use and never destroyed: a thread that still
// converts while the process exits finds it whole.
std::atomic<pool *> made{nullptr};

pool *the_pool() noexcept {
    static pool *const p = [] {
        pool *const q = new (std::nothrow) pool;
        made.store(q, std::memory_order_release);
        return q;
    }();
    return p;
}

// The lock is held.
void close_free_locked(pool &p) noexcept {
    for (std::size_t i = 0; i < pool_records; ++i) {
        if (!take(p, static_cast<int>(i), free_slot)) continue;
        close(p.records[i]);
        p.warm.fetch_sub(1, std::memory_order_relaxed);
        p.slots[i].state.store(empty);
    }
}

void close_free(pool &p) noexcept {
    pool_lock held(p.lock);
    close_free_locked(p);
}

// At unload (or exit), the records no call holds are closed. A thread that
// the exit ended while it held the lock (Windows ends the others before a
// DLL's destructors run) leaves it taken: the records are then left to the
// system, as waiting would never end.
struct release_at_unload {
    ~release_at_unload() {
        pool *const p = made.load(std::memory_order_acquire);
        if (p == nullptr || !p->lock.try_lock()) return;
        close_free_locked(*p);
        p->lock.unlock();
    }
} at_unload;

}  // namespace

record_lease::record_lease() noexcept {
    pool *const made_pool = the_pool();
    if (made_pool == nullptr) return;
    pool &p = *made_pool;
    if (last_slot >= 0 && take(p, last_slot, free_slot)) {
        slot_ = last_slot;
        return;
    }
    if (const int slot = take_any(p); slot >= 0) {
        slot_ = last_slot = slot;
        return;
    }
    pool_lock held(p.lock);
    // Counted before the slots are looked at again: a slot freed after that
    // look sees a waiter and signals.
    p.waiters.fetch_add(1);
    for (;;) {
        const int slot = take_or_warm(p);
        if (slot >= 0) {
            slot_ = last_slot = slot;
            break;
        }
        if (slot == -2 || !have_threads) break;
        p.released.wait(held);
    }
    p.waiters.fetch_sub(1);
}

record_lease::~record_lease() {
    if (slot_ < 0) return;
    pool &p = *made.load(std::memory_order_relaxed);
    const auto i = static_cast<std::size_t>(slot_);
    if (p.warm.load(std::memory_order_relaxed) > p.keep && p.waiters.load() == 0) {
        // More warm than the machine runs at once and no one waits: this
        // record goes, so an idle process keeps only `keep` of them.
        pool_lock held(p.lock);
        close(p.records[i]);
        p.warm.fetch_sub(1, std::memory_order_relaxed);
        p.slots[i].state.store(empty);
        // Records freed while others waited may be left over too.
        for (std::size_t k = 0; k < pool_records && p.warm.load() > p.keep; ++k) {
            if (!take(p, static_cast<int>(k), free_slot)) continue;
            close(p.records[k]);
            p.warm.fetch_sub(1, std::memory_order_relaxed);
            p.slots[k].state.store(empty);
        }
        // One may have come to wait while this record closed: the empty slot is his.
        if (p.waiters.load() > 0) p.released.notify_one();
        return;
    }
    p.slots[static_cast<std::size_t>(slot_)].state.store(free_slot);
    if (p.waiters.load() > 0) {
        { pool_lock held(p.lock); }
        p.released.notify_one();
    }
}

record &record_lease::get() const noexcept {
    return made.load(std::memory_order_relaxed)->records[static_cast<std::size_t>(slot_)];
}

std::size_t live_blocks() noexcept {
    pool *const p = the_pool();
    if (p == nullptr) return 0;
    pool_lock held(p->lock);
    return static_cast<std::size_t>(__Kelu_C_Memory_Count__);
}

void release_idle() noexcept {
    if (pool *const p = the_pool()) close_free(*p);
}

}  // namespace kelu::text
