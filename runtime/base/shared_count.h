// brin::base::count_lock and brin::base::shared_count: the one heap block
// behind every shared object of brin::base::shared_ptr (shared_ptr.h). The
// block holds the reference count and the lock that guards it, a recursive
// platform mutex kept inline, so a shared object costs one block besides
// itself; an object that the runtime creates itself (make_shared) lives in
// the same block, right after the count and the lock.
//
// Threads: a block is created by the thread that makes the shared object and
// torn down by the thread that drops its last reference; in between, any
// thread holding a copy locks count_lock to change the count. `count` is
// guarded by `lock`; `holds_object` is written once, before the block is
// shared.
#ifndef RUNTIME_BASE_SHARED_COUNT_H_
#define RUNTIME_BASE_SHARED_COUNT_H_

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "os/ruvos_error.h"
#include "os/ruvos_thread_annotations.h"

namespace brin {
namespace base {

// A recursive mutex without a heap block of its own. Creation failures are
// printed as by brin::base::mutex ("mutex::mutex Error while initializing
// Mutex. %d", mask 16, the layer's error code); such a lock is not valid().
class CAPABILITY("mutex") count_lock {
 public:
  count_lock();
  ~count_lock();

  count_lock(const count_lock&) = delete;
  count_lock& operator=(const count_lock&) = delete;

  bool valid() const { return _valid; }
  // 0 on success, else the layer's error code (22 when not valid()).
  ruvos_error_type lock() ACQUIRE() {
    if (!_valid) return RUVOS_EINVAL;
    const int rc = pthread_mutex_lock(&_mutex);
    return rc == 0 ? RUVOS_SUCCESS : ruvos_error_convert_from_platform(static_cast<uint64_t>(rc));
  }
  ruvos_error_type unlock() RELEASE() {
    if (!_valid) return RUVOS_EINVAL;
    const int rc = pthread_mutex_unlock(&_mutex);
    return rc == 0 ? RUVOS_SUCCESS : ruvos_error_convert_from_platform(static_cast<uint64_t>(rc));
  }

 private:
  pthread_mutex_t _mutex;
  bool _valid;
};

// Locks a count_lock for a block; prints lock and unlock failures as
// brin::base::scope_lock does (mask 8) and runs the block in every case.
class SCOPED_CAPABILITY count_guard {
 public:
  explicit count_guard(count_lock& lock) ACQUIRE(lock);
  ~count_guard() RELEASE();
  count_guard(const count_guard&) = delete;
  count_guard& operator=(const count_guard&) = delete;

 private:
  count_lock* _lock;
};

struct shared_count {
  uint64_t count GUARDED_BY(lock);
  count_lock lock;
  bool holds_object;  // the object was built in this block (object_storage)
  uint32_t block_size;  // bytes asked of block_pool

  // A block with count 1 and room for an object of |object_size| bytes
  // aligned to |object_align| after it (0 for none). Terminates the process,
  // after printing why, when the lock cannot be created: a count is never
  // changed without mutual exclusion.
  static shared_count* create(std::size_t object_size, std::size_t object_align);
  // The lock is destroyed, then the block (and any object storage) freed.
  // An object built in the block must have been destroyed before.
  static void destroy(shared_count* block);

  static constexpr std::size_t object_offset(std::size_t object_align) {
    return (sizeof(shared_count) + object_align - 1) / object_align * object_align;
  }
  void* object_storage(std::size_t object_align) {
    return reinterpret_cast<unsigned char*>(this) + object_offset(object_align);
  }
};

}  // namespace base
}  // namespace brin

#endif  // RUNTIME_BASE_SHARED_COUNT_H_
