/*
 * Exercises the timer family from creation to process exit, with callbacks that report into a
 * Recorder. Tests arm a timer, wait until its count rises, then compare the remaining time, the
 * stored interval and the timer thread's planned sleep. One fixture runs on the real clocks. The
 * other freezes them, so a test first moves the monotonic clock and then wakes the timer thread to
 * make it look. Settings under a millisecond fire inside the settime call itself, so those tests
 * check the count without waiting.
 */
#include "os/ruvos_timer.h"

#include <errno.h>
#include <sys/time.h>

#include <atomic>
#include <deque>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "os/ruvos_error.h"
#include "os/ruvos_thread.h"
#include "os/ruvos_time_internal.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace {

// The callback may write these fields on the timer thread while the test reads them, hence the
// atomics. |extra| is a plain function object and relies on being set before arming.
struct Recorder {
  std::atomic<int> count{0};
  std::atomic<ruvos_thread_t> thread{0};
  std::atomic<bool> on_caller{false};
  std::function<void()> extra;  // set before the timer is armed
};

// False in every thread that does not set it. The fixture sets it on the test's own thread, which
// lets Record tell a synchronous call from one made by the timer thread.
thread_local bool t_is_test_thread = false;

// The count goes up last: a test that has seen it rise can rely on |thread|, |on_caller| and
// everything |extra| did being complete.
void Record(ruvos_sigval_t value) {
  auto* recorder = static_cast<Recorder*>(value.sival_ptr);
  recorder->thread = ruvos_thread_self();
  recorder->on_caller = t_is_test_thread;
  if (recorder->extra) recorder->extra();
  recorder->count.fetch_add(1);
}

// The new timer is disarmed and carries only a pointer to the recorder, so the recorder has to
// outlive it. A failed creation is recorded as a test failure and yields id 0.
ruvos_timer_t Create(Recorder* recorder) {
  ruvos_sigevent_t event = {};
  event.sigev_notify = RUVOS_SIGEV_CALLBACK;
  event.sigev_callback = &Record;
  event.sigev_notify_argument.sival_ptr = recorder;
  ruvos_timer_t id = 0;
  EXPECT_EQ(ruvos_timer_create(0, &event, &id), 0);
  return id;
}

ruvos_timespec_t Ms(int64_t ms) { return ruvos_timespec_t{ms / 1000, (ms % 1000) * 1000000}; }

// The value comes first here because most calls need no interval; the structure itself takes the
// interval first, so the two swap places below. A zero interval makes a one-shot timer.
int Arm(ruvos_timer_t id, ruvos_timespec_t value, ruvos_timespec_t interval = {0, 0},
        int flags = 0, ruvos_itimerspec_t* old = nullptr) {
  ruvos_itimerspec_t setting = {interval, value};
  return ruvos_timer_settime(id, flags, &setting, old);
}

// The -1 fill exposes a call that returns 0 without writing anything, as happens for unknown ids;
// zeros would pass for a disarmed timer.
ruvos_itimerspec_t Get(ruvos_timer_t id) {
  ruvos_itimerspec_t setting;
  setting.it_interval = {-1, -1};
  setting.it_value = {-1, -1};
  EXPECT_EQ(ruvos_timer_gettime(id, &setting), 0);
  return setting;
}

// Rounds down to whole milliseconds. A result of 0 means disarmed or already due, so it does not
// by itself prove that a callback ran.
int64_t ValueMs(ruvos_timer_t id) {
  const ruvos_itimerspec_t s = Get(id);
  return s.it_value.tv_sec * 1000 + s.it_value.tv_nsec / 1000000;
}

