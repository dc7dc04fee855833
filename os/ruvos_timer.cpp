/*
 * Runs callbacks when timers expire, using a table of records, one background thread and a pipe
 * that cuts the thread's sleep short. A setting stores its expiry in the record under the timer
 * mutex, then writes to the pipe so the thread works out its sleep again. On each wake the thread
 * copies the due records under the mutex, re-arms or disarms them, and calls the callbacks from
 * the copies after unlocking. ruvos_timer_lib_init builds pipe, mutex and thread in that order,
 * and ruvos_timer_lib_cleanup stops the thread before it takes the others down.
 */
#include "os/ruvos_timer.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <vector>

#include "os/ruvos_error.h"
#include "os/ruvos_mutex.h"
#include "os/ruvos_select.h"
#include "os/ruvos_thread.h"
#include "os/ruvos_time_internal.h"

namespace {

// One timer. Expiration is on the monotonic clock in milliseconds; 0 means
// disarmed.
struct RuvosTimerType {
  uint64_t id;
  ruvos_sigevent_t event;
  // Drives re-arming in the timer thread; 0 makes the timer one-shot.
  uint64_t interval_ms;
  // Kept as the caller gave it, because interval_ms loses everything below a millisecond and
  // FillSetting reports the interval back.
  ruvos_timespec_t interval;
  uint64_t Expiration;
};

typedef std::map<uint64_t, RuvosTimerType> TimerTable;

// Allocated once and never freed: the timer thread is never stopped at exit
// and may still walk the table while static destructors run.
TimerTable& Table() {
  static auto* table = new TimerTable();
  return *table;
}

// Everything below is shared between the timer thread and the callers.
std::atomic<ruvos_mutex_t> g_timer_mutex{nullptr};  // guards the table and g_next_id
// Updated under the mutex after every table change, so the timer thread can skip the lock when
// there is nothing to scan.
std::atomic<size_t> g_entry_count{0};                // size of the table, read unlocked
// Initialisation sets this to 1, since settime, gettime and delete reject id 0.
std::atomic<uint64_t> g_next_id{0};
std::atomic<bool> g_stop{false};
std::atomic<uint8_t> g_timer_lib_initialised{0};
std::atomic<ruvos_thread_t> g_timer_thread{0};
std::atomic<int> _readIntrFd{-1};
std::atomic<int> _writeIntrFd{-1};

// Holds the timer mutex for its scope when it exists (it is recursive, so a
// callback run under it may call every timer function).
class TimerLock {
 public:
  // The handle is read once into held_, so the destructor unlocks the same mutex that was locked
  // here. A null handle makes the guard do nothing.
  TimerLock() : held_(g_timer_mutex.load(std::memory_order_acquire)) {
    if (held_ != nullptr) ruvos_mutex_lock(&held_);
  }
  ~TimerLock() {
    if (held_ != nullptr) ruvos_mutex_unlock(&held_);
  }
  TimerLock(const TimerLock&) = delete;
  TimerLock& operator=(const TimerLock&) = delete;

