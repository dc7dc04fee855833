// The generator's sequences end to end: a service made by the factory and
// registered as a host does, over the modem client library simulator (and the
// data-call library simulator behind the data-call service). Every answer
// travels the real road: sender, transport, receiver, generator, host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "embms/service/embms_service.h"
#include "embms/service/embms_service_interface.h"
#include "kep_sim.h"
#include "nas_responses_v01.h"
#include "tests/embms/service/embms_callback_generator_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_test_support.h"
#include "zel_client_sim.h"

namespace tavo {
namespace {

using brin::base::shared_ptr;
using embms_test::RecordingHostCallback;
using embms_test::WaitUntil;
using Texts = std::vector<std::string>;
namespace zsim = sim::zel_client;

class EndToEndTest : public ::testing::Test {
 protected:
  EndToEndTest() {
    embms_test::EnsureTimerManager();
    // The simulator is not Reset between tests: the transport registers its
    // service notifiers once per process, as on a device, and a Reset would
    // forget them. Each test starts from the default modem instead.
    RestoreModem();
    EmbmsServiceConfigInfo config;
    config.reconnectDelaySeconds = 1;
    config.interfaceName = "rmnet_data0";
    handle_ = createEmbmsService(config, ZelIpConfigInfo{});
    service_ = static_cast<EmbmsService*>(handle_.get());
    host_ = new RecordingHostCallback();
    hostHandle_ = shared_ptr<EmbmsServiceCallbackInterface>(host_);
  }
  ~EndToEndTest() override {
    service_->reset();
    handle_.reset();
    RestoreModem();
  }

  static void RestoreModem() {
    zsim::ClearFailures();
    zsim::UseDefaultResponder(zsim::kNas, 0x03);
    zsim::SetModemState(zsim::DefaultModemState());
    for (uint32_t service : {zsim::kNas, zsim::kDsd}) zsim::SetServiceUp(service, true);
  }

  // Registers and waits for the first link-up to end in the ready state.
  void Connect() {
    ASSERT_EQ(service_->registerCallback(hostHandle_), 0);
    ASSERT_TRUE(WaitUntil([&] { return service_->getState() == SERVICE_STATE_READY; }));
    ASSERT_TRUE(host_->WaitForCount(5));
  }
  // The host calls from the |from|-th on, once |count| of them have come.
  Texts CallsFrom(size_t from, size_t count) {
    EXPECT_TRUE(host_->WaitForCount(from + count));
    const Texts all = host_->Texts();
    return Texts(all.begin() + static_cast<long>(from), all.end());  // NOLINT
  }
  size_t CountOf(const std::string& text) {
    size_t n = 0;
    for (const std::string& t : host_->Texts()) n += t == text ? 1 : 0;
    return n;
  }