// Fresh timer family per test (ids from 1, empty table); the timer thread is
// stopped and joined afterwards, so no callback outlives its test.
class Timers : public ::testing::Test {
 protected:
  // The order matters. The timer thread is a thread of the layer, so the thread family comes
  // first; the cleanup then ends any timer thread left from before, and the clocks are swapped
  // while none is running. Only then does init start a new one.
  void SetUp() override {
    t_is_test_thread = true;
    ASSERT_EQ(ruvos_thread_lib_init(), 1);
    ruvos_timer_lib_cleanup();
    InstallClocks();
    ASSERT_EQ(ruvos_timer_lib_init(), 1);
  }
  // The timer thread is joined before the real clocks return, so it never compares a deadline from
  // one clock with a reading of another.
  void TearDown() override {
    ruvos_timer_lib_cleanup();
    ruvos_time_set_clock_sources_for_testing(nullptr, nullptr);
  }
  // Runs in SetUp between cleanup and init, the point where a derived fixture can replace the
  // clocks before the timer thread reads them.
  virtual void InstallClocks() {}
  // Recorders outlive TearDown, which joins the timer thread: a callback
  // collected just before the end of a test still finds its recorder.
  Recorder& NewRecorder() {
    recorders_.emplace_back();
    return recorders_.back();
  }

 private:
  // A deque does not move its elements when it grows at the end, so references handed out and the
  // pointers held by timers stay valid.
  std::deque<Recorder> recorders_;
};

// The same with a frozen monotonic clock and a fake wall clock that only the
// test moves; after moving them, Pass() makes the timer thread look.
std::atomic<int64_t> g_mono_ms{0};
std::atomic<int64_t> g_wall_sec{0};

int FakeWall(struct timeval* out) {
  out->tv_sec = static_cast<time_t>(g_wall_sec.load());
  out->tv_usec = 0;
  return 0;
}

int FakeMonotonic(struct timespec* out) {
  const int64_t ms = g_mono_ms.load();
  out->tv_sec = static_cast<time_t>(ms / 1000);
  out->tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  return 0;
}

class FakeClockTimers : public Timers {
 protected:
  // Start values are stored before the sources are installed, so no reading sees those of an
  // earlier test. Expiries are sums on top of 1000000 ms, which one test checks in the log text.
  void InstallClocks() override {
    g_mono_ms = 1000000;
    g_wall_sec = 1700000000;
    ruvos_time_set_clock_sources_for_testing(&FakeWall, &FakeMonotonic);
  }
  // Moves the clock only. The timer thread may still be in a real sleep, so a due callback needs
  // Pass() as well.
  static void Advance(int64_t ms) { g_mono_ms += ms; }
  static void Pass() { ruvos_timer_wakeupTimerThread(); }
};

TEST_F(Timers, ArgumentsAndIds) {
  ruvos_sigevent_t event = {};
  ruvos_timer_t id = 0;
  errno = 0;
  EXPECT_EQ(ruvos_timer_create(0, &event, &id), -1);  // notify kind 0
  EXPECT_EQ(ruvos_getlasterror(), RUVOS_EINVAL);
  event.sigev_notify = RUVOS_SIGEV_CALLBACK;
  EXPECT_EQ(ruvos_timer_create(0, nullptr, &id), -1);
  EXPECT_EQ(ruvos_timer_create(0, &event, nullptr), -1);

  Recorder& recorder = NewRecorder();
  // The three refused calls above used up no id: the first timer created is still 1.
  EXPECT_EQ(Create(&recorder), 1u);
  EXPECT_EQ(Create(&recorder), 2u);

  ruvos_itimerspec_t setting = {};
  errno = 0;
  EXPECT_EQ(ruvos_timer_settime(0, 0, &setting, nullptr), -1);
  EXPECT_EQ(ruvos_getlasterror(), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_timer_settime(1, 0, nullptr, nullptr), -1);
  EXPECT_EQ(ruvos_timer_gettime(0, &setting), -1);
  EXPECT_EQ(ruvos_timer_gettime(1, nullptr), -1);
  errno = 0;
  EXPECT_EQ(ruvos_timer_delete(0), -1);
  EXPECT_EQ(ruvos_getlasterror(), RUVOS_EINVAL);

  // Unknown ids are no error and change nothing.
  EXPECT_EQ(ruvos_timer_delete(7), 0);
  // For an existing timer a zero setting would call back at once; the count staying 0 shows that
  // nothing ran.
  EXPECT_EQ(Arm(7, {0, 0}), 0);
  EXPECT_EQ(recorder.count.load(), 0);
  // The return value is 0 even though no such timer exists; only the unchanged structure reveals
  // it.
  ruvos_itimerspec_t untouched = {{5, 5}, {5, 5}};
  EXPECT_EQ(ruvos_timer_gettime(7, &untouched), 0);
  EXPECT_EQ(untouched.it_value.tv_sec, 5);
}

