// A host session through the whole stack (service core, callback generation,
// decoding, modem link, data-call service) on the simulators: every host
// operation with its callback, its arguments and the thread it arrives on,
// and the failure answers.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diag_sim.h"
#include "kep_sim.h"
#include "nas_responses_v01.h"
#include "tests/integration/stack_fixture.h"
#include "tests/support/wait_until.h"
#include "zel_client_sim.h"

namespace embms_integration {
namespace {

using Session = StackTest;

TEST_F(Session, LinkUpTellsTheHostInOrderOnOneLibraryThread) {
  Start();
  EXPECT_EQ(LinkNotifications(0), ReadySequence());
  std::set<std::thread::id> threads;
  for (const HostCall& c : cb().Calls()) threads.insert(c.thread);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), test_thread_);
  // Every completed binding asks the modem once for the SIB16 time.
  EXPECT_TRUE(sim::zel_client::WaitForRequests(sim::zel_client::kNas, 0x7E, 1, kLongWait));
}

// One host operation and the callback it is owed.
struct Operation {
  const char* what;
  std::function<int(tavo::EmbmsServiceInterface&)> call;
  const char* callback;
  bool on_caller;  // an immediate answer, made inside the call
  std::function<std::string(const HostCall&)> check;
};

TEST_F(Session, EveryHostOperationAnswersWithItsArgumentsOnItsThread) {
  sim::kep::ListQueryAnswer active;
  active.list.list_type = KEP_TMGI_LIST_ACTIVE;
  active.list.tmgis = {kTmgi1, kTmgi2};
  sim::kep::SetListQueryAnswer(KEP_TMGI_LIST_ACTIVE, active);
  sim::kep::ListQueryAnswer available;
  available.list.list_type = KEP_TMGI_LIST_AVAILABLE;
  available.list.tmgis = {kTmgi2};
  sim::kep::SetListQueryAnswer(KEP_TMGI_LIST_AVAILABLE, available);
  sim::kep::Tuneaway tuneaway;
  tuneaway.entries = {{7, kTmgi1}};
  sim::kep::SetTuneawayAnswer(tuneaway);
  sim::diag::SetActiveCodes({100 + 0x1757});
  Start();
  ASSERT_TRUE(Enable());
  const sim::zel_client::ModemState modem = sim::zel_client::GetModemState();
  std::vector<uint64_t> signal_tmgis;
  for (const auto& e : modem.signal_entries) {
    signal_tmgis.insert(signal_tmgis.end(), e.tmgis.begin(), e.tmgis.end());
  }
  auto tmgi_is = [](uint64_t t) {
    return [t](const HostCall& c) -> std::string {
      return c.tmgi == t && c.value == 0 ? "" : "want status 0 for " + std::to_string(t);
    };
  };
  const std::vector<Operation> operations = {
      {"activateTmgi", [](auto& s) { return s.activateTmgi(kTmgi1, 0, {1, 0x40000}, {0x3FFFF}, {}); },
       "activateTmgiResponse", false, tmgi_is(kTmgi1)},
      {"activateTmgi 2", [](auto& s) { return s.activateTmgi(kTmgi2, 5, {}, {}, {}); },
       "activateTmgiResponse", false, tmgi_is(kTmgi2)},
      {"getAvailableTMGIList", [](auto& s) { return s.getAvailableTMGIList(); },
       "availableTmgiListNotification", false,
       [](const HostCall& c) { return c.tmgis == std::vector<uint64_t>{kTmgi2} ? "" : "list"; }},
      {"getActiveTMGIList", [](auto& s) { return s.getActiveTMGIList(); },
       "activeTmgiListNotification", false,
       [](const HostCall& c) {
         return c.tmgis == std::vector<uint64_t>{kTmgi1, kTmgi2} ? "" : "list";
       }},
      {"getSignalStrength", [](auto& s) { return s.getSignalStrength(); },
       "signalStrengthResponse", false,
       [&](const HostCall& c) -> std::string {
         if (c.value != 0) return "code";
         if (c.numbers.size() != modem.signal_entries.size()) return "entries";
         return c.tmgis == signal_tmgis ? "" : "TMGIs";
       }},
      {"getTime", [](auto& s) { return s.getTime(); }, "timeResponse", true,
       [](const HostCall& c) -> std::string {
         if (c.value != 0) return "code";
         // The SIB16 time was cached after the binding.
         return c.numbers.at(0) > 0 ? "" : "time";
       }},
      {"getCoverageState", [](auto& s) { return s.getCoverageState(); },
       "broadcastCoverageNotification", false,
       [](const HostCall& c) { return c.value == tavo::BROADCAST_COVERAGE_IN ? "" : "coverage"; }},
      {"getCurrentRat", [](auto& s) { return s.getCurrentRat(); }, "currentRatNotification", false,
       [](const HostCall& c) { return c.value == tavo::CURRENT_RAT_OTHER ? "" : "rat"; }},
      {"getCoverageState (cell)", [](auto& s) { return s.getCoverageState(); },
       "cellGlobalIdNotification", false,
       [&](const HostCall& c) {
         return c.texts == std::vector<std::string>{modem.mcc, modem.mnc,
                                                     std::to_string(modem.cell_id)}
                    ? ""
                    : "cell";
       }},
      {"getPLMNListRequest", [](auto& s) { return s.getPLMNListRequest(); }, "sibNotification",
       false,
       [](const HostCall& c) {
         return c.texts == std::vector<std::string>{"310", "311"} &&
                        c.texts2 == std::vector<std::string>{"26", "480"}
                    ? ""
                    : "PLMNs";
       }},
      {"getTuneawayInfoReq", [](auto& s) { return s.getTuneawayInfoReq(55); },
       "tuneawayInfoResponse", false,
       [](const HostCall& c) {
         return c.value == 55 && c.tmgis == std::vector<uint64_t>{kTmgi1} &&
                        c.numbers == std::vector<int64_t>{7}
                    ? ""
                    : "entries";
       }},
      {"getActiveLogPacketIDs", [](auto& s) { return s.getActiveLogPacketIDs({100, 101}); },
       "activeLogPacketIDsResponse", true,
       [](const HostCall& c) { return c.numbers == std::vector<int64_t>{100} ? "" : "ids"; }},
      {"deactivateTmgi", [](auto& s) { return s.deactivateTmgi(kTmgi1); },
       "deactivateTmgiResponse", false, tmgi_is(kTmgi1)},
      {"disable", [](auto& s) { return s.disable(); }, "disableResponse", false,
       [](const HostCall& c) { return c.value == 0 ? "" : "code"; }},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.what);
    const size_t from = cb().Size();
    ASSERT_EQ(op.call(svc()), tavo::EMBMS_RESULT_SUCCESS);
    HostCall got;
    if (op.on_caller) {
      // Answered before the call returned.
      ASSERT_TRUE(cb().Find(op.callback, from, &got));
      EXPECT_TRUE(OnTestThread(got));
    } else {
      ASSERT_TRUE(cb().WaitFor(op.callback, from, &got)) << op.callback;
      EXPECT_FALSE(OnTestThread(got));
    }
    EXPECT_EQ(op.check(got), "") << got.args;
  }
  // The E911 state: at once from the cache, or after a modem query.
  const size_t from = cb().Size();
  svc().getE911State();
  HostCall e911;
  ASSERT_TRUE(cb().WaitFor("e911StateNotification", from, &e911));
  EXPECT_EQ(e911.value, 0);
  // A diagnostic packet reaches the diagnostic library under id + 0x1757.
  ASSERT_EQ(svc().deliverLogPacket(100, "packet"), tavo::EMBMS_RESULT_SUCCESS);
  bool delivered = false;
  for (const auto& p : sim::diag::Committed()) {
    delivered = delivered ||
                (p.code == 100 + 0x1757 && std::string(p.payload.begin(), p.payload.end()) == "packet");
  }
  EXPECT_TRUE(delivered);
  // Every library-thread callback came on the one "CALLBACK" thread.
  std::set<std::thread::id> library_threads;
  for (const HostCall& c : cb().Calls()) {
    if (!OnTestThread(c)) library_threads.insert(c.thread);
  }
  EXPECT_EQ(library_threads.size(), 1u);
}

