// Clock family in system-time mode. Network-time mode is never left once
// entered, so it is tested in its own executable.
#include "os/ruvos_time.h"

#include <errno.h>
#include <sys/time.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

#include "os/ruvos_error.h"
#include "os/ruvos_time_internal.h"
#include "tests/support/log_capture.h"

namespace {

std::atomic<int64_t> g_fake_sec{0};
std::atomic<int64_t> g_fake_usec{0};
std::atomic<bool> g_fake_fails{false};

// On failure it returns -1 before touching |out|, so a test can tell whether the layer leaves the
// caller's buffer alone or fills it with zeros itself.
int FakeWall(struct timeval* out) {
  if (g_fake_fails.load()) return -1;
  out->tv_sec = static_cast<time_t>(g_fake_sec.load());
  out->tv_usec = static_cast<suseconds_t>(g_fake_usec.load());
  return 0;
}

// Puts a fake wall clock in place and the simulated offset at zero.
class FakeWallClock : public ::testing::Test {
 protected:
  // The offset is set against the real time(), not against FakeWall: passing the current real time
  // gives 0 whatever the fake clock reads. The result is read back into offset_ because a tick
  // between the two calls can make it differ by one second.
  void SetUp() override {
    g_fake_fails = false;
    Set(0, 0);
    ruvos_time_set_clock_sources_for_testing(&FakeWall, nullptr);
    ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr)));
    offset_ = ruvos_time_get_sim_offset();
  }
  // Clock sources and simulated offset are process-wide, so both go back to neutral here;
  // otherwise the next suite would read the fake clock or a shifted time.
  void TearDown() override {
    ruvos_time_set_clock_sources_for_testing(nullptr, nullptr);
    ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr)));
  }
  static void Set(int64_t sec, int64_t usec) {
    g_fake_sec = sec;
    g_fake_usec = usec;
  }
  // time() may tick between set_sim and the read: tolerate one second.
  int64_t offset_ = 0;
};

TEST(RuvosAddClocktime, AddsWithOneCarry) {
  struct Case {
    ruvos_timeval_t a, b, sum;
  };
  // Two microsecond parts below 1000000 add up to at most 1999998, so one carry is enough: 999999
  // + 999999 leaves 999998 and adds one second. In the first row the sum is exactly 1000000, which
  // must carry to 0 rather than stay as a full million.
  const Case cases[] = {
      {{1, 600000}, {2, 400000}, {4, 0}},
      {{1, 999999}, {0, 0}, {1, 999999}},
      {{0, 999999}, {0, 999999}, {1, 999998}},
      {{5, 0}, {-2, 0}, {3, 0}},
  };
  for (const Case& c : cases) {
    const ruvos_timeval_t sum = ruvos_add_clocktime(c.a, c.b);
    EXPECT_EQ(sum.tv_sec, c.sum.tv_sec);
    EXPECT_EQ(sum.tv_usec, c.sum.tv_usec);
  }
}

TEST_F(FakeWallClock, ClocktimeIsTheUnshiftedWallClockAndLogsIt) {
  embms_test::ScopedLogCapture log;
  // The simulated clock is moved a day ahead, yet the reading below must be the bare 1234: this
  // function skips the offset that the other readers add.
  ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr)) + 86400);
  Set(1234, 5678);
  ruvos_timeval_t now = {0, 0};
  ASSERT_EQ(ruvos_get_clocktime(&now), 0);
  EXPECT_EQ(now.tv_sec, 1234);
  EXPECT_EQ(now.tv_usec, 5678);
  EXPECT_TRUE(log.Contains("ruvos", "system time 1234 useconds 5678 "));

  g_fake_fails = true;
  ruvos_timeval_t untouched = {7, 8};
  EXPECT_EQ(ruvos_get_clocktime(&untouched), -1);
  EXPECT_EQ(untouched.tv_sec, 7);
  EXPECT_EQ(untouched.tv_usec, 8);
}

