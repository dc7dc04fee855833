#include "runtime/base/timer_manager.h"

#include <algorithm>
#include <cstdint>

#include "os/ruvos_error.h"
#include "os/ruvos_thread.h"
#include "runtime/base/timer.h"

namespace brin {
namespace base {

namespace {

constexpr unsigned long kMsecLimit = 1000;

// The longest delay one OS timer holds: the OS layer reads a setting as
// signed 64-bit milliseconds.
constexpr uint64_t kMaxArmingMs = static_cast<uint64_t>(INT64_MAX);

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// The OS timer's delay for an arming of |secs| s + |msecs| ms (|msecs| is not
// limited to 999), computed without overflow and capped at kMaxArmingMs, so
// that a delay too large to represent waits as long as an OS timer can. A
// delay of 1 ms or more gets one millisecond more: the OS layer counts the
// expiry from its clock cut to whole milliseconds, which would otherwise let
// the timer fire up to 1 ms before its delay has passed.
uint64_t arming_ms(uint64_t secs, uint64_t msecs) {
  uint64_t total = 0;
  if (__builtin_mul_overflow(secs, uint64_t{1000}, &total)) return kMaxArmingMs;
  total = saturating_add(total, msecs);
  if (total != 0) total = saturating_add(total, 1);
  return total > kMaxArmingMs ? kMaxArmingMs : total;
}

// Arms |os_timer_id| once, |delay_ms| from now; true when the OS layer took it.
// The monotonic clock in whole milliseconds, as the OS layer's timers read
// it; 0 when it fails.
uint64_t monotonic_ms() {
  time_spec now;
  now.SetToMonotonicNow();
  return now.to_ms();
}

bool arm_os_timer(ruvos_timer_t os_timer_id, uint64_t delay_ms) {
  ruvos_itimerspec_t setting = {};
  setting.it_value.tv_sec = static_cast<int64_t>(delay_ms / 1000);
  setting.it_value.tv_nsec = static_cast<int64_t>(delay_ms % 1000) * 1000000;
  return ruvos_timer_settime(os_timer_id, 0, &setting, nullptr) == 0;
}

// The manager whose expiry this thread is delivering right now, so that a
// timer destroyed from inside its own handler does not wait for itself.
thread_local const timer_manager* tls_delivering_manager = nullptr;

// Never destroyed: the OS layer's timer thread may still call call_back()
// while static objects are torn down at exit.
shared_ptr<timer_manager>& manager_slot() {
  static shared_ptr<timer_manager>* const slot = new shared_ptr<timer_manager>();
  return *slot;
}

}  // namespace

// ------------------------------------------------------------------ statics

void timer_manager::initialize(shared_ptr<io_service>& loop) {
  if (!loop) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "timer_manager::initialize refused: no event loop given");
    return;
  }
  manager_slot() = shared_ptr<timer_manager>(new timer_manager(loop));
}

shared_ptr<timer_manager>& timer_manager::get_timer_manager() { return manager_slot(); }

void timer_manager::finalize() {}

void timer_manager::call_back(ruvos_sigval_t value) {
  shared_ptr<runnable> work = make_shared_as<runnable, TimerCallbackRunnable>(value);
  shared_ptr<timer_manager> manager = manager_slot();
  if (manager) manager->post_runnable(work);
}

// ---------------------------------------------------------------- instance

timer_manager::timer_manager(shared_ptr<io_service>& loop)
    : _next_handle(1),
      _last_os_timer_id(0),
      _next_timer_id(1),
      _io_service(loop),
      _delivering_handle(0) {}

timer_manager::~timer_manager() {
  for (const auto& entry : _callback_map) {
    if (entry.second.os_timer_id != 0) ruvos_timer_delete(entry.second.os_timer_id);
  }
  _callback_map.clear();
}

uint32_t timer_manager::create_handle() {
  scope_lock guard(_mutex);
  return _next_handle++;
}

void timer_manager::set_handle(timer* t, unsigned handle) {
  scope_lock guard(_mutex);
  if (_timer_map.find(handle) != _timer_map.end()) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "timer already exists for handle %d!",
                  static_cast<int>(handle));
    return;
  }
  _timer_map[handle] = t;
}

timer_manager::timer_map::iterator timer_manager::find_registered(unsigned handle) {
  auto it = _timer_map.find(handle);
  if (it == _timer_map.end()) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "timer does not exist for handle %d!",
                  static_cast<int>(handle));
  }
  return it;
}

timer* timer_manager::get_handle(unsigned handle) {
  scope_lock guard(_mutex);
  auto it = find_registered(handle);
  return it == _timer_map.end() ? nullptr : it->second;
}