TEST_F(Session, EnableWhileEnabledAnswersAtOnceOnTheCaller) {
  Start();
  ASSERT_TRUE(Enable());
  const size_t from = cb().Size();
  ASSERT_EQ(svc().enable(), tavo::EMBMS_RESULT_SUCCESS);
  HostCall got;
  ASSERT_TRUE(cb().Find("enableResponse", from, &got));
  EXPECT_TRUE(OnTestThread(got));
  EXPECT_EQ(got.value, 0);
  EXPECT_EQ(got.texts.at(0), "embms0");
  // Nothing is sent for it.
  ASSERT_TRUE(Barrier(embms_test::kModemRoad | embms_test::kDataCallRoad));
  EXPECT_EQ(cb().Count("enableResponse", from), 1u);
}

TEST_F(Session, RequestsBeforeRegistrationAndBeforeReadyAreRefused) {
  // The modem's NAS service is down: the link cannot come up. The loss
  // reaches every notifier registered in this process before the new
  // service registers its own (delivered here, not while it connects).
  sim::zel_client::SetServiceUp(sim::zel_client::kNas, false);
  ASSERT_TRUE(sim::zel_client::Drain(kLongWait));
  callbacks_ = brin::base::shared_ptr<RecordingCallback>(new RecordingCallback());
  tavo::EmbmsServiceConfigInfo config{1, "rmnet_embms"};
  service_ = tavo::createEmbmsService(config, tavo::ZelIpConfigInfo{});
  EXPECT_EQ(svc().enable(), tavo::EMBMS_RESULT_NOT_REGISTERED);
  EXPECT_EQ(svc().getSignalStrength(), tavo::EMBMS_RESULT_NOT_REGISTERED);
  EXPECT_EQ(svc().activateTmgi(kTmgi1, 1, {}, {}, {}), tavo::EMBMS_RESULT_NOT_REGISTERED);
  EXPECT_EQ(svc().getActiveLogPacketIDs({1}), tavo::EMBMS_RESULT_NOT_REGISTERED);
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> callback(callbacks_);
  ASSERT_EQ(svc().registerCallback(callback), tavo::EMBMS_RESULT_SUCCESS);
  EXPECT_EQ(svc().registerCallback(callback), tavo::EMBMS_RESULT_FAILURE);
  EXPECT_EQ(svc().enable(), tavo::EMBMS_RESULT_NOT_READY);
  EXPECT_EQ(svc().getTime(), tavo::EMBMS_RESULT_NOT_READY);
  EXPECT_EQ(svc().deactivateTmgi(kTmgi1), tavo::EMBMS_RESULT_NOT_READY);
  svc().getE911State();
  EXPECT_EQ(cb().Size(), 0u);
  // The service comes up when NAS does; until then the host hears nothing,
  // and none of the refused requests was answered afterwards.
  sim::zel_client::SetServiceUp(sim::zel_client::kNas, true);
  ASSERT_TRUE(WaitReady(0));
  ASSERT_TRUE(Barrier());
  std::vector<std::string> answers;
  for (const HostCall& c : cb().Calls()) {
    if (c.name != "serviceStatusNotification" && c.name != "radioStateNotification" &&
        c.name != "e911StateNotification") {
      answers.push_back(c.text());
    }
  }
  EXPECT_EQ(LinkNotifications(0), ReadySequence());
  EXPECT_TRUE(answers.empty()) << ::testing::PrintToString(answers);
  EXPECT_TRUE(Enable());
}

