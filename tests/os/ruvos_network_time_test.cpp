// Network-time mode of the clock family. Once entered the mode is never left,
// so these tests live in their own executable; the clocks are fakes.
#include <sys/time.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/ruvos_time.h"
#include "os/ruvos_time_internal.h"
#include "tests/support/log_capture.h"

namespace {

std::atomic<int64_t> g_wall_sec{500000};
std::atomic<int64_t> g_mono_ns{0};
std::atomic<bool> g_mono_fails{false};

// Threads that publish anchors read their own monotonic value, so that two
// anchors taken at different monotonic times can be told apart by a reader.
thread_local bool t_is_writer = false;
thread_local int64_t t_writer_mono_ns = 0;

int FakeWall(struct timeval* out) {
  out->tv_sec = static_cast<time_t>(g_wall_sec.load());
  out->tv_usec = 123456;
  return 0;
}

int FakeMonotonic(struct timespec* out) {
  if (g_mono_fails.load()) return -1;
  const int64_t ns = t_is_writer ? t_writer_mono_ns : g_mono_ns.load();
  out->tv_sec = static_cast<time_t>(ns / 1000000000);
  out->tv_nsec = static_cast<long>(ns % 1000000000);
  return 0;
}

constexpr int64_t kSecond = 1000000000;

class NetworkTime : public ::testing::Test {
 protected:
  void SetUp() override {
    g_mono_fails = false;
    ruvos_time_set_clock_sources_for_testing(&FakeWall, &FakeMonotonic);
  }
  void TearDown() override { ruvos_time_set_clock_sources_for_testing(nullptr, nullptr); }
};

// Runs first (declaration order): the mode is still off here.
TEST_F(NetworkTime, FailedAnchorLeavesSystemTimeMode) {
  embms_test::ScopedLogCapture log;
  g_mono_fails = true;
  EXPECT_EQ(ruvos_set_clocktime(ruvos_timespec_t{1000, 0}), -1);
  EXPECT_TRUE(log.Contains("ruvos", "Clock ticks are not received correctly while time request"));
  g_mono_fails = false;
  ruvos_timeval_t now = {0, 0};
  ASSERT_EQ(ruvos_get_clocktime(&now), 0);
  EXPECT_EQ(now.tv_sec, 500000);
  EXPECT_EQ(now.tv_usec, 123456);
}

TEST_F(NetworkTime, FollowsTheMonotonicClockFromTheAnchorAtMillisecondResolution) {
  embms_test::ScopedLogCapture log;
  g_mono_ns = 50 * kSecond + 7;
  ASSERT_EQ(ruvos_set_clocktime(ruvos_timespec_t{1000, 500000000}), 0);

  struct Step {
    int64_t advance_ns;
    int64_t sec, usec;
  };
  const Step steps[] = {
      {0, 1000, 500000},
      {2500 * 1000000LL, 1003, 0},
      {1500000, 1003, 1000},  // below a millisecond is cut off
      {kSecond, 1004, 1000},
  };
  for (const Step& step : steps) {
    g_mono_ns += step.advance_ns;
    ruvos_timeval_t now = {0, 0};
    ASSERT_EQ(ruvos_get_clocktime(&now), 0);
    EXPECT_EQ(now.tv_sec, step.sec);
    EXPECT_EQ(now.tv_usec, step.usec);
    EXPECT_EQ(now.tv_usec % 1000, 0);
  }
  EXPECT_TRUE(log.Contains("ruvos", "network time sec 1003  useconds 0 "));

  // Steps of the system clock do not reach the network time.
  ruvos_timeval_t before = {0, 0};
  ASSERT_EQ(ruvos_get_clocktime(&before), 0);
  g_wall_sec += 86400;
  ruvos_timeval_t after = {0, 0};
  ASSERT_EQ(ruvos_get_clocktime(&after), 0);
  EXPECT_EQ(after.tv_sec, before.tv_sec);
  EXPECT_EQ(after.tv_usec, before.tv_usec);

  // A monotonic failure is reported and leaves the output alone.
  g_mono_fails = true;
  ruvos_timeval_t untouched = {1, 2};
  EXPECT_EQ(ruvos_get_clocktime(&untouched), -1);
  EXPECT_EQ(untouched.tv_sec, 1);
  EXPECT_EQ(ruvos_set_clocktime(ruvos_timespec_t{9, 0}), -1);
  g_mono_fails = false;
  ASSERT_EQ(ruvos_get_clocktime(&after), 0);
  EXPECT_EQ(after.tv_sec, before.tv_sec);  // old anchor kept
}

TEST_F(NetworkTime, ShiftedReadersAddTheOffsetToNetworkTime) {
  g_mono_ns = 10 * kSecond;
  ASSERT_EQ(ruvos_set_clocktime(ruvos_timespec_t{2000, 0}), 0);
  ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr)) - 100);
  const int64_t offset = ruvos_time_get_sim_offset();
  EXPECT_LT(offset, 0);
  ruvos_timeval_t raw = {0, 0};
  ASSERT_EQ(ruvos_get_clocktime(&raw), 0);
  EXPECT_EQ(raw.tv_sec, 2000);
  ruvos_timeval_t shifted = {0, 0};
  ASSERT_EQ(ruvos_time_gettimeofday(&shifted, nullptr), 0);
  EXPECT_EQ(shifted.tv_sec, 2000 + offset);
  ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr)));
}

// Readers on other threads never combine the network time of one anchor with
// the monotonic reading of another.
TEST_F(NetworkTime, ReadersNeverSeeHalfOfTwoAnchors) {
  // Readers sit at monotonic 300 s. Anchor A: network 1000 s taken at
  // monotonic 200 s (reads 1100); anchor B: network 2000 s taken at 100 s
  // (reads 2200). Base A with B's monotonic would read 1200, base B with A's
  // 2100: neither may ever appear.
  g_mono_ns = 300 * kSecond;
  // Anchor A is in place before any reader starts.
  t_is_writer = true;
  t_writer_mono_ns = 200 * kSecond;
  ASSERT_EQ(ruvos_set_clocktime(ruvos_timespec_t{1000, 0}), 0);
  t_is_writer = false;

  std::atomic<bool> stop{false};
  std::atomic<int> anchors_written{0};
  std::thread writer([&] {
    t_is_writer = true;
    for (int i = 1; !stop.load(); ++i) {
      const bool b = i % 2 == 1;
      t_writer_mono_ns = (b ? 100 : 200) * kSecond;
      ruvos_set_clocktime(ruvos_timespec_t{b ? 2000 : 1000, 0});
      anchors_written.fetch_add(1);
    }
  });
  constexpr int kReadsPerReader = 20000;
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      for (int n = 0; n < kReadsPerReader; ++n) {
        ruvos_timeval_t now = {0, 0};
        ASSERT_EQ(ruvos_get_clocktime(&now), 0);
        reads.fetch_add(1);
        if (now.tv_sec != 1100 && now.tv_sec != 2200) torn.fetch_add(1);
      }
    });
  }
  for (auto& reader : readers) reader.join();
  stop = true;
  writer.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(reads.load(), 3 * kReadsPerReader);
  EXPECT_GT(anchors_written.load(), 0);
}

}  // namespace
