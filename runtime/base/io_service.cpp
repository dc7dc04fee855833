/*
 * Runs posted runnables on one worker thread and limits how much of each period they may use. A
 * post appends to the incoming queue under the lock and signals the semaphore; the worker wakes,
 * swaps the two queues and runs the whole batch without the lock. Between runnables it picks up
 * changed cycle times and sleeps when the run time of the period is spent. stop() sets a flag,
 * signals once more and joins, and the flag is read before each runnable and after each batch. The
 * time_spec arithmetic at the top carries all of these measurements.
 */
#include "runtime/base/io_service.h"

#include <ctime>
#include <utility>

#include "os/ruvos_error.h"
#include "os/ruvos_time.h"

namespace brin {
namespace base {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kNanosPerMs = 1000000;
constexpr unsigned long kCycleLimitMs = 1000;
constexpr unsigned long kThresholdMarginMs = 20;

constexpr int kRequestSleepShift = 0;
constexpr int kRequestRunShift = 10;
constexpr int kRequestCountShift = 20;
// Ten bits hold 0 to 1023, enough because set_cycle_times() lets neither value reach 1000.
constexpr uint64_t kRequestFieldMask = 0x3FF;

unsigned long request_run_ms(uint64_t request) {
  return static_cast<unsigned long>((request >> kRequestRunShift) & kRequestFieldMask);
}
unsigned long request_sleep_ms(uint64_t request) {
  return static_cast<unsigned long>((request >> kRequestSleepShift) & kRequestFieldMask);
}

// Sleeps |duration| on the monotonic clock: nanosleep may end early, the
// clock decides when the sleep is over. A clock that cannot be read ends the
// sleep after one nanosleep, so a broken clock never traps the caller.
void sleep_monotonic(const time_spec& duration) {
  time_spec remaining = duration;
  while (!remaining.is_zero()) {
    time_spec before;
    const bool have_before = before.SetToMonotonicNow();
    const struct timespec request = {static_cast<time_t>(remaining.seconds),
                                     static_cast<long>(remaining.nanoseconds)};
    nanosleep(&request, nullptr);
    time_spec after;
    const bool have_after = after.SetToMonotonicNow();
    if (!have_before || !have_after) return;
    const time_spec slept = after - before;
    // What was slept is subtracted and the rest is tried again: a 90 ms sleep that ends after 40
    // ms goes round once more with 50 ms.
    if (slept >= remaining) return;
    remaining = remaining - slept;
  }
}

}  // namespace

// ---------------------------------------------------------------- time_spec

time_spec::time_spec(int64_t secs, int64_t nsecs) : seconds(secs), nanoseconds(nsecs) {
  seconds += nanoseconds / kNanosPerSecond;
  nanoseconds %= kNanosPerSecond;
  // Division and remainder truncate toward zero, so a negative input leaves a negative remainder
  // here. For (0, -1) the result is -1 s and 999,999,999 ns, which is the same instant in
  // normalised form.
  if (nanoseconds < 0) {
    nanoseconds += kNanosPerSecond;
    --seconds;
  }
}

time_spec time_spec::from_ms(uint64_t ms) {
  return time_spec(static_cast<int64_t>(ms / 1000),
                   static_cast<int64_t>(ms % 1000) * kNanosPerMs);
}

void time_spec::SetToNow() {
  ruvos_timeval_t now;
  if (ruvos_get_clocktime(&now) != 0) {
    seconds = 0;
    nanoseconds = 0;
    return;
  }
  // Wraps like the OS layer's own shifted clock instead of overflowing for an
  // extreme offset.
  seconds = static_cast<int64_t>(static_cast<uint64_t>(now.tv_sec) +
                                 static_cast<uint64_t>(ruvos_time_get_sim_offset()));
  nanoseconds = now.tv_usec * 1000;
}

bool time_spec::SetToMonotonicNow() {
  ruvos_timespec_t now;
  if (ruvos_time_clockticks(&now) != 0) {
    seconds = 0;
    nanoseconds = 0;
    return false;
  }
  seconds = now.tv_sec;
  nanoseconds = now.tv_nsec;
  return true;
}

uint64_t time_spec::to_ms() const {
  // The part below a millisecond is cut off, not rounded: 1,999,999 ns counts as 1 ms.
  return static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(nanoseconds / kNanosPerMs);
}

time_spec time_spec::operator-(const time_spec& other) const {
  time_spec result;
  result.seconds = seconds - other.seconds;
  result.nanoseconds = nanoseconds - other.nanoseconds;
  // One borrow is enough because both operands are normalised. 5.2 s - 3.7 s first gives 2 s and
  // -500,000,000 ns, then 1 s and 500,000,000 ns.
  if (result.nanoseconds < 0) {
    result.seconds -= 1;
    result.nanoseconds += kNanosPerSecond;
  }
  return result;
}

time_spec& time_spec::operator+=(const time_spec& other) {
  seconds += other.seconds;
  nanoseconds += other.nanoseconds;
  if (nanoseconds >= kNanosPerSecond) {
    seconds += 1;
    nanoseconds -= kNanosPerSecond;
  }
  return *this;
}

bool time_spec::operator>(const time_spec& other) const {
  return seconds > other.seconds || (seconds == other.seconds && nanoseconds > other.nanoseconds);
}

bool time_spec::operator>=(const time_spec& other) const { return !(other > *this); }

// ------------------------------------------------------ io_service_single_threaded

io_service_single_threaded::io_service_single_threaded(unsigned long /*unused*/)
    : _queue_lock(false),
      _incoming(nullptr),
      _wakeup(nullptr),
      _stopped(false),
      _cycle_request(0),
      _processing(nullptr),
      _run_ms(0),
      _tokens_ms(0),
      _cycle_applied(0),
      _stop_completed(false),
      _sem_wait(&ruvos_sem_wait) {
  // Raises the change count from 0 to 1, so the word differs from _cycle_applied and the worker
  // loads the default times before its first runnable.
  set_cycle_times(kDefaultRunMs, kDefaultSleepMs);
  {
    inline_lock guard(_queue_lock);
    _incoming = &_queues[0].runnables;
  }
  // From here on the two pointers name different queues. The worker only ever exchanges them, so a
  // post never touches the vector being run.
  _processing = &_queues[1].runnables;
  if (!_queue_lock.valid()) {
    // Without its lock the loop cannot keep posters and the worker apart.
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "io_service unable to create queue lock..");
    // A loop marked stopped here drops later posts, and execute() returns before its first wait.
    _stopped.store(true);
  }
  if (ruvos_sem_init(&_wakeup, 0, 0) != 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "io_service unable to allocate semaphore..");
    _wakeup = nullptr;
    _stopped.store(true);
  }
  _stop_completed.store(false);
}