// NAS is lost while the link is still coming up (the NAS client made, DSD
// not yet up): the transport releases the client and reports the link down
// before any link-up. The host is told TRANSPORT_DISCONNECTED once (no
// RADIO_UNAVAILABLE: eMBMS was never enabled), requests are refused, and the
// link comes up as usual once both services are back.
TEST_F(Session, NasLostWhileConnectingIsToldOnceAndTheLinkComesUpLater) {
  sim::zel_client::SetServiceUp(sim::zel_client::kDsd, false);
  ASSERT_TRUE(sim::zel_client::Drain(kLongWait));
  Start(false);
  // Connecting: the NAS client is made, the DSD one waits for its service.
  ASSERT_TRUE(embms_test::WaitUntil(
      [] { return sim::zel_client::LiveClients(sim::zel_client::kNas).size() == 1; }));
  ASSERT_TRUE(sim::zel_client::Drain(kLongWait));
  EXPECT_EQ(cb().Size(), 0u);

  sim::zel_client::SetServiceUp(sim::zel_client::kNas, false);
  ASSERT_TRUE(cb().WaitFor("serviceStatusNotification", 0, [](const HostCall& c) {
    return c.value == tavo::TRANSPORT_DISCONNECTED;
  }));
  ASSERT_TRUE(embms_test::WaitUntil(
      [] { return sim::zel_client::LiveClients(sim::zel_client::kNas).empty(); }));
  EXPECT_EQ(service().getState(), tavo::SERVICE_STATE_CONNECTION_DOWN);
  EXPECT_EQ(svc().enable(), tavo::EMBMS_RESULT_NOT_READY);

  const size_t down = cb().Size();
  sim::zel_client::SetServiceUp(sim::zel_client::kNas, true);
  sim::zel_client::SetServiceUp(sim::zel_client::kDsd, true);
  ASSERT_TRUE(WaitReady(down));
  EXPECT_EQ(LinkNotifications(0), (std::vector<std::string>{"status:6", "radio:1", "status:4",
                                                              "status:5", "radio:0", "status:5"}));
  EXPECT_EQ(cb().Count("enableResponse"), 0u);
  EXPECT_TRUE(Enable());
}

