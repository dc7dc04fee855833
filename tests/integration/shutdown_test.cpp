// Shutdown through the whole stack: EmbmsService::reset from a host thread
// while callbacks are in flight and modem services bounce. Once reset has
// returned the host receives nothing and the library calls no platform
// library, whatever the modem does; dropping the last reference afterwards
// deletes the host's callback object and nothing else happens.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kep_sim.h"
#include "tests/integration/stack_fixture.h"
#include "tests/support/joining_thread.h"
#include "zel_client_sim.h"

namespace embms_integration {
namespace {

using Shutdown = StackTest;

TEST_F(Shutdown, ResetWhileCallbacksAreInFlightAndServicesBounce) {
  Start();
  ASSERT_TRUE(Enable());
  ASSERT_TRUE(Activate(kTmgi1));
  std::atomic<bool> stop{false};
  std::vector<embms_test::JoiningThread> threads;
  // A host thread keeps answers coming on "CALLBACK".
  threads.emplace_back(
      [this, &stop] {
        while (!stop.load()) {
          svc().getSignalStrength();
          svc().getActiveTMGIList();
          svc().getCoverageState();
          std::this_thread::yield();
        }
      },
      [&stop] { stop = true; });
  ASSERT_TRUE(cb().WaitForCount("signalStrengthResponse", 3));
  // The modem keeps losing and regaining NAS.
  const size_t bouncing = cb().Size();
  threads.emplace_back(
      [&stop] {
        while (!stop.load()) sim::zel_client::Bounce(sim::zel_client::kNas, milliseconds(5));
      },
      [&stop] { stop = true; });
  ASSERT_TRUE(cb().WaitFor("serviceStatusNotification", bouncing, [](const HostCall& c) {
    return c.value == tavo::TRANSPORT_DISCONNECTED;
  }));
  ResetService();
  stop = true;
  for (auto& t : threads) t.Join();

  // From here on: nothing reaches the host, nothing reaches a platform
  // library, while the modem goes on changing.
  const size_t callbacks = cb().Size();
  const size_t zel_calls = sim::zel_client::Journal().size();
  const size_t kep_calls = sim::kep::Journal().size();
  sim::zel_client::Bounce(sim::zel_client::kNas, milliseconds(20));
  sim::zel_client::RestartModem(milliseconds(20));
  sim::zel_client::InjectEmbmsStatus(false);
  EXPECT_TRUE(sim::zel_client::Drain(kLongWait));
  EXPECT_TRUE(sim::kep::Drain(kLongWait));
  // Every report the simulators had queued is delivered; the service's
  // loops have stopped, so nothing can still be on its way to the host.
  EXPECT_EQ(cb().Size(), callbacks);
  EXPECT_EQ(sim::zel_client::Journal().size(), zel_calls) << "modem client library called";
  EXPECT_EQ(sim::kep::Journal().size(), kep_calls) << "data-call library called";
  EXPECT_TRUE(sim::zel_client::LiveClients(sim::zel_client::kNas).empty());
  EXPECT_TRUE(sim::zel_client::LiveClients(sim::zel_client::kDsd).empty());

  // The last references: the service, then the host's own.
  service_.reset();
  EXPECT_EQ(RecordingCallback::LiveCount(), 1) << "only the host's reference is left";
  callbacks_.reset();
  EXPECT_EQ(RecordingCallback::LiveCount(), 0);
}

TEST_F(Shutdown, ResetRightAfterRegistrationAndBeforeReady) {
  Start(false);
  ResetService();
  const size_t callbacks = cb().Size();
  const size_t zel_calls = sim::zel_client::Journal().size();
  sim::zel_client::RestartModem(milliseconds(10));
  EXPECT_TRUE(sim::zel_client::Drain(kLongWait));
  EXPECT_EQ(cb().Size(), callbacks);
  EXPECT_EQ(sim::zel_client::Journal().size(), zel_calls);
  service_.reset();
  callbacks_.reset();
  EXPECT_EQ(RecordingCallback::LiveCount(), 0);
}

}  // namespace
}  // namespace embms_integration
