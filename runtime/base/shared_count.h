// brin::base::shared_count: the one heap block behind every shared object of
// brin::base::shared_ptr (shared_ptr.h). The block holds the reference count
// and the lock that guards it, a recursive platform mutex kept inline
// (inline_mutex.h), so a shared object costs one block besides
// itself; an object that the runtime creates itself (make_shared) lives in
// the same block, right after the count and the lock. Blocks come from
// block_pool (block_pool.h).
//
// Threads: a block is created by the thread that makes the shared object and
// torn down by the thread that drops its last reference; in between, any
// thread holding a copy takes the block's lock to change the count. `count` is
// guarded by `lock`; `holds_object` is written once, before the block is
// shared.
#ifndef RUNTIME_BASE_SHARED_COUNT_H_
#define RUNTIME_BASE_SHARED_COUNT_H_

#include <cstddef>
#include <cstdint>

#include "os/ruvos_export.h"
#include "os/ruvos_thread_annotations.h"
#include "runtime/base/inline_mutex.h"

namespace brin {
namespace base {

struct EMBMS_EXPORT shared_count {
  uint64_t count GUARDED_BY(lock);
  inline_mutex lock;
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
