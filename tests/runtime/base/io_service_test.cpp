/*
 * Tests a work loop whose single worker thread runs posted runnables in order, batch by batch, and
 * rests once its run budget is spent. A typical test posts runnables that leave a trace in an
 * atomic or a journal, starts the loop, waits for that trace, stops the loop and only then reads
 * the plain variables the worker wrote. Others look at reference counts and destructor counters to
 * see who owns a runnable after a stop or a refused post. Clock offset and failing-wait counters
 * are process-wide, so the tests that use them set or restore them themselves.
 */
#include "runtime/base/io_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/ruvos_lib.h"
#include "os/ruvos_semaphore.h"
#include "os/ruvos_thread.h"
#include "os/ruvos_time.h"
#include "tests/runtime/base/fn_runnable.h"
#include "tests/support/joining_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace brin {
namespace base {

// Reaches into the loop for fault injection and for state that tests read
// once the worker has been joined.
class io_service_test_peer {
 public:
  // Called before start() so that the worker's very first wait already goes through fn.
  static void set_sem_wait(io_service_single_threaded& loop, int (*fn)(ruvos_sem_t*)) {
    loop._sem_wait = fn;
  }
  static ruvos_thread_attr_t& attr(io_service_single_threaded& loop) { return loop._attr; }
  static bool stopped(io_service_single_threaded& loop) { return loop._stopped.load(); }
  static uint64_t tokens_ms(io_service_single_threaded& loop) { return loop._tokens_ms; }
  static int wakeup_count(io_service_single_threaded& loop) {
    // Starts at -1 so that a failed query cannot pass for a count of zero.
    int value = -1;
    ruvos_sem_getvalue(&loop._wakeup, &value);
    return value;
  }
};

namespace {

using Clock = std::chrono::steady_clock;
using embms_test::ScopedLogCapture;
using embms_test::WaitUntil;

constexpr char kTag[] = "ruvos";

using runtime_test::fn_runnable;

// Returns the only reference, which is the baseline for the use_count() checks. The destroyed
// counter is bumped from the runnable's destructor, so it must outlive the last holder, often the
// loop itself.
shared_ptr<runnable> make(std::function<void()> fn, std::string name = "fn_runnable",
                          std::atomic<int>* destroyed = nullptr) {
  return shared_ptr<runnable>(new fn_runnable(std::move(fn), std::move(name), destroyed));
}

// Gives a temporary from make() a name for the call. Its own reference goes away with the call,
// leaving only those the loop took.
void post(io_service& loop, shared_ptr<runnable> r) { loop.post(r); }

// Spins on the steady clock, so the duration holds even in a test that steps the simulated wall
// clock.
void busy_for(std::chrono::milliseconds d) {
  const auto end = Clock::now() + d;
  while (Clock::now() < end) {
  }
}

// Thread-safe record of what ran, in order.
class journal {
 public:
  void add(int v) {
    std::lock_guard<std::mutex> lock(_m);
    _entries.push_back(v);
  }
  // Hands out a copy, so a test can compare entries while the worker is still adding.
  std::vector<int> entries() {
    std::lock_guard<std::mutex> lock(_m);
    return _entries;
  }
  // Takes the lock through entries(); the mutex is not recursive, so this must not be called with
  // _m held.
  size_t size() { return entries().size(); }