TEST_F(Session, BadParametersAreRefusedAndNothingIsSent) {
  Start();
  const size_t from = cb().Size();
  EXPECT_EQ(svc().activateTmgi(1ull << 48, 1, {}, {}, {}), tavo::EMBMS_RESULT_INVALID_PARAMETER);
  EXPECT_EQ(svc().activateTmgi(kTmgi1, 6, {}, {}, {}), tavo::EMBMS_RESULT_INVALID_PARAMETER);
  EXPECT_EQ(svc().activateTmgi(kTmgi1, -1, {}, {}, {}), tavo::EMBMS_RESULT_INVALID_PARAMETER);
  EXPECT_EQ(svc().activateTmgi(kTmgi1, 1, {}, {5, 0x40000}, {}),
            tavo::EMBMS_RESULT_INVALID_PARAMETER);
  EXPECT_EQ(svc().actDeactTMGI(kTmgi1, 1, {}, {}, 1ull << 48, {}),
            tavo::EMBMS_RESULT_INVALID_PARAMETER);
  EXPECT_EQ(cb().Size(), from);
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(cb().Count("e911StateNotification", from), cb().Size() - from)
      << "only the barrier's marker";
  EXPECT_TRUE(sim::kep::Calls(sim::kep::Call::kActivate).empty());
}

std::vector<uint8_t> FailedConfigAnswer() {
  nas_config_embms_resp_msg_v01 resp{};
  resp.resp.result = ZEL_RESULT_FAILURE_V01;
  resp.resp.error = ZEL_ERR_INTERNAL_V01;
  return sim::zel_client::EncodeResponse(sim::zel_client::kNas, ZEL_NAS_CONFIG_EMBMS_RESP_V01, resp);
}

