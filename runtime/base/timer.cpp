/*
 * Arms one-shot requests with the shared timer_manager and keeps the ids of those still
 * outstanding. A timer registers under a handle, at construction or at the first schedule() that
 * finds a manager, and passes that handle with each request. An id enters the pending set in
 * schedule() and leaves it through unschedule(), clear_timer() or destruction, all under _mutex.
 * scheduleAt() turns an absolute time into a delay and then takes the same path as schedule().
 */
#include "runtime/base/timer.h"

#include <vector>

#include "os/ruvos_error.h"
#include "runtime/base/io_service.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/timer_manager.h"

namespace brin {
namespace base {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kNanosPerMs = 1000000;

}  // namespace

timer::timer() : _timer_handle(0) {
  shared_ptr<timer_manager> manager = timer_manager::get_timer_manager();
  scope_lock guard(_mutex);
  if (!manager) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "Unable to create _timer_handle");
    return;
  }
  register_with(*manager);
}

// Called with _mutex held. The manager is given this as a plain pointer, which is why the
// destructor has to end with clear_handle().
void timer::register_with(timer_manager& manager) {
  _timer_handle = manager.create_handle();
  manager.set_handle(this, _timer_handle);
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "new timer created! %d",
                static_cast<int>(_timer_handle));
}

timer::~timer() {
  shared_ptr<timer_manager> manager = timer_manager::get_timer_manager();
  uint32_t handle_to_clear = 0;
  {
    scope_lock guard(_mutex);
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "timer destructor called %d",
                  static_cast<int>(_timer_handle));
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "copying pending timers for %d",
                  static_cast<int>(_timer_handle));
    if (manager) {
      for (uint64_t id : _pending_timer_ids) manager->unschedule(_timer_handle, id);
    }
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "clearing pending timers for %d",
                  static_cast<int>(_timer_handle));
    _pending_timer_ids.clear();
    handle_to_clear = _timer_handle;
  }
  // Outside _mutex: this may wait for a delivery under way on the manager's
  // loop, which takes _mutex in clear_timer.
  if (manager) manager->clear_handle(handle_to_clear);
}

bool timer::schedule(timer_callback* callback, unsigned long& timer_id, unsigned long secs,
                     unsigned long msecs) {
  shared_ptr<timer_manager> manager = timer_manager::get_timer_manager();
  scope_lock guard(_mutex);
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "timer event scheduled for %d secs = %d, msecs = %d",
                static_cast<int>(_timer_handle), static_cast<int>(secs), static_cast<int>(msecs));
  if (!manager) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "timer_manager is nil");
    return false;
  }
  // Built before the manager existed: register now, so the arming is kept.
  if (_timer_handle == 0) register_with(*manager);

  // The id is published and made pending under the same hold of _mutex that covers the arming, so
  // a delivery on another thread that calls clear_timer() waits and then finds it.
  const uint64_t id = manager->get_timer_id();
  timer_id = id;
  _pending_timer_ids.insert(id);
  manager->schedule(_timer_handle, callback, id, secs, msecs);
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "timer event schedule DONE! %d",
                static_cast<int>(_timer_handle));
  return true;
}

bool timer::scheduleAt(timer_callback* callback, unsigned long& timer_id, unsigned long secs,
                       unsigned long nsecs) {
  time_spec now;
  now.SetToNow();
  const int64_t target_secs = static_cast<int64_t>(static_cast<uint32_t>(secs));
  const int64_t target_nsecs = static_cast<int64_t>(static_cast<uint32_t>(nsecs));

  // The target is ahead of now here, but the difference can exceed the
  // signed range for an extreme simulated offset: it is taken unsigned, where
  // it is exact.
  uint64_t duration_secs = 0;
  // Used when the target is now or already past: the request is armed for 1 ms instead of being
  // refused.
  uint64_t duration_nsecs = kNanosPerMs;
  const bool in_future = target_secs > now.seconds ||
                         (target_secs == now.seconds && target_nsecs > now.nanoseconds);
  if (in_future) {
    const uint64_t whole = static_cast<uint64_t>(target_secs) - static_cast<uint64_t>(now.seconds);
    if (target_nsecs >= now.nanoseconds) {
      duration_secs = whole;
      duration_nsecs = static_cast<uint64_t>(target_nsecs - now.nanoseconds);
    } else {
      // Borrows one second when the target's nanosecond part is the smaller. From 10 s 900000000
      // ns to 12 s 100000000 ns, whole is 2, giving 1 s and 200000000 ns.
      duration_secs = whole - 1;
      duration_nsecs = static_cast<uint64_t>(target_nsecs + kNanosPerSecond - now.nanoseconds);
    }
  }
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "Timer started with duration %lu:%lu",
                static_cast<unsigned long>(duration_secs),
                static_cast<unsigned long>(duration_nsecs));
  // Whole milliseconds rounded up, so the arming never ends before the target.
  uint64_t duration_ms = (duration_nsecs + kNanosPerMs - 1) / kNanosPerMs;
  // Rounding up can fill a whole second: 999000001 ns becomes 1000 ms, which is carried so that
  // the millisecond part stays within 0 to 999.
  if (duration_ms == 1000) {
    duration_ms = 0;
    ++duration_secs;
  }
  return schedule(callback, timer_id, static_cast<unsigned long>(duration_secs),
                  static_cast<unsigned long>(duration_ms));
}

bool timer::unschedule(unsigned long timer_id) {
  // Taken before the lock, so that a manager replaced meanwhile is never
  // destroyed while _mutex is held.
  shared_ptr<timer_manager> manager = timer_manager::get_timer_manager();
  scope_lock guard(_mutex);
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "timer unscheduled with id %d for %d",
                static_cast<int>(timer_id), static_cast<int>(_timer_handle));
  auto it = _pending_timer_ids.find(timer_id);
  if (it == _pending_timer_ids.end()) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "did not find timer %d in pending timer id set",
                  static_cast<int>(timer_id));
    return false;
  }
  _pending_timer_ids.erase(it);
  // The id is already forgotten here, so false covers both an id that was not pending and a
  // pending one with no manager to tell.
  if (!manager) return false;
  manager->unschedule(_timer_handle, timer_id);
  return true;
}

void timer::unscheduleAllPendingTimers() {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "unscheduleAllPendingTimers called ");
  scope_lock guard(_mutex);
  // Works on a copy because unschedule() erases from the set, which would invalidate the iterator
  // of a loop over it. unschedule() also locks _mutex again, so this relies on the mutex being
  // recursive.
  const std::vector<uint64_t> pending(_pending_timer_ids.begin(), _pending_timer_ids.end());
  for (uint64_t id : pending) unschedule(id);
}

// True for one caller only per id: whichever of this and unschedule() erases it first wins, and
// the other gets false. The manager is not told, so this suits a request that has already come
// due.
bool timer::clear_timer(unsigned long timer_id) {
  scope_lock guard(_mutex);
  return _pending_timer_ids.erase(timer_id) > 0;
}

unsigned timer::handle() {
  scope_lock guard(_mutex);
  return _timer_handle;
}

bool timer::is_pending(unsigned long timer_id) {
  scope_lock guard(_mutex);
  return _pending_timer_ids.count(timer_id) > 0;
}

}  // namespace base
}  // namespace brin
