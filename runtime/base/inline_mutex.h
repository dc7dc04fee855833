// brin::base::inline_mutex and brin::base::inline_lock: a platform mutex,
// recursive by default, held inline in its owner (no heap block of its own),
// and the scoped guard that holds it. The shared pointer's count blocks
// (shared_count.h, recursive) and the event loop's queue lock (plain) use it:
// both guard a few instructions, taken by threads on different cores, so
// lock() first retries briefly, with a growing pause, before it lets the
// platform put the thread to sleep.
//
// Creation failures are printed as by brin::base::mutex ("mutex::mutex Error
// while initializing Mutex. %d", mask 16, the layer's error code); such a
// mutex is not valid() and its lock() and unlock() return 22. The guard
// prints lock and unlock failures as brin::base::scope_lock does (mask 8) and
// runs its block in every case.
//
// Exported with the shared pointer, whose header the host compiles.
//
// Threads: any thread may lock and unlock; the owner constructs and destroys
// the mutex while no other thread uses it.
#ifndef RUNTIME_BASE_INLINE_MUTEX_H_
#define RUNTIME_BASE_INLINE_MUTEX_H_

#include <pthread.h>

#include <cstdint>

#include "os/ruvos_error.h"
#include "os/ruvos_export.h"
#include "os/ruvos_thread_annotations.h"

namespace brin {
namespace base {

class EMBMS_EXPORT CAPABILITY("mutex") inline_mutex {
 public:
  // Recursive unless |recursive| is false: a lock that its holder never
  // takes again may be a plain one, which is quicker to hand between cores.
  explicit inline_mutex(bool recursive = true);
  ~inline_mutex();

  inline_mutex(const inline_mutex&) = delete;
  inline_mutex& operator=(const inline_mutex&) = delete;

  bool valid() const { return _valid; }
  // 0 on success, else the layer's error code (22 when not valid()).
  ruvos_error_type lock() ACQUIRE() {
    if (!_valid) return RUVOS_EINVAL;
    // Retries with a growing pause, so that waiters do not keep the holder's
    // cache line busy, then sleeps in the platform's lock.
    for (int pause = 1; pause <= kMaxPause; pause *= 2) {
      if (pthread_mutex_trylock(&_mutex) == 0) return RUVOS_SUCCESS;
      for (int i = 0; i < pause; ++i) relax();
    }
    return result(pthread_mutex_lock(&_mutex));
  }
  ruvos_error_type unlock() RELEASE() {
    if (!_valid) return RUVOS_EINVAL;
    return result(pthread_mutex_unlock(&_mutex));
  }

 private:
  static constexpr int kMaxPause = 128;

  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
  }
  static ruvos_error_type result(int rc) {
    return rc == 0 ? RUVOS_SUCCESS
                   : ruvos_error_convert_from_platform(static_cast<uint64_t>(rc));
  }

  pthread_mutex_t _mutex;
  bool _valid;
};

class EMBMS_EXPORT SCOPED_CAPABILITY inline_lock {
 public:
  explicit inline_lock(inline_mutex& mutex) ACQUIRE(mutex);
  ~inline_lock() RELEASE();
  inline_lock(const inline_lock&) = delete;
  inline_lock& operator=(const inline_lock&) = delete;

 private:
  inline_mutex* _mutex;
};

}  // namespace base
}  // namespace brin

#endif  // RUNTIME_BASE_INLINE_MUTEX_H_
