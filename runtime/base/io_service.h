// Event loops: brin::base::io_service, the loop interface every subsystem
// holds (always in a brin::base::shared_ptr), brin::base::time_spec, the time
// value the loop measures with, and brin::base::io_service_single_threaded,
// the only implementation: one worker thread that runs posted runnables one
// at a time in posting order, with two run queues swapped under a lock, a
// wake-up semaphore and a duty cycle of R ms run / S ms sleep.
//
// Threads: post() may be called from any thread at any time, also before
// start(); start(), stop(), set_name() and set_priority() belong to the owner
// (one thread; stop() never on the loop's own worker, since it joins it);
// set_cycle_times() may be called from any thread, also while the loop runs.
// Runnables run on the worker only, without any lock of the loop held, so a
// runnable may post to its own loop (the post runs in the next batch).
//
// Locks and guarded state: _queue_lock (a plain mutex held inline, which
// retries briefly before it sleeps; nothing takes it twice) guards
// _incoming, the queue it points to and the swap of _incoming and
// _processing; it is held only to append one runnable or to swap the queues. _stopped and _stop_completed
// are atomics. The duty-cycle request of set_cycle_times() is one atomic word
// (run ms, sleep ms and a change count), applied by the worker between
// runnables, so the worker never reads half of a change. Every other field is
// the worker's own once start() has been called.
//
// Run times and duty-cycle sleeps are measured on the OS layer's monotonic
// clock, so steps of the wall clock, of the simulated offset or of the
// network-time anchor never stretch a sleep or a reported run time.
// time_spec::SetToNow() reads the library's (simulated) wall clock for those
// who need it, such as absolute timer arming.
#ifndef RUNTIME_BASE_IO_SERVICE_H_
#define RUNTIME_BASE_IO_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "os/ruvos_export.h"
#include "os/ruvos_semaphore.h"
#include "os/ruvos_thread.h"
#include "os/ruvos_thread_annotations.h"
#include "runtime/base/inline_mutex.h"
#include "runtime/base/mutex.h"
#include "runtime/base/runnable.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/thread.h"

namespace brin {
namespace base {

// Seconds and nanoseconds; every value computed here stays normalised
// (nanoseconds 0..999,999,999).
struct time_spec {
  int64_t seconds;
  int64_t nanoseconds;

  time_spec() : seconds(0), nanoseconds(0) {}
  time_spec(int64_t secs, int64_t nsecs);
  static time_spec from_ms(uint64_t ms);

  // The library's clock (ruvos_get_clocktime) plus the simulated-time offset;
  // both fields 0 when the clock fails.
  void SetToNow();
  // The OS layer's monotonic clock; both fields 0 and false when it fails.
  bool SetToMonotonicNow();

  bool is_zero() const { return seconds == 0 && nanoseconds == 0; }
  // Whole milliseconds (seconds * 1000 + nanoseconds / 1,000,000).
  uint64_t to_ms() const;

  time_spec operator-(const time_spec& other) const;
  time_spec& operator+=(const time_spec& other);
  bool operator>(const time_spec& other) const;
  bool operator>=(const time_spec& other) const;
};

class EMBMS_EXPORT io_service {
 public:
  virtual ~io_service() {}
  virtual void post(shared_ptr<runnable>& r) = 0;
  // Queues |r| as post() does, but hands the caller's reference over instead
  // of queuing a copy: |r| is null afterwards (a dropped post is released
  // here). The default posts a copy and then drops |r|.
  virtual void post_handover(shared_ptr<runnable>&& r) {
    post(r);
    r.reset();
  }
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool stop_completed() = 0;
  virtual void set_cycle_times(unsigned long run_ms, unsigned long sleep_ms) {
    (void)run_ms;
    (void)sleep_ms;
  }
  virtual void set_name(const char* name) { (void)name; }
  virtual void set_priority(ruvos_thread_priority_t priority) { (void)priority; }
};

class io_service_single_threaded : public io_service, private thread {
 public:
  static constexpr unsigned long kDefaultRunMs = 30;
  static constexpr unsigned long kDefaultSleepMs = 90;
  // Pause after a failed semaphore wait, so that a wait that keeps failing
  // polls instead of spinning a core.
  static constexpr uint64_t kWaitFailureBackoffMs = 10;

