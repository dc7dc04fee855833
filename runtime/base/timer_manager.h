// brin::base::timer_manager: the process-wide service behind every
// brin::base::timer (timer.h). It turns a timer's request for a call back
// after so many seconds and milliseconds into a one-shot OS-layer timer
// (os/ruvos_timer.h) and the OS layer's expiry back into a call of the owner's
// timer_callback::handle_timer_event on one event loop: the loop the host
// hands to the exported initialize(). Nothing in the library calls
// initialize().
//
// Threads: owners call create_handle, set_handle, get_timer_id, schedule,
// unschedule and clear_handle from any thread; the OS layer's timer thread
// only calls call_back(); everything else (the three runnables, every
// process_* step, clear_timer and handle_timer_event) runs on the manager's
// loop thread.
//
// Locks: _mutex guards _next_handle, _timer_map, _next_timer_id,
// _delivering_handle and _delivery_waiters; each operation holds it for its
// own step only and never while calling into a timer. _callback_map is
// touched only on the loop thread (and by the destructor, when no runnable
// can reach the manager). While the loop thread delivers one expiry, from the
// lookup of the timer to the return of handle_timer_event, _delivering_handle
// names the timer's handle; clear_handle() of that handle registers a
// semaphore of its own in _delivery_waiters and blocks on it, and the end of
// that delivery posts every registered semaphore (nothing waits when
// clear_handle runs inside that very delivery). So a timer's destructor never
// returns while its expiry is delivered, a timer is never used after it was
// freed, and no lock of the manager is held while handle_timer_event runs.
// Lock order: a timer's lock, then _mutex or the loop's queue lock.
//
// The manager slot is never destroyed, so the OS layer's timer thread may call
// call_back() at process exit. It is read without a lock: the host calls
// initialize() once, before any timer is built and before any other thread
// can reach a timer. Destroying a manager (a second initialize() replaced it)
// deletes the OS timers of its armings.
//
// Arming: seconds and milliseconds are added up wide and capped at the
// longest delay an OS timer holds, and a delay of 1 ms or more is armed one
// millisecond longer, so an expiry never comes before the delay has passed on
// the monotonic clock (the OS layer counts in whole milliseconds of it). When
// the OS layer is cleaned up and initialised again its timer ids restart at 1;
// the manager notices the first id that does not grow, arms every recorded
// arming again on a fresh OS timer for the rest of its delay, and never
// deletes an OS id from before the restart.
#ifndef RUNTIME_BASE_TIMER_MANAGER_H_
#define RUNTIME_BASE_TIMER_MANAGER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "os/ruvos_export.h"
#include "os/ruvos_semaphore.h"
#include "os/ruvos_thread_annotations.h"
#include "os/ruvos_timer.h"
#include "runtime/base/io_service.h"
#include "runtime/base/mutex.h"
#include "runtime/base/runnable.h"
#include "runtime/base/shared_ptr.h"

namespace brin {
namespace base {

class timer;
class timer_callback;

// The record of one armed timer id.
struct cb_data_aggregator {
  timer_callback* callback;  // not owned
  uint32_t handle;
  ruvos_sigevent_t event;
  uint64_t os_timer_id;  // 0: no OS timer (re-creation failed)
  // Monotonic milliseconds at which the OS timer expires; an arming whose OS
  // timer was lost to an OS-layer restart is armed again for what is left.
  uint64_t deadline_ms;
};

class timer_manager {
 public:
  // Builds a new manager on |loop| and puts it into the slot; the manager held
  // before loses the slot's reference. An empty |loop| is refused and logged;
  // the slot is then left as it was.
  EMBMS_EXPORT static void initialize(shared_ptr<io_service>& loop);
  // The slot (empty before initialize()).
  static shared_ptr<timer_manager>& get_timer_manager();
  // Deliberately empty.
  static void finalize();
  // Called by the OS layer's timer thread on expiry: posts the expiry of the
  // timer id in |value| to the manager's loop; dropped without a manager.
  static void call_back(ruvos_sigval_t value);

  explicit timer_manager(shared_ptr<io_service>& loop);
  // Deletes the OS timers of every arming still recorded.
  ~timer_manager();

