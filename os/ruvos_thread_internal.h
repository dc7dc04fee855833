// Internal view of the OS layer's thread registry, shared by the thread and
// signal families (not exported).
//
// The registry maps handles to records. It is guarded by the registry mutex
// once ruvos_thread_lib_init has made it (RegistryLock takes it when it
// exists); a record's pending word is guarded by the record's own mutex, its
// allocated word by the registry mutex. Lock order: registry, then record.
#ifndef OS_RUVOS_THREAD_INTERNAL_H_
#define OS_RUVOS_THREAD_INTERNAL_H_

#include <pthread.h>

#include <cstdint>
#include <map>

#include "os/ruvos_mutex.h"
#include "os/ruvos_thread.h"

// The record of one thread; owned by the registry.
struct RuvosThreadType {
  pthread_cond_t condition;  // signalled when a signal arrives
  pthread_mutex_t mutex;     // guards pending_signals; the condition's mutex
  pthread_t thread;          // written by pthread_create under the registry lock
  uint64_t handle;
  ruvos_thread_entry_t entry;
  void* argument;
  uint64_t pending_signals;    // guarded by |mutex|
  uint64_t allocated_signals;  // guarded by the registry mutex
  bool start_suspended;
};

namespace ruvos_internal {

// The process-wide registry: allocated on first use and never freed.
std::map<uint64_t, RuvosThreadType*>& ThreadRegistry();

// Holds the registry mutex for its scope when the mutex exists.
class RegistryLock {
 public:
  RegistryLock();
  ~RegistryLock();
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

 private:
  ruvos_mutex_t held_;
};

// Record of the calling thread, or null (logged). Caller holds RegistryLock.
RuvosThreadType* FindSelf();
// Record of |handle|, or null (logged). Caller holds RegistryLock.
RuvosThreadType* FindByHandle(uint64_t handle);
// Waits on |record| (the caller's own) for a bit of |mask|, consumes |mask|
// and returns the matched bits; 0 when the platform wait fails.
uint64_t WaitOnRecord(RuvosThreadType* record, uint64_t mask);

}  // namespace ruvos_internal

#endif  // OS_RUVOS_THREAD_INTERNAL_H_