 private:
  ruvos_mutex_t held_;
};

// Signed milliseconds of a setting (seconds * 1000 + nanoseconds / 10^6,
// truncating); wraps instead of overflowing for extreme values.
int64_t ToMilliseconds(const ruvos_timespec_t& value) {
  // 1 s and 500000000 ns give 1500. A value of 999999 ns gives 0, which ruvos_timer_settime treats
  // as due at once.
  return static_cast<int64_t>(static_cast<uint64_t>(value.tv_sec) * 1000u +
                              static_cast<uint64_t>(value.tv_nsec / 1000000));
}

// Milliseconds on the simulated wall-clock timeline, for absolute settings.
int64_t SimulatedNowMs() {
  ruvos_timeval_t now;
  // If the clock fails, the result is the simulated offset alone.
  if (ruvos_get_clocktime(&now) != 0) {
    now.tv_sec = 0;
    now.tv_usec = 0;
  }
  // Unsigned wrap-around makes a negative offset subtract: 1000 s with an offset of -200 gives
  // 800.
  const uint64_t seconds =
      static_cast<uint64_t>(now.tv_sec) + static_cast<uint64_t>(ruvos_time_get_sim_offset());
  return static_cast<int64_t>(seconds * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u);
}

// Reports the time left rather than the stored expiry: 2500 ms becomes 2 s and 500000000 ns. A
// disarmed timer and an overdue one both show a zero it_value, while the interval is reported in
// either case.
void FillSetting(const RuvosTimerType& timer, ruvos_itimerspec_t* out) {
  std::memset(out, 0, sizeof(*out));
  out->it_interval = timer.interval;
  if (timer.Expiration != 0) {
    const uint64_t now = ruvos_time_monotonic_ms();
    const uint64_t remaining = timer.Expiration > now ? timer.Expiration - now : 0;
    out->it_value.tv_sec = static_cast<int64_t>(remaining / 1000u);
    out->it_value.tv_nsec = static_cast<int64_t>((remaining % 1000u) * 1000000u);
  }
}

void Fail22() { ruvos_setlasterror(RUVOS_EINVAL); }

bool MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "select::Error creating the pipe");
    return false;
  }
  // A full pipe already guarantees a wake-up: never block a setter on it.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  _readIntrFd.store(fds[0]);
  _writeIntrFd.store(fds[1]);
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                "create_timer_interrupt() Leaving: _readIntrFd = %d, _writeIntrFd = %d", fds[0],
                fds[1]);
  return true;
}

}  // namespace

int create_timer_interrupt() {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "create_timer_interrupt() Invoked ");
  return MakePipe() ? 1 : 0;
}

int ruvos_timer_create(uint64_t /*clock_id*/, const ruvos_sigevent_t* event,
                       ruvos_timer_t* id_out) {
  if (event == nullptr || id_out == nullptr || event->sigev_notify != RUVOS_SIGEV_CALLBACK) {
    Fail22();
    return -1;
  }
  TimerLock lock;
  RuvosTimerType timer;
  // Zeroing leaves Expiration at 0, so a new timer is disarmed and the timer thread need not be
  // woken for it.
  std::memset(&timer, 0, sizeof(timer));
  timer.id = g_next_id.fetch_add(1);
  timer.event = *event;
  *id_out = timer.id;
  auto& table = Table();
  table[timer.id] = timer;
  g_entry_count.store(table.size());
  return 0;
}

int ruvos_timer_settime(ruvos_timer_t id, int flags, const ruvos_itimerspec_t* new_setting,
                        ruvos_itimerspec_t* old_setting) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "ruvos_timer_settime() Invoked ");
  if (id == 0 || new_setting == nullptr) {
    Fail22();
    return -1;
  }
  {
    TimerLock lock;
    auto& table = Table();
    auto it = table.find(id);
    if (it != table.end()) {
      RuvosTimerType& timer = it->second;
      // Must come before the fields below are overwritten, or the caller would get the new setting
      // back.
      if (old_setting != nullptr) FillSetting(timer, old_setting);

      int64_t delay = 0;
      if (flags == RUVOS_TIMER_ABSTIME) {
        // Only the distance to the target is taken from the simulated clock; a target already past
        // gives 0 and so fires at once.
        const int64_t now = SimulatedNowMs();
        const int64_t target = ToMilliseconds(new_setting->it_value);
        delay = target > now ? target - now : 0;
      } else {
        delay = ToMilliseconds(new_setting->it_value);
      }
      timer.interval_ms = static_cast<uint64_t>(ToMilliseconds(new_setting->it_interval));
      timer.interval = new_setting->it_interval;

      if (delay >= 1) {
        // Relative to the monotonic clock: steps of the wall clock, the
        // offset or the network time do not move the expiry.
        timer.Expiration = ruvos_time_monotonic_ms() + static_cast<uint64_t>(delay);
        ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                      "ruvos_timer_settime() timerPtr->Expiration is  %lld and Timer ID is %d",
                      static_cast<long long>(timer.Expiration), static_cast<int>(id));
      } else {
        // Cleared before the callback, so that a callback re-arming this same timer does not have
        // its new expiry wiped afterwards. The record must not be touched after the callback
        // either.
        timer.Expiration = 0;
        // Copied first: the callback may delete this very timer.
        const ruvos_sigevent_t event = timer.event;
        if (event.sigev_callback != nullptr) {
          event.sigev_callback(event.sigev_notify_argument);
        }
      }
    }
  }
  // Sent after the lock is released. Without it a 100 ms timer armed while the thread is in its
  // 5000 ms idle sleep would fire only when that sleep ended. It is also sent for an unknown id,
  // which costs one extra pass.
  ruvos_timer_wakeupTimerThread();
  return 0;
}

