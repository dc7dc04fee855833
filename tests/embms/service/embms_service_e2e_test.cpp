// The whole service from the host's side, through the platform simulators
// (modem client, data-call, diagnostic log, time offset): link-up to ready,
// enable, the requests and their answers, a link loss, and reset, after which
// nothing reaches the modem, the data-call library or the host.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diag_sim.h"
#include "embms/datacall/embms_kep_service.h"
#include "embms/service/embms_service.h"
#include "kep_sim.h"
#include "nas_requests_v01.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_callback.h"
#include "tests/support/simulated_stack.h"
#include "tests/support/timer_manager_loop.h"
#include "tests/support/wait_until.h"
#include "time_pelt_sim.h"
#include "zel_client_sim.h"

namespace {

using embms_test::RecordingCallback;
using tavo::EmbmsService;

constexpr unsigned long long kTmgi = 0x00A1B2C3D4E5ull;

class EmbmsServiceEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(embms_test::RestoreModem());
    ASSERT_TRUE(sim::kep::Reset());
    sim::diag::Reset();
    sim::time_pelt::Reset();
    embms_test::EnsureTimerManager();
    handle = tavo::createEmbmsService(tavo::EmbmsServiceConfigInfo{1, "rmnet_data0"},
                                      tavo::ZelIpConfigInfo{});
    service = static_cast<EmbmsService*>(handle.get());
    callback = new RecordingCallback();
    callbackHandle = brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface>(callback);
  }
  void TearDown() override {
    service->reset();
    handle.reset();
    callbackHandle.reset();
  }

  // Registers and waits until the first link-up has left the service ready.
  void Connect() {
    ASSERT_EQ(service->registerCallback(callbackHandle), 0);
    ASSERT_TRUE(embms_test::WaitServiceReady(*callback, 0, *service));
  }
  // The calls from index |from| on, once |count| of them have come.
  std::vector<std::string> CallsFrom(size_t from, size_t count) {
    EXPECT_TRUE(callback->WaitForCount(from + count));
    return callback->Texts(from);
  }

  brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle;
  EmbmsService* service = nullptr;
  RecordingCallback* callback = nullptr;
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> callbackHandle;
};

