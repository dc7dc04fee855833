#include "runtime/base/shared_count.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "runtime/base/block_pool.h"

namespace brin {
namespace base {

namespace {

// The attribute set of every count lock: recursive, made once.
const pthread_mutexattr_t* recursive_attributes() {
  static const pthread_mutexattr_t* const attributes = [] {
    static pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return static_cast<const pthread_mutexattr_t*>(nullptr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    return static_cast<const pthread_mutexattr_t*>(&attr);
  }();
  return attributes;
}

[[noreturn]] void lock_creation_failed() {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOGGER,
                "shared_ptr_base::init Error: lock of a new shared object could not be "
                "created, terminating");
  std::abort();
}

}  // namespace

count_lock::count_lock() : _valid(false) {
  const pthread_mutexattr_t* attributes = recursive_attributes();
  const int rc = attributes == nullptr ? EAGAIN : pthread_mutex_init(&_mutex, attributes);
  if (rc == 0) {
    _valid = true;
    return;
  }
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOGGER, "mutex::mutex Error while initializing Mutex. %d",
                static_cast<int>(ruvos_error_convert_from_platform(static_cast<uint64_t>(rc))));
}

count_lock::~count_lock() {
  if (_valid) pthread_mutex_destroy(&_mutex);
}

count_guard::count_guard(count_lock& lock) : _lock(&lock) {
  const ruvos_error_type status = _lock->lock();
  if (status != RUVOS_SUCCESS) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "scope_lock::scope_lock  Error while Locking mutex: Error No= %d",
                  static_cast<int>(status));
  }
}

count_guard::~count_guard() {
  const ruvos_error_type status = _lock->unlock();
  if (status != RUVOS_SUCCESS) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "scope_lock::~scope_lock  Error while Un Locking mutex: Error No= %d",
                  static_cast<int>(status));
  }
}

shared_count* shared_count::create(std::size_t object_size, std::size_t object_align) {
  const std::size_t size =
      object_size == 0 ? sizeof(shared_count) : object_offset(object_align) + object_size;
  shared_count* block = new (block_pool::allocate(size)) shared_count;
  if (!block->lock.valid()) lock_creation_failed();
  // The creator's reference: nobody else can see the block yet.
  block->count = 1;
  block->holds_object = object_size != 0;
  block->block_size = static_cast<uint32_t>(size);
  return block;
}

void shared_count::destroy(shared_count* block) {
  const std::size_t size = block->block_size;
  block->~shared_count();
  block_pool::release(block, size);
}

}  // namespace base
}  // namespace brin
