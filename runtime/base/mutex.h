// brin::base::mutex and brin::base::scope_lock: the runtime's lock over one
// OS-layer mutex (os/ruvos_mutex.h) and the block-scoped guard that holds it.
//
// Every lock of the runtime and of the layers above it is one of these. A
// default-constructed mutex is recursive: the thread that holds it may lock it
// again and needs one unlock per lock. Failures are never thrown: creation
// failures are printed under the debug mask 16, scoped lock and unlock
// failures under mask 8, and the guarded block runs in every case.
//
// Both classes may be used from any thread. A mutex owns its handle; the
// handle is written only by construction, init() and destruction, which the
// owner must not run while another thread uses the mutex. A scope_lock is
// always a local of the block it guards and is used on one thread only.
#ifndef RUNTIME_BASE_MUTEX_H_
#define RUNTIME_BASE_MUTEX_H_

#include "os/ruvos_error.h"
#include "os/ruvos_export.h"
#include "os/ruvos_mutex.h"
#include "os/ruvos_thread_annotations.h"

namespace brin {
namespace base {

class EMBMS_EXPORT CAPABILITY("mutex") mutex {
 public:
  // Recursive mutex without an attribute set. On failure prints
  // "mutex::mutex Error while initializing Mutex. %d" (mask 16) and keeps no
  // handle.
  mutex();
  // Mutex of the given kind (0 normal, 1 error-checking, 2 recursive); a kind
  // above 2 fails with 22. Failures are printed as by the default constructor.
  explicit mutex(ruvos_mutex_type_t type);
  // Destroys the platform mutex when there is one; never checks whether it is
  // locked.
  ~mutex();

  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  // Creates the platform mutex of the kind |*type| points to and stores it in
  // the handle; prints nothing. 22 for a null |type| (handle left as it was),
  // a kind above 2 or an attribute set that cannot be made; otherwise the
  // code of the failing OS-layer call. Meant for a mutex without a handle: a
  // handle already held is replaced without being destroyed.
  ruvos_error_type init(ruvos_mutex_type_t* type);

  // ruvos_mutex_lock / ruvos_mutex_unlock of the handle: 0 on success, 22 when
  // there is no handle, otherwise the code of the failure.
  ruvos_error_type lock() ACQUIRE();
  ruvos_error_type unlock() RELEASE();

  // True when the platform mutex exists (creation succeeded).
  bool valid() const { return handle != nullptr; }

 private:
  ruvos_mutex_t handle;
};

// Locks |target| for the lifetime of the object. A failure to lock is printed
// as "scope_lock::scope_lock  Error while Locking mutex: Error No= %d", a
// failure to unlock as "scope_lock::~scope_lock  Error while Un Locking mutex:
// Error No= %d", both under mask 8 with the layer error code.
class EMBMS_EXPORT SCOPED_CAPABILITY scope_lock {
 public:
  explicit scope_lock(mutex& target_mutex) ACQUIRE(target_mutex);
  ~scope_lock() RELEASE();

  scope_lock(const scope_lock&) = delete;
  scope_lock& operator=(const scope_lock&) = delete;

  // Result of the last lock or unlock: 0, or the code that was printed.
  ruvos_error_type get_status() const { return status; }

 private:
  mutex* target;
  ruvos_error_type status;
};

}  // namespace base
}  // namespace brin

#endif  // RUNTIME_BASE_MUTEX_H_