TEST_F(Timers, OneShotFiresOnceOnTheTimerThread) {
  Recorder& shot = NewRecorder();
  Recorder& marker = NewRecorder();
  const ruvos_timer_t id = Create(&shot);
  ASSERT_EQ(Arm(id, Ms(20)), 0);
  ASSERT_TRUE(embms_test::WaitUntil([&] { return shot.count.load() == 1; }));
  EXPECT_NE(shot.thread.load(), 0u);  // a layer thread: the timer thread
  EXPECT_FALSE(shot.on_caller.load());
  EXPECT_EQ(ValueMs(id), 0);  // disarmed

  // A later expiry is delivered after any earlier one: the one-shot stays at 1.
  ASSERT_EQ(Arm(Create(&marker), Ms(30)), 0);
  ASSERT_TRUE(embms_test::WaitUntil([&] { return marker.count.load() == 1; }));
  EXPECT_EQ(shot.count.load(), 1);
  EXPECT_EQ(marker.thread.load(), shot.thread.load());
}

TEST_F(Timers, SettingsBelowOneMillisecondFireSynchronouslyAndStayDisarmed) {
  embms_test::ScopedLogCapture log;
  struct Case {
    const char* what;
    ruvos_timespec_t value;
    int flags;
  };
  // Each value comes to less than one whole millisecond from now: 999999 ns rounds down to 0,
  // negative values lie in the past, and second 1000 of the wall clock is long gone.
  const Case cases[] = {
      {"999999 ns", {0, 999999}, 0},
      {"zero", {0, 0}, 0},
      {"negative", {-5, 0}, 0},
      {"negative nanoseconds", {0, -1}, 0},
      {"absolute in the past", {1000, 0}, RUVOS_TIMER_ABSTIME},
  };
  for (const Case& c : cases) {
    Recorder& recorder = NewRecorder();
    const ruvos_timer_t id = Create(&recorder);
    ASSERT_EQ(Arm(id, c.value, {1, 0}, c.flags), 0) << c.what;
    EXPECT_EQ(recorder.count.load(), 1) << c.what;  // before settime returned
    EXPECT_TRUE(recorder.on_caller.load()) << c.what;
    const ruvos_itimerspec_t s = Get(id);
    EXPECT_EQ(s.it_value.tv_sec, 0) << c.what;
    EXPECT_EQ(s.it_value.tv_nsec, 0) << c.what;
    EXPECT_EQ(s.it_interval.tv_sec, 1) << c.what;  // stored, not applied
    ASSERT_EQ(ruvos_timer_delete(id), 0);
  }
  EXPECT_TRUE(log.Contains("ruvos", "ruvos_timer_settime() Invoked "));
}

TEST_F(FakeClockTimers, RelativeSettingsArmOnWholeMilliseconds) {
  embms_test::ScopedLogCapture log;
  Recorder& recorder = NewRecorder();
  const ruvos_timer_t id = Create(&recorder);
  // 1.5 ms is cut to 1 ms, so the expiry is 1000000 + 1 = 1000001, as the log line shows. The
  // frozen clock keeps the remaining time at exactly 1.
  ASSERT_EQ(Arm(id, {0, 1500000}), 0);
  EXPECT_EQ(recorder.count.load(), 0);
  EXPECT_EQ(ValueMs(id), 1);
  EXPECT_TRUE(log.Contains("ruvos", "timerPtr->Expiration is  1000001 and Timer ID is 1"));
}

