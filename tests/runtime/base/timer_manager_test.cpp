/*
 * Tests the timer manager together with the timers that register with it. A schedule call hands
 * out an id and posts a step to the manager's loop; that step arms the timer, and the expiry comes
 * back to the same loop, which calls the handler if the timer and its id still exist. Since the
 * loop runs its tasks in order, the tests block it with tasks of their own to fix where a cancel
 * or a destruction falls between these steps. Captured log lines show which path was taken.
 */
#include "runtime/base/timer_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/ruvos_timer.h"
#include "runtime/base/timer.h"
#include "tests/runtime/base/timer_support.h"
#include "tests/support/joining_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace {

using brin::base::shared_ptr;
using brin::base::timer;
using brin::base::timer_manager;
using embms_test::ScopedLogCapture;
using embms_test::WaitUntil;
using timer_test::loop_blocker;
using timer_test::manager_loop;
using timer_test::recorder;
using timer_test::run_on_manager_loop;

constexpr char kTag[] = "ruvos";

class TimerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_loop();
    manager = timer_manager::get_timer_manager();
    // A failure here skips the test body, so the tests can use manager without checking it again.
    ASSERT_TRUE(manager);
  }
  // Waits until everything posted to the manager's loop so far has run.
  void drain() {
    std::atomic<bool> drained{false};
    // The flag is set by a task queued behind the earlier ones, so seeing it true means they have
    // finished. Work that those tasks post in turn may land behind it and is not covered.
    run_on_manager_loop([&] { drained = true; });
    ASSERT_TRUE(WaitUntil([&] { return drained.load(); }));
  }
  shared_ptr<timer_manager> manager;
};

// One log text: |before|, the number, |after|.
std::string line(const std::string& before, unsigned long number, const std::string& after = "") {
  return before + std::to_string(number) + after;
}

bool has_line(const ScopedLogCapture& logs, const std::string& text) {
  for (const std::string& t : logs.Texts(kTag)) {
    // Compares the whole text, so a line that ends in 12 is not taken for one that ends in 1.
    if (t == text) return true;
  }
  return false;
}

TEST_F(TimerManagerTest, HandlesAndIdsAreSeparateIncreasingSequences) {
  ScopedLogCapture logs;
  unsigned first_handle = 0;
  {
    timer a;
    timer b;
    first_handle = a.handle();
    EXPECT_NE(0u, first_handle);
    // Handles are handed out one after another, so this holds only if nothing else creates a timer
    // between a and b.
    EXPECT_EQ(first_handle + 1, b.handle());
    EXPECT_EQ(&a, manager->get_handle(a.handle()));

    recorder cb;
    unsigned long id1 = 0, id2 = 0, id3 = 0;
    ASSERT_TRUE(a.schedule(&cb, id1, 30, 0));
    ASSERT_TRUE(b.schedule(&cb, id2, 30, 0));
    ASSERT_TRUE(a.schedule(&cb, id3, 30, 0));
    // One id sequence serves all timers: a, b and a again get n, n + 1 and n + 2. An id still
    // belongs to the timer that armed it, which is why a does not see id2 as pending.
    EXPECT_EQ(id1 + 1, id2);
    EXPECT_EQ(id2 + 1, id3);
    EXPECT_TRUE(a.is_pending(id1));
    EXPECT_TRUE(a.is_pending(id3));
    EXPECT_FALSE(a.is_pending(id2));
  }  // both destroyed: every pending id cancelled
  drain();
  timer c;
  // a had handle h and b had h + 1, so c gets h + 2 even though both are free again.
  EXPECT_EQ(first_handle + 2, c.handle());  // destroyed handles are not reused
  EXPECT_EQ(nullptr, manager->get_handle(first_handle));
  EXPECT_TRUE(has_line(logs, line("timer does not exist for handle ", first_handle, "!")));
}

