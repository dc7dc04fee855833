/*
 * Sets up and destroys a platform mutex held inline in its owner, and implements the scoped guard
 * that locks it on construction and unlocks it on destruction. A failed setup leaves _valid false,
 * on which lock() and unlock() return an error early. The guard only logs such errors; its user is
 * not told.
 */
#include "runtime/base/inline_mutex.h"

#include <cerrno>

namespace brin {
namespace base {

namespace {

// The attribute set of every inline mutex: recursive, made once.
const pthread_mutexattr_t* recursive_attributes() {
  static const pthread_mutexattr_t* const attributes = [] {
    static pthread_mutexattr_t attr;
    // The null is cached like a success, so init is not retried and later recursive mutexes fail
    // too.
    if (pthread_mutexattr_init(&attr) != 0) return static_cast<const pthread_mutexattr_t*>(nullptr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    return static_cast<const pthread_mutexattr_t*>(&attr);
  }();
  return attributes;
}

}  // namespace

inline_mutex::inline_mutex(bool recursive) : _valid(false) {
  const pthread_mutexattr_t* attributes = recursive ? recursive_attributes() : nullptr;
  // Passing null attributes on would quietly create a non-recursive mutex, so missing attributes
  // count as a failed init.
  const int rc = recursive && attributes == nullptr ? EAGAIN
                                                    : pthread_mutex_init(&_mutex, attributes);
  if (rc == 0) {
    _valid = true;
    return;
  }
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOGGER, "mutex::mutex Error while initializing Mutex. %d",
                static_cast<int>(ruvos_error_convert_from_platform(static_cast<uint64_t>(rc))));
}

inline_mutex::~inline_mutex() {
  if (_valid) pthread_mutex_destroy(&_mutex);
}

inline_lock::inline_lock(inline_mutex& mutex) : _mutex(&mutex) {
  const ruvos_error_type status = _mutex->lock();
  if (status != RUVOS_SUCCESS) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "scope_lock::scope_lock  Error while Locking mutex: Error No= %d",
                  static_cast<int>(status));
  }
}

inline_lock::~inline_lock() {
  const ruvos_error_type status = _mutex->unlock();
  if (status != RUVOS_SUCCESS) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "scope_lock::~scope_lock  Error while Un Locking mutex: Error No= %d",
                  static_cast<int>(status));
  }
}

}  // namespace base
}  // namespace brin