  shared_ptr<EmbmsServiceInterface> handle_;
  EmbmsService* service_ = nullptr;
  RecordingHostCallback* host_ = nullptr;
  shared_ptr<EmbmsServiceCallbackInterface> hostHandle_;
};

const Texts kFirstLinkUp = {"radioStateNotification(1)", "serviceStatusNotification(4)",
                            "serviceStatusNotification(5)", "radioStateNotification(0)",
                            "serviceStatusNotification(5)"};

TEST_F(EndToEndTest, FirstLinkUpReachesReady) {
  Connect();
  EXPECT_EQ(host_->Texts(), kFirstLinkUp);
}

TEST_F(EndToEndTest, QueriesAreAnsweredThroughTheGenerator) {
  Connect();
  const size_t base = host_->Count();
  ASSERT_EQ(service_->getSignalStrength(), 0);
  ASSERT_EQ(service_->getCoverageState(), 0);
  service_->getE911State();
  Texts answers = CallsFrom(base, 5);
  // The queries are answered each in its own order, so sort for the
  // comparison. (The SIB query is left out: its segments are indications
  // that may overtake its response, see the sequences test for the list.)
  std::sort(answers.begin(), answers.end());
  Texts expected = {"signalStrengthResponse(0,[1],[12.5],[-95],[2],[" +
                        std::to_string(0x000001F2A3B4ull) + "," +
                        std::to_string(0x0000AABBCCDDull) + "])",
                    "currentRatNotification(0)", "broadcastCoverageNotification(0)",
                    "cellGlobalIdNotification(310,26,26881)", "e911StateNotification(0)"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(answers, expected);
  // The SIB16 time asked for at the end of the binding is in the cache.
  ASSERT_TRUE(WaitUntil([&] {
    host_->Clear();
    service_->getTime();
    const Texts t = host_->Texts();
    return t.size() == 1 && t[0].size() > 10 && t[0].substr(t[0].size() - 10) == ",1,0,18,8)";
  }));
}

TEST_F(EndToEndTest, ServiceLossIsReportedOnceAndTheLinkComesBack) {
  Connect();
  const size_t base = host_->Count();
  zsim::Bounce(zsim::kNas);
  // The loss reaches the generator twice (transport and listener): told once.
  // The remembered subscription is gone, so the link-up binds again.
  EXPECT_EQ(CallsFrom(base, 6),
            (Texts{"serviceStatusNotification(6)", "radioStateNotification(1)",
                   "serviceStatusNotification(4)", "serviceStatusNotification(5)",
                   "radioStateNotification(0)", "serviceStatusNotification(5)"}));
  EXPECT_TRUE(WaitUntil([&] { return service_->getState() == SERVICE_STATE_READY; }));
  EXPECT_EQ(CountOf("serviceStatusNotification(6)"), 1u);
}

// The modem switches the data subscription to the other one for a while and
// then reports the bound one again, permanent: the service waits meanwhile and
// is ready again afterwards, eMBMS still enabled, with no new binding.
TEST_F(EndToEndTest, TemporarySubscriptionSwitchAndBack) {
  Connect();
  const size_t base = host_->Count();
  ASSERT_EQ(service_->enable(), 0);
  ASSERT_EQ(CallsFrom(base, 2), (Texts{"enableResponse(0,embms0,0)", "radioStateNotification(0)"}));
  ASSERT_EQ(zsim::InjectDdsChange(2, true, 1), 1u);
  ASSERT_EQ(CallsFrom(base + 2, 2),
            (Texts{"serviceStatusNotification(3)", "radioStateNotification(1)"}));
  EXPECT_EQ(service_->getSignalStrength(), EMBMS_RESULT_NOT_READY);
  ASSERT_EQ(zsim::InjectDdsChange(1, true, 0), 1u);
  EXPECT_EQ(CallsFrom(base + 4, 2),
            (Texts{"serviceStatusNotification(5)", "radioStateNotification(0)"}));
  EXPECT_EQ(service_->getState(), SERVICE_STATE_READY);
  EXPECT_TRUE(service_->isClientInEmbmsEnabledState());
  EXPECT_EQ(service_->getSignalStrength(), EMBMS_RESULT_SUCCESS);
}

TEST_F(EndToEndTest, RefusedRegistrationResetsAndReconnects) {
  nas_indication_register_resp_msg_v01 refused{};
  refused.resp = {1, 3};
  zsim::SetReply(zsim::kNas, 0x03,
                 zsim::Reply::Record(zsim::EncodeResponse(zsim::kNas, 0x03, refused)));
  ASSERT_EQ(service_->registerCallback(hostHandle_), 0);
  // Each refusal resets the connection; the reconnect timer reopens it.
  ASSERT_TRUE(zsim::WaitForRequests(zsim::kNas, 0x03, 2, std::chrono::seconds(20)));
  EXPECT_TRUE(host_->WaitFor("serviceStatusNotification(6)"));
  zsim::UseDefaultResponder(zsim::kNas, 0x03);
  EXPECT_TRUE(WaitUntil([&] { return service_->getState() == SERVICE_STATE_READY; }));
  EXPECT_TRUE(host_->WaitFor("serviceStatusNotification(5)"));
}

TEST_F(EndToEndTest, EnableAndDisableThroughTheModemAndTheDataCall) {
  Connect();
  const size_t base = host_->Count();
  ASSERT_EQ(service_->enable(), 0);
  // NAS configuration, NAS enabled report, data call up with the library's
  // interface name.
  EXPECT_EQ(CallsFrom(base, 2), (Texts{"enableResponse(0,embms0,0)", "radioStateNotification(0)"}));
  EXPECT_FALSE(service_->isEmbmsEnablePending());
  EXPECT_TRUE(service_->isClientInEmbmsEnabledState());
  EXPECT_TRUE(zsim::GetModemState().embms_enabled);

  const size_t before = host_->Count();
  ASSERT_EQ(service_->disable(), 0);
  EXPECT_EQ(CallsFrom(before, 1), Texts{"disableResponse(0)"});
  EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
  EXPECT_FALSE(zsim::GetModemState().embms_enabled);
}

TEST_F(EndToEndTest, DataCallLostAfterSuccessEndsInADisable) {
  Connect();
  const size_t base = host_->Count();
  ASSERT_EQ(service_->enable(), 0);
  ASSERT_EQ(CallsFrom(base, 2), (Texts{"enableResponse(0,embms0,0)", "radioStateNotification(0)"}));
  // The data-call library reports no network: a failed enable answer, then
  // the NAS disable it starts ends in a disable answer.
  ASSERT_TRUE(
      sim::kep::InjectEvent(sim::kep::NewestHandle(), KEP_EVT_NET_NO_NET, sim::kep::EventInfo()));
  EXPECT_EQ(CallsFrom(base + 2, 2), (Texts{"enableResponse(1,,0)", "disableResponse(0)"}));
  EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
  EXPECT_FALSE(zsim::GetModemState().embms_enabled);
}

// The data-call library refuses the eMBMS call after NAS switched eMBMS on:
// the host hears one failed answer, the modem's eMBMS goes off again with no
// disable answer, and the next enable runs its whole course, also when the
// host asks for it from inside the failed answer.
TEST_F(EndToEndTest, RefusedDataCallSwitchesTheModemsEmbmsOffAgain) {
  Connect();
  for (const bool fromInside : {false, true}) {
    SCOPED_TRACE(fromInside ? "enabled again inside the answer" : "enabled again afterwards");
    const size_t base = host_->Count();
    sim::kep::FailCall(sim::kep::Call::kEnable, KEP_ERROR, 1);
    if (fromInside) {
      host_->SetHook([&](const std::string& text) {
        if (text == "enableResponse(1,,0)") {
          EXPECT_EQ(service_->enable(), 0);
        }
      });
    }
    ASSERT_EQ(service_->enable(), 0);
    ASSERT_EQ(CallsFrom(base, 1), Texts{"enableResponse(1,,0)"});
    if (!fromInside) {
      EXPECT_TRUE(WaitUntil([] { return !zsim::GetModemState().embms_enabled; }));
      ASSERT_EQ(service_->enable(), 0);
    }
    ASSERT_EQ(CallsFrom(base, 3), (Texts{"enableResponse(1,,0)", "enableResponse(0,embms0,0)",
                                         "radioStateNotification(0)"}));
    host_->SetHook(nullptr);
    EXPECT_TRUE(zsim::GetModemState().embms_enabled);
    // The modem's answers to the switch-off start nothing of their own: the
    // host's disable is the next thing it hears of.
    ASSERT_EQ(service_->disable(), 0);
    EXPECT_EQ(CallsFrom(base + 3, 1), Texts{"disableResponse(0)"});
    EXPECT_FALSE(zsim::GetModemState().embms_enabled);
  }
}

TEST_F(EndToEndTest, UnexpectedNasDisableResetsTheLink) {
  Connect();
  const size_t base = host_->Count();
  ASSERT_EQ(service_->enable(), 0);
  ASSERT_EQ(CallsFrom(base, 2), (Texts{"enableResponse(0,embms0,0)", "radioStateNotification(0)"}));
  zsim::InjectEmbmsStatus(false);
  // No enable or disable answer: the link is reset and the host hears of the
  // loss (eMBMS still marked enabled), then of the link coming back.
  const Texts calls = CallsFrom(base + 2, 2);
  EXPECT_EQ(Texts(calls.begin(), calls.begin() + 2),
            (Texts{"radioStateNotification(1)", "serviceStatusNotification(6)"}));
  EXPECT_TRUE(WaitUntil([&] { return service_->getState() == SERVICE_STATE_READY; }));
  for (const std::string& t : host_->Texts()) {
    EXPECT_NE(t.rfind("disableResponse", 0), 0u) << t;
  }
}

TEST_F(EndToEndTest, EnableThenDisableAtOnceLeavesNothingPending) {
  Connect();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const size_t base = host_->Count();
    ASSERT_EQ(service_->enable(), 0);
    ASSERT_EQ(service_->disable(), 0);
    // Under load the enable may already have ended (failed) before the
    // disable was asked for; the disable then has nothing to do.
    const bool disabling = service_->isEmbmsDisablePending();
    ASSERT_TRUE(WaitUntil(
        [&] { return !service_->isEmbmsEnablePending() && !service_->isEmbmsDisablePending(); }));
    // The enable is answered (its data call may or may not have come up
    // first) and the disable ends with the modem's eMBMS off.
    const Texts calls = CallsFrom(base, 1);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].rfind("enableResponse(", 0), 0u) << calls[0];
    if (!disabling) continue;
    EXPECT_TRUE(WaitUntil([&] {
      const Texts since = CallsFrom(base, 0);
      return std::find(since.begin(), since.end(), "disableResponse(0)") != since.end();
    })) << ::testing::PrintToString(CallsFrom(base, 0));
    EXPECT_FALSE(zsim::GetModemState().embms_enabled);
    // A data-call success already on its way when the disable completed
    // answers no enable: it is dropped and its data call released.
    EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
  }
}