  // |unused| has no effect (callers pass 1).
  explicit io_service_single_threaded(unsigned long unused);
  // Destroys the semaphore, the lock and the queued runnables. Neither stops
  // nor joins the worker: the owner stops the loop first.
  ~io_service_single_threaded() override;

  // Queues |r| to run after everything posted before it. Dropped without a
  // word once stop() was called; refused with a mask-8 line when the worker
  // thread could not be created.
  void post(shared_ptr<runnable>& r) override;
  // As post(), moving |r| into the queue: no count changes under the queue
  // lock.
  void post_handover(shared_ptr<runnable>&& r) override;
  void start() override;
  // Marks the loop stopped, wakes the worker and joins it. The runnable under
  // way finishes; the rest of its batch and everything still queued is not
  // run (queued runnables are released by the destructor).
  void stop() override;
  bool stop_completed() override;
  // R + S of 1000 ms or more is logged and replaced by 30/90. Applied by the
  // worker before its next runnable.
  void set_cycle_times(unsigned long run_ms, unsigned long sleep_ms) override;
  void set_name(const char* name) override;
  void set_priority(ruvos_thread_priority_t priority) override;

  // The duty cycle last requested: R, S and the slow-runnable threshold
  // (R + 20 ms). Any thread.
  unsigned long cycle_run_ms() const;
  unsigned long cycle_sleep_ms() const;
  time_spec error_threshold() const;

  // True when start() could not create the worker thread.
  bool worker_start_failed() const { return start_failed(); }

  io_service_single_threaded(const io_service_single_threaded&) = delete;
  io_service_single_threaded& operator=(const io_service_single_threaded&) = delete;

 private:
  friend class io_service_test_peer;  // fault injection in tests
  typedef int (*sem_wait_fn)(ruvos_sem_t* sem);

  // Appends |r| under the queue lock and wakes the worker when the queue was
  // empty.
  void enqueue(shared_ptr<runnable>&& r);
  // The worker loop.
  void execute() override;
  // Before a runnable, with |now| the latest clock reading: starts a new
  // period when the last one is over, or sleeps S when its run time is
  // spent. True when it slept (|now| is then stale).
  bool generate_tokens(const time_spec& now);
  void add_tokens(const time_spec& now);
  // Takes over a set_cycle_times() request the worker has not seen yet.
  void apply_cycle_times();
  void back_off_after_failed_wait();

  // The two run queues, each on cache lines of its own: posters append to
  // one while the worker runs and clears the other.
  struct alignas(64) run_queue {
    std::vector<shared_ptr<runnable>> runnables;
  };
  run_queue _queues[2];

  // Read or written by the posting threads.
  inline_mutex _queue_lock;
  std::vector<shared_ptr<runnable>>* _incoming GUARDED_BY(_queue_lock);
  ruvos_sem_t _wakeup;
  std::atomic<bool> _stopped;
  // Requested duty cycle: change count << 20 | R << 10 | S (R + S < 1000).
  std::atomic<uint64_t> _cycle_request;

  // The worker's own state, on cache lines of its own: the worker writes it
  // for every runnable, and posting threads must not have to fetch their
  // fields back after each such write.
  alignas(64) std::vector<shared_ptr<runnable>>* _processing;
  time_spec _error_threshold;
  time_spec _sleep_time;
  time_spec _cycle_period;
  time_spec _period_start;
  time_spec _consumed;
  uint64_t _run_ms;
  uint64_t _tokens_ms;
  uint64_t _cycle_applied;  // the request word last applied
  std::atomic<bool> _stop_completed;
  sem_wait_fn _sem_wait;
};

}  // namespace base
}  // namespace brin

#endif  // RUNTIME_BASE_IO_SERVICE_H_
