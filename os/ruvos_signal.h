// Per-thread signal words of the OS layer's threads.
//
// Every thread made by ruvos_thread_create has a pending word (bits set by
// other threads to wake it, guarded by the record's own mutex and announced on
// its condition) and an allocated word (bits the thread booked for itself,
// changed only by the thread, under the registry mutex). Bit 31 is booked at
// creation for suspend and resume. Functions marked "own" act on the calling
// thread; the others take a thread handle. Any thread may call them.
#ifndef OS_RUVOS_SIGNAL_H_
#define OS_RUVOS_SIGNAL_H_

#include <cstdint>

#include "os/ruvos_export.h"
#include "os/ruvos_thread.h"

// Own: books the highest free bit among 31..0 and returns it, or 0.
EMBMS_EXPORT uint64_t ruvos_signal_allocate();
// Own: 0 when every bit of |mask| was free and is now booked (or mask 0), -1.
EMBMS_EXPORT int ruvos_signal_reserve(uint64_t mask);
// Own: un-books |mask|.
EMBMS_EXPORT void ruvos_signal_release(uint64_t mask);
// Own: the allocated word, 0 on a thread the layer did not create.
EMBMS_EXPORT uint64_t ruvos_signal_get_allocated_signals();
// Sets |mask| in the pending word of |handle| and wakes its wait.
EMBMS_EXPORT void ruvos_signal_set(ruvos_thread_t handle, uint64_t mask);
// Removes |mask| from the pending word of |handle| without waking it.
EMBMS_EXPORT void ruvos_signal_clear(ruvos_thread_t handle, uint64_t mask);
// Snapshot of the pending word of |handle|, 0 for an unknown handle.
EMBMS_EXPORT uint64_t ruvos_get_signals(ruvos_thread_t handle);
// Own: blocks until a bit of |mask| is pending, consumes every bit of |mask|
// and returns the pending bits of |mask| that ended the wait (0 for mask 0,
// for a thread the layer did not create, or on a platform failure).
EMBMS_EXPORT uint64_t ruvos_signal_wait(uint64_t mask);

#endif  // OS_RUVOS_SIGNAL_H_