int ruvos_timer_gettime(ruvos_timer_t id, ruvos_itimerspec_t* setting_out) {
  if (id == 0 || setting_out == nullptr) {
    Fail22();
    return -1;
  }
  TimerLock lock;
  auto& table = Table();
  auto it = table.find(id);
  // An unknown id leaves *setting_out as it was.
  if (it != table.end()) FillSetting(it->second, setting_out);
  return 0;
}

int ruvos_timer_delete(ruvos_timer_t id) {
  if (id == 0) {
    Fail22();
    return -1;
  }
  TimerLock lock;
  auto& table = Table();
  // Removes the record, but not a copy the timer thread has already taken for its current pass. No
  // wake-up is needed, as the thread at worst wakes for an expiry that is gone and finds nothing
  // due.
  table.erase(id);
  g_entry_count.store(table.size());
  return 0;
}

void ruvos_timer_wakeupTimerThread() {
  const int fd = _writeIntrFd.load();
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                "ruvos_timer_wakeupTimerThread(), try write to interrupt pipe fd = %d", fd);
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                "ruvos_timer_wakeupTimerThread(): Sending the Interrupt over Pipe");
  // The value carries no meaning; the pipe becoming readable is the signal.
  const uint32_t word = 0;
  if (write(fd, &word, sizeof(word)) != static_cast<ssize_t>(sizeof(word))) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                  "ruvos_timer_wakeupTimerThread(): Error Sending the Interrupt over Pipe");
  }
}

uint64_t getTimerSleepTimeInMilliSeconds() {
  if (g_entry_count.load() == 0) return RUVOS_TIMER_IDLE_SLEEP_MS;
  TimerLock lock;
  uint64_t earliest = 0;
  for (const auto& entry : Table()) {
    const uint64_t expiration = entry.second.Expiration;
    // Disarmed entries are skipped. With expiries 0, 9000 and 7000 at time 6500, earliest ends as
    // 7000 and the result is 500.
    if (expiration != 0 && (earliest == 0 || expiration < earliest)) earliest = expiration;
  }
  if (earliest == 0) return RUVOS_TIMER_IDLE_SLEEP_MS;
  const uint64_t now = ruvos_time_monotonic_ms();
  // An overdue timer gives 0, which also avoids the unsigned subtraction wrapping to a huge sleep.
  return earliest > now ? earliest - now : 0;
}

int ruvos_timer_sleep() {
  const int read_fd = _readIntrFd.load();
  ruvos_fd_set_t set;
  ruvos_net_fd_zero(&set);
  ruvos_net_fd_set(read_fd, &set);
  // A timer set after this calculation is not missed: its word stays in the pipe, so the select
  // below finds it readable.
  const uint64_t sleep_ms = getTimerSleepTimeInMilliSeconds();
  ruvos_timeval_t timeout;
  // 2500 ms splits into 2 s and 500000 us.
  timeout.tv_sec = static_cast<int64_t>(sleep_ms / 1000u);
  timeout.tv_usec = static_cast<int64_t>((sleep_ms % 1000u) * 1000u);
  const int64_t result = ruvos_net_select(0, &set, nullptr, nullptr, &timeout);
  if (result < 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "ruvos_timer_sleep() ruvos_net_select failed and returned -1. Hence sleeping "
                  "for 5 milliseconds ");
    // The pause keeps a lasting select failure from turning the thread's loop into a busy spin.
    ruvos_thread_msleep(5);
    return 0;
  }
  if (result == 0) return 1;
  if (ruvos_net_fd_isset(read_fd, &set)) {
    uint32_t word = 0;
    // Takes one word per call; further words stay queued and each ends a later wait early, which
    // only causes another scan.
    ssize_t got = read(read_fd, &word, sizeof(word));
    (void)got;
    return 2;
  }
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                "ruvos_timer_sleep() Error no read event in gInterruptSocketHandle socket .Hence "
                "sleeping for 5 milliseconds");
  ruvos_thread_msleep(5);
  return 0;
}