TEST_F(FakeWallClock, ShiftedReadersAddASignedOffset) {
  Set(100000, 250000);
  for (int64_t shift : {int64_t{3600}, int64_t{-3600}, int64_t{0}}) {
    // The shift is added in signed arithmetic before the cast, so -3600 gives a time an hour back
    // and the layer has to store a negative offset.
    ruvos_time_set_sim(static_cast<uint64_t>(static_cast<int64_t>(time(nullptr)) + shift));
    const int64_t offset = ruvos_time_get_sim_offset();
    EXPECT_NEAR(static_cast<double>(offset), static_cast<double>(shift), 1.0);

    ruvos_timeval_t tv = {0, 0};
    ASSERT_EQ(ruvos_time_gettimeofday(&tv, nullptr), 0);
    EXPECT_EQ(tv.tv_sec, 100000 + offset);
    EXPECT_EQ(tv.tv_usec, 250000);

    uint64_t stored = 0;
    EXPECT_EQ(ruvos_time_gettime(&stored), static_cast<uint64_t>(100000 + offset));
    EXPECT_EQ(stored, static_cast<uint64_t>(100000 + offset));

    uint64_t ticks = 0;
    ASSERT_EQ(ruvos_time_clock(&ticks), 0);
    // One second is 32768 ticks, so the fixed 250000 us add 0.25 * 32768 = 8192.
    EXPECT_EQ(ticks, static_cast<uint64_t>(100000 + offset) * 32768u + 8192u);

    // The start lies two seconds before the shifted time, so 2000 ms comes out only if the
    // difference is also taken on the shifted clock.
    const ruvos_timeval_t start = {100000 + offset - 2, 250000};
    EXPECT_EQ(ruvos_time_diff(&start), 2000);
  }
}

TEST_F(FakeWallClock, TickCountTable) {
  struct Case {
    int64_t sec, usec;
    uint64_t ticks;
  };
  // Fractions of a tick are dropped: 999999 us is 32767.97 ticks and gives 32767, and the single
  // microsecond in the last row adds nothing to 2 * 32768.
  const Case cases[] = {{0, 999999, 32767}, {1, 0, 32768}, {0, 500000, 16384}, {2, 1, 65536}};
  for (const Case& c : cases) {
    // Wall seconds chosen so that clock + offset lands on c.sec.
    Set(c.sec - offset_, c.usec);
    uint64_t ticks = 0;
    ASSERT_EQ(ruvos_time_clock(&ticks), 0);
    EXPECT_EQ(ticks, c.ticks) << c.sec << "." << c.usec;
  }
  errno = 0;
  EXPECT_EQ(ruvos_time_clock(nullptr), -1);
  EXPECT_EQ(ruvos_getlasterror(), RUVOS_EINVAL);
}

TEST_F(FakeWallClock, DiffTable) {
  struct Case {
    ruvos_timeval_t start, now;
    int64_t ms;
  };
  // The rows cover a borrow from the seconds (12.1 - 10.9 = 1.2 s), a start later than now, which
  // gives a negative result, and leftover microseconds, which are cut: 999 us is 0 ms and 3.0025 s
  // is 3002 ms.
  const Case cases[] = {
      {{10, 900000}, {12, 100000}, 1200},
      {{10, 900000}, {10, 400000}, -500},
      {{10, 0}, {10, 999}, 0},
      {{10, 0}, {13, 2500}, 3002},
  };
  for (const Case& c : cases) {
    Set(c.now.tv_sec - offset_, c.now.tv_usec);
    EXPECT_EQ(ruvos_time_diff(&c.start), c.ms) << c.start.tv_sec << " -> " << c.now.tv_sec;
  }
  EXPECT_EQ(ruvos_time_diff(nullptr), 0);
}

// The readers answer a failed clock differently: gettimeofday returns -1 and keeps the caller's
// values, while gettime and clock store 0, and clock even reports success. A caller of clock
// therefore can't detect the failure from its return value.
TEST_F(FakeWallClock, FailedClockReadGivesZeroTimesAndMeasuresFromTheEpoch) {
  g_fake_fails = true;
  ruvos_timeval_t tv = {5, 6};
  EXPECT_EQ(ruvos_time_gettimeofday(&tv, nullptr), -1);
  EXPECT_EQ(tv.tv_sec, 5);
  uint64_t stored = 77;
  EXPECT_EQ(ruvos_time_gettime(&stored), 0u);
  EXPECT_EQ(stored, 0u);  // never a stale value that reads as a time
  uint64_t ticks = 99;
  EXPECT_EQ(ruvos_time_clock(&ticks), 0);
  EXPECT_EQ(ticks, 0u);
  // Measured from the epoch.
  const ruvos_timeval_t start = {-3, 0};
  EXPECT_EQ(ruvos_time_diff(&start), 3000);
}