  uint32_t create_handle();
  void set_handle(timer* t, unsigned handle);
  timer* get_handle(unsigned handle);
  // Unregisters |handle|. When the loop thread is delivering an expiry of
  // that handle, waits until the delivery is over (not when called from
  // inside that delivery).
  bool clear_handle(unsigned handle);
  uint64_t get_timer_id();
  // Post the request to the loop; always true.
  bool schedule(unsigned handle, timer_callback* callback, unsigned long timer_id,
                unsigned long secs, unsigned long msecs);
  bool unschedule(unsigned handle, unsigned long timer_id);
  void post_runnable(shared_ptr<runnable>& r);

  // Loop-thread halves.
  void process_schedule(unsigned handle, timer_callback* callback, unsigned long timer_id,
                        unsigned long secs, unsigned long msecs);
  void process_callback(ruvos_sigval_t value);
  void process_unschedule(unsigned handle, unsigned long timer_id);

  // Number of clear_handle() calls waiting for a delivery to finish
  // (diagnostics).
  unsigned delivery_waiters();

  timer_manager(const timer_manager&) = delete;
  timer_manager& operator=(const timer_manager&) = delete;

 private:
  // Under _mutex: the timer of |handle|, marked as being delivered; null
  // (after the "does not exist" line) when none.
  timer* begin_delivery(unsigned handle);
  void end_delivery();
  // Under _mutex: the entry of |handle|, or end() after the "does not exist"
  // line.
  typedef std::map<uint32_t, timer*> timer_map;
  timer_map::iterator find_registered(unsigned handle) EXCLUSIVE_LOCKS_REQUIRED(_mutex);
  // Loop thread: the OS layer was cleaned up and initialised again, so every
  // recorded arming lost its OS timer and its old OS id may name a new timer.
  // Each gets a fresh OS timer armed for the rest of its delay; the old ids
  // are never deleted.
  void rearm_after_os_restart();

  uint32_t _next_handle GUARDED_BY(_mutex);
  timer_map _timer_map GUARDED_BY(_mutex);
  std::map<uint64_t, cb_data_aggregator> _callback_map;  // loop thread only
  // Loop thread only: the highest OS timer id this manager was given. OS ids
  // only grow between an initialisation of the OS layer and its cleanup.
  uint64_t _last_os_timer_id;
  uint64_t _next_timer_id GUARDED_BY(_mutex);
  mutex _mutex;
  shared_ptr<io_service> _io_service;

  uint32_t _delivering_handle GUARDED_BY(_mutex);  // 0: no delivery under way
  // One semaphore per clear_handle() call blocked on the delivery under way;
  // owned by that call, posted and forgotten when the delivery ends.
  std::vector<ruvos_sem_t> _delivery_waiters GUARDED_BY(_mutex);
};

class TimerScheduleRunnable : public runnable {
 public:
  TimerScheduleRunnable(uint32_t handle_, timer_callback* callback_, uint64_t timer_id_,
                        uint64_t secs_, uint64_t msecs_)
      : handle(handle_), callback(callback_), timer_id(timer_id_), secs(secs_), msecs(msecs_) {}
  void execute() override;
  std::string get_name() override { return "TimerScheduleRunnable"; }
  ~TimerScheduleRunnable() override {}

 private:
  uint32_t handle;
  timer_callback* callback;
  uint64_t timer_id;
  uint64_t secs;
  uint64_t msecs;
};

class TimerCallbackRunnable : public runnable {
 public:
  explicit TimerCallbackRunnable(ruvos_sigval_t value_) : value(value_) {}
  void execute() override;
  std::string get_name() override { return "TimerCallbackRunnable"; }
  ~TimerCallbackRunnable() override {}

 private:
  ruvos_sigval_t value;
};

class TimerUnscheduleRunnable : public runnable {
 public:
  TimerUnscheduleRunnable(uint32_t handle_, uint64_t timer_id_)
      : handle(handle_), timer_id(timer_id_) {}
  void execute() override;
  std::string get_name() override { return "TimerUnscheduleRunnable"; }
  ~TimerUnscheduleRunnable() override {}

 private:
  uint32_t handle;
  uint64_t timer_id;
};

}  // namespace base
}  // namespace brin

#endif  // RUNTIME_BASE_TIMER_MANAGER_H_
