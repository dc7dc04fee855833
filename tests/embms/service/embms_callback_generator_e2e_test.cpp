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
#include "tests/support/recording_callback.h"
#include "tests/support/simulated_stack.h"
#include "tests/support/timer_manager_loop.h"
#include "tests/support/wait_until.h"
#include "zel_client_sim.h"

namespace tavo {
namespace {

using brin::base::shared_ptr;
using embms_test::HostCall;
using embms_test::RecordingCallback;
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
    EXPECT_TRUE(embms_test::RestoreModem());
    EmbmsServiceConfigInfo config;
    config.reconnectDelaySeconds = 1;
    config.interfaceName = "rmnet_data0";
    handle_ = createEmbmsService(config, ZelIpConfigInfo{});
    service_ = static_cast<EmbmsService*>(handle_.get());
    host_ = new RecordingCallback();
    hostHandle_ = shared_ptr<EmbmsServiceCallbackInterface>(host_);
  }
  ~EndToEndTest() override {
    service_->reset();
    handle_.reset();
    sim::kep::SetEnableOutcome(sim::kep::EnableOutcome::kConnected);
  }

  // Registers and waits for the first link-up to end in the ready state.
  void Connect() {
    ASSERT_EQ(service_->registerCallback(hostHandle_), 0);
    ASSERT_TRUE(embms_test::WaitServiceReady(*host_, 0, *service_));
  }
  // The host calls from the |from|-th on, once |count| of them have come.
  Texts CallsFrom(size_t from, size_t count) {
    EXPECT_TRUE(host_->WaitForCount(from + count));
    return host_->Texts(from);
  }
  Texts LinkFrom(size_t from) { return embms_test::LinkNotifications(*host_, from); }

  shared_ptr<EmbmsServiceInterface> handle_;
  EmbmsService* service_ = nullptr;
  RecordingCallback* host_ = nullptr;
  shared_ptr<EmbmsServiceCallbackInterface> hostHandle_;
};

TEST_F(EndToEndTest, FirstLinkUpReachesReady) {
  Connect();
  EXPECT_EQ(LinkFrom(0), embms_test::ReadySequence());
  // Nothing else but the readiness probe's answer.
  for (const std::string& t : host_->Texts()) {
    if (t.rfind("serviceStatusNotification(", 0) != 0 &&
        t.rfind("radioStateNotification(", 0) != 0) {
      EXPECT_EQ(t, "e911StateNotification(0)");
    }
  }
}

TEST_F(EndToEndTest, QueriesAreAnsweredThroughTheGeneratorInTheirOrder) {
  Connect();
  const size_t base = host_->Count();
  // One modem request after the other on "MESSAGE_SENDER", each answer
  // handed on before the next request is sent: the host hears them in the
  // order they were asked for.
  ASSERT_EQ(service_->getSignalStrength(), 0);
  ASSERT_EQ(service_->getCoverageState(), 0);
  ASSERT_EQ(service_->getCurrentRat(), 0);
  // The SIB answer announces the text and its segments follow it as
  // indications; the transport hands them on only after that answer, so
  // the text is complete and told once.
  ASSERT_EQ(service_->getPLMNListRequest(), 0);
  const Texts system_info = {"currentRatNotification(0)", "broadcastCoverageNotification(0)",
                             "cellGlobalIdNotification(310,26,26881)"};
  Texts expected = {"signalStrengthResponse(0,[1],[12.5],[-95],[2],[" +
                    std::to_string(0x000001F2A3B4ull) + "," + std::to_string(0x0000AABBCCDDull) +
                    "])"};
  expected.insert(expected.end(), system_info.begin(), system_info.end());
  expected.insert(expected.end(), system_info.begin(), system_info.end());
  expected.push_back("sibNotification([310,311],[26,480])");
  EXPECT_EQ(CallsFrom(base, expected.size()), expected);
  // The SIB16 time asked for at the end of the binding is in the cache.
  ASSERT_TRUE(WaitUntil([&] {
    const size_t before = host_->Count();
    service_->getTime();
    const Texts t = host_->Texts(before);
    return t.size() == 1 && t[0].size() > 10 && t[0].substr(t[0].size() - 10) == ",1,0,18,8)";
  }));
}

