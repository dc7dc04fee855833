/*
 * Creates POSIX threads and tracks each one by a 64-bit handle in a shared registry of records.
 * Creation registers a record and starts the wrapper, which notes the record in thread-local
 * storage, waits for a resume if asked to, and then runs the entry function. Ending a thread does
 * not remove its record; a successful join does. Suspend and resume are ordinary signals on one
 * reserved bit. Library initialisation must come first for the registry to be locked at all, since
 * the scoped lock does nothing while no registry mutex exists.
 */
#include "os/ruvos_thread.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <new>

#include "os/ruvos_error.h"
#include "os/ruvos_signal.h"
#include "os/ruvos_thread_internal.h"
#include "os/ruvos_time_internal.h"

namespace {

// Indexed directly by the layer's priority, so a value above 5 has to be refused before it gets
// here. Index 4, for example, gives 10.
constexpr int kPlatformPriority[RUVOS_THREAD_PRIORITY_MAX + 1] = {-20, -15, -10, 0, 10, 20};

// Tested and set without a lock: family init and cleanup run on one thread.
std::atomic<uint8_t> g_thread_lib_initialised{0};
// The registry mutex; null before initialisation and after cleanup.
std::atomic<ruvos_mutex_t> g_registry_mutex{nullptr};
// Next handle to give out; 0 (no valid handle) until initialisation.
std::atomic<uint64_t> g_next_handle{0};

// The int is sign-extended before the unsigned cast, so a negative code keeps its value modulo
// 2^64.
ruvos_error_type FromPlatformError(int rc) {
  return ruvos_error_convert_from_platform(static_cast<uint64_t>(static_cast<int64_t>(rc)));
}

// Unregisters and frees |record|. Takes the (recursive) registry lock.
void ruvos_thread_cleanup(RuvosThreadType* record) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_thread_cleanup Invoked");
  if (record == nullptr) return;
  // Creation calls this with the lock already held, which works only because the mutex is
  // recursive.
  ruvos_internal::RegistryLock lock;
  pthread_cond_destroy(&record->condition);
  pthread_mutex_destroy(&record->mutex);
  // The erase reads the handle out of the record, so it has to come before the delete.
  ruvos_internal::ThreadRegistry().erase(record->handle);
  delete record;
}

// The record of the calling thread when the OS layer created it, else null.
// A thread finds itself through this, never by comparing pthread_self() with
// the registry: a joined thread's record stays registered until its joiner
// has cleaned it up, and a thread created in that window may reuse the joined
// thread's pthread_t, which would find (and wait on) the stale record.
thread_local RuvosThreadType* t_own_record = nullptr;

void* ruvos_thread_main_wrapper(void* arg) {
  RuvosThreadType* record = static_cast<RuvosThreadType*>(arg);
  // Set before anything else, because the suspended start and any self lookup made by the entry
  // function depend on it.
  t_own_record = record;
  // The suspended start is an ordinary suspend: the thread looks itself up
  // under the registry lock, which creation holds until the id is stored.
  if (record->start_suspended) ruvos_thread_suspend();
  // The entry's own result is dropped. A joiner sees null unless the thread ended through
  // ruvos_thread_exit, which carries a value.
  record->entry(record->argument);
  return nullptr;
}

// Tests the handle as well as the pointer to it, so a block that was destroyed, and whose handle
// was thereby nulled, is refused by every attribute call.
bool ValidAttr(const ruvos_thread_attr_t* attr) { return attr != nullptr && *attr != nullptr; }

}  // namespace

namespace ruvos_internal {

std::map<uint64_t, RuvosThreadType*>& ThreadRegistry() {
  // Never destroyed: threads still running at exit may look themselves up.
  static auto* registry = new std::map<uint64_t, RuvosThreadType*>();
  return *registry;
}

// Keeps its own copy of the mutex handle, so the destructor unlocks exactly what was locked even
// if initialisation or cleanup changes the global in between. A null copy makes both ends do
// nothing.
RegistryLock::RegistryLock() : held_(g_registry_mutex.load(std::memory_order_acquire)) {
  if (held_ != nullptr) ruvos_mutex_lock(&held_);
}

RegistryLock::~RegistryLock() {
  if (held_ != nullptr) ruvos_mutex_unlock(&held_);
}

RuvosThreadType* FindSelf() {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_thread_find Invoked");
  RuvosThreadType* own = t_own_record;
  if (own != nullptr) {
    // A running thread's record is cleaned up only after it has been joined,
    // so it is still registered; the lookup keeps the registry the authority.
    auto it = ThreadRegistry().find(own->handle);
    // Both the handle and the record pointer must match; an entry that maps the handle to another
    // record does not count as the caller.
    if (it != ThreadRegistry().end() && it->second == own) return own;
  }
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "Invalid operation on non-OSAL thread");
  return nullptr;
}