bool timer_manager::clear_handle(unsigned handle) {
  bool removed = false;
  ruvos_sem_t done = nullptr;  // this call's wake-up, made on first need
  bool made_done = false;
  for (;;) {
    {
      scope_lock guard(_mutex);
      if (!removed) {
        auto it = find_registered(handle);
        if (it == _timer_map.end()) return false;
        _timer_map.erase(it);
        removed = true;
      }
      // No new delivery can find the handle now; only one already under way
      // may still use the timer. Its end clears _delivery_waiters, so |done|
      // is no longer registered once this test passes.
      if (_delivering_handle != handle || tls_delivering_manager == this) break;
      if (!made_done) {
        made_done = true;
        if (ruvos_sem_init(&done, 0, 0) != 0) {
          ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                        "timer_manager unable to allocate semaphore..");
          done = nullptr;
        }
      }
      if (done != nullptr && std::find(_delivery_waiters.begin(), _delivery_waiters.end(), done) ==
                                 _delivery_waiters.end()) {
        _delivery_waiters.push_back(done);
      }
    }
    // Without a semaphore the test is repeated after a short pause.
    if (done == nullptr || ruvos_sem_wait(&done) != 0) ruvos_thread_msleep(1);
  }
  if (done != nullptr) ruvos_sem_destroy(&done);
  return true;
}

uint64_t timer_manager::get_timer_id() {
  scope_lock guard(_mutex);
  return _next_timer_id++;
}

bool timer_manager::schedule(unsigned handle, timer_callback* callback, unsigned long timer_id,
                             unsigned long secs, unsigned long msecs) {
  shared_ptr<runnable> work =
      make_shared_as<runnable, TimerScheduleRunnable>(handle, callback, timer_id, secs, msecs);
  post_runnable(work);
  return true;
}

bool timer_manager::unschedule(unsigned handle, unsigned long timer_id) {
  shared_ptr<runnable> work = make_shared_as<runnable, TimerUnscheduleRunnable>(handle, timer_id);
  post_runnable(work);
  return true;
}

void timer_manager::post_runnable(shared_ptr<runnable>& r) {
  if (_io_service) _io_service->post(r);
}

unsigned timer_manager::delivery_waiters() {
  scope_lock guard(_mutex);
  return static_cast<unsigned>(_delivery_waiters.size());
}

timer* timer_manager::begin_delivery(unsigned handle) {
  scope_lock guard(_mutex);
  auto it = find_registered(handle);
  if (it == _timer_map.end()) return nullptr;
  _delivering_handle = handle;
  tls_delivering_manager = this;
  return it->second;
}

void timer_manager::end_delivery() {
  scope_lock guard(_mutex);
  _delivering_handle = 0;
  tls_delivering_manager = nullptr;
  for (ruvos_sem_t& waiter : _delivery_waiters) ruvos_sem_post(&waiter);
  _delivery_waiters.clear();
}