 private:
  std::mutex _m;
  std::vector<int> _entries;
};

class IoServiceTest : public ::testing::Test {
 protected:
  // Runs before each test, so initialising the library again in the same process must also return
  // 1.
  void SetUp() override { ASSERT_EQ(1, ruvos_lib_init()); }
};

TEST_F(IoServiceTest, PostsBeforeStartRunInOrderAsOneBatchWithOneWakeUp) {
  io_service_single_threaded loop(1);
  journal ran;
  // i is captured by value because the runnables run only after start(), when the loop variable is
  // gone.
  for (int i = 0; i < 3; ++i) post(loop, make([&ran, i] { ran.add(i); }));
  EXPECT_EQ(1, io_service_test_peer::wakeup_count(loop));  // only the first post woke
  loop.start();
  ASSERT_TRUE(WaitUntil([&] { return ran.size() == 3; }));
  loop.stop();
  EXPECT_EQ((std::vector<int>{0, 1, 2}), ran.entries());
  EXPECT_TRUE(loop.stop_completed());
}

TEST_F(IoServiceTest, SelfPostRunsInTheNextBatch) {
  io_service_single_threaded loop(1);
  journal ran;
  post(loop, make([&] {
    ran.add(1);
    // Posted while the batch {1, 2} is already running, so it lands behind 2 in the next batch.
    post(loop, make([&] { ran.add(3); }));
  }));
  post(loop, make([&] { ran.add(2); }));
  loop.start();
  ASSERT_TRUE(WaitUntil([&] { return ran.size() == 3; }));
  loop.stop();
  EXPECT_EQ((std::vector<int>{1, 2, 3}), ran.entries());
}

TEST_F(IoServiceTest, PostsFromManyThreadsKeepEachProducersOrder) {
  io_service_single_threaded loop(1);
  // A sleep time of 0 turns the rest periods off; the 2000 runnables would otherwise be held up by
  // them.
  loop.set_cycle_times(0, 0);
  loop.start();
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 500;
  std::vector<std::vector<int>> seen(kProducers);  // touched by the worker only
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) post(loop, make([&, p, i] {
                                                  // The entry is stored before done is raised, so a
                                                  // count of 2000 means that all entries are in place.
                                                  seen[p].push_back(i);
                                                  done.fetch_add(1);
                                                }));
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(WaitUntil([&] { return done.load() == kProducers * kPerProducer; }));
  loop.stop();
  // Only the order within one producer is promised; how the four interleave is left open.
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(static_cast<size_t>(kPerProducer), seen[p].size());
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(i, seen[p][i]);
  }
}

TEST_F(IoServiceTest, PostAfterStopIsDroppedSilently) {
  io_service_single_threaded loop(1);
  loop.start();
  loop.stop();
  EXPECT_TRUE(loop.stop_completed());
  // Capturing starts after stop(), so shutdown messages cannot upset the check for no output.
  ScopedLogCapture logs;
  std::atomic<int> destroyed{0};
  bool ran = false;
  shared_ptr<runnable> r = make([&] { ran = true; }, "late", &destroyed);
  loop.post(r);
  // Still 1, so the stopped loop kept no reference and the reset() below destroys the runnable at
  // once.
  EXPECT_EQ(1u, r.use_count());
  EXPECT_TRUE(logs.Lines().empty());
  r.reset();
  EXPECT_EQ(1, destroyed.load());
  EXPECT_FALSE(ran);
}

TEST_F(IoServiceTest, StopFinishesTheRunningRunnableAndReleasesTheRestOnDestroy) {
  std::atomic<int> destroyed{0};
  std::atomic<bool> entered{false}, release{false};
  journal ran;
  shared_ptr<runnable> later_in_batch = make([&] { ran.add(2); }, "b", &destroyed);
  shared_ptr<runnable> queued_while_running = make([&] { ran.add(3); }, "c", &destroyed);
  {
    ScopedLogCapture logs;
    io_service_single_threaded loop(1);
    // "a" and "b" are both queued before start() and form one batch. "a" then holds the worker
    // until release is set, so "c", posted meanwhile, has to wait in the queue.
    post(loop, make(
                   [&] {
                     entered = true;
                     while (!release.load()) std::this_thread::yield();
                     ran.add(1);
                   },
                   "a", &destroyed));
    loop.post(later_in_batch);
    loop.start();
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    loop.post(queued_while_running);
    EXPECT_EQ(2u, queued_while_running.use_count());

    // On a failed assertion the running runnable is let go so that the stop
    // can finish.
    embms_test::JoiningThread stopper([&] { loop.stop(); }, [&] { release = true; });
    // "a" may be released only once the stop flag is visible; otherwise the worker could go on to
    // "b" before it learns of the stop.
    ASSERT_TRUE(WaitUntil([&] { return io_service_test_peer::stopped(loop); }));
    release = true;
    stopper.Join();
    EXPECT_TRUE(loop.stop_completed());
    EXPECT_TRUE(logs.Contains(kTag, "io_service_single_threaded::run shutting down"));
    // The batch was released by the worker; the queued post waits for the
    // destructor.
    EXPECT_EQ(1u, later_in_batch.use_count());
    EXPECT_EQ(2u, queued_while_running.use_count());
    EXPECT_EQ(1, destroyed.load());  // "a"
  }
  // The loop's destructor has dropped its reference to "c" without running it, as the single
  // journal entry confirms.
  EXPECT_EQ(1u, queued_while_running.use_count());
  EXPECT_EQ((std::vector<int>{1}), ran.entries());
}