io_service_single_threaded::~io_service_single_threaded() {
  if (ruvos_sem_destroy(&_wakeup) != 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "io_service unable to destroy semaphore..");
  }
  if (!_stopped.load()) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "io_service_single_threaded:: destructor called before stop");
  }
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "io_service_single_threaded::destructor called");
  // Members go in reverse order: the lock, then both queues with the
  // runnables still in them, then the thread part.
}

void io_service_single_threaded::post(shared_ptr<runnable>& r) {
  // A post that passes this check just before stop() sets the flag is still queued; it is then
  // released without being run.
  if (_stopped.load(std::memory_order_acquire)) return;
  if (start_failed()) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "io_service post refused: worker thread was not created..");
    return;
  }
  // The queue's reference is taken before the queue lock, so that the lock is
  // held only to append.
  enqueue(shared_ptr<runnable>(r));
}

void io_service_single_threaded::post_handover(shared_ptr<runnable>&& r) {
  // Taking the reference first leaves the caller's pointer null on every path. On the early
  // returns below, this local releases the reference.
  shared_ptr<runnable> mine(std::move(r));
  if (_stopped.load(std::memory_order_acquire)) return;
  if (start_failed()) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "io_service post refused: worker thread was not created..");
    return;
  }
  enqueue(std::move(mine));
}

void io_service_single_threaded::enqueue(shared_ptr<runnable>&& r) {
  bool first;
  {
    inline_lock guard(_queue_lock);
    _incoming->push_back(std::move(r));
    // Size 1 means the queue was empty before this append. Three posts before the next swap signal
    // the semaphore once, and the worker takes all three in one batch. This relies on the worker
    // handing back an emptied queue at each swap.
    first = _incoming->size() == 1;
  }
  // Only the post that made the queue non-empty wakes the worker; after the
  // lock, so that the woken worker does not run into it.
  if (first && ruvos_sem_post(&_wakeup) != 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "io_service post to semaphore failed..");
  }
}

