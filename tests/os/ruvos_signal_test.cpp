/*
 * Checks per-thread signal words: booking bits, setting them from another thread, waiting on a
 * mask, and the fallbacks for callers outside the layer. Bodies run on threads made by
 * ruvos_thread_create, because the test's own thread gets the fallback answers. GatedThread holds
 * its body behind bit 0x1, so a test can place pending bits or publish a handle before the body
 * starts. Results come back through atomics, with the final values read after a join.
 */
#include "os/ruvos_signal.h"

#include <atomic>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "os/ruvos_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace {

class SignalWords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(ruvos_thread_lib_init(), 1); }
};

// The argument is borrowed, not copied, so the function object must outlive the thread.
// OnLayerThread meets this by joining while its parameter is still in scope.
void* RunFunction(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

// Runs |body| on a fresh layer thread and joins it.
void OnLayerThread(std::function<void()> body) {
  ruvos_thread_t handle = 0;
  ASSERT_EQ(ruvos_thread_create(&handle, nullptr, &RunFunction, &body), RUVOS_SUCCESS);
  ASSERT_EQ(ruvos_thread_join(handle, nullptr), RUVOS_SUCCESS);
}

// A layer thread that runs |body| once it is released with bit 0x1.
class GatedThread {
 public:
  // The new thread receives this, so the object must stay at one address until it is joined. Main
  // reads body_, which is initialized before the thread starts, and does not touch handle_, which
  // create may still be writing.
  explicit GatedThread(std::function<void()> body) : body_(std::move(body)) {
    EXPECT_EQ(ruvos_thread_create(&handle_, nullptr, &Main, this), RUVOS_SUCCESS);
  }
  ~GatedThread() { Join(); }
  ruvos_thread_t handle() const { return handle_; }
  void Release() { ruvos_signal_set(handle_, 0x1); }
  // Does not open the gate: Release must come first, or Main stays in its wait and the join
  // blocks. Zeroing the handle turns the destructor's later call into a no-op.
  void Join() {
    if (handle_ != 0) {
      EXPECT_EQ(ruvos_thread_join(handle_, nullptr), RUVOS_SUCCESS);
    }
    handle_ = 0;
  }

 private:
  static void* Main(void* arg) {
    auto* self = static_cast<GatedThread*>(arg);
    ruvos_signal_wait(0x1);
    self->body_();
    return nullptr;
  }
  std::function<void()> body_;
  ruvos_thread_t handle_ = 0;
};

// A fresh thread starts with bit 31 booked, and each allocation takes the highest free bit.
TEST_F(SignalWords, AllocationHandsOutBitsFromThirtyDown) {
  OnLayerThread([] {
    EXPECT_EQ(ruvos_signal_get_allocated_signals(), 0x80000000u);
    EXPECT_EQ(ruvos_signal_allocate(), 0x40000000u);
    EXPECT_EQ(ruvos_signal_allocate(), 0x20000000u);
    EXPECT_EQ(ruvos_signal_get_allocated_signals(), 0xE0000000u);

    EXPECT_EQ(ruvos_signal_reserve(0x3), 0);
    EXPECT_EQ(ruvos_signal_reserve(0x2), -1);
    EXPECT_EQ(ruvos_signal_reserve(0), 0);
    EXPECT_EQ(ruvos_signal_allocate(), 0x10000000u);
    uint64_t last = 0;
    // Bits 31 to 28, 1 and 0 are booked by now, which leaves 27 down to 2: exactly 26 allocations.
    for (int i = 0; i < 26; ++i) last = ruvos_signal_allocate();
    EXPECT_EQ(last, 0x4u);  // bits 1 and 0 were reserved
    EXPECT_EQ(ruvos_signal_get_allocated_signals(), 0xFFFFFFFFu);
    EXPECT_EQ(ruvos_signal_allocate(), 0u);

    ruvos_signal_release(0x40000001);
    EXPECT_EQ(ruvos_signal_allocate(), 0x40000000u);
    EXPECT_EQ(ruvos_signal_allocate(), 0x1u);
    // Bits above 31 are never handed out but may be reserved.
    EXPECT_EQ(ruvos_signal_reserve(uint64_t{1} << 40), 0);
    EXPECT_EQ(ruvos_signal_allocate(), 0u);
  });
}

TEST_F(SignalWords, WaitConsumesTheWholeMaskAndKeepsOtherBits) {
  struct Case {
    uint64_t pending, mask, result, left;
  };
  // In the first case the mask includes 0x1, but the gate has already consumed that bit, so 0x4
  // comes back alone. In the second, 0x6 & 0x5 gives 0x4 and bit 0x2 stays pending.
  const Case cases[] = {
      {0x4, 0x5, 0x4, 0x0},
      {0x6, 0x5, 0x4, 0x2},
      {0x6, 0x6, 0x6, 0x0},  // two bits set before the wait are seen together
  };
  for (const Case& c : cases) {
    std::atomic<uint64_t> result{0};
    std::atomic<uint64_t> left{0};
    GatedThread thread([&] {
      result = ruvos_signal_wait(c.mask);
      left = ruvos_get_signals(ruvos_thread_self());
    });
    // Pending bits are in place before the gate opens.
    ruvos_signal_set(thread.handle(), c.pending);
    ruvos_signal_set(thread.handle(), c.pending);  // set twice, consumed once
    thread.Release();
    thread.Join();
    EXPECT_EQ(result.load(), c.result) << c.pending << "/" << c.mask;
    EXPECT_EQ(left.load(), c.left) << c.pending << "/" << c.mask;
  }
}

TEST_F(SignalWords, SetWakesAWaiterAcrossThreadsAndClearDoesNot) {
  std::atomic<bool> waiting{false};
  std::atomic<uint64_t> woke_with{0};
  GatedThread thread([&] {
    ruvos_signal_clear(ruvos_thread_self(), 0x30);
    waiting = true;
    woke_with = ruvos_signal_wait(0x30);
  });
  thread.Release();
  // The flag is raised just before the wait, so the waiter may not be blocked yet. Either order
  // ends the same way, because a bit set early stays pending.
  ASSERT_TRUE(embms_test::WaitUntil([&] { return waiting.load(); }));
  ruvos_signal_set(thread.handle(), 0);       // no change
  ruvos_signal_clear(thread.handle(), 0x10);  // nothing to clear, wakes nobody
  EXPECT_EQ(woke_with.load(), 0u);
  {
    embms_test::ScopedLogCapture log;
    ruvos_signal_set(thread.handle(), 0x10);  // never booked: logged, still delivered
    thread.Join();
    EXPECT_TRUE(log.Contains("ruvos", "Setting unallocated signals 0x00000010 on thread"));
  }
  EXPECT_EQ(woke_with.load(), 0x10u);
}

TEST_F(SignalWords, PingPongBetweenTwoLayerThreads) {
  constexpr int kRounds = 200;
  std::atomic<ruvos_thread_t> pong_handle{0};
  std::atomic<int> pings{0};
  std::atomic<int> pongs{0};
  GatedThread pong([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(ruvos_signal_wait(0x100), 0x100u);
      pongs.fetch_add(1);
    }
  });
  pong_handle = pong.handle();
  GatedThread ping([&] {
    for (int i = 0; i < kRounds; ++i) {
      pings.fetch_add(1);
      ruvos_signal_set(pong_handle.load(), 0x100);
      // Signal bits do not count: two sets before one wait would merge into a single wake and
      // leave pong short of rounds. Waiting for round i to be counted keeps one signal in flight.
      ASSERT_TRUE(embms_test::WaitUntil([&] { return pongs.load() == i + 1; }));
    }
  });
  pong.Release();
  ping.Release();
  ping.Join();
  pong.Join();
  EXPECT_EQ(pings.load(), kRounds);
  EXPECT_EQ(pongs.load(), kRounds);
}

