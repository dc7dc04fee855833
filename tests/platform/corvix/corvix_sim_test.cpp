/*
 * Drives corvix_get_epid through the simulator's default, found and not-found answers, and checks
 * the names it records for each lookup. The answer and the record are shared by the whole process,
 * so the fixture resets them around every test.
 */
#include "corvix.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvix_sim.h"

namespace {

class CorvixSimTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::corvix::Reset(); }
  void TearDown() override { sim::corvix::Reset(); }
};

TEST_F(CorvixSimTest, FoundAndNotFoundLookups) {
  int epType = -1;
  int ifaceId = -1;
  EXPECT_EQ(corvix_get_epid("rmnet_mhi", &epType, &ifaceId), 0);
  EXPECT_EQ(epType, sim::corvix::kDefaultEpType);
  EXPECT_EQ(ifaceId, sim::corvix::kDefaultIfaceId);

  sim::corvix::SetFound(7, 9);
  EXPECT_EQ(corvix_get_epid("rmnet_mhi", &epType, &ifaceId), 0);
  EXPECT_EQ(epType, 7);
  EXPECT_EQ(ifaceId, 9);

  sim::corvix::SetNotFound();
  // Both outputs go back to -1 first, so the checks show that a failed lookup writes neither;
  // otherwise 7 and 9 would linger.
  epType = -1;
  ifaceId = -1;
  EXPECT_EQ(corvix_get_epid("rmnet_mhi", &epType, &ifaceId), -1);
  EXPECT_EQ(epType, -1);
  EXPECT_EQ(ifaceId, -1);

  // Null arguments are refused and recorded.
  EXPECT_EQ(corvix_get_epid(nullptr, &epType, &ifaceId), -1);
  EXPECT_EQ(corvix_get_epid("x", nullptr, &ifaceId), -1);
  // Failed lookups are recorded too, and a null name appears as an empty string.
  EXPECT_EQ(sim::corvix::Calls(),
            (std::vector<std::string>{"rmnet_mhi", "rmnet_mhi", "rmnet_mhi", "", "x"}));

  sim::corvix::Reset();
  EXPECT_EQ(sim::corvix::CallCount(), 0u);
  EXPECT_EQ(corvix_get_epid("a", &epType, &ifaceId), 0);
  EXPECT_EQ(ifaceId, sim::corvix::kDefaultIfaceId);
}

TEST_F(CorvixSimTest, ConcurrentLookupsAreAllRecorded) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t]() {
      for (int i = 0; i < kCalls; ++i) {
        int epType = -1;
        int ifaceId = -1;
        // Thread 0 changes the answer at i = 0, 50, 100 and 150 while the others look up. The id
        // it sets is never -1, so the check below holds on every thread.
        if (i % 50 == 0 && t == 0)
          sim::corvix::SetFound(3, i);
        corvix_get_epid("dev", &epType, &ifaceId);
        EXPECT_NE(ifaceId, -1);
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(sim::corvix::CallCount(), static_cast<size_t>(kThreads * kCalls));
}

}  // namespace
