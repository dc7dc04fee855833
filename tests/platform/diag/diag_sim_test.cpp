/*
 * Checks the diag logging simulator through the calls a client makes: initialise, query a code's
 * status, allocate a record, fill it and commit it. A record counts as outstanding from its
 * allocation until its commit, and the simulator keeps the committed packets, allocation attempts,
 * status queries and misuses for the tests to read. That state is global, so the fixture resets it
 * before and after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diag_log.h"
#include "diag_sim.h"

namespace {

namespace ds = sim::diag;

class DiagSimTest : public ::testing::Test {
 protected:
  void SetUp() override { ds::Reset(); }
  void TearDown() override { ds::Reset(); }

  // What the eMBMS library does with one packet.
  static bool Deliver(int32_t code, const std::string& packet) {
    // The requested length includes the header, so a one-byte packet asks for 13 bytes. A refused
    // allocation ends here with nothing to commit.
    void* rec = log_alloc(code, static_cast<uint32_t>(packet.size() + DIAG_LOG_HEADER_SIZE));
    if (rec == nullptr) return false;
    if (!packet.empty()) {
      std::memcpy(static_cast<uint8_t*>(rec) + DIAG_LOG_HEADER_SIZE, packet.data(), packet.size());
    }
    log_commit(rec);
    return true;
  }
};

TEST_F(DiagSimTest, InitResultsAndActiveCodes) {
  EXPECT_TRUE(Diag_FRB_Init(nullptr));
  EXPECT_TRUE(ds::Initialized());
  ds::SetDeInitResult(false);
  EXPECT_FALSE(Diag_FRB_DeInit());
  // A de-initialisation that reports failure leaves the library initialised.
  EXPECT_TRUE(ds::Initialized());
  ds::SetInitResult(false);
  EXPECT_FALSE(Diag_FRB_Init(nullptr));
  EXPECT_EQ(2u, ds::InitCalls());
  EXPECT_EQ(1u, ds::DeInitCalls());

  ds::SetActiveCodes({0x1758, 0});
  EXPECT_TRUE(log_status(0x1758));
  EXPECT_FALSE(log_status(0x1757));
  EXPECT_TRUE(log_status(0));
  EXPECT_EQ((std::vector<int32_t>{0x1758, 0x1757, 0}), ds::StatusQueries());
  ds::SetRequireInit(true);
  // De-initialisation must succeed this time, because with initialisation required it is the
  // uninitialised state that makes an active code report false and its allocation fail.
  ds::SetDeInitResult(true);
  EXPECT_TRUE(Diag_FRB_DeInit());
  EXPECT_FALSE(log_status(0x1758));
  EXPECT_EQ(nullptr, log_alloc(0x1758, 20));
}

TEST_F(DiagSimTest, CommittedPacketsAreReadBackWholeAndInOrder) {
  const std::string with_zero("a\0b", 3);
  ASSERT_TRUE(Deliver(0x1758, with_zero));
  ASSERT_TRUE(Deliver(0x1757, ""));  // a header-only record
  std::vector<ds::Packet> p = ds::Committed();
  ASSERT_EQ(2u, p.size());
  EXPECT_EQ(0x1758, p[0].code);
  // Three payload bytes, the embedded zero among them, plus the 12-byte header.
  EXPECT_EQ(15u, p[0].length);
  EXPECT_EQ(std::vector<uint8_t>({'a', 0, 'b'}), p[0].payload);
  EXPECT_EQ(12u, p[1].length);
  EXPECT_TRUE(p[1].payload.empty());
  EXPECT_EQ(0u, ds::Outstanding());
  EXPECT_TRUE(ds::Misuses().empty());
}

TEST_F(DiagSimTest, FailedAllocationsAndMisuse) {
  ds::FailAlloc(1);
  EXPECT_FALSE(Deliver(0x1758, "x"));
  EXPECT_TRUE(Deliver(0x1758, "x"));
  ds::SetAllocOnlyActive(true);
  EXPECT_FALSE(Deliver(0x1759, "x"));
  ds::SetCodeActive(0x1759, true);
  EXPECT_TRUE(Deliver(0x1759, "x"));
  std::vector<ds::Alloc> allocs = ds::Allocs();
  // Refused attempts are listed as well: index 0 is the forced failure and index 2 the code that
  // was not yet active.
  ASSERT_EQ(4u, allocs.size());
  EXPECT_FALSE(allocs[0].granted);
  EXPECT_EQ(13u, allocs[0].length);
  EXPECT_FALSE(allocs[2].granted);

  // Writing the library's header, committing twice, a foreign pointer.
  void* rec = log_alloc(0x1759, 16);
  ASSERT_NE(nullptr, rec);
  // Clearing all 16 bytes also wipes the 12 header bytes that belong to the library.
  std::memset(rec, 0, 16);
  log_commit(rec);
  log_commit(rec);
  int local = 0;
  log_commit(&local);
  EXPECT_EQ(nullptr, log_alloc(0x1759, 4));  // shorter than the header
  std::vector<std::string> m = ds::Misuses();
  // Entry 2, from the foreign pointer, is counted but its text is not compared.
  ASSERT_EQ(4u, m.size());
  EXPECT_EQ("log_commit: header overwritten", m[0]);
  EXPECT_EQ("log_commit: not an outstanding record", m[1]);
  EXPECT_EQ("log_alloc: length below the header", m[3]);
}

TEST_F(DiagSimTest, ConcurrentDeliveriesAreAllKept) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(Deliver(0x1757 + t, std::to_string(i)));
    });
  }
  for (std::thread& th : threads) th.join();
  // Each thread logs under its own code, 0x1757 + t, and 4 threads times 200 packets must leave
  // 800 records.
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), ds::Committed().size());
  EXPECT_EQ(0u, ds::Outstanding());
}

}  // namespace