TEST_F(IoServiceTest, DestroyWithoutStopLogsBeforeTheDestructorLine) {
  ScopedLogCapture logs;
  { io_service_single_threaded loop(1); }
  const std::vector<std::string> texts = logs.Texts(kTag);
  // Both positions start at texts.size(), meaning not found. A missing first message therefore
  // fails the final comparison, since texts.size() is not less than any found index.
  size_t before_stop = texts.size(), destructor = texts.size();
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == "io_service_single_threaded:: destructor called before stop") before_stop = i;
    if (texts[i] == "io_service_single_threaded::destructor called") destructor = i;
  }
  ASSERT_LT(destructor, texts.size());
  EXPECT_LT(before_stop, destructor);
}

TEST_F(IoServiceTest, CycleTimesValidationAndThreshold) {
  // In these rows the threshold is the effective run time plus 20 ms: 30 gives 50 ms, 0 gives 20
  // ms, and 980 gives 1000 ms, carried over to 1 s and 0 ns. Run plus sleep must stay below 1000,
  // so 500 + 500 already falls back to 30:90. In the last row ~0UL + 2 wraps to 1, which a plain
  // check of the sum would accept.
  struct Case {
    unsigned long run, sleep;
    bool fallback;
    unsigned long want_run, want_sleep;
    int64_t threshold_s, threshold_ms;
  } cases[] = {
      {500, 500, true, 30, 90, 0, 50},
      {980, 10, false, 980, 10, 1, 0},
      {0, 0, false, 0, 0, 0, 20},
      {~0UL, 2, true, 30, 90, 0, 50},  // R + S wraps below 1000
  };
  for (const Case& c : cases) {
    ScopedLogCapture logs;
    io_service_single_threaded loop(1);
    loop.set_cycle_times(c.run, c.sleep);
    EXPECT_EQ(c.fallback,
              logs.Contains(kTag, "sleep + duty cycle must be < 1 second, using default 30:90"))
        << c.run << ":" << c.sleep;
    EXPECT_EQ(c.want_run, loop.cycle_run_ms());
    EXPECT_EQ(c.want_sleep, loop.cycle_sleep_ms());
    EXPECT_EQ(c.threshold_s, loop.error_threshold().seconds);
    EXPECT_EQ(c.threshold_ms * 1000000, loop.error_threshold().nanoseconds);
    loop.stop();
  }
}

TEST_F(IoServiceTest, SpentBudgetSleepsTheRestPeriodBeforeTheNextRunnable) {
  io_service_single_threaded loop(1);  // 30 ms run, 90 ms sleep
  Clock::time_point end_first, start_second;
  std::atomic<bool> done{false};
  post(loop, make([&] {
    // 31 ms overruns the 30 ms budget, so the rest must fall between this runnable and the next.
    busy_for(std::chrono::milliseconds(31));
    end_first = Clock::now();
  }));
  post(loop, make([&] {
    start_second = Clock::now();
    done = true;
  }));
  loop.start();
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  loop.stop();
  // Only a lower bound is checked, because a busy machine can make the pause longer.
  EXPECT_GE(start_second - end_first, std::chrono::milliseconds(90));
}

TEST_F(IoServiceTest, ThrottlingOffNeverTouchesTheBudget) {
  io_service_single_threaded loop(1);
  loop.set_cycle_times(30, 0);
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) post(loop, make([&] {
                                      busy_for(std::chrono::milliseconds(2));
                                      done.fetch_add(1);
                                    }));
  loop.start();
  ASSERT_TRUE(WaitUntil([&] { return done.load() == 3; }));
  loop.stop();
  // Zero after 6 ms of work shows that the budget is not charged at all while throttling is off.
  EXPECT_EQ(0u, io_service_test_peer::tokens_ms(loop));
}

TEST_F(IoServiceTest, SlowRunnableIsReportedByName) {
  ScopedLogCapture logs;
  io_service_single_threaded loop(1);  // threshold 50 ms
  std::atomic<int> done{0};
  post(loop, make([&] { done.fetch_add(1); }, "quick_one"));
  post(loop, make(
                 [&] {
                   // Just above the 50 ms threshold that goes with the default 30 ms run time.
                   busy_for(std::chrono::milliseconds(51));
                   done.fetch_add(1);
                 },
                 "slow_one"));
  loop.start();
  ASSERT_TRUE(WaitUntil([&] { return done.load() == 2; }));
  loop.stop();
  EXPECT_EQ(1u, logs.Count(kTag, "slow_one took more than error_thresh-hold. 0:"));
  EXPECT_EQ(0u, logs.Count(kTag, "quick_one took more than"));
}

