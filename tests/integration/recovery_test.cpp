// Recovery through the whole stack: a loss of modem service (NAS, DSD, both,
// a 0 ms bounce, a modem restart, a data-call subsystem restart with it) while
// eMBMS is enabled ends with the service ready again, the host told in the
// order the callback generator and the service give, and eMBMS enabled anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kep_sim.h"
#include "nas_responses_v01.h"
#include "tests/integration/stack_fixture.h"
#include "zel_client_sim.h"

namespace embms_integration {
namespace {

struct Fault {
  const char* name;
  std::function<void()> inject;
  bool data_call_restart;
  // Both services bounce, each reported on its own thread: one may return
  // before the other is lost, and the link then goes down twice.
  bool may_lose_twice;
};

class Recovery : public StackTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(Recovery, EndsReadyWithTheHostToldInOrder) {
  Start();
  ASSERT_TRUE(Enable());
  ASSERT_TRUE(Activate(kTmgi1));
  const size_t from = cb().Size();
  GetParam().inject();
  ASSERT_TRUE(cb().WaitFor("serviceStatusNotification", from, [](const HostCall& c) {
    return c.value == tavo::TRANSPORT_DISCONNECTED;
  }));
  ASSERT_TRUE(WaitReady(from));
  // eMBMS was enabled: RADIO_UNAVAILABLE before the one TRANSPORT_DISCONNECTED;
  // then the link-up sequence, whose binding clears the enabled mark.
  std::vector<std::string> want = {"radio:1", "status:6"};
  for (const std::string& s : ReadySequence()) want.push_back(s);
  const std::vector<std::string> seen = LinkNotifications(from);
  if (GetParam().may_lose_twice && seen != want) {
    // Lost again while coming up: the same start, and the link-up sequence
    // after the last loss.
    ASSERT_GE(seen.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2),
              (std::vector<std::string>{"radio:1", "status:6"}));
    const auto last_loss = std::find(seen.rbegin(), seen.rend(), "status:6").base();
    EXPECT_EQ(std::vector<std::string>(last_loss, seen.end()), ReadySequence())
        << ::testing::PrintToString(seen);
  } else {
    EXPECT_EQ(seen, want);
  }
  // No answer is owed for anything across the loss.
  EXPECT_EQ(cb().Count("enableResponse", from), 0u);
  EXPECT_EQ(cb().Count("disableResponse", from), 0u);
  if (GetParam().data_call_restart) {
    // The data-call library was released and started again in restart mode.
    bool restarted = false;
    for (const auto& e : sim::kep::Calls(sim::kep::Call::kInit)) {
      restarted = restarted || (e.mode == KEP_INIT_MODE_RESTART && e.result == 0);
    }
    EXPECT_TRUE(restarted);
  }
  // The service requires a new enable; then it works as before.
  const size_t again = cb().Size();
  EXPECT_EQ(svc().enable(), tavo::EMBMS_RESULT_SUCCESS);
  HostCall got;
  ASSERT_TRUE(cb().WaitFor("enableResponse", again, &got));
  EXPECT_FALSE(OnTestThread(got)) << "a fresh enable, not the cached answer";
  EXPECT_EQ(got.value, tavo::EMBMS_RESPONSE_SUCCESS);
  EXPECT_TRUE(Activate(kTmgi2));
  const size_t query = cb().Size();
  ASSERT_EQ(svc().getSignalStrength(), tavo::EMBMS_RESULT_SUCCESS);
  EXPECT_TRUE(cb().WaitFor("signalStrengthResponse", query));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Recovery,
    ::testing::Values(
        Fault{"NasDown", [] { sim::zel_client::Bounce(sim::zel_client::kNas, milliseconds(50)); },
              false, false},
        Fault{"DsdDown", [] { sim::zel_client::Bounce(sim::zel_client::kDsd, milliseconds(50)); },
              false, false},
        Fault{"BothDown",
              [] {
                // Both down before either returns (each service reports on
                // its own thread).
                sim::zel_client::SetServiceUp(sim::zel_client::kNas, false);
                sim::zel_client::SetServiceUp(sim::zel_client::kDsd, false);
                sim::zel_client::Drain(kLongWait);
                sim::zel_client::SetServiceUp(sim::zel_client::kDsd, true);
                sim::zel_client::SetServiceUp(sim::zel_client::kNas, true);
              },
              false, false},
        Fault{"ZeroGapBounce", [] { sim::zel_client::Bounce(sim::zel_client::kNas); }, false,
              false},
        Fault{"ModemRestart", [] { sim::zel_client::RestartModem(milliseconds(100)); }, false,
              true},
        Fault{"DataCallSubsystemRestart",
              [] {
                sim::kep::SubsystemRestart();
                sim::zel_client::RestartModem(milliseconds(100));
              },
              true, true}),
    [](const ::testing::TestParamInfo<Fault>& p) { return p.param.name; });

TEST_F(StackTest, LossLongerThanTheReconnectDelayRecovers) {
  Start();
  ASSERT_TRUE(Enable());
  const size_t from = cb().Size();
  // Down past two reconnect periods (1 s each).
  sim::zel_client::Bounce(sim::zel_client::kNas, milliseconds(2500));
  ASSERT_TRUE(WaitReady(from));
  EXPECT_EQ(cb().Count("serviceStatusNotification", from), 4u)
      << "one TRANSPORT_DISCONNECTED, then the link-up sequence";
  EXPECT_TRUE(Enable());
}

TEST_F(StackTest, FailedRegistrationResetsTheConnectionAndRetries) {
  // The modem refuses the first NAS indication registration; the service has
  // the sender close the connection, and the reconnect timer opens it again.
  auto refusals = std::make_shared<std::atomic<int>>(1);
  sim::zel_client::SetResponder(sim::zel_client::kNas, 0x03,
                                [refusals](const sim::zel_client::Request&) {
                                  nas_indication_register_resp_msg_v01 resp{};
                                  if (refusals->fetch_sub(1) > 0) {
                                    resp.resp.result = ZEL_RESULT_FAILURE_V01;
                                    resp.resp.error = ZEL_ERR_INTERNAL_V01;
                                  }
                                  return sim::zel_client::Reply::Record(
                                      sim::zel_client::EncodeResponse(sim::zel_client::kNas, 0x03,
                                                                      resp));
                                });
  Start(false);
  ASSERT_TRUE(WaitReady(0));
  EXPECT_LE(refusals->load(), 0);
  EXPECT_TRUE(Enable());
}

}  // namespace
}  // namespace embms_integration
