// Arming arithmetic of the timers: delays too large to represent, clock
// offsets at the edge of the range, and expiries that must never come before
// their delay has passed on the monotonic clock.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "os/ruvos_time.h"
#include "runtime/base/io_service.h"
#include "runtime/base/timer.h"
#include "runtime/base/timer_manager.h"
#include "tests/runtime/base/timer_support.h"
#include "tests/support/wait_until.h"

namespace {

using brin::base::time_spec;
using brin::base::timer;
using embms_test::WaitUntil;
using timer_test::manager_loop;
using timer_test::recorder;
using Clock = std::chrono::steady_clock;

class TimerArmingTest : public ::testing::Test {
 protected:
  void SetUp() override { manager_loop(); }

  // Arms a short timer after everything armed so far and waits for it: an
  // arming that was wrongly taken as due has been delivered by then, since
  // the manager's loop handles requests and expiries in order.
  void arm_and_wait_for_a_later_timer() {
    timer probe;
    recorder probe_cb;
    unsigned long id = 0;
    ASSERT_TRUE(probe.schedule(&probe_cb, id, 0, 30));
    ASSERT_TRUE(WaitUntil([&] { return probe_cb.count() == 1; }));
  }
};

// Restores the simulated-time offset to (about) none at the end of a test.
class ScopedSimulatedTime {
 public:
  explicit ScopedSimulatedTime(uint64_t simulated_seconds) { ruvos_time_set_sim(simulated_seconds); }
  ~ScopedSimulatedTime() { ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr))); }
};

TEST_F(TimerArmingTest, DelaysTooLargeToRepresentWaitInsteadOfFiringAtOnce) {
  struct Case {
    unsigned long secs;
    unsigned long msecs;
  };
  const Case cases[] = {
      {ULONG_MAX, 0},                   // seconds that look negative when signed
      {10000000000000000UL, 0},         // 10^16 s: milliseconds beyond 64 bits signed
      {0, 1UL << 62},                   // milliseconds whose nanoseconds overflow
      {ULONG_MAX, ULONG_MAX},           // both at their maximum
      {(1UL << 63) / 1000, 999},        // just beyond what a timer holds
  };
  timer t;
  recorder cb;
  std::vector<unsigned long> ids;
  for (const Case& c : cases) {
    unsigned long id = 0;
    ASSERT_TRUE(t.schedule(&cb, id, c.secs, c.msecs)) << c.secs << " s " << c.msecs << " ms";
    ids.push_back(id);
  }
  arm_and_wait_for_a_later_timer();
  EXPECT_EQ(0u, cb.count());
  for (unsigned long id : ids) EXPECT_TRUE(t.is_pending(id)) << "id " << id;
}

TEST_F(TimerArmingTest, AnExpiryNeverComesBeforeItsDelay) {
  // Several delays, armed at spread-out points within the clock's
  // millisecond, so that every phase of the OS layer's whole-millisecond
  // clock is met.
  const unsigned long delays_ms[] = {1, 2, 5, 10};
  constexpr int kArmsPerDelay = 60;

  std::mutex m;
  std::map<unsigned long, Clock::time_point> fired;
  std::map<unsigned long, Clock::time_point> armed;
  std::map<unsigned long, unsigned long> delay_of;
  recorder cb;
  cb.on_event = [&](unsigned long id) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(m);
    fired[id] = now;
  };
  timer t;
  int n = 0;
  for (int round = 0; round < kArmsPerDelay; ++round) {
    for (unsigned long delay : delays_ms) {
      const Clock::time_point start = Clock::now();
      unsigned long id = 0;
      ASSERT_TRUE(t.schedule(&cb, id, 0, delay));
      {
        std::lock_guard<std::mutex> lock(m);
        armed[id] = start;
        delay_of[id] = delay;
      }
      // Spreads the next arming over the millisecond; not a wait for anything.
      std::this_thread::sleep_for(std::chrono::microseconds((++n * 137) % 700));
    }
  }
  const size_t total = armed.size();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return fired.size() == total;
  }));

  std::lock_guard<std::mutex> lock(m);
  int early = 0;
  for (const auto& entry : armed) {
    const auto waited = fired[entry.first] - entry.second;
    const auto delay = std::chrono::milliseconds(delay_of[entry.first]);
    if (waited < delay) {
      ++early;
      ADD_FAILURE() << "delay " << delay_of[entry.first] << " ms fired after "
                    << std::chrono::duration_cast<std::chrono::microseconds>(waited).count()
                    << " us";
    }
  }
  EXPECT_EQ(0, early) << "of " << total << " arms";
}

TEST_F(TimerArmingTest, ClockWithAnExtremeOffsetWrapsAsTheOsLayerDoes) {
  // Clock seconds plus this offset lie beyond the signed 64-bit range.
  ScopedSimulatedTime shift((1ULL << 63) + 5);
  const int64_t offset = ruvos_time_get_sim_offset();
  ASSERT_GT(offset, 0);

  ruvos_timeval_t before = {};
  ASSERT_EQ(0, ruvos_get_clocktime(&before));
  time_spec now;
  now.SetToNow();
  const uint64_t expected =
      static_cast<uint64_t>(before.tv_sec) + static_cast<uint64_t>(offset);
  EXPECT_LE(static_cast<uint64_t>(now.seconds) - expected, 2u);
  EXPECT_GE(now.nanoseconds, 0);
  EXPECT_LT(now.nanoseconds, 1000000000);

  // Now is far below any 32-bit target: the arming is ahead by more than the
  // signed range and must wait, not fire.
  timer t;
  recorder cb;
  unsigned long id = 0;
  ASSERT_TRUE(t.scheduleAt(&cb, id, 100, 0));
  arm_and_wait_for_a_later_timer();
  EXPECT_EQ(0u, cb.count());
  EXPECT_TRUE(t.is_pending(id));
}

TEST_F(TimerArmingTest, AbsoluteArmingBehindTheShiftedClockFiresSoon) {
  // Now is 2^40 s ahead: every 32-bit target lies in the past.
  ScopedSimulatedTime shift(static_cast<uint64_t>(time(nullptr)) + (1ULL << 40));
  timer t;
  recorder cb;
  unsigned long id = 0;
  ASSERT_TRUE(t.scheduleAt(&cb, id, 0xFFFFFFFFUL, 999999999UL));
  ASSERT_TRUE(WaitUntil([&] { return cb.count() == 1; }));
  EXPECT_EQ(id, cb.ids()[0]);
}

}  // namespace