TEST_F(EndToEndTest, DataCallAnswersReachTheHost) {
  Connect();
  const size_t base = host_->Count();
  ASSERT_EQ(service_->enable(), 0);
  ASSERT_EQ(CallsFrom(base, 2), (Texts{"enableResponse(0,embms0,0)", "radioStateNotification(0)"}));
  const unsigned long long tmgi = 0x0000F1F2F3F4ull;  // NOLINT
  ASSERT_EQ(service_->activateTmgi(tmgi, 1, {}, {100}, {}), 0);
  EXPECT_EQ(CallsFrom(base + 2, 1), Texts{"activateTmgiResponse(0," + std::to_string(tmgi) + ")"});
  ASSERT_EQ(service_->deactivateTmgi(tmgi), 0);
  EXPECT_EQ(CallsFrom(base + 3, 1),
            Texts{"deactivateTmgiResponse(0," + std::to_string(tmgi) + ")"});
  ASSERT_EQ(service_->getTuneawayInfoReq(42), 0);
  EXPECT_EQ(CallsFrom(base + 4, 1), Texts{"tuneawayInfoResponse(42,[])"});
  ASSERT_TRUE(
      sim::kep::InjectEvent(sim::kep::NewestHandle(), 16, sim::kep::MakeSvcInterestInfo(1, 9)));
  EXPECT_EQ(CallsFrom(base + 5, 1), Texts{"interestedTmgiListRequest()"});
  for (const auto& call : host_->Calls()) EXPECT_NE(call.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace tavo