TEST_F(FakeClockTimers, PeriodicTimerDoesNotCatchUpMissedPeriods) {
  Recorder& recorder = NewRecorder();
  const ruvos_timer_t id = Create(&recorder);
  ASSERT_EQ(Arm(id, {1, 0}, Ms(500)), 0);
  EXPECT_EQ(ValueMs(id), 1000);

  Advance(1000);
  Pass();
  ASSERT_TRUE(embms_test::WaitUntil([&] { return recorder.count.load() == 1; }));
  // The first pass runs at 1001000 and sets the next expiry to 1001500. That must be visible by
  // the time the callback has counted, or this read would race with the timer thread.
  EXPECT_EQ(ValueMs(id), 500);

  // Ten periods pass at once: one call, next expiry a period after this pass.
  Advance(5000);
  Pass();
  ASSERT_TRUE(embms_test::WaitUntil([&] { return recorder.count.load() == 2; }));
  // The pass runs at 1006000, so the next expiry is 1006500. Counting on from the old expiry of
  // 1001500 would leave a run of overdue calls instead.
  EXPECT_EQ(ValueMs(id), 500);
  const ruvos_itimerspec_t s = Get(id);
  EXPECT_EQ(s.it_interval.tv_nsec, 500000000);

  // A setting below a millisecond fires once more, synchronously, and stops it.
  ASSERT_EQ(Arm(id, {0, 0}), 0);
  EXPECT_EQ(recorder.count.load(), 3);
  EXPECT_EQ(ValueMs(id), 0);
  EXPECT_EQ(getTimerSleepTimeInMilliSeconds(), RUVOS_TIMER_IDLE_SLEEP_MS);
}

TEST_F(FakeClockTimers, WallClockStepsNeitherFireNorDelayRelativeTimers) {
  Recorder& main_timer = NewRecorder();
  Recorder& marker = NewRecorder();
  const ruvos_timer_t id = Create(&main_timer);
  ASSERT_EQ(Arm(id, Ms(1000)), 0);
  // The marker proves that the timer thread made a pass after the clock step. Without it, a count
  // of 0 on the main timer could just mean that nobody had looked yet.
  ASSERT_EQ(Arm(Create(&marker), Ms(10)), 0);

  g_wall_sec += 3600;  // forward step
  Advance(10);
  Pass();
  ASSERT_TRUE(embms_test::WaitUntil([&] { return marker.count.load() == 1; }));
  EXPECT_EQ(main_timer.count.load(), 0);
  EXPECT_EQ(ValueMs(id), 990);

  g_wall_sec -= 7200;  // backward step
  Advance(990);
  Pass();
  ASSERT_TRUE(embms_test::WaitUntil([&] { return main_timer.count.load() == 1; }));
}

TEST_F(FakeClockTimers, AbsoluteSettingsConvertOnTheSimulatedClockAtSetTime) {
  ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr)) + 500);
  // Read back instead of assuming 500, since a tick of time() during set_sim can shift it by one;
  // the absolute deadline below has to use the offset really in force.
  const int64_t offset = ruvos_time_get_sim_offset();
  Recorder& recorder = NewRecorder();
  const ruvos_timer_t id = Create(&recorder);
  const int64_t now_ms = (g_wall_sec.load() + offset) * 1000;
  ASSERT_EQ(Arm(id, Ms(now_ms + 2000), {0, 0}, RUVOS_TIMER_ABSTIME), 0);
  EXPECT_EQ(recorder.count.load(), 0);
  EXPECT_EQ(ValueMs(id), 2000);
  g_wall_sec += 3600;  // converted already: the step does not matter
  EXPECT_EQ(ValueMs(id), 2000);
  Advance(2000);
  Pass();
  ASSERT_TRUE(embms_test::WaitUntil([&] { return recorder.count.load() == 1; }));
  // TearDown restores only the clock sources, so the offset is reset here.
  ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr)));
}

