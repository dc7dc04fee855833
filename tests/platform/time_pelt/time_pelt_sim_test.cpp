/*
 * Tests the simulated clock behind time_pelt_operation: what a read returns under an offset from
 * the system clock or under a fixed time, how a set changes later reads, and how scripted failures
 * and malformed requests come back. The fixture resets the simulator before and after each test,
 * because its settings and call records outlive a single call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "time_pelt.h"
#include "time_pelt_sim.h"

namespace {

namespace ts = sim::time_pelt;

class TimePeltSimTest : public ::testing::Test {
 protected:
  void SetUp() override { ts::Reset(); }
  void TearDown() override { ts::Reset(); }

  static int Read(uint64_t* value, uint32_t unit = TIME_PELT_UNIT_MSECS,
                  uint32_t base = TIME_PELT_BASE_USER) {
    time_pelt_request_t req{base, value, unit, TIME_PELT_OP_GET};
    return time_pelt_operation(req);
  }
  static uint64_t RealtimeMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  }
};

TEST_F(TimePeltSimTest, ReadsFollowTheOffsetOrTheFixedTime) {
  ts::SetOffsetMs(-3600 * 1000);
  uint64_t before = RealtimeMs();
  uint64_t t = 0;
  ASSERT_EQ(0, Read(&t));
  uint64_t after = RealtimeMs();
  // The read falls between the two clock samples, so both bounds shifted by an hour hold however
  // long the call took.
  EXPECT_GE(t, before - 3600 * 1000);
  EXPECT_LE(t, after - 3600 * 1000);

  ts::SetFixedTimeMs(1700000000123ull);
  ASSERT_EQ(0, Read(&t));
  EXPECT_EQ(1700000000123ull, t);
  ASSERT_EQ(0, Read(&t, TIME_PELT_UNIT_SECS));
  // Seconds are cut, not rounded up: 1700000000123 ms reads as 1700000000.
  EXPECT_EQ(1700000000ull, t);

  uint64_t target = 1800000000000ull;
  time_pelt_request_t set{TIME_PELT_BASE_USER, &target, TIME_PELT_UNIT_MSECS, TIME_PELT_OP_SET};
  ASSERT_EQ(0, time_pelt_operation(set));
  ASSERT_EQ(0, Read(&t));
  EXPECT_EQ(target, t);
}

TEST_F(TimePeltSimTest, ForcedFailuresAndBadRequests) {
  ts::SetFixedTimeMs(5000);
  ts::FailCalls(-7, 1);
  uint64_t t = 0;
  EXPECT_EQ(-7, Read(&t));
  EXPECT_EQ(0u, t);  // nothing written
  ts::FailCalls(-7, 1, /*write_value=*/true);
  EXPECT_EQ(-7, Read(&t));
  EXPECT_EQ(5000u, t);
  EXPECT_EQ(0, Read(&t));

  EXPECT_NE(0, Read(nullptr));
  EXPECT_NE(0, Read(&t, 9));
  EXPECT_NE(0, Read(&t, TIME_PELT_UNIT_MSECS, 3));
  std::vector<ts::CallRecord> calls = ts::Calls();
  // Refused requests are recorded too: two forced failures, one good read, then null pointer
  // (index 3), unit 9 and base 3.
  ASSERT_EQ(6u, calls.size());
  EXPECT_EQ(TIME_PELT_BASE_USER, calls[0].base);
  EXPECT_EQ(TIME_PELT_UNIT_MSECS, calls[0].unit);
  EXPECT_EQ(TIME_PELT_OP_GET, calls[0].operation);
  EXPECT_TRUE(calls[3].value_null);
}

}  // namespace
