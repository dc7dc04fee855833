// Recovery through the whole stack: a loss of modem service (NAS, DSD, both,
// a 0 ms bounce, a modem restart, a data-call subsystem restart with it) while
// eMBMS is enabled ends with the service ready again, the host told in the
// order the callback generator and the service give, and eMBMS enabled anew.
#include <gtest/gtest.h>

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
};

class Recovery : public StackTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(Recovery, EndsReadyWithTheHostToldInOrder) {
  Start();
  ASSERT_TRUE(Enable());
  ASSERT_TRUE(Activate(kTmgi1));
  const size_t from = cb().Size();
  GetParam().inject();
  ASSERT_TRUE(cb().WaitFor("serviceStatusNotification", from,
                           [](const Call& c) { return c.value == tavo::TRANSPORT_DISCONNECTED; },
                           kWait));
  ASSERT_TRUE(WaitReady(from));
  EXPECT_TRUE(cb().WaitQuiet(kQuiet, kWait));
  // eMBMS was enabled: RADIO_UNAVAILABLE before the one TRANSPORT_DISCONNECTED;
  // then the link-up sequence, whose binding clears the enabled mark.
  std::vector<std::string> want = {"radio:1", "status:6"};
  for (const std::string& s : ReadySequence()) want.push_back(s);
  EXPECT_EQ(LinkNotifications(from), want);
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
  Call got;
  ASSERT_TRUE(cb().WaitFor("enableResponse", again, kWait, &got));
  EXPECT_NE(got.thread, "main") << "a fresh enable, not the cached answer";
  EXPECT_EQ(got.value, tavo::EMBMS_RESPONSE_SUCCESS);
  EXPECT_TRUE(Activate(kTmgi2));
  const size_t query = cb().Size();
  ASSERT_EQ(svc().getSignalStrength(), tavo::EMBMS_RESULT_SUCCESS);
  EXPECT_TRUE(cb().WaitFor("signalStrengthResponse", query, kWait));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Recovery,
    ::testing::Values(
        Fault{"NasDown", [] { sim::zel_client::Bounce(sim::zel_client::kNas, milliseconds(50)); },
              false},
        Fault{"DsdDown", [] { sim::zel_client::Bounce(sim::zel_client::kDsd, milliseconds(50)); },
              false},
        Fault{"BothDown",
              [] {
                // Both down before either returns (each service reports on
                // its own thread).
                sim::zel_client::SetServiceUp(sim::zel_client::kNas, false);
                sim::zel_client::SetServiceUp(sim::zel_client::kDsd, false);
                sim::zel_client::Drain(kWait);
                sim::zel_client::SetServiceUp(sim::zel_client::kDsd, true);
                sim::zel_client::SetServiceUp(sim::zel_client::kNas, true);
              },
              false},
        Fault{"ZeroGapBounce", [] { sim::zel_client::Bounce(sim::zel_client::kNas); }, false},
        Fault{"ModemRestart", [] { sim::zel_client::RestartModem(milliseconds(100)); }, false},
        Fault{"DataCallSubsystemRestart",
              [] {
                sim::kep::SubsystemRestart();
                sim::zel_client::RestartModem(milliseconds(100));
              },
              true}),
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
