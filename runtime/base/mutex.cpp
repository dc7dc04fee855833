/*
 * Wraps one OS-layer mutex in an object that owns its handle, and adds a guard that locks on
 * construction and unlocks on destruction. Both constructors pass their result through one check
 * that clears the handle on failure, so a null handle marks a mutex that was not created. Errors
 * from locking come back as codes, which the guard logs and keeps in its status.
 */
#include "runtime/base/mutex.h"

namespace brin {
namespace base {

namespace {

constexpr ruvos_mutex_type_t kHighestKind = RUVOS_MUTEX_RECURSIVE;

// A constructor's creation result: on failure the handle is cleared and the
// failure printed.
void check_created(ruvos_error_type rc, ruvos_mutex_t* handle) {
  if (rc == RUVOS_SUCCESS) return;
  *handle = nullptr;
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOGGER, "mutex::mutex Error while initializing Mutex. %d",
                static_cast<int>(rc));
}

}  // namespace

mutex::mutex() : handle(nullptr) { check_created(ruvos_mutex_init(&handle, nullptr), &handle); }

mutex::mutex(ruvos_mutex_type_t type) : handle(nullptr) { check_created(init(&type), &handle); }

mutex::~mutex() {
  if (handle != nullptr) ruvos_mutex_destroy(&handle);
}

ruvos_error_type mutex::init(ruvos_mutex_type_t* type) {
  if (type == nullptr) return RUVOS_EINVAL;

  ruvos_mutex_attr_t attr = nullptr;
  // The layer's own code is not passed on here; the caller gets RUVOS_EINVAL whatever the cause.
  if (ruvos_mutex_attr_init(&attr) != RUVOS_SUCCESS) return RUVOS_EINVAL;

  ruvos_error_type result = RUVOS_SUCCESS;
  // The kind is checked before it reaches the OS layer: 3 is above the recursive kind, so no mutex
  // is created and the handle stays as it was.
  if (*type > kHighestKind) {
    result = RUVOS_EINVAL;
  } else {
    result = ruvos_mutex_attr_settype(&attr, *type);
    if (result == RUVOS_SUCCESS) result = ruvos_mutex_init(&handle, &attr);
  }
  // Reached on success and on failure alike, so the attribute set never outlives this call.
  ruvos_mutex_attr_destroy(&attr);
  return result;
}

ruvos_error_type mutex::lock() { return ruvos_mutex_lock(&handle); }

ruvos_error_type mutex::unlock() { return ruvos_mutex_unlock(&handle); }

// Only a pointer is kept, so the mutex must outlive the guard.
scope_lock::scope_lock(mutex& target_mutex) : target(&target_mutex), status(RUVOS_SUCCESS) {
  // mutex::lock() already yields 22 for a mutex without a handle.
  status = target->lock();
  if (status != RUVOS_SUCCESS) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "scope_lock::scope_lock  Error while Locking mutex: Error No= %d",
                  static_cast<int>(status));
  }
}

scope_lock::~scope_lock() {
  status = target->unlock();
  if (status != RUVOS_SUCCESS) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "scope_lock::~scope_lock  Error while Un Locking mutex: Error No= %d",
                  static_cast<int>(status));
  }
}

}  // namespace base
}  // namespace brin