TEST_F(SignalWords, ForeignThreadsAndUnknownHandlesGetTheFallbacks) {
  embms_test::ScopedLogCapture log;
  EXPECT_EQ(ruvos_signal_allocate(), 0u);
  EXPECT_EQ(ruvos_signal_reserve(0x1), -1);
  EXPECT_EQ(ruvos_signal_wait(0x1), 0u);  // returns without blocking
  EXPECT_EQ(ruvos_signal_get_allocated_signals(), 0u);
  ruvos_signal_release(0x1);
  // Here the caller is foreign and the handle unknown. The read is expected to log nothing about
  // the calling thread, whereas set does.
  EXPECT_EQ(ruvos_get_signals(0xDEAD), 0u);
  ruvos_signal_set(0xDEAD, 0x1);
  EXPECT_TRUE(log.Contains("ruvos", "ruvos_signal_wait called on a non-OSAL thread"));
  EXPECT_TRUE(log.Contains("ruvos", "ruvos_signal_set called on a non-OSAL thread"));
  EXPECT_TRUE(log.Contains("ruvos", "Invalid thread handle 0xdead"));
  EXPECT_FALSE(log.Contains("ruvos", "ruvos_get_signals called on a non-OSAL thread"));

  // No bit can satisfy an empty mask, so this must return at once or the join would hang.
  OnLayerThread([] { EXPECT_EQ(ruvos_signal_wait(0), 0u); });
}

}  // namespace