RuvosThreadType* FindByHandle(uint64_t handle) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_thread_find-2 Invoked");
  auto& registry = ThreadRegistry();
  auto it = registry.find(handle);
  if (it == registry.end()) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "Invalid thread handle 0x%llx",
                  static_cast<unsigned long long>(handle));
    return nullptr;
  }
  return it->second;
}

// The caller needs at least one bit in the mask, or the condition can never be met. With pending
// 0x5 and mask 0x4 it returns 0x4 at once and leaves 0x1 pending for a later wait.
uint64_t WaitOnRecord(RuvosThreadType* record, uint64_t mask) {
  pthread_mutex_lock(&record->mutex);
  // The word is tested again after each wakeup, since a condition wait may return spuriously or
  // because of a signal outside the mask.
  while ((record->pending_signals & mask) == 0) {
    if (pthread_cond_wait(&record->condition, &record->mutex) != 0) {
      pthread_mutex_unlock(&record->mutex);
      return 0;
    }
  }
  const uint64_t matched = record->pending_signals & mask;
  record->pending_signals &= ~mask;
  pthread_mutex_unlock(&record->mutex);
  return matched;
}

}  // namespace ruvos_internal

int ruvos_thread_lib_init() {
  if (g_thread_lib_initialised.load() != 0) return 1;
  // Raised before the mutex is made, because the cleanup on the failure path returns early unless
  // the flag is 1. That cleanup sets it back to 0, which is then the return value.
  g_thread_lib_initialised.store(1);
  g_next_handle.store(1);
  ruvos_mutex_t mutex = nullptr;
  if (ruvos_mutex_init(&mutex, nullptr) != RUVOS_SUCCESS) {
    ruvos_thread_lib_cleanup();
  } else {
    // Pairs with the acquire load in RegistryLock, so a thread that sees the handle also sees the
    // finished mutex.
    g_registry_mutex.store(mutex, std::memory_order_release);
  }
  return g_thread_lib_initialised.load();
}

void ruvos_thread_lib_cleanup() {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_thread_lib_cleanup Invoked");
  if (g_thread_lib_initialised.load() == 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "ruvos_thread_lib_cleanup() invoked LibInit is FALSE ");
    return;
  }
  g_thread_lib_initialised.store(0);
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                "ruvos_thread_lib_cleanup() before invoking ruvos_mutex_destroy ");
  // Clearing the global first makes later registry locks find null instead of a mutex about to be
  // destroyed.
  ruvos_mutex_t mutex = g_registry_mutex.exchange(nullptr, std::memory_order_acq_rel);
  if (mutex != nullptr) {
    // Wait out a holder that took the lock before the handle was cleared.
    ruvos_mutex_lock(&mutex);
    ruvos_mutex_unlock(&mutex);
    ruvos_mutex_destroy(&mutex);
  }
}