TEST_F(EmbmsServiceEndToEndTest, HostSessionFromLinkUpToReset) {
  Connect();
  EXPECT_EQ(embms_test::LinkNotifications(*callback, 0), embms_test::ReadySequence());
  // Every completed binding asks for the SIB16 network time once.
  EXPECT_TRUE(sim::zel_client::WaitForRequests(sim::zel_client::kNas,
                                               ZEL_NAS_GET_LTE_SIB16_NETWORK_TIME_REQ_V01, 1,
                                               embms_test::kLongWait));

  // Enable through the modem and the data-call library.
  size_t from = callback->Count();
  ASSERT_EQ(service->enable(), 0);
  EXPECT_EQ(CallsFrom(from, 2),
            (std::vector<std::string>{"enableResponse(0,embms0,0)", "radioStateNotification(0)"}));
  EXPECT_TRUE(service->isClientInEmbmsEnabledState());
  // Enabled: answered at once on this thread.
  from = callback->Count();
  ASSERT_EQ(service->enable(), 0);
  ASSERT_EQ(callback->Texts(from), (std::vector<std::string>{"enableResponse(0,embms0,0)"}));
  EXPECT_EQ(callback->Calls()[from].thread, std::this_thread::get_id());

  // Requests and their answers, each with what the modem and the data-call
  // library hold.
  from = callback->Count();
  ASSERT_EQ(service->activateTmgi(kTmgi, 1, {7}, {100}, {}), 0);
  EXPECT_EQ(CallsFrom(from, 1),
            (std::vector<std::string>{"activateTmgiResponse(0," + std::to_string(kTmgi) + ")"}));
  from = callback->Count();
  ASSERT_EQ(service->getSignalStrength(), 0);
  EXPECT_EQ(CallsFrom(from, 1),
            (std::vector<std::string>{"signalStrengthResponse(0,[1],[12.5],[-95],[2],[" +
                                      std::to_string(0x000001F2A3B4ull) + "," +
                                      std::to_string(0x0000AABBCCDDull) + "])"}));
  // The SIB answer announces the text; its segments follow as indications,
  // which the transport hands on only after that answer: one complete list.
  from = callback->Count();
  ASSERT_EQ(service->getPLMNListRequest(), 0);
  EXPECT_EQ(CallsFrom(from, 1), (std::vector<std::string>{"sibNotification([310,311],[26,480])"}));
  from = callback->Count();
  ASSERT_EQ(service->getCoverageState(), 0);
  EXPECT_EQ(CallsFrom(from, 3),
            (std::vector<std::string>{"currentRatNotification(0)",
                                      "broadcastCoverageNotification(0)",
                                      "cellGlobalIdNotification(310,26,26881)"}));
  // The emergency state: the readiness wait's probe left it in the cache,
  // so it is answered at once.
  from = callback->Count();
  service->getE911State();
  ASSERT_EQ(callback->Texts(from), (std::vector<std::string>{"e911StateNotification(0)"}));
  from = callback->Count();
  ASSERT_EQ(service->getTuneawayInfoReq(42), 0);
  ASSERT_TRUE(callback->WaitForCount("tuneawayInfoResponse", 1, from));
  EXPECT_EQ(callback->Calls("tuneawayInfoResponse", from)[0].value, 42);
  from = callback->Count();
  ASSERT_EQ(service->getTime(), 0);
  ASSERT_EQ(callback->Count(), from + 1);
  EXPECT_EQ(callback->Calls()[from].name, "timeResponse");

  from = callback->Count();
  ASSERT_EQ(service->disable(), 0);
  EXPECT_EQ(CallsFrom(from, 1), (std::vector<std::string>{"disableResponse(0)"}));
  EXPECT_FALSE(service->isClientInEmbmsEnabledState());

  // Reset: the data-call service is gone for good; nothing reaches the
  // modem, the data-call library or the host any more.
  service->reset();
  EXPECT_FALSE(tavo::KepService::getExistingKepInstance());
  sim::zel_client::ClearJournal();
  sim::kep::ClearJournal();
  callback->Clear();
  EXPECT_EQ(service->getSignalStrength(), 0);
  EXPECT_EQ(service->activateTmgi(kTmgi, 1, {}, {}, {}), 0);
  EXPECT_EQ(service->getAvailableTMGIList(), 0);
  EXPECT_EQ(service->getTuneawayInfoReq(43), 0);
  EXPECT_FALSE(tavo::KepService::getExistingKepInstance());
  EXPECT_TRUE(sim::kep::Drain(embms_test::kLongWait));
  EXPECT_TRUE(sim::zel_client::Drain(embms_test::kLongWait));
  EXPECT_TRUE(sim::kep::Journal().empty());
  EXPECT_TRUE(sim::zel_client::Requests().empty());
  EXPECT_TRUE(callback->Calls().empty());
}

TEST_F(EmbmsServiceEndToEndTest, LinkLossNeedsANewEnable) {
  Connect();
  size_t from = callback->Count();
  ASSERT_EQ(service->enable(), 0);
  ASSERT_TRUE(callback->WaitForCount("radioStateNotification", 1, from));
  ASSERT_TRUE(service->isClientInEmbmsEnabledState());

  from = callback->Count();
  sim::zel_client::Bounce(sim::zel_client::kNas);
  // Back up: registrations, the subscription query and a new binding.
  ASSERT_TRUE(embms_test::WaitServiceReady(*callback, from, *service));
  std::vector<std::string> want = {"radio:1", "status:6"};
  for (const std::string& s : embms_test::ReadySequence()) want.push_back(s);
  EXPECT_EQ(embms_test::LinkNotifications(*callback, from), want);
  EXPECT_FALSE(service->isClientInEmbmsEnabledState());
  EXPECT_FALSE(service->isEmbmsEnablePending());
  from = callback->Count();
  ASSERT_EQ(service->enable(), 0);
  EXPECT_EQ(CallsFrom(from, 2),
            (std::vector<std::string>{"enableResponse(0,embms0,0)", "radioStateNotification(0)"}));
}

// Reset while enabled disables on the modem before the link is closed.
TEST_F(EmbmsServiceEndToEndTest, ResetWhileEnabledDisablesFirst) {
  Connect();
  ASSERT_EQ(service->enable(), 0);
  ASSERT_TRUE(embms_test::WaitUntil([&] { return service->isClientInEmbmsEnabledState(); }));
  sim::zel_client::ClearJournal();
  service->reset();
  const std::vector<sim::zel_client::JournalEntry> sent =
      sim::zel_client::Requests(sim::zel_client::kNas);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].msg_id, ZEL_NAS_CONFIG_EMBMS_REQ_V01);
  ASSERT_FALSE(sent[0].payload.empty());
  EXPECT_EQ(sent[0].payload[0], 0);  // disable
  EXPECT_TRUE(sim::zel_client::LiveClients(sim::zel_client::kNas).empty());
}

}  // namespace
