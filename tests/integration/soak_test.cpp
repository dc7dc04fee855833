// Soak through the whole stack: many modem service loss/return cycles, each
// with an enable in flight, and host threads issuing a mix of requests
// during the flaps. LeakSanitizer (preset dev) and ThreadSanitizer (preset
// tsan) watch the whole run. The cycle counts fit the CI budget; embms_host
// --scenario soak N runs longer soaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/stack_fixture.h"
#include "tests/support/joining_thread.h"
#include "tests/support/sanitizers.h"
#include "tests/support/wait_until.h"
#include "kep_sim.h"
#include "zel_client_sim.h"

namespace embms_integration {
namespace {

#if defined(EMBMS_TEST_EMULATED)
constexpr int kCycles = 100;  // every instruction runs under qemu
#else
constexpr int kCycles = 1000;
#endif
constexpr int kThreadedFlaps = embms_test::kUnderThreadSanitizer ? 20 : 100;
constexpr int kHostThreads = 8;

// The fault of cycle |i|: NAS, DSD or both, with no gap. In a modem restart
// each service reports on a thread of its own, so one may return before the
// other is lost: the link then goes down twice.
void Flap(int i) {
  switch (i % 3) {
    case 0: sim::zel_client::Bounce(sim::zel_client::kNas); break;
    case 1: sim::zel_client::Bounce(sim::zel_client::kDsd); break;
    default: sim::zel_client::RestartModem(); break;
  }
}

// Where an enable is when the loss comes: taken before the enable, waited
// for after it. Stage 0: at once; 1: the NAS configuration request has
// reached the modem; 2: the data call has been asked of the data-call
// library.
class EnableStage {
 public:
  EnableStage() : _data_calls(sim::kep::Calls(sim::kep::Call::kEnable).size()) {
    for (const auto& r : sim::zel_client::Requests(sim::zel_client::kNas)) {
      _config_sends += r.msg_id == 0x62 ? 1 : 0;
    }
  }
  bool Reach(int stage) const {
    if (stage == 1) {
      return sim::zel_client::WaitForRequests(sim::zel_client::kNas, 0x62, _config_sends + 1,
                                              kWait);
    }
    if (stage == 2) {
      return embms_test::WaitUntil(
          [this] { return sim::kep::Calls(sim::kep::Call::kEnable).size() > _data_calls; });
    }
    return true;
  }

 private:
  size_t _config_sends = 0;
  size_t _data_calls;
};

using Soak = StackTest;

TEST_F(Soak, EveryEnableInFlightAcrossALossEndsOnceAndTheServiceEndsReady) {
  Start();
  int succeeded = 0;
  int failed_link_down = 0;
  int irregular = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCycles; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    const size_t from = cb().Size();
    const EnableStage stage;
    ASSERT_EQ(svc().enable(), tavo::EMBMS_RESULT_SUCCESS);
    ASSERT_TRUE(stage.Reach(i % 3));
    Flap(i);
    ASSERT_TRUE(cb().WaitFor("serviceStatusNotification", from,
                             [](const Call& c) { return c.value == tavo::TRANSPORT_DISCONNECTED; },
                             kWait));
    ASSERT_TRUE(WaitReady(from));
    // An enable that raced the loss is answered exactly once: a success when
    // it ended first, else a failure with the link down (code 10).
    const std::vector<Call> answers = cb().Calls("enableResponse", from);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].value == tavo::EMBMS_RESPONSE_SUCCESS ||
                answers[0].value == tavo::EMBMS_RESPONSE_TRANSPORT_DOWN)
        << answers[0].args;
    (answers[0].value == tavo::EMBMS_RESPONSE_SUCCESS ? succeeded : failed_link_down) += 1;
    // The service accepts requests again.
    ASSERT_NE(svc().getCoverageState(), tavo::EMBMS_RESULT_NOT_READY) << "stuck not ready";
    std::vector<std::string> want = ReadySequence();
    const std::vector<std::string> seen = LinkNotifications(from);
    irregular += seen.size() < want.size() ||
                 !std::equal(want.begin(), want.end(), seen.end() - static_cast<long>(want.size()));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("soak: %d cycles in %.1f s (%.1f ms each); enables succeeded %d, failed with the link "
         "down %d; "
         "%d irregular link-ups\n",
         kCycles, seconds, 1000.0 * seconds / kCycles, succeeded, failed_link_down, irregular);
  RecordProperty("cycles", kCycles);
  RecordProperty("enables_succeeded", succeeded);
  RecordProperty("enables_failed_link_down", failed_link_down);
  // Ready: a fresh enable completes.
  EXPECT_TRUE(Enable());
}

TEST_F(Soak, EightHostThreadsIssueRequestsDuringFlaps) {
  Start();
  ASSERT_TRUE(Enable());
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::atomic<int> unexpected{0};
  std::vector<embms_test::JoiningThread> hosts;
  for (int t = 0; t < kHostThreads; ++t) {
    hosts.emplace_back(
        [this, t, &stop, &refused, &unexpected] {
          cb().NameThisThread("host-" + std::to_string(t));
          for (int n = 0; !stop.load(); ++n) {
            int result = 0;
            switch ((n + t) % 10) {
              case 0: result = svc().enable(); break;
              case 1: result = svc().getSignalStrength(); break;
              case 2: result = svc().activateTmgi(kTmgi1 + static_cast<uint64_t>(t), 1, {}, {}, {}); break;
              case 3: result = svc().getActiveTMGIList(); break;
              case 4: result = svc().getTime(); break;
              case 5: svc().getE911State(); break;
              case 6: result = svc().getCoverageState(); break;
              case 7: result = svc().deactivateTmgi(kTmgi1 + static_cast<uint64_t>(t)); break;
              case 8: result = svc().getPLMNListRequest(); break;
              default: result = n % 50 == 9 ? svc().disable() : svc().getCurrentRat(); break;
            }
            if (result == tavo::EMBMS_RESULT_NOT_READY) {
              ++refused;
            } else if (result != tavo::EMBMS_RESULT_SUCCESS) {
              ++unexpected;
            }
            // A host's pace: unpaced requests from eight threads outrun the
            // loops' duty cycle and bury the link reports under answers.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        },
        [&stop] { stop = true; });
  }
  for (int i = 0; i < kThreadedFlaps; ++i) {
    SCOPED_TRACE("flap " + std::to_string(i));
    const size_t from = cb().Size();
    Flap(i);
    ASSERT_TRUE(cb().WaitFor("serviceStatusNotification", from,
                             [](const Call& c) { return c.value == tavo::TRANSPORT_DISCONNECTED; },
                             kWait));
    ASSERT_TRUE(WaitReady(from));
  }
  stop = true;
  for (auto& h : hosts) h.Join();
  EXPECT_EQ(unexpected.load(), 0);
  printf("threaded soak: %d flaps, %d requests refused while not ready\n", kThreadedFlaps,
         refused.load());
  // Whatever the threads left pending, the service is ready and answers.
  ASSERT_TRUE(cb().WaitQuiet(kQuiet, kWait));
  const size_t from = cb().Size();
  ASSERT_EQ(svc().getSignalStrength(), tavo::EMBMS_RESULT_SUCCESS);
  EXPECT_TRUE(cb().WaitFor("signalStrengthResponse", from, kWait));
}

}  // namespace
}  // namespace embms_integration
