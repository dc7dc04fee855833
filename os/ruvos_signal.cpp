/*
 * Books, sets, clears and waits for signal bits kept in the record of a thread. Calls on the own
 * thread find the record with FindSelf, the others with FindByHandle, both under the registry
 * lock. Booking changes only the allocated word; setting and clearing change the pending word
 * under the record's mutex, taken after the registry lock, and that order must be kept to avoid
 * deadlock. A wait gives up the registry lock first and then blocks on the record.
 */
#include "os/ruvos_signal.h"

#include <pthread.h>

#include "os/ruvos_error.h"
#include "os/ruvos_thread_internal.h"

namespace {

constexpr uint64_t kAllocatableBits = 0xFFFFFFFFu;

void NotOsalThread(const char* function) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "%s called on a non-OSAL thread", function);
}

}  // namespace

// Scans from the top, so with bit 31 already booked at thread creation the first call returns
// 0x40000000 and the next 0x20000000.
uint64_t ruvos_signal_allocate() {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_signal_allocate Invoked");
  ruvos_internal::RegistryLock lock;
  RuvosThreadType* record = ruvos_internal::FindSelf();
  if (record == nullptr) {
    NotOsalThread("ruvos_signal_allocate");
    return 0;
  }
  if (record->allocated_signals == kAllocatableBits) return 0;
  for (int bit = 31; bit >= 0; --bit) {
    const uint64_t candidate = uint64_t{1} << bit;
    if ((record->allocated_signals & candidate) == 0) {
      record->allocated_signals |= candidate;
      return candidate;
    }
  }
  // Reached when all low 32 bits are booked and ruvos_signal_reserve has also booked a higher one,
  // since the equality test above then does not match.
  return 0;
}

// All or nothing: with 0xC0000000 booked, a mask of 0x60000000 overlaps in 0x40000000, so the
// result is -1 and 0x20000000 stays free.
int ruvos_signal_reserve(uint64_t mask) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_signal_reserve Invoked");
  ruvos_internal::RegistryLock lock;
  RuvosThreadType* record = ruvos_internal::FindSelf();
  if (record == nullptr) {
    NotOsalThread("ruvos_signal_reserve");
    return -1;
  }
  if (mask == 0) return 0;
  if ((record->allocated_signals & mask) != 0) return -1;
  record->allocated_signals |= mask;
  return 0;
}

// Pending bits are not touched: a released bit that was already set stays pending until it is
// cleared or consumed.
void ruvos_signal_release(uint64_t mask) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_signal_release Invoked");
  ruvos_internal::RegistryLock lock;
  RuvosThreadType* record = ruvos_internal::FindSelf();
  if (record == nullptr) {
    NotOsalThread("ruvos_signal_release");
    return;
  }
  record->allocated_signals &= ~mask;
}

uint64_t ruvos_signal_get_allocated_signals() {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_signal_get_allocated_signals Invoked");
  ruvos_internal::RegistryLock lock;
  RuvosThreadType* record = ruvos_internal::FindSelf();
  if (record == nullptr) {
    NotOsalThread("ruvos_signal_get_allocated_signals");
    return 0;
  }
  return record->allocated_signals;
}

void ruvos_signal_set(ruvos_thread_t handle, uint64_t mask) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_signal_set Invoked");
  // The registry lock is kept until the record is done with, so a join on
  // another thread cannot free it in between.
  ruvos_internal::RegistryLock lock;
  RuvosThreadType* record = ruvos_internal::FindByHandle(handle);
  if (record == nullptr) {
    NotOsalThread("ruvos_signal_set");
    return;
  }
  if (mask == 0) return;
  // Only logged; the bits are set all the same. A mask with at least one booked bit passes without
  // a message.
  if ((record->allocated_signals & mask) == 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "Setting unallocated signals 0x%08llx on thread 0x%08llx",
                  static_cast<unsigned long long>(mask), static_cast<unsigned long long>(handle));
  }
  pthread_mutex_lock(&record->mutex);
  record->pending_signals |= mask;
  // Waking one waiter is enough, because only the owner waits on its record.
  pthread_cond_signal(&record->condition);
  pthread_mutex_unlock(&record->mutex);
}

void ruvos_signal_clear(ruvos_thread_t handle, uint64_t mask) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_signal_clear Invoked");
  ruvos_internal::RegistryLock lock;
  RuvosThreadType* record = ruvos_internal::FindByHandle(handle);
  if (record == nullptr) {
    NotOsalThread("ruvos_signal_clear");
    return;
  }
  if (mask == 0) return;
  // No wake-up is needed here, as removing bits cannot end a wait.
  pthread_mutex_lock(&record->mutex);
  record->pending_signals &= ~mask;
  pthread_mutex_unlock(&record->mutex);
}

uint64_t ruvos_get_signals(ruvos_thread_t handle) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_get_signals Invoked");
  ruvos_internal::RegistryLock lock;
  RuvosThreadType* record = ruvos_internal::FindByHandle(handle);
  if (record == nullptr) return 0;
  // The owner consumes bits under the record's mutex alone: read under it too.
  pthread_mutex_lock(&record->mutex);
  const uint64_t pending = record->pending_signals;
  pthread_mutex_unlock(&record->mutex);
  return pending;
}

uint64_t ruvos_signal_wait(uint64_t mask) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "ruvos_signal_wait Invoked");
  RuvosThreadType* record = nullptr;
  uint64_t allocated = 0;
  {
    // The lock must end with this block: ruvos_signal_set needs it to deliver a bit, so waiting
    // while holding it would shut out the very call that ends the wait.
    ruvos_internal::RegistryLock lock;
    record = ruvos_internal::FindSelf();
    if (record != nullptr) allocated = record->allocated_signals;
  }
  if (record == nullptr) {
    NotOsalThread("ruvos_signal_wait");
    return 0;
  }
  if (mask == 0) return 0;
  // Also only logged; the wait goes ahead and can still be ended by a thread that sets the bit.
  if ((allocated & mask) == 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "ruvos_signal_wait thread 0x%08llx waiting on unallocated signals 0x%08llx",
                  static_cast<unsigned long long>(record->handle),
                  static_cast<unsigned long long>(mask));
  }
  // Only the owner waits on its record, and the owner's record lives until it
  // is joined, so it stays valid without the registry lock.
  return ruvos_internal::WaitOnRecord(record, mask);
}
