// The one seam between the record pool and threads: a lock and a signal to
// wait on. Built with KELU_TEXT_NO_THREADS (WebAssembly without threads)
// both are empty, since nothing can run while a call holds a record.
#pragma once

#if defined(KELU_TEXT_NO_THREADS)

namespace kelu::text {

inline constexpr bool have_threads = false;

class pool_mutex {
  public:
    void lock() noexcept {}
    void unlock() noexcept {}
};

class pool_lock {
  public:
    explicit pool_lock(pool_mutex &) noexcept {}
};

class pool_signal {
  public:
    // Never called: without threads no record is ever waited for.
    void wait(pool_lock &) noexcept {}
    void notify_one() noexcept {}
    void reset_in_child() noexcept {}
};

}  // namespace kelu::text

#else

#include <condition_variable>
#include <mutex>
#include <new>

namespace kelu::text {

inline constexpr bool have_threads = true;

using pool_mutex = std::mutex;
using pool_lock = std::unique_lock<std::mutex>;

class pool_signal {
  public:
    void wait(pool_lock &lock) { signal_.wait(lock); }
    void notify_one() noexcept { signal_.notify_one(); }
    // In a forked child the threads that waited are gone, and the signal's
    // own bookkeeping may still count them: it starts anew.
    void reset_in_child() noexcept { new (&signal_) std::condition_variable(); }

  private:
    std::condition_variable signal_;
};

}  // namespace kelu::text

#endif