TEST_F(Session, ModemRefusingTheEnableAnswersAFailedEnable) {
  Start();
  sim::zel_client::SetReply(sim::zel_client::kNas, ZEL_NAS_CONFIG_EMBMS_RESP_V01,
                            sim::zel_client::Reply::Record(FailedConfigAnswer()));
  const size_t from = cb().Size();
  ASSERT_EQ(svc().enable(), tavo::EMBMS_RESULT_SUCCESS);
  HostCall got;
  ASSERT_TRUE(cb().WaitFor("enableResponse", from, &got));
  EXPECT_EQ(got.value, tavo::EMBMS_RESPONSE_FAILURE);
  EXPECT_EQ(got.texts.at(0), "");
  EXPECT_EQ(got.numbers.at(0), 0);
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(cb().Count("enableResponse", from), 1u);
  EXPECT_EQ(cb().Count("radioStateNotification", from), 0u);
  EXPECT_TRUE(sim::kep::Calls(sim::kep::Call::kEnable).empty()) << "no data call after a refusal";
  // The next enable, with the modem willing, succeeds.
  sim::zel_client::UseDefaultResponder(sim::zel_client::kNas, ZEL_NAS_CONFIG_EMBMS_RESP_V01);
  EXPECT_TRUE(Enable());
}

TEST_F(Session, ModemRefusingTheDisableKeepsEmbmsEnabled) {
  Start();
  ASSERT_TRUE(Enable());
  sim::zel_client::SetReply(sim::zel_client::kNas, ZEL_NAS_CONFIG_EMBMS_RESP_V01,
                            sim::zel_client::Reply::Record(FailedConfigAnswer()));
  size_t from = cb().Size();
  ASSERT_EQ(svc().disable(), tavo::EMBMS_RESULT_SUCCESS);
  HostCall got;
  ASSERT_TRUE(cb().WaitFor("disableResponse", from, &got));
  EXPECT_EQ(got.value, tavo::EMBMS_RESPONSE_FAILURE);
  // Still enabled: answered at once.
  from = cb().Size();
  ASSERT_EQ(svc().enable(), tavo::EMBMS_RESULT_SUCCESS);
  EXPECT_TRUE(cb().Find("enableResponse", from, &got));
  EXPECT_TRUE(OnTestThread(got));
}

// The data-call side fails the enable: each way gives one failed answer.
struct DataCallFailure {
  const char* name;
  std::function<void()> arrange;
};

class SessionDataCall : public StackTest, public ::testing::WithParamInterface<DataCallFailure> {};

TEST_P(SessionDataCall, FailsTheEnableWithOneAnswer) {
  Start();
  GetParam().arrange();
  const size_t from = cb().Size();
  ASSERT_EQ(svc().enable(), tavo::EMBMS_RESULT_SUCCESS);
  HostCall got;
  ASSERT_TRUE(cb().WaitFor("enableResponse", from, &got));
  EXPECT_EQ(got.value, tavo::EMBMS_RESPONSE_FAILURE);
  EXPECT_EQ(got.texts.at(0), "");
  // A data-call answer would come on the data-call road; with no handle
  // left to carry a marker there, the modem's road and a drained data-call
  // library stand for it.
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(cb().Count("enableResponse", from), 1u);
  // Nothing is left pending: a new enable runs again once the data call can
  // come up.
  sim::kep::ClearFailures();
  sim::kep::SetEnableOutcome(sim::kep::EnableOutcome::kConnected);
  EXPECT_TRUE(Enable());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SessionDataCall,
    ::testing::Values(
        DataCallFailure{"NoNetwork",
                        [] { sim::kep::SetEnableOutcome(sim::kep::EnableOutcome::kNoNetwork); }},
        DataCallFailure{"EnableRefused", [] { sim::kep::FailCall(sim::kep::Call::kEnable); }},
        DataCallFailure{"NoHandle", [] { sim::kep::FailCall(sim::kep::Call::kGetHandle); }}),
    [](const ::testing::TestParamInfo<DataCallFailure>& p) { return p.param.name; });

TEST_F(Session, DataCallGoingDownAfterEnableFailsItThenDisables) {
  Start();
  ASSERT_TRUE(Enable());
  const size_t from = cb().Size();
  // The eMBMS data call ends.
  ASSERT_TRUE(sim::kep::InjectEvent(sim::kep::NewestHandle(), KEP_EVT_NET_NO_NET,
                                    sim::kep::EventInfo()));
  HostCall got;
  ASSERT_TRUE(cb().WaitFor("enableResponse", from, &got));
  EXPECT_EQ(got.value, tavo::EMBMS_RESPONSE_FAILURE);
  ASSERT_TRUE(cb().WaitFor("disableResponse", from, &got));
  EXPECT_EQ(got.value, tavo::EMBMS_RESPONSE_SUCCESS);
  EXPECT_TRUE(Enable());
}