void* ruvos_timer_thread(void* /*unused*/) {
  std::vector<RuvosTimerType> expired;
  while (!g_stop.load()) {
    // The result is ignored because the scan below goes by the clock, whatever ended the wait.
    ruvos_timer_sleep();
    if (g_entry_count.load() == 0) continue;
    {
      TimerLock lock;
      const uint64_t now = ruvos_time_monotonic_ms();
      // The map is ordered by id, so timers due in the same pass fire in id order, not in order of
      // expiry.
      for (auto& entry : Table()) {
        RuvosTimerType& timer = entry.second;
        if (timer.Expiration == 0 || timer.Expiration > now) continue;
        // Copied so the callbacks can run unlocked and may create, set or delete timers without
        // disturbing this iteration. For the re-arming below, a 100 ms timer due at 1000 and seen
        // at 1250 is next due at 1350.
        expired.push_back(timer);
        // Counted from this pass's reading: missed periods are not caught up.
        timer.Expiration = timer.interval_ms != 0 ? now + timer.interval_ms : 0;
      }
    }
    for (const RuvosTimerType& timer : expired) {
      if (timer.event.sigev_callback != nullptr) {
        timer.event.sigev_callback(timer.event.sigev_notify_argument);
      }
    }
    expired.clear();
  }
  return nullptr;
}

int ruvos_timer_lib_init() {
  if (g_timer_lib_initialised.load() != 0) return 1;
  // Set before the steps that can fail, because ruvos_timer_lib_cleanup returns early while it is
  // 0.
  g_timer_lib_initialised.store(1);
  g_stop.store(false);
  bool ok = MakePipe();
  if (ok) {
    g_next_id.store(1);
    ruvos_mutex_t mutex = nullptr;
    ok = ruvos_mutex_init(&mutex, nullptr) == RUVOS_SUCCESS;
    // The release store pairs with the acquire load in TimerLock, so a thread that sees the handle
    // also sees the initialised mutex.
    if (ok) g_timer_mutex.store(mutex, std::memory_order_release);
  }
  if (ok) {
    ruvos_thread_t handle = 0;
    // Started last, since the thread uses the pipe and the mutex from its first pass.
    ok = ruvos_thread_create(&handle, nullptr, &ruvos_timer_thread, nullptr) == RUVOS_SUCCESS;
    g_timer_thread.store(ok ? handle : 0);
  }
  if (!ok) {
    ruvos_timer_lib_cleanup();
    return 0;
  }
  return 1;
}

void ruvos_timer_lib_cleanup() {
  if (g_timer_lib_initialised.load() == 0) return;
  g_timer_lib_initialised.store(0);
  // Must precede the wake-up, or the thread could wake, still read false and go back to sleep
  // while the join waits.
  g_stop.store(true);
  ruvos_timer_wakeupTimerThread();
  // The pipe is closed only after the join, as the thread may still be selecting on it or reading
  // from it.
  ruvos_thread_join(g_timer_thread.load(), nullptr);
  const int read_fd = _readIntrFd.exchange(-1);
  const int write_fd = _writeIntrFd.exchange(-1);
  close(read_fd);
  close(write_fd);
  {
    // A new initialisation restarts ids at 1: no stale record may remain.
    TimerLock lock;
    Table().clear();
    g_entry_count.store(0);
  }
  // The TimerLock scope above has to end before this, since the mutex is destroyed here. Later
  // TimerLocks load null and take no lock.
  ruvos_mutex_t mutex = g_timer_mutex.exchange(nullptr, std::memory_order_acq_rel);
  if (mutex != nullptr) ruvos_mutex_destroy(&mutex);
  g_timer_thread.store(0);
}
