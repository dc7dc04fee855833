/*
 * Drives one service instance per Start against simulated platform libraries. SetUp returns the
 * simulators to a known state, Start creates the service and registers the recording callback, and
 * the helpers send requests through it. Answers arrive asynchronously, so each helper notes the
 * recorder's size before its request and searches only from there; an older answer of the same
 * name cannot match.
 */
#include "tests/integration/stack_fixture.h"

#include <cstdlib>

#include "android_log_sim.h"
#include "diag_sim.h"
#include "kep_sim.h"
#include "tests/support/timer_manager_loop.h"
#include "time_pelt_sim.h"

namespace embms_integration {

void StackTest::SetUp() {
  if (getenv("EMBMS_TEST_LOG") != nullptr) sim::android_log::SetEcho(true);
  ASSERT_TRUE(embms_test::RestoreModem());
  ASSERT_TRUE(sim::kep::Reset());
  sim::diag::Reset();
  sim::time_pelt::Reset();
  embms_test::EnsureTimerManager();
}

// A test may have dropped service_ itself or never called Start, hence the null check. The service
// is reset before its reference goes, and the host's callback reference goes last.
void StackTest::TearDown() {
  if (service_ && !reset_done_) ResetService();
  service_.reset();
  callbacks_.reset();
}

void StackTest::Start(bool wait_ready) {
  callbacks_ = brin::base::shared_ptr<RecordingCallback>(new RecordingCallback());
  tavo::EmbmsServiceConfigInfo config;
  config.reconnectDelaySeconds = 1;
  config.interfaceName = "rmnet_embms";
  tavo::ZelIpConfigInfo ip{};
  service_ = tavo::createEmbmsService(config, ip);
  ASSERT_TRUE(service_);
  // Taken before registration, so that link notifications arriving while registerCallback runs
  // still count for WaitReady.
  const size_t from = callbacks_->Size();
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> callback(callbacks_);
  ASSERT_EQ(svc().registerCallback(callback), tavo::EMBMS_RESULT_SUCCESS);
  if (wait_ready) {
    ASSERT_TRUE(WaitReady(from));
  }
}

std::vector<std::string> StackTest::LinkNotifications(size_t from) const {
  return embms_test::LinkNotifications(*callbacks_, from);
}

bool StackTest::WaitReady(size_t from) {
  return embms_test::WaitServiceReady(*callbacks_, from, service());
}

bool StackTest::Barrier(unsigned roads) { return embms_test::HostBarrier(*callbacks_, roads); }

bool StackTest::Enable() {
  const size_t from = callbacks_->Size();
  EXPECT_EQ(svc().enable(), tavo::EMBMS_RESULT_SUCCESS);
  HostCall answer;
  if (!callbacks_->WaitFor("enableResponse", from, &answer)) {
    ADD_FAILURE() << "no enableResponse";
    return false;
  }
  EXPECT_EQ(answer.value, tavo::EMBMS_RESPONSE_SUCCESS)
      << answer.args << "; link notifications since the request: "
      << ::testing::PrintToString(LinkNotifications(from));
  EXPECT_EQ(answer.texts.at(0), "embms0");
  // RADIO_AVAILABLE follows a successful enable.
  EXPECT_TRUE(callbacks_->WaitFor(
      "radioStateNotification", from,
      [](const HostCall& c) { return c.value == tavo::RADIO_AVAILABLE; }));
  // Only the answer's code decides the result: a missing RADIO_AVAILABLE fails the test but still
  // returns true here.
  return answer.value == tavo::EMBMS_RESPONSE_SUCCESS;
}

bool StackTest::Activate(uint64_t tmgi) {
  const size_t from = callbacks_->Size();
  EXPECT_EQ(svc().activateTmgi(tmgi, 1, {101}, {5230}, {}), tavo::EMBMS_RESULT_SUCCESS);
  HostCall answer;
  // Matching on the TMGI skips answers to other activations under way.
  const bool got = callbacks_->WaitFor(
      "activateTmgiResponse", from, [tmgi](const HostCall& c) { return c.tmgi == tmgi; },
      &answer);
  EXPECT_TRUE(got) << "no activateTmgiResponse for " << tmgi;
  // A nonzero code returns false without recording a failure, so the caller has to check the
  // result.
  return got && answer.value == 0;
}

void StackTest::ResetService() {
  service().reset();
  // Keeps TearDown from resetting the service a second time.
  reset_done_ = true;
}

}  // namespace embms_integration
