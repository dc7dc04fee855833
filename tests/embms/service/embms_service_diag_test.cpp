// Diagnostic log packets: the identifier to log code rule, the status query,
// the delivery behind the library's header, and the two service operations
// that use them, through the diagnostic-log simulator.
#include <climits>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diag_sim.h"
#include "embms/service/embms_diag.h"
#include "embms/service/embms_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_test_support.h"

namespace {

using embms_test::ScopedLogCapture;
using embms_test::ServiceHarness;

constexpr const char* kTag = "LUMO_SERVER";

// The simulator's state is shared by the whole process, so it is reset on both sides of each test:
// active codes, forced failures and call counts from one test would otherwise alter the exact
// counts checked in another.
class EmbmsServiceDiagTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::diag::Reset(); }
  void TearDown() override { sim::diag::Reset(); }
};

TEST_F(EmbmsServiceDiagTest, LogCodeIsTheIdentifierPlusOffset) {
  struct Case {
    int id;
    bool valid;
    int32_t code;
  };
  // The offset 0x1757 is 5975, so identifier -5975 maps to code 0, which is a valid code and not
  // an error. The upper limit is tested on both sides: INT_MAX - 0x1757 lands exactly on INT_MAX,
  // while one more no longer fits. INT_MIN is fine because adding the offset moves it towards
  // zero.
  const std::vector<Case> cases = {
      {0, true, 0x1757},       {1, true, 0x1758},
      {-5975, true, 0},        {INT_MIN, true, INT_MIN + 0x1757},
      {INT_MAX - 0x1757, true, INT_MAX},
      {INT_MAX - 0x1756, false, 0}, {INT_MAX, false, 0},
  };
  for (const Case& c : cases) {
    int32_t code = 0;
    EXPECT_EQ(tavo::diagLogCode(c.id, code), c.valid) << c.id;
    // For a rejected identifier only the return value counts; the output is left unchecked.
    if (c.valid) {
      EXPECT_EQ(code, c.code) << c.id;
    }
  }
}

TEST_F(EmbmsServiceDiagTest, StatusKeepsOrderAndDuplicatesAndSkipsCodesThatDoNotFit) {
  // These codes belong to identifiers 1, 9 (5975 + 9 = 0x1760) and -5975. Identifier 2 gives
  // 0x1759, which is not active, so it is queried but dropped from the result.
  sim::diag::SetActiveCodes({0x1758, 0x1760, 0});
  ScopedLogCapture logs;
  std::list<int> active = {99, 98};  // emptied first
  std::list<int> ids = {9, 1, 2, 1, -5975, INT_MAX};
  diagLogStatus(active, ids);
  EXPECT_EQ(active, (std::list<int>{9, 1, 1, -5975}));
  // INT_MAX has no log code: the library is never asked about it.
  EXPECT_EQ(sim::diag::StatusQueries(),
            (std::vector<int32_t>{0x1760, 0x1758, 0x1759, 0x1758, 0}));
  // The status lines print the log code in hexadecimal without a prefix, whereas the "Added" line
  // prints the identifier, here 1 for code 1758.
  EXPECT_TRUE(logs.Contains(kTag, "Diag Logging: Log Status for 1758 is 1 \n"));
  EXPECT_TRUE(logs.Contains(kTag, "Diag Logging: Log Status for 1759 is 0 \n"));
  EXPECT_TRUE(logs.Contains(kTag, "Diag Logging: Added active log packet for 1 in the list \n"));

  std::list<int> none;
  // The list still holds four identifiers from the call above, so this shows that it is emptied
  // even when there is nothing to query.
  diagLogStatus(active, none);
  EXPECT_TRUE(active.empty());
}

TEST_F(EmbmsServiceDiagTest, DeliveryPutsThePacketBehindTheHeader) {
  // The explicit length keeps the bytes after the embedded zero; built from the literal alone, the
  // string would end after 'a'.
  const std::string packet("a\0b\xff", 4);
  ASSERT_TRUE(diagDeliverLogPacket(3, packet));
  ASSERT_TRUE(diagDeliverLogPacket(3, std::string()));
  const std::vector<sim::diag::Packet> committed = sim::diag::Committed();
  ASSERT_EQ(committed.size(), 2u);
  EXPECT_EQ(committed[0].code, 0x175A);
  // The record length covers the 12-byte header as well: 12 + 4 packet bytes is 16, and an empty
  // packet is still committed as a bare header of 12.
  EXPECT_EQ(committed[0].length, 16u);
  EXPECT_EQ(committed[0].payload, (std::vector<uint8_t>{'a', 0, 'b', 0xff}));
  EXPECT_EQ(committed[1].length, 12u);
  EXPECT_TRUE(committed[1].payload.empty());
  EXPECT_TRUE(sim::diag::Misuses().empty());
  EXPECT_EQ(sim::diag::Outstanding(), 0u);
}