TEST_F(TimerManagerTest, ZeroArmingIsDeliveredOnTheLoopAfterTheScheduleStep) {
  std::thread::id loop_thread;
  // Learns the loop's thread id by running a task there; the drain after it makes sure the id is
  // written before it is compared.
  run_on_manager_loop([&] { loop_thread = std::this_thread::get_id(); });
  drain();

  ScopedLogCapture logs;
  timer t;
  recorder cb;
  unsigned long id = 0;
  ASSERT_TRUE(t.schedule(&cb, id, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return cb.count() == 1; }));
  EXPECT_EQ(id, cb.ids()[0]);
  EXPECT_EQ(loop_thread, cb.thread());
  EXPECT_FALSE(t.is_pending(id));

  const std::vector<std::string> texts = logs.Texts(kTag);
  const auto done = std::find(texts.begin(), texts.end(),
                              line("timer event schedule DONE! ", t.handle()));
  const auto called =
      std::find(texts.begin(), texts.end(), line("timer event Called back for timer_id ", id));
  ASSERT_NE(texts.end(), called);
  // Delivery must not overtake the step that records the arming, even with a delay of zero, so the
  // schedule line has to stand before the callback line.
  EXPECT_LT(std::distance(texts.begin(), done), std::distance(texts.begin(), called));

  // The delivery has already taken the id out of the pending set, so there is nothing left to
  // cancel.
  EXPECT_FALSE(t.unschedule(id));
  EXPECT_TRUE(has_line(logs, line("did not find timer ", id, " in pending timer id set")));
}

TEST_F(TimerManagerTest, ArmingThroughTheTimerThreadWithOversizedMilliseconds) {
  ScopedLogCapture logs;
  timer t;
  recorder cb;
  unsigned long id = 0;
  const auto start = std::chrono::steady_clock::now();
  // 1000 is one more than the millisecond part should hold. The arming is still accepted and waits
  // the full second; the only other effect is the logged message.
  ASSERT_TRUE(t.schedule(&cb, id, 0, 1000));
  ASSERT_TRUE(WaitUntil([&] { return cb.count() == 1; }));
  // The OS layer keeps expiries in whole milliseconds of its clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(999));
  EXPECT_TRUE(logs.Contains(kTag,
                            " Fatal error : numMsec should not be greater than or equal to 1000"));
}

TEST_F(TimerManagerTest, CancelWithTheExpiryAlreadyQueuedDeliversNothing) {
  timer t;
  recorder cb;
  unsigned long id = 0;
  // Holds the loop so that the schedule step and the second blocker queue up in a known order.
  // Once this one is released, the step runs and posts its expiry behind the second blocker, where
  // it stays until that one is released too.
  loop_blocker before;
  ASSERT_TRUE(WaitUntil([&] { return before.entered(); }));
  ASSERT_TRUE(t.schedule(&cb, id, 0, 0));
  loop_blocker after;  // runs after the schedule step, before its expiry
  before.release();
  ASSERT_TRUE(WaitUntil([&] { return after.entered(); }));

  ScopedLogCapture logs;
  // True although the expiry is already queued: the id counts as pending until its delivery
  // starts, and the queued expiry then finds it gone.
  EXPECT_TRUE(t.unschedule(id));
  after.release();
  drain();
  EXPECT_EQ(0u, cb.count());
  EXPECT_TRUE(has_line(logs, line("ignoring callback for timer ", t.handle())));
  EXPECT_FALSE(t.is_pending(id));
}

