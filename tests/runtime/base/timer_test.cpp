// Timers before and after the process-wide manager exists. The manager is
// initialised once, inside the test, so this binary holds one test only.
#include "runtime/base/timer.h"
// Before any system header: glibc's <signal.h> turns a field name of the OS
// layer's timer event record into a macro.
#include "runtime/base/timer_manager.h"

#include <gtest/gtest.h>

#include <ctime>

#include "os/ruvos_time.h"
#include "tests/runtime/base/timer_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace {

using brin::base::timer;
using brin::base::timer_manager;
using embms_test::ScopedLogCapture;
using embms_test::WaitUntil;

TEST(TimerTest, TimerBuiltBeforeTheManagerRegistersAtItsFirstSchedule) {
  ASSERT_EQ(1, ruvos_lib_init());
  ASSERT_FALSE(timer_manager::get_timer_manager());
  ScopedLogCapture logs;
  timer early;
  EXPECT_TRUE(logs.Contains("ruvos", "Unable to create _timer_handle"));
  EXPECT_EQ(0u, early.handle());

  timer_test::recorder cb;
  unsigned long id = 777;
  EXPECT_FALSE(early.schedule(&cb, id, 0, 0));
  EXPECT_EQ(777u, id);
  EXPECT_TRUE(logs.Contains("ruvos", "timer event scheduled for 0 secs = 0, msecs = 0"));
  EXPECT_TRUE(logs.Contains("ruvos", "timer_manager is nil"));
  EXPECT_FALSE(early.is_pending(777));

  timer_test::manager_loop();  // initialize()
  ASSERT_TRUE(timer_manager::get_timer_manager());
  logs.Clear();
  ASSERT_TRUE(early.schedule(&cb, id, 0, 0));
  EXPECT_EQ(1u, id);  // the manager's first arming
  EXPECT_EQ(1u, early.handle());
  EXPECT_TRUE(logs.Contains("ruvos", "new timer created! 1"));
  ASSERT_TRUE(WaitUntil([&] { return cb.count() == 1; }));
  EXPECT_EQ(1u, cb.ids()[0]);

  // Absolute arming: a time in the past arms 1 ms, a time ahead the rest.
  logs.Clear();
  unsigned long past_id = 0;
  ASSERT_TRUE(early.scheduleAt(&cb, past_id, 1, 0));
  EXPECT_TRUE(logs.Contains("ruvos", "Timer started with duration 0:1000000"));
  ASSERT_TRUE(WaitUntil([&] { return cb.count() == 2; }));
  EXPECT_EQ(past_id, cb.ids()[1]);

  brin::base::time_spec now;
  now.SetToNow();
  unsigned long ahead_id = 0;
  ASSERT_TRUE(early.scheduleAt(&cb, ahead_id, static_cast<unsigned long>(now.seconds + 30),
                               static_cast<unsigned long>(now.nanoseconds)));
  EXPECT_TRUE(logs.Contains("ruvos", "timer event scheduled for 1 secs = 30, msecs = 0") ||
              logs.Contains("ruvos", "timer event scheduled for 1 secs = 29, msecs = 999"));
  EXPECT_TRUE(early.unschedule(ahead_id));
}

}  // namespace