TEST_F(FakeClockTimers, SleepTimeFollowsTheEarliestArmedTimer) {
  EXPECT_EQ(getTimerSleepTimeInMilliSeconds(), 5000u);  // empty table
  Recorder& recorder = NewRecorder();
  const ruvos_timer_t disarmed = Create(&recorder);
  EXPECT_EQ(disarmed, 1u);
  EXPECT_EQ(getTimerSleepTimeInMilliSeconds(), 5000u);  // only disarmed timers
  const ruvos_timer_t armed = Create(&recorder);
  ASSERT_EQ(Arm(armed, {3, 0}), 0);
  EXPECT_EQ(getTimerSleepTimeInMilliSeconds(), 3000u);
  const ruvos_timer_t later = Create(&recorder);
  ASSERT_EQ(Arm(later, {4, 0}), 0);
  EXPECT_EQ(getTimerSleepTimeInMilliSeconds(), 3000u);
  // The sleep is worked out afresh from the clock: 3000 - 1200 = 1800. Once that timer is deleted,
  // the next one counts, with 4000 - 1200 = 2800.
  Advance(1200);
  EXPECT_EQ(getTimerSleepTimeInMilliSeconds(), 1800u);
  ASSERT_EQ(ruvos_timer_delete(armed), 0);
  EXPECT_EQ(getTimerSleepTimeInMilliSeconds(), 2800u);
}

TEST_F(FakeClockTimers, OldSettingReportsThePreviousArming) {
  Recorder& recorder = NewRecorder();
  const ruvos_timer_t id = Create(&recorder);
  ASSERT_EQ(Arm(id, {5, 0}, {2, 0}), 0);
  Advance(1000);
  ruvos_itimerspec_t old = {};
  ASSERT_EQ(Arm(id, {9, 0}, {0, 0}, 0, &old), 0);
  // One of the five seconds has passed, so 4 remain, while the interval is reported as it was set.
  EXPECT_EQ(old.it_value.tv_sec, 4);
  EXPECT_EQ(old.it_value.tv_nsec, 0);
  EXPECT_EQ(old.it_interval.tv_sec, 2);
  EXPECT_EQ(ValueMs(id), 9000);

  // An expiry that passed but was not handled yet reads as zero.
  Advance(9000);
  // No Pass() was made, so the timer is due but may still be armed; the remaining time stops at 0
  // instead of going negative.
  EXPECT_EQ(ValueMs(id), 0);
}

TEST_F(Timers, CallbacksMayCallEveryTimerFunction) {
  // Synchronous path: the callback runs with the timer mutex held.
  Recorder& inner = NewRecorder();
  Recorder& outer = NewRecorder();
  std::atomic<ruvos_timer_t> inner_id{0};
  // These calls come from inside settime on the same thread, so taking the timer mutex again must
  // not block.
  outer.extra = [&] {
    const ruvos_timer_t created = Create(&inner);
    inner_id = created;
    EXPECT_EQ(Arm(created, Ms(10)), 0);
    ruvos_itimerspec_t s;
    EXPECT_EQ(ruvos_timer_gettime(created, &s), 0);
    EXPECT_EQ(ruvos_timer_delete(ruvos_timer_t{999}), 0);
  };
  const ruvos_timer_t outer_id = Create(&outer);
  ASSERT_EQ(Arm(outer_id, {0, 0}), 0);
  EXPECT_EQ(outer.count.load(), 1);
  ASSERT_TRUE(embms_test::WaitUntil([&] { return inner.count.load() == 1; }));

  // Timer-thread path: the callback deletes its own timer and arms a new one.
  Recorder& follow_up = NewRecorder();
  Recorder& first = NewRecorder();
  std::atomic<ruvos_timer_t> first_id{0};
  first.extra = [&] {
    EXPECT_EQ(ruvos_timer_delete(first_id.load()), 0);
    EXPECT_EQ(Arm(Create(&follow_up), Ms(5)), 0);
  };
  // Stored before arming, because the callback reads it on the timer thread to delete its own
  // timer.
  first_id = Create(&first);
  ASSERT_EQ(Arm(first_id.load(), Ms(5), Ms(5)), 0);
  ASSERT_TRUE(embms_test::WaitUntil([&] { return follow_up.count.load() == 1; }));
  // The follow-up is armed by the first callback and runs later on the same thread, so the first
  // count is final by now. With a 5 ms period, a timer that survived its deletion could have fired
  // again.
  EXPECT_EQ(first.count.load(), 1);  // deleted: the period ended with it
  ruvos_itimerspec_t untouched = {{7, 7}, {7, 7}};
  EXPECT_EQ(ruvos_timer_gettime(first_id.load(), &untouched), 0);
  EXPECT_EQ(untouched.it_value.tv_sec, 7);
}