TEST_F(IoServiceTest, WallClockStepsNeitherInflateRunTimesNorStallTheDutyCycle) {
  ScopedLogCapture logs;
  io_service_single_threaded loop(1);
  std::atomic<int> done{0};
  const int64_t saved_offset = ruvos_time_get_sim_offset();
  // A forward step inside a runnable: not a slow runnable.
  post(loop, make(
                 [&] {
                   // If run times were taken from the simulated clock, this runnable would seem to
                   // last an hour and be reported as slow.
                   ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr) + 3600));
                   done.fetch_add(1);
                 },
                 "forward_step"));
  // Budget spent: the worker now rests 90 ms, during which the clock steps
  // back by two hours. The rest must not grow by the step.
  std::atomic<bool> budget_spent{false};
  post(loop, make([&] {
    busy_for(std::chrono::milliseconds(31));
    budget_spent = true;
    done.fetch_add(1);
  }));
  post(loop, make([&] { done.fetch_add(1); }));
  loop.start();
  // Waits for the flag so that the backward step comes after the budget is used up, around the
  // rest period.
  ASSERT_TRUE(WaitUntil([&] { return budget_spent.load(); }));
  ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr) - 7200));
  // The third runnable runs only after the rest. A rest stretched by hours would make this wait
  // time out.
  ASSERT_TRUE(WaitUntil([&] { return done.load() == 3; }));
  loop.stop();
  // The offset is shared by the whole process, so the saved one is put back for later tests.
  ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr) + saved_offset));
  EXPECT_EQ(0u, logs.Count(kTag, "forward_step took more than"));
}

TEST_F(IoServiceTest, CycleTimesChangeWhileRunningWithoutTearing) {
  io_service_single_threaded loop(1);
  loop.start();
  std::thread changer([&] {
    // The last round is 19999, an odd number, so the values left behind are 400 and 1, as checked
    // at the end.
    for (unsigned i = 0; i < 20000; ++i) {
      if (i % 2 == 0) {
        loop.set_cycle_times(10, 0);
      } else {
        loop.set_cycle_times(400, 1);
      }
    }
  });
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) post(loop, make([&] { done.fetch_add(1); }));
  changer.join();
  ASSERT_TRUE(WaitUntil([&] { return done.load() == 200; }));
  loop.stop();
  EXPECT_EQ(400u, loop.cycle_run_ms());
  EXPECT_EQ(1u, loop.cycle_sleep_ms());
}

// A semaphore whose first waits fail.
std::atomic<int> g_failing_waits{0};
std::mutex g_wait_times_lock;
std::vector<Clock::time_point> g_wait_times;

// Notes the time of each wait before deciding its outcome. With the counter at 4, fetch_sub
// returns 4, 3, 2 and 1 for the failing calls and 0 for the fifth, which goes to the real
// semaphore like those after it.
int failing_sem_wait(ruvos_sem_t* sem) {
  {
    std::lock_guard<std::mutex> lock(g_wait_times_lock);
    g_wait_times.push_back(Clock::now());
  }
  if (g_failing_waits.fetch_sub(1) > 0) return -1;
  return ruvos_sem_wait(sem);
}

TEST_F(IoServiceTest, FailingSemaphoreWaitBacksOffAndStillRunsWork) {
  g_failing_waits = 4;
  g_wait_times.clear();
  ScopedLogCapture logs;
  io_service_single_threaded loop(1);
  io_service_test_peer::set_sem_wait(loop, &failing_sem_wait);
  std::atomic<bool> ran{false};
  post(loop, make([&] { ran = true; }));
  loop.start();
  ASSERT_TRUE(WaitUntil([&] { return ran.load(); }));
  // Awaited separately because the work may already have run before the fifth wait. Five times
  // give the four gaps checked below, one after each failed wait.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(g_wait_times_lock);
    return g_wait_times.size() >= 5;
  }));
  loop.stop();
  EXPECT_TRUE(
      logs.Contains(kTag, "io_service_single_threaded::waiting for semaphore returned with -1"));
  std::lock_guard<std::mutex> lock(g_wait_times_lock);
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_GE(g_wait_times[i] - g_wait_times[i - 1],
              std::chrono::milliseconds(io_service_single_threaded::kWaitFailureBackoffMs))
        << "wait " << i;
  }
}