// A client library that reads answers and indications off one connection
// hands the SIB answer over on its delivery thread, with the segments right
// behind it: they reach the transport while the send is still returning.
// They are handed on after the answer that announces them (segments before
// it would be dropped), so every query gives the whole list once.
TEST_F(EndToEndTest, SibSegmentsRightBehindTheirAnswerMakeTheList) {
  Connect();
  zsim::SetAnswersOnDeliveryThread(true);
  const size_t base = host_->Count();
  constexpr size_t kRounds = 20;
  for (size_t round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(service_->getPLMNListRequest(), 0);
    ASSERT_TRUE(host_->WaitForCount("sibNotification", round, base));
  }
  ASSERT_TRUE(embms_test::HostBarrier(*host_));
  const std::vector<HostCall> lists = host_->Calls("sibNotification", base);
  EXPECT_EQ(lists.size(), kRounds);
  for (const HostCall& list : lists) EXPECT_EQ(list.text(), "sibNotification([310,311],[26,480])");
}

TEST_F(EndToEndTest, ServiceLossIsReportedOnceAndTheLinkComesBack) {
  Connect();
  const size_t base = host_->Count();
  zsim::Bounce(zsim::kNas);
  ASSERT_TRUE(host_->WaitForText("serviceStatusNotification(6)"));
  ASSERT_TRUE(embms_test::WaitServiceReady(*host_, base, *service_));
  // The loss reaches the generator twice (transport and listener): told once.
  // The remembered subscription is gone, so the link-up binds again.
  Texts want = {"status:6"};
  for (const std::string& s : embms_test::ReadySequence()) want.push_back(s);
  EXPECT_EQ(LinkFrom(base), want);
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
  ASSERT_TRUE(zsim::WaitForRequests(zsim::kNas, 0x03, 2, embms_test::kLongWait));
  ASSERT_TRUE(host_->WaitForText("serviceStatusNotification(6)"));
  const size_t reset = host_->Count();
  zsim::UseDefaultResponder(zsim::kNas, 0x03);
  EXPECT_TRUE(embms_test::WaitServiceReady(*host_, reset, *service_));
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
    // From inside the answer, the next enable's answers may follow at once.
    const Texts first = CallsFrom(base, 1);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first[0], "enableResponse(1,,0)");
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
  ASSERT_TRUE(embms_test::WaitServiceReady(*host_, base + 2, *service_));
  Texts want = {"radio:1", "status:6"};
  for (const std::string& t : embms_test::ReadySequence()) want.push_back(t);
  EXPECT_EQ(LinkFrom(base + 2), want);
  EXPECT_EQ(host_->Count("enableResponse", base + 2), 0u);
  EXPECT_EQ(host_->Count("disableResponse"), 0u);
}

// The host disables while its enable still waits for the data call: the
// data-call library takes the request and never answers, so the race is
// decided the same way every time. The disable's completion ends the enable
// as failed, then answers the disable; nothing else follows.
TEST_F(EndToEndTest, EnableThenDisableAtOnceEndsBothInOrder) {
  Connect();
  sim::kep::SetEnableOutcome(sim::kep::EnableOutcome::kNoEvent);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const size_t base = host_->Count();
    const size_t data_calls = sim::kep::Calls(sim::kep::Call::kEnable).size();
    ASSERT_EQ(service_->enable(), 0);
    ASSERT_EQ(service_->disable(), 0);
    EXPECT_EQ(CallsFrom(base, 2), (Texts{"enableResponse(1,,0)", "disableResponse(0)"}));
    ASSERT_TRUE(embms_test::HostBarrier(*host_));
    EXPECT_EQ(host_->Texts(base),
              (Texts{"enableResponse(1,,0)", "disableResponse(0)", "e911StateNotification(0)"}));
    EXPECT_EQ(sim::kep::Calls(sim::kep::Call::kEnable).size(), data_calls + 1)
        << "the data call was asked once";
    EXPECT_FALSE(service_->isEmbmsEnablePending());
    EXPECT_FALSE(service_->isEmbmsDisablePending());
    EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
    EXPECT_FALSE(zsim::GetModemState().embms_enabled);
  }
  // Nothing is left pending: with the data call answering again, an enable
  // succeeds.
  sim::kep::SetEnableOutcome(sim::kep::EnableOutcome::kConnected);
  const size_t base = host_->Count();
  ASSERT_EQ(service_->enable(), 0);
  EXPECT_EQ(CallsFrom(base, 2), (Texts{"enableResponse(0,embms0,0)", "radioStateNotification(0)"}));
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