TEST_F(TimerManagerTest, HandlerMayUnscheduleItsIdAndScheduleAgain) {
  timer t;
  recorder cb;
  std::atomic<bool> unschedule_result{true}, schedule_result{false};
  std::atomic<unsigned long> second_id{0};
  cb.on_event = [&](unsigned long delivered) {
    // The second delivery stops here, or the handler would rearm itself forever. It cannot run
    // before second_id is set, because both deliveries run on the loop and the first handler has
    // to return first.
    if (second_id.load() != 0) return;
    unschedule_result = t.unschedule(delivered);
    unsigned long next = 0;
    schedule_result = t.schedule(&cb, next, 0, 0);
    second_id = next;
  };
  unsigned long id = 0;
  ASSERT_TRUE(t.schedule(&cb, id, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return cb.count() == 2; }));
  // The id leaves the pending set before the handler is called, so a handler cannot cancel the
  // delivery it is in.
  EXPECT_FALSE(unschedule_result.load());
  EXPECT_TRUE(schedule_result.load());
  EXPECT_EQ((std::vector<unsigned long>{id, second_id.load()}), cb.ids());
  EXPECT_NE(id, second_id.load());
}

TEST_F(TimerManagerTest, TimerDestroyedWithItsExpiryQueuedIsNotCalled) {
  auto t = std::make_unique<timer>();
  const unsigned handle = t->handle();
  recorder cb;
  unsigned long id = 0;
  loop_blocker before;
  ASSERT_TRUE(WaitUntil([&] { return before.entered(); }));
  ASSERT_TRUE(t->schedule(&cb, id, 0, 0));
  loop_blocker after;
  before.release();
  ASSERT_TRUE(WaitUntil([&] { return after.entered(); }));

  ScopedLogCapture logs;
  t.reset();  // no delivery under way: returns at once
  after.release();
  drain();
  EXPECT_EQ(0u, cb.count());
  EXPECT_TRUE(has_line(logs, line("timer does not exist for handle ", handle, "!")));
  // The queued expiry looks the timer up by its handle, not by a pointer, so a destroyed timer is
  // noticed instead of being used.
  EXPECT_TRUE(has_line(
      logs, line("ignoring callback for timer ", handle, " timer object not found")));
}

TEST_F(TimerManagerTest, TimerDestroyedOnAnotherThreadWaitsForTheDeliveryUnderWay) {
  struct owner : public brin::base::timer_callback {
    void handle_timer_event(unsigned long) override {
      in_handler = true;
      while (!release.load()) std::this_thread::yield();
      // The timer must still be alive here.
      handler_saw_timer_alive = !timer_gone.load();
      handler_done = true;
    }
    std::atomic<bool> in_handler{false}, release{false}, timer_gone{false};
    std::atomic<bool> handler_saw_timer_alive{false}, handler_done{false};
    std::unique_ptr<timer> t{new timer()};
  } o;
  unsigned long id = 0;
  ASSERT_TRUE(o.t->schedule(&o, id, 0, 0));
  // The destruction must start while the handler is running; earlier, it would just cancel the id
  // and have nothing to wait for.
  ASSERT_TRUE(WaitUntil([&] { return o.in_handler.load(); }));

  // On a failed assertion the handler is let go so that the destroyer ends.
  embms_test::JoiningThread destroyer(
      [&] {
        o.t.reset();
        o.timer_gone = true;
      },
      [&] { o.release = true; });
  // A waiter count of 1 shows that the destroyer is blocked inside the timer's destructor, so the
  // check that the timer is not gone yet does not depend on timing.
  ASSERT_TRUE(WaitUntil([&] { return manager->delivery_waiters() == 1; }));
  EXPECT_FALSE(o.timer_gone.load());
  o.release = true;
  destroyer.Join();
  EXPECT_TRUE(o.handler_done.load());
  EXPECT_TRUE(o.handler_saw_timer_alive.load());
  EXPECT_EQ(0u, manager->delivery_waiters());
}