TEST_F(IoServiceTest, LoopWhoseWorkerCouldNotStartRefusesPosts) {
  ScopedLogCapture logs;
  std::atomic<int> destroyed{0};  // outlives the loop, which releases "early"
  io_service_single_threaded loop(1);
  shared_ptr<runnable> early = make([] {}, "early", &destroyed);
  loop.post(early);
  // Asks for a stack of 2^50 bytes, which the system cannot provide, so creating the worker thread
  // fails.
  ASSERT_EQ(0u, ruvos_thread_attr_setstacksize(&io_service_test_peer::attr(loop), 1ULL << 50));
  loop.start();
  EXPECT_TRUE(loop.worker_start_failed());
  shared_ptr<runnable> refused = make([] {}, "refused", &destroyed);
  loop.post(refused);
  EXPECT_EQ(1u, refused.use_count());
  EXPECT_TRUE(logs.Contains(kTag, "io_service post refused: worker thread was not created.."));
  loop.stop();
  // No worker existed to finish the shutdown, so stop() returns without marking it complete.
  EXPECT_FALSE(loop.stop_completed());
}

TEST_F(IoServiceTest, NameAndPriorityReachTheThreadAttributes) {
  io_service_single_threaded loop(1);
  loop.set_name(std::string(200, 'n').c_str());
  // A 200-character name is cut to 127. The empty name set next is ignored, so the length stays
  // 127.
  EXPECT_EQ(std::string(127, 'n'), std::string(io_service_test_peer::attr(loop)->name));
  loop.set_name("");
  EXPECT_EQ(127u, strlen(io_service_test_peer::attr(loop)->name));
  loop.set_priority(1);
  loop.set_priority(6);
  // The 6 was refused and left the earlier value in place.
  EXPECT_EQ(1u, io_service_test_peer::attr(loop)->priority);
  loop.stop();
}

TEST_F(IoServiceTest, SetToNowAddsTheSimulatedOffset) {
  const int64_t saved_offset = ruvos_time_get_sim_offset();
  ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr) + 3600));
  // Read back instead of assumed to be 3600, since the second may change between time() and the
  // call that sets the clock.
  const int64_t offset = ruvos_time_get_sim_offset();
  ruvos_timeval_t clock_before;
  ASSERT_EQ(0, ruvos_get_clocktime(&clock_before));
  time_spec now;
  now.SetToNow();
  ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr) + saved_offset));
  // The real clock was read just before SetToNow(), so the result may equal that reading plus the
  // offset or be one second later if a second boundary fell in between.
  EXPECT_GE(now.seconds, clock_before.tv_sec + offset);
  EXPECT_LE(now.seconds, clock_before.tv_sec + offset + 1);
  // Whole microseconds only: the nanoseconds are a multiple of 1000.
  EXPECT_EQ(0, now.nanoseconds % 1000);
}

TEST_F(IoServiceTest, HandedOverPostsKeepThePostingOrderAndTheOnlyReference) {
  io_service_single_threaded loop(1);
  journal ran;
  std::atomic<int> destroyed{0};
  shared_ptr<runnable> copied = make([&] { ran.add(1); });
  loop.post(copied);
  shared_ptr<runnable> handed = make([&] { ran.add(2); }, "handed", &destroyed);
  loop.post_handover(std::move(handed));
  EXPECT_EQ(nullptr, handed.get());  // NOLINT: handed over
  post(loop, make([&] { ran.add(3); }));
  loop.start();
  // The journal entry is made while the runnable executes and its release comes later, so both are
  // awaited. With handed already null, the destruction shows that the loop held the last
  // reference.
  ASSERT_TRUE(WaitUntil([&] { return ran.size() == 3 && destroyed.load() == 1; }));
  loop.stop();
  EXPECT_EQ((std::vector<int>{1, 2, 3}), ran.entries());
}

TEST_F(IoServiceTest, HandoverToAStoppedLoopReleasesAtOnce) {
  io_service_single_threaded loop(1);
  loop.start();
  loop.stop();
  std::atomic<int> destroyed{0};
  bool ran = false;
  shared_ptr<runnable> r = make([&] { ran = true; }, "late", &destroyed);
  loop.post_handover(std::move(r));
  // Destroyed within the call itself: the caller gave up its reference and the stopped loop did
  // not keep it, so no reset() is needed here.
  EXPECT_EQ(1, destroyed.load());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace base
}  // namespace brin