void io_service_single_threaded::start() {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "io_service_single_threaded::start called");
  thread::start();
}

void io_service_single_threaded::stop() {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "io_service_single_threaded::stop called");
  // The flag must be set before the semaphore is signalled. In the other order the worker could
  // use up the wake-up, still read false and wait again, and join() would not return.
  _stopped.store(true, std::memory_order_release);
  if (ruvos_sem_post(&_wakeup) != 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "io_service post to semaphore failed..");
  }
  join(nullptr);
}

bool io_service_single_threaded::stop_completed() {
  return _stop_completed.load(std::memory_order_acquire);
}

void io_service_single_threaded::set_cycle_times(unsigned long run_ms, unsigned long sleep_ms) {
  // Each value is checked on its own first, so that a huge R cannot wrap
  // R + S below the limit.
  if (run_ms >= kCycleLimitMs || sleep_ms >= kCycleLimitMs || run_ms + sleep_ms >= kCycleLimitMs) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "sleep + duty cycle must be < 1 second, using default 30:90");
    run_ms = kDefaultRunMs;
    sleep_ms = kDefaultSleepMs;
  }
  uint64_t old_request = _cycle_request.load(std::memory_order_relaxed);
  uint64_t new_request;
  do {
    // The count makes each request a new word, so asking for the same times again is still seen as
    // a change and restarts the period. The first request, 30/90, gives 1 << 20 | 30 << 10 | 90 =
    // 1,079,386.
    const uint64_t count = (old_request >> kRequestCountShift) + 1;
    new_request = (count << kRequestCountShift) | (static_cast<uint64_t>(run_ms) << kRequestRunShift) |
                  (static_cast<uint64_t>(sleep_ms) << kRequestSleepShift);
  } while (!_cycle_request.compare_exchange_weak(old_request, new_request,
                                                 std::memory_order_release,
                                                 std::memory_order_relaxed));
}

unsigned long io_service_single_threaded::cycle_run_ms() const {
  return request_run_ms(_cycle_request.load(std::memory_order_acquire));
}

unsigned long io_service_single_threaded::cycle_sleep_ms() const {
  return request_sleep_ms(_cycle_request.load(std::memory_order_acquire));
}

time_spec io_service_single_threaded::error_threshold() const {
  // Uses the times last requested, which the worker may not have applied yet; its own limit is
  // _error_threshold.
  return time_spec::from_ms(cycle_run_ms() + kThresholdMarginMs);
}

void io_service_single_threaded::set_name(const char* name) { set_thread_name(name); }

void io_service_single_threaded::set_priority(ruvos_thread_priority_t priority) {
  set_thread_priority(priority);
}

void io_service_single_threaded::apply_cycle_times() {
  // One load yields both values, so run and sleep times come from the same request.
  const uint64_t request = _cycle_request.load(std::memory_order_acquire);
  if (request == _cycle_applied) return;
  _cycle_applied = request;
  const unsigned long run_ms = request_run_ms(request);
  const unsigned long sleep_ms = request_sleep_ms(request);
  _run_ms = run_ms;
  _sleep_time = time_spec::from_ms(sleep_ms);
  _cycle_period = time_spec::from_ms(run_ms + sleep_ms);
  // A zero start makes the current period look long over, so the next generate_tokens() call opens
  // a fresh one. That also discards run time added to _consumed while no sleep was set.
  _period_start = time_spec();
  _error_threshold = time_spec::from_ms(run_ms + kThresholdMarginMs);
}

void io_service_single_threaded::back_off_after_failed_wait() {
  sleep_monotonic(time_spec::from_ms(kWaitFailureBackoffMs));
}