// A thread waiting for the delivery of its own timer must be let go when that
// delivery ends, not held through the deliveries of other timers queued
// behind it: the next handler may well wait for that thread.
TEST_F(TimerManagerTest, DestroyerIsReleasedBeforeTheNextTimersDelivery) {
  struct first_owner : public brin::base::timer_callback {
    void handle_timer_event(unsigned long) override {
      in_handler = true;
      // Keeps this delivery open until the destroyer is waiting for it, so that the release at its
      // end is really put to the test.
      WaitUntil([&] { return waiters() >= 1; });
    }
    std::function<unsigned()> waiters;
    std::atomic<bool> in_handler{false};
    std::unique_ptr<timer> t{new timer()};
  } a;
  std::atomic<bool> a_destroyed{false}, next_saw_destroyed{false};
  struct second_owner : public brin::base::timer_callback {
    void handle_timer_event(unsigned long) override { on_event(); }
    std::function<void()> on_event;
  } c;
  a.waiters = [&] { return manager->delivery_waiters(); };
  c.on_event = [&] {
    // Held through this delivery, the destroyer would never get here: the
    // wait then ends only at its (failing) deadline.
    next_saw_destroyed = WaitUntil([&] { return a_destroyed.load(); });
  };
  timer c_timer;
  unsigned long id_a = 0, id_c = 0;
  // 60 seconds keeps the real expiries out of the test; the two deliveries are fed in by hand
  // below.
  ASSERT_TRUE(a.t->schedule(&a, id_a, 60, 0));
  ASSERT_TRUE(c_timer.schedule(&c, id_c, 60, 0));
  drain();  // both recorded and armed far ahead

  loop_blocker hold;
  ASSERT_TRUE(WaitUntil([&] { return hold.entered(); }));
  ruvos_sigval_t value = {};
  value.sival_int = id_a;
  // The expiry carries the timer id in sival_int. With the loop held, both expiries are queued
  // before either is delivered, so the second follows right behind the first.
  timer_manager::call_back(value);  // the two expiries, back to back
  value.sival_int = id_c;
  timer_manager::call_back(value);

  std::thread destroyer([&] {
    // Waits for the first handler to start; destroying the timer sooner would cancel its id and
    // the handler would not run.
    WaitUntil([&] { return a.in_handler.load(); });
    a.t.reset();
    a_destroyed = true;
  });
  hold.release();
  destroyer.join();
  drain();
  EXPECT_TRUE(a_destroyed.load());
  EXPECT_TRUE(next_saw_destroyed.load());
  EXPECT_FALSE(c_timer.is_pending(id_c));
}

TEST_F(TimerManagerTest, TimerDestroyedInsideItsOwnHandlerDoesNotWait) {
  struct owner : public brin::base::timer_callback {
    void handle_timer_event(unsigned long) override {
      // Runs on the loop thread, inside the delivery. Waiting here for that delivery to end would
      // never finish, so the destructor must return without waiting.
      t.reset();
      destroyed = true;
    }
    std::unique_ptr<timer> t{new timer()};
    std::atomic<bool> destroyed{false};
  } o;
  unsigned long id = 0;
  ASSERT_TRUE(o.t->schedule(&o, id, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return o.destroyed.load(); }));
  // The flag is set while the handler is still running. Draining lets the loop finish with this
  // delivery before o goes out of scope.
  drain();
}

TEST_F(TimerManagerTest, UnscheduleAllCancelsInAscendingOrder) {
  timer t;
  recorder cb;
  unsigned long ids[3] = {};
  for (unsigned long& id : ids) ASSERT_TRUE(t.schedule(&cb, id, 30, 0));
  // The manager's loop prints the same cancel text when it processes each
  // cancel: hold it until the timer's own lines have been taken.
  loop_blocker hold;
  ASSERT_TRUE(WaitUntil([&] { return hold.entered(); }));
  ScopedLogCapture logs;
  t.unscheduleAllPendingTimers();
  for (unsigned long id : ids) EXPECT_FALSE(t.is_pending(id));
  std::vector<std::string> cancels;
  for (const std::string& text : logs.Texts(kTag)) {
    if (text.rfind("timer unscheduled with id", 0) == 0) cancels.push_back(text);
  }
  ASSERT_EQ(3u, cancels.size());
  char expected[96];
  for (int i = 0; i < 3; ++i) {
    snprintf(expected, sizeof expected, "timer unscheduled with id %d for %d",
             static_cast<int>(ids[i]), static_cast<int>(t.handle()));
    // The ids were handed out in increasing order, so matching them index by index checks that the
    // cancels are ascending.
    EXPECT_EQ(expected, cancels[i]);
  }

  logs.Clear();
  t.unscheduleAllPendingTimers();
  // With nothing pending, the call logs its entry line and no cancels.
  EXPECT_EQ((std::vector<std::string>{"unscheduleAllPendingTimers called "}), logs.Texts(kTag));
  hold.release();
  drain();
  EXPECT_EQ(0u, cb.count());
}