ruvos_error_type ruvos_thread_attr_init(ruvos_thread_attr_t* attr) {
  if (attr == nullptr) return RUVOS_EINVAL;
  auto* block = new (std::nothrow) ruvos_thread_attr_block;
  if (block == nullptr) return RUVOS_ENOMEM;
  // Zeroing leaves the name empty and the stack size 0, which the getter reports until a size is
  // set.
  std::memset(block, 0, sizeof(*block));
  block->priority = RUVOS_THREAD_PRIORITY_DEFAULT;
  block->mode = RUVOS_THREAD_MODE_RUNNING;
  pthread_attr_init(&block->platform_attr);
  *attr = block;
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_thread_attr_destroy(ruvos_thread_attr_t* attr) {
  if (!ValidAttr(attr)) return RUVOS_EINVAL;
  pthread_attr_destroy(&(*attr)->platform_attr);
  delete *attr;
  *attr = nullptr;
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_thread_attr_setthreadname(ruvos_thread_attr_t* attr, const char* name,
                                                 uint8_t length) {
  if (!ValidAttr(attr) || name == nullptr || length == 0) return RUVOS_EINVAL;
  // At most 127 characters are kept so the terminator fits the 128-byte field; a 200-character
  // name keeps its first 127.
  const size_t n = strnlen(name, RUVOS_THREAD_NAME_SIZE - 1);
  std::memcpy((*attr)->name, name, n);
  (*attr)->name[n] = '\0';
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_thread_attr_getthreadname(ruvos_thread_attr_t* attr, char* buffer,
                                                 uint8_t length) {
  if (!ValidAttr(attr) || buffer == nullptr || length == 0) return RUVOS_EINVAL;
  // One byte is held back for the terminator. The name "worker" read with length 4 gives "wor",
  // and the cut is not reported as an error.
  const size_t n = strnlen((*attr)->name, static_cast<size_t>(length) - 1);
  std::memcpy(buffer, (*attr)->name, n);
  buffer[n] = '\0';
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_thread_attr_setstacksize(ruvos_thread_attr_t* attr, uint64_t size) {
  if (!ValidAttr(attr)) return RUVOS_EINVAL;
  // Small sizes are raised, not refused: 4096 becomes 32768, and the getter then reports 32768.
  if (size <= RUVOS_THREAD_MIN_STACK_SIZE) size = RUVOS_THREAD_MIN_STACK_SIZE;
  (*attr)->stack_size = size;
  pthread_attr_setstacksize(&(*attr)->platform_attr, static_cast<size_t>(size));
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_thread_attr_getstacksize(ruvos_thread_attr_t* attr, uint64_t* size) {
  if (!ValidAttr(attr) || size == nullptr) return RUVOS_EINVAL;
  *size = (*attr)->stack_size;
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_thread_attr_setpriority(ruvos_thread_attr_t* attr,
                                               ruvos_thread_priority_t priority) {
  if (!ValidAttr(attr) || priority > RUVOS_THREAD_PRIORITY_MAX) return RUVOS_EINVAL;
  (*attr)->priority = priority;
  struct sched_param param;
  std::memset(&param, 0, sizeof(param));
  // The current parameters are read first so that only the priority changes.
  pthread_attr_getschedparam(&(*attr)->platform_attr, &param);
  param.sched_priority = kPlatformPriority[priority];
  pthread_attr_setschedparam(&(*attr)->platform_attr, &param);
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_thread_attr_getpriority(ruvos_thread_attr_t* attr, uint64_t* priority) {
  if (!ValidAttr(attr) || priority == nullptr) return RUVOS_EINVAL;
  *priority = (*attr)->priority;
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_thread_attr_setmode(ruvos_thread_attr_t* attr, uint32_t mode) {
  // Only 0 and 1 pass. The mode lives in the layer's block alone and takes effect when
  // ruvos_thread_create reads it.
  if (!ValidAttr(attr) || mode > RUVOS_THREAD_MODE_SUSPENDED) return RUVOS_EINVAL;
  (*attr)->mode = mode;
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_thread_attr_getmode(ruvos_thread_attr_t* attr, uint64_t* mode) {
  if (!ValidAttr(attr) || mode == nullptr) return RUVOS_EINVAL;
  *mode = (*attr)->mode;
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_thread_create(ruvos_thread_t* handle_out, ruvos_thread_attr_t* attr,
                                     ruvos_thread_entry_t entry, void* argument) {
  // Held until the function returns, so a new thread that looks itself up waits until its record
  // is registered and its thread id is stored.
  ruvos_internal::RegistryLock lock;
  if (handle_out == nullptr || entry == nullptr) return RUVOS_EINVAL;

  auto* record = new (std::nothrow) RuvosThreadType;
  if (record == nullptr) return RUVOS_ENOMEM;
  // Without an attribute block this zeroing is what makes the thread start running, with no
  // signals pending.
  std::memset(static_cast<void*>(record), 0, sizeof(*record));

  const pthread_attr_t* platform_attr = nullptr;
  if (attr != nullptr && *attr != nullptr) {
    record->start_suspended = (*attr)->mode == RUVOS_THREAD_MODE_SUSPENDED;
    platform_attr = &(*attr)->platform_attr;
  }
  record->entry = entry;
  record->argument = argument;
  // The resume bit counts as allocated from the start, which reserves it for suspend and resume.
  record->allocated_signals = RUVOS_THREAD_RESUME_SIGNAL;

  // A handle still registered from before a cleanup and new initialisation
  // is skipped, so no two live records share one.
  auto& registry = ruvos_internal::ThreadRegistry();
  // Before initialisation the counter is 0, so the first draw is 0, the loop rejects it and the
  // thread gets handle 1.
  uint64_t handle = g_next_handle.fetch_add(1);
  while (handle == 0 || registry.count(handle) != 0) handle = g_next_handle.fetch_add(1);
  // The handle reaches the caller's variable before the thread starts, so an entry function may
  // read it there. After a failed create that value names no record.
  record->handle = handle;
  *handle_out = handle;

  pthread_mutex_init(&record->mutex, nullptr);
  pthread_cond_init(&record->condition, nullptr);
  registry[handle] = record;

  const int rc = pthread_create(&record->thread, platform_attr, &ruvos_thread_main_wrapper, record);
  if (rc != 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "Error %d creating thread", rc);
    ruvos_thread_cleanup(record);
    return FromPlatformError(rc);
  }
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_thread_join(ruvos_thread_t handle, void** result) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_thread_join Invoked");
  if (handle == 0) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return RUVOS_EINVAL;
  }
  RuvosThreadType* record = nullptr;
  {
    // The lock covers the lookup only. Holding it across pthread_join would block a target that
    // needs the registry in order to finish.
    ruvos_internal::RegistryLock lock;
    record = ruvos_internal::FindByHandle(handle);
  }
  if (record == nullptr) return RUVOS_EINVAL;

  const int rc = pthread_join(record->thread, result);
  if (rc != 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "Error %d joining thread", rc);
    // Deadlock (11), invalid or not joinable (22), no such thread (3).
    if (rc == EDEADLK || rc == EINVAL || rc == ESRCH) return FromPlatformError(rc);
    return RUVOS_EPLATFORM;
  }
  // From here the handle is unknown, so joining it again returns 22. A thread that is never joined
  // keeps its record.
  ruvos_thread_cleanup(record);
  return RUVOS_SUCCESS;
}

ruvos_thread_t ruvos_thread_self() {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_thread_self Invoked");
  ruvos_internal::RegistryLock lock;
  RuvosThreadType* record = ruvos_internal::FindSelf();
  return record != nullptr ? record->handle : 0;
}

// A resume that arrives first is not lost: the bit stays pending and the next suspend returns at
// once. Several early resumes merge into that one bit.
ruvos_error_type ruvos_thread_suspend() {
  ruvos_signal_wait(RUVOS_THREAD_RESUME_SIGNAL);
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_thread_resume(ruvos_thread_t handle) {
  ruvos_signal_set(handle, RUVOS_THREAD_RESUME_SIGNAL);
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_thread_sleep(const ruvos_timespec_t* duration) {
  if (duration == nullptr) return RUVOS_EINVAL;
  struct timespec request;
  request.tv_sec = static_cast<time_t>(duration->tv_sec);
  request.tv_nsec = static_cast<long>(duration->tv_nsec);
  // A signal handler can end the sleep early; the call still reports success.
  nanosleep(&request, nullptr);
  return RUVOS_SUCCESS;
}

void ruvos_thread_msleep(uint64_t milliseconds) {
  struct timespec request;
  request.tv_sec = static_cast<time_t>(milliseconds / 1000u);
  // 2500 ms becomes 2 s and 500000000 ns, so the nanosecond part stays below one second.
  request.tv_nsec = static_cast<long>((milliseconds % 1000u) * 1000000u);
  nanosleep(&request, nullptr);
}

ruvos_error_type ruvos_thread_busy_wait(const ruvos_timespec_t* duration) {
  if (duration == nullptr) return RUVOS_EINVAL;
  struct timeval now = {0, 0};
  ruvos_time_read_wall(&now);
  int64_t end_sec = static_cast<int64_t>(now.tv_sec) + duration->tv_sec;
  int64_t end_usec = static_cast<int64_t>(now.tv_usec) + duration->tv_nsec / 1000;
  // A single carry is enough while the duration's nanoseconds stay below one second. Starting at
  // 900000 us with 250000000 ns gives 1150000, which becomes one more second and 150000 us.
  if (end_usec >= 1000000) {
    end_sec += 1;
    end_usec -= 1000000;
  }
  for (;;) {
    // The end is a wall-clock instant, so a clock stepped backwards during the spin lengthens the
    // wait.
    ruvos_time_read_wall(&now);
    const int64_t sec = now.tv_sec;
    const int64_t usec = now.tv_usec;
    if (sec > end_sec || (sec == end_sec && usec >= end_usec)) break;
  }
  return RUVOS_SUCCESS;
}

void ruvos_thread_exit(uint64_t /*ignored*/, void* value) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_thread_exit Invoked");
  // The thread's record stays registered until a join collects |value|.
  pthread_exit(value);
}