TEST_F(Timers, SynchronousCallbackMayDeleteItsOwnTimer) {
  Recorder& recorder = NewRecorder();
  std::atomic<ruvos_timer_t> id{0};
  recorder.extra = [&] { EXPECT_EQ(ruvos_timer_delete(id.load()), 0); };
  id = Create(&recorder);
  // The record disappears while settime is still working on it. The call must still return 0, and
  // the one-second interval must not bring the timer back, which the idle sleep time below
  // confirms.
  ASSERT_EQ(Arm(id.load(), {0, 0}, {1, 0}), 0);
  EXPECT_EQ(recorder.count.load(), 1);
  EXPECT_EQ(getTimerSleepTimeInMilliSeconds(), 5000u);
}

TEST_F(Timers, ReinitialisationRestartsIdsOnAnEmptyTable) {
  Recorder& recorder = NewRecorder();
  const ruvos_timer_t armed = Create(&recorder);
  ASSERT_EQ(armed, 1u);
  // Armed far ahead with an interval, so that a record surviving cleanup would show up in the
  // values read for the reused id 1.
  ASSERT_EQ(Arm(armed, {60, 0}, {1, 0}), 0);
  ruvos_timer_lib_cleanup();
  ruvos_timer_lib_cleanup();  // a second cleanup does nothing
  ASSERT_EQ(ruvos_timer_lib_init(), 1);
  EXPECT_EQ(ruvos_timer_lib_init(), 1);  // and a second init neither

  const ruvos_timer_t fresh = Create(&recorder);
  EXPECT_EQ(fresh, 1u);
  const ruvos_itimerspec_t s = Get(fresh);
  EXPECT_EQ(s.it_value.tv_sec, 0);   // not the stale armed record
  EXPECT_EQ(s.it_interval.tv_sec, 0);
  EXPECT_EQ(getTimerSleepTimeInMilliSeconds(), 5000u);
}

TEST_F(Timers, WakeupsAreCountedWordByWord) {
  // With the timer thread stopped, the waits are ours to observe.
  ruvos_timer_lib_cleanup();
  ASSERT_EQ(create_timer_interrupt(), 1);
  ruvos_timer_wakeupTimerThread();
  ruvos_timer_wakeupTimerThread();
  // Both wakeups were sent before the first sleep, and each sleep uses up one. If they merged into
  // one, the second call would wait out the idle time and not return 2.
  EXPECT_EQ(ruvos_timer_sleep(), 2);
  EXPECT_EQ(ruvos_timer_sleep(), 2);
  EXPECT_EQ(getTimerSleepTimeInMilliSeconds(), 5000u);
}

// Leaves the timer thread running with a periodic timer into process exit:
// the registries it touches must outlive static destruction.
std::atomic<int>* g_exit_ticks = new std::atomic<int>(0);
void ExitTick(ruvos_sigval_t) { g_exit_ticks->fetch_add(1); }

// A plain TEST, because the fixture's TearDown would stop the timer thread. It also stands last:
// the SetUp of a later Timers test would begin with a cleanup and end the thread before the
// process does.
TEST(TimerThreadAtExit, KeepsRunningWhileTheProcessEnds) {
  ASSERT_EQ(ruvos_thread_lib_init(), 1);
  ASSERT_EQ(ruvos_timer_lib_init(), 1);
  ruvos_sigevent_t event = {};
  event.sigev_notify = RUVOS_SIGEV_CALLBACK;
  event.sigev_callback = &ExitTick;
  ruvos_timer_t id = 0;
  ASSERT_EQ(ruvos_timer_create(0, &event, &id), 0);
  ruvos_itimerspec_t setting = {Ms(1), Ms(1)};
  ASSERT_EQ(ruvos_timer_settime(id, 0, &setting, nullptr), 0);
  // Three ticks show that the period is really running when the test returns, not just the first
  // expiry.
  ASSERT_TRUE(embms_test::WaitUntil([] { return g_exit_ticks->load() >= 3; }));
}

}  // namespace