// A null time is refused before the zone is written, so the odd values in |tz| must survive the
// first call.
TEST_F(FakeWallClock, GettimeofdayArgumentsAndZone) {
  ruvos_timezone_t tz = {12345, 7};
  errno = 0;
  EXPECT_EQ(ruvos_time_gettimeofday(nullptr, &tz), -1);
  EXPECT_EQ(ruvos_getlasterror(), RUVOS_EINVAL);
  EXPECT_EQ(tz.tz_gmtoff, 12345);
  EXPECT_EQ(tz.tz_dst, 7);

  Set(1700000000, 0);
  ruvos_timeval_t tv = {0, 0};
  ASSERT_EQ(ruvos_time_gettimeofday(&tv, &tz), 0);
  // The expected zone comes from localtime_r for the same instant, so the test holds in whatever
  // time zone the machine runs.
  const time_t seconds = 1700000000;
  struct tm local;
  ASSERT_NE(localtime_r(&seconds, &local), nullptr);
  EXPECT_EQ(tz.tz_gmtoff, local.tm_gmtoff);
  EXPECT_EQ(tz.tz_dst, local.tm_isdst);
}

TEST(RuvosBrokenDownTime, ConversionsAndMktimeIgnoreWeekAndYearDay) {
  const uint64_t seconds = 951782400;  // 2000-02-29 00:00:00 UTC
  ruvos_tm_t utc;
  std::memset(&utc, 0, sizeof(utc));
  ASSERT_EQ(ruvos_time_gmtime_r(&seconds, &utc), &utc);
  EXPECT_EQ(utc.tm_year, 100);
  EXPECT_EQ(utc.tm_mon, 1);
  EXPECT_EQ(utc.tm_mday, 29);
  EXPECT_EQ(utc.tm_wday, 2);  // a Tuesday
  // Counted from 0: 31 days of January plus 28 of February come before the 29th.
  EXPECT_EQ(utc.tm_yday, 59);
  EXPECT_EQ(utc.tm_hour, 0);

  ruvos_tm_t local;
  ASSERT_EQ(ruvos_time_localtime_r(&seconds, &local), &local);
  // With -1 mktime works out daylight saving itself, so the trip through local time returns to the
  // same second in any zone.
  local.tm_isdst = -1;
  const int64_t back = ruvos_time_mktime(&local, nullptr);
  EXPECT_EQ(back, static_cast<int64_t>(seconds));
  ruvos_tm_t odd = local;
  odd.tm_wday = 6;
  odd.tm_yday = 300;
  ruvos_timezone_t tz = {0, 0};
  EXPECT_EQ(ruvos_time_mktime(&odd, &tz), back);

  errno = 0;
  EXPECT_EQ(ruvos_time_gmtime_r(nullptr, &utc), nullptr);
  EXPECT_EQ(ruvos_getlasterror(), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_time_localtime_r(&seconds, nullptr), nullptr);
}

TEST(RuvosTimeFamily, MonotonicTicksAndUptimeFromFirstInit) {
  ruvos_timespec_t a = {0, 0};
  ruvos_timespec_t b = {0, 0};
  ASSERT_EQ(ruvos_time_clockticks(&a), 0);
  ASSERT_EQ(ruvos_time_clockticks(&b), 0);
  // Equal readings are allowed, since two calls can fall within the clock's resolution; only a
  // step backwards fails.
  EXPECT_TRUE(b.tv_sec > a.tv_sec || (b.tv_sec == a.tv_sec && b.tv_nsec >= a.tv_nsec));
  EXPECT_EQ(ruvos_time_clockticks(nullptr), -1);

  EXPECT_EQ(ruvos_time_lib_init(), 1);
  uint64_t uptime = 99;
  // The bound of one second holds because the start time was recorded just above. An earlier init
  // in the same process would win, and uptime would count from there.
  EXPECT_LE(ruvos_time_uptime(&uptime), 1u);
  // A second init keeps the first start time; cleanup keeps it too.
  EXPECT_EQ(ruvos_time_lib_init(), 1);
  ruvos_time_lib_cleanup();
  EXPECT_LE(ruvos_time_uptime(nullptr), 1u);
  EXPECT_EQ(ruvos_time(nullptr) >= 0, true);
}

}  // namespace