TEST_F(Session, RefusedActivationIsDroppedAndTheNextOneIsAnswered) {
  Start();
  ASSERT_TRUE(Enable());
  sim::kep::FailCall(sim::kep::Call::kActivate, KEP_ERROR, 1);
  const size_t from = cb().Size();
  ASSERT_EQ(svc().activateTmgi(kTmgi1, 1, {}, {}, {}), tavo::EMBMS_RESULT_SUCCESS);
  ASSERT_TRUE(sim::kep::WaitForJournal(
      [](const sim::kep::JournalEntry& e) { return e.call == sim::kep::Call::kActivate; },
      kLongWait));
  EXPECT_TRUE(Activate(kTmgi2));
  ASSERT_TRUE(Barrier(embms_test::kModemRoad | embms_test::kDataCallRoad));
  EXPECT_EQ(cb().Count("activateTmgiResponse", from), 1u);
}

TEST_F(Session, LinkLostMidRequestTellsTheHostAndRecovers) {
  Start();
  ASSERT_TRUE(Enable());
  // The modem loses NAS while it answers the signal-strength query.
  sim::zel_client::SetResponder(sim::zel_client::kNas, ZEL_NAS_GET_EMBMS_SIG_EXT_RESP_V01,
                                [](const sim::zel_client::Request&) {
                                  sim::zel_client::Bounce(sim::zel_client::kNas);
                                  return sim::zel_client::Reply::Refuse(ZEL_CLIENT_SERVICE_ERR);
                                });
  const size_t from = cb().Size();
  ASSERT_EQ(svc().getSignalStrength(), tavo::EMBMS_RESULT_SUCCESS);
  ASSERT_TRUE(cb().WaitFor("serviceStatusNotification", from, [](const HostCall& c) {
    return c.value == tavo::TRANSPORT_DISCONNECTED;
  }));
  ASSERT_TRUE(WaitReady(from));
  std::vector<std::string> seen = LinkNotifications(from);
  const std::vector<std::string> want = {"radio:1", "status:6", "radio:1", "status:4",
                                         "status:5", "radio:0", "status:5"};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(cb().Count("signalStrengthResponse", from), 0u);
  // The host enables again and the query is answered once the modem is.
  sim::zel_client::UseDefaultResponder(sim::zel_client::kNas, ZEL_NAS_GET_EMBMS_SIG_EXT_RESP_V01);
  ASSERT_TRUE(Enable());
  const size_t again = cb().Size();
  ASSERT_EQ(svc().getSignalStrength(), tavo::EMBMS_RESULT_SUCCESS);
  EXPECT_TRUE(cb().WaitFor("signalStrengthResponse", again));
}

TEST_F(Session, AfterResetRequestsReachNeitherTheModemNorTheHost) {
  Start();
  ASSERT_TRUE(Enable());
  ResetService();
  EXPECT_EQ(svc().registerCallback(brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface>(
                callbacks_)),
            tavo::EMBMS_RESULT_FAILURE);
  const size_t from = cb().Size();
  const size_t sends = sim::zel_client::Requests().size();
  // The gate still passes (state unchanged); the loops are stopped.
  svc().getSignalStrength();
  svc().getCoverageState();
  svc().activateTmgi(kTmgi1, 1, {}, {}, {});
  svc().disable();
  // Nothing is left to answer them: the service's loops have stopped. Every
  // report the simulators had queued is delivered, and still nothing came.
  EXPECT_TRUE(sim::zel_client::Drain(kLongWait));
  EXPECT_TRUE(sim::kep::Drain(kLongWait));
  EXPECT_EQ(cb().Size(), from);
  EXPECT_EQ(sim::zel_client::Requests().size(), sends);
}

}  // namespace
}  // namespace embms_integration
