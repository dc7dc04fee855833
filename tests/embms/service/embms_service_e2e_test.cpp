// The whole service from the host's side, through the platform simulators
// (modem client, data-call, diagnostic log, time offset): link-up to ready,
// enable, the requests and their answers, a link loss, and reset, after which
// nothing reaches the modem, the data-call library or the host.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diag_sim.h"
#include "embms/datacall/embms_kep_service.h"
#include "embms/service/embms_service.h"
#include "kep_sim.h"
#include "nas_requests_v01.h"
#include "nas_responses_v01.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_test_support.h"
#include "tests/support/wait_until.h"
#include "time_pelt_sim.h"
#include "zel_client_sim.h"

namespace {

using embms_test::RecordingCallback;
using embms_test::WaitUntil;
using tavo::EmbmsService;

constexpr unsigned long long kTmgi = 0x00A1B2C3D4E5ull;

class EmbmsServiceEndToEndTest : public ::testing::Test {
 protected:
  // The modem simulator is not Reset between tests: the transport registers
  // its service notifiers once per process, as on a device. Each test starts
  // from the default modem instead.
  static void RestoreModem() {
    sim::zel_client::ClearFailures();
    sim::zel_client::SetModemState(sim::zel_client::DefaultModemState());
    for (uint32_t s : {sim::zel_client::kNas, sim::zel_client::kDsd}) {
      sim::zel_client::SetServiceUp(s, true);
    }
  }

  void SetUp() override {
    RestoreModem();
    sim::kep::Reset();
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
    RestoreModem();
    sim::kep::Reset();
  }

  bool WaitForText(const std::string& text, size_t count = 1) {
    return WaitUntil([&] {
      size_t n = 0;
      for (const std::string& t : callback->Texts()) n += t == text ? 1 : 0;
      return n >= count;
    });
  }
  std::string Dump() const {
    std::string out = "host calls:";
    for (const std::string& t : callback->Texts()) out += " " + t;
    return out;
  }
  // Ready, and the data-call library's start (asynchronous after every
  // link-up) completed, so that an enable can reach the data call.
  bool WaitReady() {
    return WaitUntil([&] {
      return service->getState() == tavo::SERVICE_STATE_READY &&
             tavo::KepService::getKepLibState() == tavo::KEP_LIB_STATE_INITIALISED;
    });
  }

  brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle;
  EmbmsService* service = nullptr;
  RecordingCallback* callback = nullptr;
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> callbackHandle;
};

TEST_F(EmbmsServiceEndToEndTest, HostSessionFromLinkUpToReset) {
  ASSERT_EQ(service->registerCallback(callbackHandle), 0);
  ASSERT_TRUE(WaitReady());
  ASSERT_TRUE(WaitForText("serviceStatusNotification(5)"));
  // Every completed binding asks for the SIB16 network time once.
  EXPECT_TRUE(sim::zel_client::WaitForRequests(sim::zel_client::kNas,
                                               ZEL_NAS_GET_LTE_SIB16_NETWORK_TIME_REQ_V01, 1,
                                               embms_test::kLongWait));
  EXPECT_EQ(callback->Texts().front(), "radioStateNotification(1)");

  // Enable through the modem and the data-call library.
  ASSERT_EQ(service->enable(), 0);
  ASSERT_TRUE(callback->WaitForCount("enableResponse", 1));
  ASSERT_TRUE(WaitUntil([&] { return service->isClientInEmbmsEnabledState(); }));
  const std::vector<std::string> texts = callback->Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "enableResponse(0,embms0,0)"), texts.end());
  // Enabled: answered at once on this thread.
  callback->Clear();
  ASSERT_EQ(service->enable(), 0);
  ASSERT_EQ(callback->Texts(), (std::vector<std::string>{"enableResponse(0,embms0,0)"}));
  EXPECT_EQ(callback->Calls()[0].thread, std::this_thread::get_id());

  // Requests and their answers.
  ASSERT_EQ(service->activateTmgi(kTmgi, 1, {7}, {100}, {}), 0);
  ASSERT_TRUE(callback->WaitForCount("activateTmgiResponse", 1));
  EXPECT_EQ(callback->Calls().back().args.substr(callback->Calls().back().args.find(',') + 1),
            std::to_string(kTmgi));
  ASSERT_EQ(service->getSignalStrength(), 0);
  ASSERT_TRUE(callback->WaitForCount("signalStrengthResponse", 1));
  {
    // The SIB segments follow the response here only once the service has
    // taken the response: the simulator, like a modem, may otherwise deliver
    // them first, and segments before the response are dropped.
    const std::string sib = sim::zel_client::GetModemState().sib_text;
    nas_get_serv_cell_sib_resp_msg_v01 announce{};
    announce.total_size_valid = 1;
    announce.total_size = static_cast<uint16_t>(sib.size());
    sim::zel_client::SetReply(
        sim::zel_client::kNas, ZEL_NAS_GET_SERV_CELL_SIB_REQ_V01,
        sim::zel_client::Reply::Record(sim::zel_client::EncodeResponse(
            sim::zel_client::kNas, ZEL_NAS_GET_SERV_CELL_SIB_REQ_V01, announce)));
    embms_test::ScopedLogCapture logs;
    ASSERT_EQ(service->getPLMNListRequest(), 0);
    ASSERT_TRUE(logs.WaitFor("ruvos", "EmbmsServiceCache::initSibInfo Called"));
    EXPECT_GT(sim::zel_client::InjectSibSegments(), 0u);
    ASSERT_TRUE(WaitForText("sibNotification([310,311],[26,480])"));
    sim::zel_client::UseDefaultResponder(sim::zel_client::kNas, ZEL_NAS_GET_SERV_CELL_SIB_REQ_V01);
  }
  ASSERT_EQ(service->getCoverageState(), 0);
  ASSERT_TRUE(callback->WaitForCount("currentRatNotification", 1));
  service->getE911State();
  ASSERT_TRUE(WaitForText("e911StateNotification(0)"));
  service->getE911State();  // now from the cache
  EXPECT_EQ(callback->Count("e911StateNotification"), 2u);
  ASSERT_EQ(service->getTuneawayInfoReq(42), 0);
  ASSERT_TRUE(callback->WaitForCount("tuneawayInfoResponse", 1));
  EXPECT_EQ(callback->Texts().back().rfind("tuneawayInfoResponse(42,", 0), 0u);
  ASSERT_EQ(service->getTime(), 0);
  EXPECT_EQ(callback->Calls().back().name, "timeResponse");

  ASSERT_EQ(service->disable(), 0);
  ASSERT_TRUE(WaitForText("disableResponse(0)"));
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
  ASSERT_EQ(service->registerCallback(callbackHandle), 0);
  ASSERT_TRUE(WaitReady());
  ASSERT_EQ(service->enable(), 0);
  ASSERT_TRUE(WaitUntil([&] { return service->isClientInEmbmsEnabledState(); }));
  callback->Clear();

  sim::zel_client::Bounce(sim::zel_client::kNas);
  ASSERT_TRUE(WaitForText("serviceStatusNotification(6)"));
  // Back up: registrations, the subscription query and a new binding.
  ASSERT_TRUE(WaitForText("serviceStatusNotification(5)"));
  ASSERT_TRUE(WaitReady());
  EXPECT_FALSE(service->isClientInEmbmsEnabledState());
  EXPECT_FALSE(service->isEmbmsEnablePending());
  ASSERT_EQ(service->enable(), 0);
  ASSERT_TRUE(WaitForText("enableResponse(0,embms0,0)")) << Dump();
}

// Reset while enabled disables on the modem before the link is closed.
TEST_F(EmbmsServiceEndToEndTest, ResetWhileEnabledDisablesFirst) {
  ASSERT_EQ(service->registerCallback(callbackHandle), 0);
  ASSERT_TRUE(WaitReady());
  ASSERT_EQ(service->enable(), 0);
  ASSERT_TRUE(WaitUntil([&] { return service->isClientInEmbmsEnabledState(); }));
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