TEST_F(EmbmsServiceDiagTest, RefusedDeliveriesAllocateNothing) {
  ScopedLogCapture logs;
  // An identifier whose code does not fit 32 bits.
  EXPECT_FALSE(diagDeliverLogPacket(INT_MAX, "x"));
  // The code is worked out before a record is requested, so a bad identifier never reaches the
  // allocator.
  EXPECT_TRUE(sim::diag::Allocs().empty());
  // The library gives no record.
  sim::diag::FailAlloc(1);
  EXPECT_FALSE(diagDeliverLogPacket(1, "x"));
  EXPECT_TRUE(logs.Contains(kTag, "Diag Logging: diag_log_ptr is NULL"));
  EXPECT_TRUE(sim::diag::Committed().empty());
  EXPECT_EQ(sim::diag::Outstanding(), 0u);
}

TEST_F(EmbmsServiceDiagTest, InitAndDeInitReportTheirOutcome) {
  ScopedLogCapture logs;
  sim::diag::SetInitResult(false);
  EXPECT_FALSE(diagInit());
  sim::diag::SetInitResult(true);
  EXPECT_TRUE(diagInit());
  sim::diag::SetDeInitResult(false);
  EXPECT_FALSE(diagDeInit());
  EXPECT_TRUE(logs.Contains(kTag, "Diag Logging: Failed to Initialize DIAG library \n"));
  EXPECT_TRUE(logs.Contains(kTag, "Diag Logging: Initialized DIAG library \n"));
  EXPECT_TRUE(logs.Contains(kTag, "Diag Logging: Failed to Deinitialize DIAG library \n"));
}

// The service initialises the library once when made and closes it in reset.
TEST_F(EmbmsServiceDiagTest, ServiceOpensAndClosesTheLibrary) {
  {
    // The inner scope destroys the harness before the last check, so that its own reset is counted
    // too.
    ServiceHarness h;
    EXPECT_EQ(sim::diag::InitCalls(), 1u);
    EXPECT_EQ(sim::diag::DeInitCalls(), 0u);
    h.service->reset();
    EXPECT_EQ(sim::diag::DeInitCalls(), 1u);
  }
  EXPECT_EQ(sim::diag::DeInitCalls(), 1u);  // the harness's second reset does nothing
}

TEST_F(EmbmsServiceDiagTest, ActiveLogPacketIdsAnswerOnTheCallersThreadInEveryState) {
  sim::diag::SetActiveCodes({0x1757 + 5});
  ServiceHarness h;
  // Without a registered callback the request is refused before the library is queried.
  EXPECT_EQ(h.service->getActiveLogPacketIDs({5}), tavo::EMBMS_RESULT_NOT_REGISTERED);
  EXPECT_TRUE(sim::diag::StatusQueries().empty());
  ASSERT_EQ(h.RegisterWithTransport(), 0);
  for (tavo::embms_service_states_enum state :
       {tavo::SERVICE_STATE_CALLBACK_REGISTERED, tavo::SERVICE_STATE_CONNECTION_DOWN,
        tavo::SERVICE_STATE_READY}) {
    h.service->setState(state);
    // Drops whatever registration or the state change reported, so that the answer is the sole
    // recorded call.
    h.callback().Clear();
    EXPECT_EQ(h.service->getActiveLogPacketIDs({4, 5, 6, 5}), tavo::EMBMS_RESULT_SUCCESS);
    // No wait is needed, because the answer is delivered before the request returns; the thread
    // check below relies on the same thing.
    const std::vector<embms_test::HostCall> calls = h.callback().Calls();
    ASSERT_EQ(calls.size(), 1u) << state;
    EXPECT_EQ(calls[0].name, "activeLogPacketIDsResponse");
    EXPECT_EQ(calls[0].args, "[5,5]");
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(h.service->getActiveLogPacketIDs({}), tavo::EMBMS_RESULT_SUCCESS);
  EXPECT_EQ(h.callback().Texts().back(), "activeLogPacketIDsResponse([])");
}

TEST_F(EmbmsServiceDiagTest, DeliverLogPacketNeedsNoCallbackAndSurvivesReset) {
  ServiceHarness h;
  EXPECT_EQ(h.service->deliverLogPacket(2, "abc"), tavo::EMBMS_RESULT_SUCCESS);
  sim::diag::FailAlloc(1);
  // This call uses up the single forced allocation failure; the next one fails because its
  // identifier has no log code.
  EXPECT_EQ(h.service->deliverLogPacket(2, "abc"), tavo::EMBMS_RESULT_FAILURE);
  EXPECT_EQ(h.service->deliverLogPacket(INT_MAX, "abc"), tavo::EMBMS_RESULT_FAILURE);
  h.service->reset();
  EXPECT_EQ(h.service->deliverLogPacket(2, "d"), tavo::EMBMS_RESULT_SUCCESS);
  // The two commits are the first "abc" and the "d" sent after reset; neither failed delivery left
  // a packet.
  EXPECT_EQ(sim::diag::Committed().size(), 2u);
}

}  // namespace