void io_service_single_threaded::execute() {
  _stop_completed.store(false, std::memory_order_release);
  // Covers a failed constructor and a stop() that came before the thread ran: the semaphore is not
  // waited on.
  if (_stopped.load(std::memory_order_acquire)) {
    _stop_completed.store(true, std::memory_order_release);
    return;
  }
  for (;;) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOOP_TRACE,
                  "io_service_single_threaded::waiting for semaphore");
    const int wait_result = _sem_wait(&_wakeup);
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOOP_TRACE,
                  "io_service_single_threaded::waiting for semaphore returned with %d",
                  wait_result);
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOOP_TRACE, "io_service_single_threaded::got the semaphore");
    // The swap below follows a failed wait too, so queued runnables still get run. An empty batch
    // does no harm.
    if (wait_result != 0) back_off_after_failed_wait();

    {
      inline_lock guard(_queue_lock);
      std::vector<shared_ptr<runnable>>* swapped = _incoming;
      _incoming = _processing;
      _processing = swapped;
    }

    // One clock reading per runnable: the end of one is the start of the
    // next (the loop's own bookkeeping in between counts as run time).
    time_spec mark;
    // Read after the wait, so idle time is not charged to the first runnable.
    mark.SetToMonotonicNow();
    // The size is fixed for the batch: a runnable that posts to this loop appends to the other
    // queue, which also keeps the references into this vector valid.
    const size_t count = _processing->size();
    for (size_t i = 0; i < count; ++i) {
      if (_stopped.load(std::memory_order_acquire)) {
        ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE,
                      "io_service_single_threaded::run shutting down");
        break;
      }
      apply_cycle_times();
      // After a sleep the mark is read again; otherwise the sleep would count as run time of the
      // next runnable.
      if (!_sleep_time.is_zero() && generate_tokens(mark)) mark.SetToMonotonicNow();

      const time_spec start = mark;
      ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOOP_TRACE,
                    "io_service_single_threaded::start execution");
      shared_ptr<runnable>& work = (*_processing)[i];
      // The runnables were made on the posting threads' cores.
      if (i + 1 < count) (*_processing)[i + 1].prefetch();
      work->execute();
      ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOOP_TRACE, "io_service_single_threaded::execution done");
      mark.SetToMonotonicNow();

      const time_spec elapsed = mark - start;
      // With 30/90 the limit is 50 ms. A run of 1.25 s is reported as 1:250, seconds and
      // milliseconds.
      if (elapsed > _error_threshold) {
        ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "%s took more than error_thresh-hold. %d:%d",
                      work->get_name().c_str(), static_cast<int>(elapsed.seconds),
                      static_cast<int>(elapsed.nanoseconds / kNanosPerMs));
      }
      _consumed += elapsed;
      if (!_sleep_time.is_zero()) {
        // The sum is kept in nanoseconds and cut only here, so short runnables add up: three of
        // 0.4 ms count as 1 ms, not 0.
        const uint64_t consumed_ms = _consumed.to_ms();
        // The comparison keeps the unsigned subtraction from wrapping. With R = 30, 12 ms used
        // leaves 18; a further 20 ms makes 32 and leaves 0.
        _tokens_ms = consumed_ms >= _run_ms ? 0 : _run_ms - consumed_ms;
      }
    }

    // Releases the whole batch outside the lock, including runnables skipped by a stop. Going
    // backwards, the next one to release is at i - 2, hence the prefetch.
    for (size_t i = _processing->size(); i > 0; --i) {
      if (i > 1) (*_processing)[i - 2].prefetch();
      (*_processing)[i - 1].reset();
    }
    // The queue must be empty before the next swap, or the first post into it would not see size 1
    // and would not wake the worker.
    _processing->clear();

    if (_stopped.load(std::memory_order_acquire)) {
      // Pairs with the acquire load in stop_completed(): a thread that reads true also sees what
      // the worker did before.
      _stop_completed.store(true, std::memory_order_release);
      return;
    }
  }
}

bool io_service_single_threaded::generate_tokens(const time_spec& now) {
  // A period that ran out in real time is renewed without sleeping, even with no tokens left. With
  // 30/90 that is 120 ms after its start.
  if (now - _period_start >= _cycle_period) {
    add_tokens(now);
    return false;
  }
  if (_tokens_ms != 0) return false;
  // Sleeps the full S, not just the rest of the period, and the new period starts at the time of
  // waking. A runnable is never cut short; the limit acts only between runnables.
  sleep_monotonic(_sleep_time);
  time_spec woke;
  woke.SetToMonotonicNow();
  add_tokens(woke);
  return true;
}

void io_service_single_threaded::add_tokens(const time_spec& now) {
  _period_start = now;
  _consumed = time_spec();
  _tokens_ms = _run_ms;
}

}  // namespace base
}  // namespace brin