void timer_manager::process_schedule(unsigned handle, timer_callback* callback,
                                     unsigned long timer_id, unsigned long secs,
                                     unsigned long msecs) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                "timer event scheduled with handle %d, timer_id %d secs = %d, msecs = %d",
                static_cast<int>(handle), static_cast<int>(timer_id), static_cast<int>(secs),
                static_cast<int>(msecs));
  if (_callback_map.find(timer_id) != _callback_map.end()) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                  "timer id %d already exists in the callback map with handle %d",
                  static_cast<int>(timer_id), static_cast<int>(handle));
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                  "timer event schedule ignored with handle %d, timer_id %d secs = %d, msecs = %d",
                  static_cast<int>(handle), static_cast<int>(timer_id), static_cast<int>(secs),
                  static_cast<int>(msecs));
    return;
  }
  if (get_handle(handle) == nullptr) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                  "did not find handle %d! schedule ignored with timer_id %d secs = %d, msecs = %d",
                  static_cast<int>(handle), static_cast<int>(timer_id), static_cast<int>(secs),
                  static_cast<int>(msecs));
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                  "timer event schedule ignored with handle %d, timer_id %d secs = %d, msecs = %d",
                  static_cast<int>(handle), static_cast<int>(timer_id), static_cast<int>(secs),
                  static_cast<int>(msecs));
    return;
  }

  cb_data_aggregator record = {};
  record.callback = callback;
  record.handle = handle;
  // Positional: {notify kind, value, callback, argument}. (glibc's
  // <signal.h> defines some sigevent member names as macros.)
  ruvos_sigval_t argument = {};
  argument.sival_int = timer_id;
  const ruvos_sigevent_t event = {RUVOS_SIGEV_CALLBACK, 0, &timer_manager::call_back, argument};
  record.event = event;
  ruvos_timer_t os_timer_id = 0;
  if (ruvos_timer_create(0, &record.event, &os_timer_id) != 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "FAILED TO CREATE TIMER ");
  } else {
    // Ids of one OS-layer initialisation only grow: a smaller one means the
    // layer was cleaned up and started again, and every recorded arming lost
    // its OS timer (whose id may now name a new one).
    const bool os_layer_restarted = os_timer_id <= _last_os_timer_id;
    _last_os_timer_id = os_timer_id;
    if (os_layer_restarted) rearm_after_os_restart();

    record.os_timer_id = os_timer_id;
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                  "timer event inserted in map for handle %d with timer_id %d",
                  static_cast<int>(handle), static_cast<int>(timer_id));
    if (msecs >= kMsecLimit) {
      ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                    " Fatal error : numMsec should not be greater than or equal to 1000");
    }
    const uint64_t delay_ms = arming_ms(secs, msecs);
    record.deadline_ms = saturating_add(monotonic_ms(), delay_ms);
    // In the map before arming: a zero arming fires inside settime.
    _callback_map[timer_id] = record;

    if (arm_os_timer(os_timer_id, delay_ms)) {
      ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                    "timer event settime timer_id %d, timer value %d, numseconds %d ",
                    static_cast<int>(os_timer_id), static_cast<int>(secs),
                    static_cast<int>(secs));
    } else {
      ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "timer event settime %d",
                    static_cast<int>(os_timer_id));
    }
  }
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "timer event schedule DONE! %d",
                static_cast<int>(handle));
}

void timer_manager::rearm_after_os_restart() {
  const uint64_t now = monotonic_ms();
  for (auto& entry : _callback_map) {
    cb_data_aggregator& record = entry.second;
    ruvos_timer_t fresh = 0;
    if (ruvos_timer_create(0, &record.event, &fresh) != 0) {
      ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "FAILED TO CREATE TIMER ");
      record.os_timer_id = 0;  // never deleted: 0 names no OS timer
      continue;
    }
    record.os_timer_id = fresh;
    if (fresh > _last_os_timer_id) _last_os_timer_id = fresh;
    arm_os_timer(fresh, record.deadline_ms > now ? record.deadline_ms - now : 0);
  }
}

void timer_manager::process_callback(ruvos_sigval_t value) {
  const uint64_t timer_id = value.sival_int;
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "timer event Called back for timer_id %d",
                static_cast<int>(timer_id));
  auto it = _callback_map.find(timer_id);
  if (it == _callback_map.end()) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "timer event ignored for timer_id %d",
                  static_cast<int>(timer_id));
    return;
  }
  const cb_data_aggregator record = it->second;
  if (record.os_timer_id != 0) ruvos_timer_delete(record.os_timer_id);

  // From the lookup to the end of handle_timer_event the timer's clear_handle
  // (its destructor) waits for this delivery.
  timer* target = begin_delivery(record.handle);
  _callback_map.erase(timer_id);
  if (target == nullptr) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                  "ignoring callback for timer %d timer object not found",
                  static_cast<int>(record.handle));
    return;
  }
  if (!target->clear_timer(timer_id)) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "ignoring callback for timer %d",
                  static_cast<int>(record.handle));
  } else if (record.callback != nullptr) {
    record.callback->handle_timer_event(timer_id);
  }
  end_delivery();
}

void timer_manager::process_unschedule(unsigned handle, unsigned long timer_id) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "timer unscheduled with id %d for %d",
                static_cast<int>(timer_id), static_cast<int>(handle));
  auto it = _callback_map.find(timer_id);
  if (it == _callback_map.end()) return;
  if (it->second.os_timer_id != 0) ruvos_timer_delete(it->second.os_timer_id);
  _callback_map.erase(it);
}

// ---------------------------------------------------------------- runnables

void TimerScheduleRunnable::execute() {
  shared_ptr<timer_manager> manager = timer_manager::get_timer_manager();
  if (manager) manager->process_schedule(handle, callback, timer_id, secs, msecs);
}

void TimerCallbackRunnable::execute() {
  shared_ptr<timer_manager> manager = timer_manager::get_timer_manager();
  if (manager) manager->process_callback(value);
}

void TimerUnscheduleRunnable::execute() {
  shared_ptr<timer_manager> manager = timer_manager::get_timer_manager();
  if (manager) manager->process_unschedule(handle, timer_id);
}

}  // namespace base
}  // namespace brin