TEST_F(TimerManagerTest, RegistryRules) {
  ScopedLogCapture logs;
  timer t;
  timer other;
  // The handle is already taken by t, so the call is refused and t stays registered.
  manager->set_handle(&other, t.handle());
  EXPECT_TRUE(has_line(logs, line("timer already exists for handle ", t.handle(), "!")));
  EXPECT_EQ(&t, manager->get_handle(t.handle()));
  EXPECT_FALSE(manager->clear_handle(0));
  EXPECT_TRUE(logs.Contains(kTag, "timer does not exist for handle 0!"));
  EXPECT_FALSE(t.clear_timer(12345));
}

TEST_F(TimerManagerTest, RunnableNames) {
  ruvos_sigval_t value = {};
  EXPECT_EQ("TimerScheduleRunnable",
            brin::base::TimerScheduleRunnable(0, nullptr, 0, 0, 0).get_name());
  EXPECT_EQ("TimerCallbackRunnable", brin::base::TimerCallbackRunnable(value).get_name());
  EXPECT_EQ("TimerUnscheduleRunnable", brin::base::TimerUnscheduleRunnable(0, 0).get_name());
}

TEST_F(TimerManagerTest, InitializeWithAnEmptyLoopIsRefused) {
  ScopedLogCapture logs;
  shared_ptr<brin::base::io_service> empty;
  timer_manager::initialize(empty);
  // An empty loop leaves the manager already in place as it was.
  EXPECT_EQ(manager.get(), timer_manager::get_timer_manager().get());
  EXPECT_TRUE(logs.Contains(kTag, "timer_manager::initialize refused"));
}

TEST_F(TimerManagerTest, DestroyingAManagerDeletesTheOsTimersItArmed) {
  ruvos_itimerspec_t probe = {};
  ruvos_sigevent_t event = {};
  event.sigev_notify = RUVOS_SIGEV_CALLBACK;
  ruvos_timer_t before = 0;
  // Creates and deletes an OS timer just to learn the current id. The ids count upwards, so the
  // next timer created, the one that local arms, is expected to be before + 1.
  ASSERT_EQ(0, ruvos_timer_create(0, &event, &before));
  ruvos_timer_delete(before);
  {
    // Declared first in the block, so it is destroyed last, after the placeholder and the
    // recorder.
    timer_manager local(manager_loop());
    const unsigned handle = local.create_handle();
    timer placeholder;  // never called: the arming is far in the future
    local.set_handle(&placeholder, handle);
    recorder cb;
    // Calls the processing step directly instead of posting it to the loop, so the OS timer is
    // armed when the call returns and can be queried at once.
    local.process_schedule(handle, &cb, 1, 60, 0);
    // The query returns 0 even for an unknown id, so the result code tells nothing. The preset -1
    // does: it is overwritten if the timer exists and stays if it does not.
    probe.it_value.tv_sec = -1;
    ASSERT_EQ(0, ruvos_timer_gettime(before + 1, &probe));
    // Armed for 60 seconds; the lower bound of 50 leaves room for a slow run.
    EXPECT_GT(probe.it_value.tv_sec, 50);  // armed
  }
  probe.it_value.tv_sec = -1;
  ASSERT_EQ(0, ruvos_timer_gettime(before + 1, &probe));
  EXPECT_EQ(-1, probe.it_value.tv_sec);  // unknown id: left untouched
}

}  // namespace
