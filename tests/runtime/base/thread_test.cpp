/*
 * Tests the thread wrapper over the OS layer: its default attributes, the limits on priority and
 * name, start and join, signalling, and a failed creation. A probe subclass runs as the thread
 * body and stores what it saw in plain fields. The tests read those fields after join() has
 * returned, which is what makes reading them without a lock valid.
 */
#include "runtime/base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "os/ruvos_lib.h"
#include "os/ruvos_thread.h"
#include "tests/support/log_capture.h"

namespace brin {
namespace base {
namespace {

// Exposes the protected state and records what execute() saw.
class probe_thread : public thread {
 public:
  void execute() override {
    handle_seen = _handle;
    self_seen = ruvos_thread_self();
    if (wait_mask != 0) woken_by = wait(wait_mask);
    // Set last, so a true value means the rest of the body has run.
    ran.store(true);
  }

  ruvos_thread_attr_t attr() const { return _attr; }
  // A reference, because the OS attribute setters take the address of the attribute handle itself.
  ruvos_thread_attr_t& attr_ref() { return _attr; }
  ruvos_thread_t handle() const { return _handle; }

  uint64_t wait_mask = 0;
  uint64_t woken_by = 0;
  ruvos_thread_t handle_seen = 0;
  ruvos_thread_t self_seen = 0;
  std::atomic<bool> ran{false};
};

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, ruvos_lib_init()); }
};

TEST_F(ThreadTest, ConstructionGivesSuspendedModeAndDefaultPriority) {
  probe_thread t;
  ASSERT_NE(nullptr, t.attr());
  EXPECT_EQ(3u, t.attr()->priority);
  EXPECT_EQ(1u, t.attr()->mode);
  EXPECT_EQ(0u, t.handle());
}

TEST_F(ThreadTest, PriorityAndNameRules) {
  probe_thread t;
  t.set_thread_priority(0);
  EXPECT_EQ(0u, t.attr()->priority);
  // 6 is out of range and is ignored, so the 0 set before stays.
  t.set_thread_priority(6);
  EXPECT_EQ(0u, t.attr()->priority);

  t.set_thread_name("LOOP");
  t.set_thread_name("");
  t.set_thread_name(nullptr);
  EXPECT_STREQ("LOOP", t.attr()->name);
  const std::string long_name(200, 'x');
  t.set_thread_name(long_name.c_str());
  // Of the 200 characters the first 127 are kept; the rest is cut off.
  EXPECT_EQ(std::string(127, 'x'), std::string(t.attr()->name));
}

TEST_F(ThreadTest, ExecuteRunsOnTheNewThreadAfterTheHandleIsSet) {
  probe_thread t;
  t.start();
  ASSERT_EQ(0u, t.join(nullptr));
  EXPECT_TRUE(t.ran.load());
  EXPECT_FALSE(t.start_failed());
  EXPECT_NE(0u, t.handle_seen);
  EXPECT_EQ(t.handle(), t.handle_seen);
  EXPECT_EQ(t.handle(), t.self_seen);
  // Joined: the OS layer no longer knows the handle.
  EXPECT_EQ(22u, t.join(nullptr));
}

TEST_F(ThreadTest, SignalFromAnotherThreadWakesWait) {
  probe_thread t;
  t.wait_mask = 0x10;
  t.start();
  t.signal(0x10 | 0x4);
  ASSERT_EQ(0u, t.join(nullptr));
  // The signal carries 0x14, but wait() reports just the bits in its mask: 0x14 & 0x10 is 0x10.
  EXPECT_EQ(0x10u, t.woken_by);
}

TEST_F(ThreadTest, CreationFailureIsLoggedAndRemembered) {
  embms_test::ScopedLogCapture logs;
  probe_thread t;
  // No platform can map a stack of 2^50 bytes.
  ASSERT_EQ(0u, ruvos_thread_attr_setstacksize(&t.attr_ref(), 1ULL << 50));
  t.start();
  EXPECT_TRUE(t.start_failed());
  EXPECT_NE(0u, t.start_error());
  EXPECT_TRUE(logs.Contains("ruvos", "thread::start Error while creating thread."));
  EXPECT_FALSE(t.ran.load());
  // No thread was created, so join() gives the same error as for a handle already joined.
  EXPECT_EQ(22u, t.join(nullptr));
}

}  // namespace
}  // namespace base
}  // namespace brin
