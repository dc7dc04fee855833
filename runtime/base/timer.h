// brin::base::timer and brin::base::timer_callback: one-shot timers of seconds
// plus milliseconds that a class embeds, and the interface through which it
// hears of their expiry. Each arming takes a fresh timer id from the
// process-wide timer_manager (timer_manager.h), is recorded as pending and is
// armed on the manager's loop; the manager later calls the owner's
// handle_timer_event with that id, at most once, on the manager's loop thread,
// and only while the id is still pending.
//
// A timer registers with the manager (and gets its handle) when it is built
// once a manager exists; a timer built before timer_manager::initialize
// registers at its first schedule() after it. schedule() returns false with
// "timer_manager is nil" only while there is still no manager, so an arming
// that reports success is never dropped for want of a registration.
//
// Threads: any thread may build, arm, cancel and destroy a timer; the
// manager's loop thread calls clear_timer and handle_timer_event. _mutex
// (recursive) guards _pending_timer_ids and _timer_handle and is held for the
// whole of each operation, including its calls into the manager (lock order:
// the timer's _mutex, then the manager's lock or the loop's queue lock). The
// destructor cancels every pending id under _mutex, releases it and then
// unregisters the handle, which waits while the manager's loop is delivering
// an expiry of this timer; handle_timer_event is therefore never called on an
// owner whose timer has finished destruction. An owner whose handler uses
// other members should declare the timer after them (so that it is destroyed
// first) and must not free what the handler uses in its own destructor body
// before the timer is gone. Destroying a timer from inside its own
// handle_timer_event is allowed and does not wait; a thread that destroys a
// timer elsewhere must not hold a lock that the owner's handler takes.
#ifndef RUNTIME_BASE_TIMER_H_
#define RUNTIME_BASE_TIMER_H_

#include <cstdint>
#include <set>

#include "os/ruvos_thread_annotations.h"
#include "runtime/base/mutex.h"

namespace brin {
namespace base {

class timer_manager;

class timer_callback {
 public:
  virtual void handle_timer_event(unsigned long timer_id) = 0;
  virtual ~timer_callback() {}
};

class timer {
 public:
  timer();
  virtual ~timer();

  // Arms a one-shot timer of |secs| s + |msecs| ms for |callback|; on true
  // |timer_id| holds this arming's id. False (|timer_id| untouched) only when
  // there is no manager.
  virtual bool schedule(timer_callback* callback, unsigned long& timer_id, unsigned long secs,
                        unsigned long msecs);
  // Arms for an absolute time (seconds, nanoseconds) of the runtime's clock;
  // a time not in the future arms 1 ms.
  virtual bool scheduleAt(timer_callback* callback, unsigned long& timer_id, unsigned long secs,
                          unsigned long nsecs);
  // Cancels one pending id: true when it was pending and the cancel was
  // handed to the manager.
  virtual bool unschedule(unsigned long timer_id);
  virtual void unscheduleAllPendingTimers();
  // Removes |timer_id| from the pending set; true when it was there.
  virtual bool clear_timer(unsigned long timer_id);

  // The manager's handle of this timer, 0 while unregistered.
  unsigned handle();
  bool is_pending(unsigned long timer_id);

  timer(const timer&) = delete;
  timer& operator=(const timer&) = delete;

 private:
  // Takes a handle from |manager| and registers; caller holds _mutex.
  void register_with(timer_manager& manager) EXCLUSIVE_LOCKS_REQUIRED(_mutex);

  std::set<uint64_t> _pending_timer_ids GUARDED_BY(_mutex);
  uint32_t _timer_handle GUARDED_BY(_mutex);
  mutex _mutex;
};

}  // namespace base
}  // namespace brin

#endif  // RUNTIME_BASE_TIMER_H_
