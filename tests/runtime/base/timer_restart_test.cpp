// Timer armings across a cleanup and a new initialisation of the OS layer,
// whose timer ids then start again at 1. Its own binary: it takes the OS
// layer down and up again.
#include <gtest/gtest.h>

#include <atomic>

#include "os/ruvos_lib.h"
#include "runtime/base/timer.h"
#include "runtime/base/timer_manager.h"
#include "tests/runtime/base/timer_support.h"
#include "tests/support/wait_until.h"

namespace {

using brin::base::timer;
using embms_test::WaitUntil;
using timer_test::manager_loop;
using timer_test::recorder;
using timer_test::run_on_manager_loop;

class TimerRestartTest : public ::testing::Test {
 protected:
  void SetUp() override { manager_loop(); }

  // Waits until everything posted to the manager's loop so far has run.
  void drain() {
    std::atomic<bool> drained{false};
    run_on_manager_loop([&] { drained = true; });
    ASSERT_TRUE(WaitUntil([&] { return drained.load(); }));
  }

  void restart_os_layer() {
    ruvos_lib_cleanup();
    ASSERT_EQ(1, ruvos_lib_init());
  }
};

TEST_F(TimerRestartTest, CancellingAnArmingFromBeforeTheRestartLeavesNewArmingsAlone) {
  timer t;
  recorder old_cb;
  recorder new_cb;
  unsigned long old_id = 0;
  ASSERT_TRUE(t.schedule(&old_cb, old_id, 3600, 0));
  drain();  // its OS timer exists

  restart_os_layer();
  // Its OS timer id restarts at 1 and may be the old arming's. The manager's
  // loop is held so that the cancel runs right after the new arming, long
  // before the new arming is due: a cancel that reached the new OS timer
  // would stop it.
  timer_test::loop_blocker hold;
  ASSERT_TRUE(WaitUntil([&] { return hold.entered(); }));
  unsigned long new_id = 0;
  ASSERT_TRUE(t.schedule(&new_cb, new_id, 0, 80));
  EXPECT_TRUE(t.unschedule(old_id));
  hold.release();

  ASSERT_TRUE(WaitUntil([&] { return new_cb.count() == 1; }));
  EXPECT_EQ(new_id, new_cb.ids()[0]);
  EXPECT_EQ(0u, old_cb.count());
}

TEST_F(TimerRestartTest, AnArmingFromBeforeTheRestartStillFires) {
  timer t;
  recorder old_cb;
  recorder new_cb;
  unsigned long old_id = 0;
  ASSERT_TRUE(t.schedule(&old_cb, old_id, 0, 150));
  drain();

  restart_os_layer();
  unsigned long new_id = 0;
  ASSERT_TRUE(t.schedule(&new_cb, new_id, 3600, 0));

  ASSERT_TRUE(WaitUntil([&] { return old_cb.count() == 1; }));
  EXPECT_EQ(old_id, old_cb.ids()[0]);
  EXPECT_FALSE(t.is_pending(old_id));
  EXPECT_TRUE(t.is_pending(new_id));
  EXPECT_EQ(0u, new_cb.count());
}

}  // namespace
