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
#include "zel_client.h"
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
  switch ((i / 4) % 3) {
    case 0: sim::zel_client::Bounce(sim::zel_client::kNas); break;
    case 1: sim::zel_client::Bounce(sim::zel_client::kDsd); break;
    default: sim::zel_client::RestartModem(); break;
  }
}

// Where the enable of a cycle is when the loss comes, and the answer that
// forces.
enum Stage {
  kAnswered,     // answered (code 0) before the loss: no second answer
  kAtTheModem,   // the NAS configuration is at the modem when it is lost:
                 // code 10 at the loss
  kAtDataCall,   // the data call was asked and the data-call library never
                 // answers: code 10 at the loss
  kRacing,       // the loss right after the request: code 0 or 10, once
  kStages,
};
const char* const kStageNames[kStages] = {"answered", "at the modem", "at the data call",
                                          "racing"};

size_t DataCallEnables() { return sim::kep::Calls(sim::kep::Call::kEnable).size(); }

using Soak = StackTest;

TEST_F(Soak, EveryEnableInFlightAcrossALossEndsOnceAndTheServiceEndsReady) {
  Start();
  int succeeded[kStages] = {};
  int failed_link_down[kStages] = {};
  int irregular = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCycles; ++i) {
    const Stage stage = static_cast<Stage>(i % kStages);
    SCOPED_TRACE("cycle " + std::to_string(i) + ", " + kStageNames[stage]);
    const size_t from = cb().Size();
    switch (stage) {
      case kAnswered:
        ASSERT_TRUE(Enable());
        Flap(i);
        break;
      case kAtTheModem:
        // The modem is lost while it holds the configuration request.
        sim::zel_client::SetResponder(sim::zel_client::kNas, 0x62,
                                      [i](const sim::zel_client::Request&) {
                                        Flap(i);
                                        return sim::zel_client::Reply::Refuse(
                                            ZEL_CLIENT_SERVICE_ERR);
                                      });
        ASSERT_EQ(svc().enable(), tavo::EMBMS_RESULT_SUCCESS);
        break;
      case kAtDataCall: {
        sim::kep::SetEnableOutcome(sim::kep::EnableOutcome::kNoEvent);
        const size_t asked = DataCallEnables();
        ASSERT_EQ(svc().enable(), tavo::EMBMS_RESULT_SUCCESS);
        ASSERT_TRUE(embms_test::WaitUntil([asked] { return DataCallEnables() > asked; }));
        Flap(i);
        break;
      }
      default:
        ASSERT_EQ(svc().enable(), tavo::EMBMS_RESULT_SUCCESS);
        Flap(i);
        break;
    }
    ASSERT_TRUE(cb().WaitFor("serviceStatusNotification", from, [](const HostCall& c) {
      return c.value == tavo::TRANSPORT_DISCONNECTED;
    }));
    ASSERT_TRUE(WaitReady(from));
    sim::zel_client::UseDefaultResponder(sim::zel_client::kNas, 0x62);
    sim::kep::SetEnableOutcome(sim::kep::EnableOutcome::kConnected);
    // The enable is answered exactly once, as its stage forces.
    const std::vector<HostCall> answers = cb().Calls("enableResponse", from);
    ASSERT_EQ(answers.size(), 1u);
    const int64_t code = answers[0].value;
    switch (stage) {
      case kAnswered:
        EXPECT_EQ(code, tavo::EMBMS_RESPONSE_SUCCESS) << answers[0].args;
        break;
      case kAtTheModem:
      case kAtDataCall:
        EXPECT_EQ(code, tavo::EMBMS_RESPONSE_TRANSPORT_DOWN) << answers[0].args;
        break;
      default:
        EXPECT_TRUE(code == tavo::EMBMS_RESPONSE_SUCCESS ||
                    code == tavo::EMBMS_RESPONSE_TRANSPORT_DOWN)
            << answers[0].args;
        break;
    }
    (code == tavo::EMBMS_RESPONSE_SUCCESS ? succeeded : failed_link_down)[stage] += 1;
    // The service accepts requests again.
    ASSERT_NE(svc().getCoverageState(), tavo::EMBMS_RESULT_NOT_READY) << "stuck not ready";
    // After the last loss (a modem restart may bring two), the link-up
    // sequence as on the first link-up.
    const std::vector<std::string> seen = LinkNotifications(from);
    const auto last_loss = std::find(seen.rbegin(), seen.rend(), "status:6").base();
    if (std::vector<std::string>(last_loss, seen.end()) != ReadySequence()) {
      ++irregular;
      ADD_FAILURE() << "irregular link-up: " << ::testing::PrintToString(seen);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("soak: %d cycles in %.1f s (%.1f ms each); %d irregular link-ups\n", kCycles, seconds,
         1000.0 * seconds / kCycles, irregular);
  for (int stage = 0; stage < kStages; ++stage) {
    printf("  enable %s: succeeded %d, failed with the link down %d\n", kStageNames[stage],
           succeeded[stage], failed_link_down[stage]);
  }
  EXPECT_EQ(irregular, 0);
  EXPECT_EQ(failed_link_down[kAnswered], 0);
  EXPECT_EQ(succeeded[kAtTheModem], 0);
  EXPECT_EQ(succeeded[kAtDataCall], 0);
  RecordProperty("cycles", kCycles);
  RecordProperty("enables_racing_succeeded", succeeded[kRacing]);
  RecordProperty("enables_racing_failed_link_down", failed_link_down[kRacing]);
  // Ready: a fresh enable completes.
  EXPECT_TRUE(Enable());
}

TEST_F(Soak, EightHostThreadsIssueRequestsDuringFlaps) {
  Start();
  ASSERT_TRUE(Enable());
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::atomic<int> bounded{0};
  std::atomic<int> unexpected{0};
  std::vector<embms_test::JoiningThread> hosts;
  for (int t = 0; t < kHostThreads; ++t) {
    hosts.emplace_back(
        [this, t, &stop, &refused, &bounded, &unexpected] {
          for (int n = 0; !stop.load(); ++n) {
            int result = 0;
            switch ((n + t) % 10) {
              case 0: result = svc().enable(); break;
              case 1: result = svc().getSignalStrength(); break;
              case 2:
                result = svc().activateTmgi(kTmgi1 + static_cast<uint64_t>(t), 1, {}, {}, {});
                break;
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
            } else if (result == tavo::EMBMS_RESULT_FAILURE) {
              // Refused past the bound on host requests in flight: on a busy
              // machine the loops can fall that far behind these threads.
              ++bounded;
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
  size_t last_flap = 0;
  for (int i = 0; i < kThreadedFlaps; ++i) {
    SCOPED_TRACE("flap " + std::to_string(i));
    const size_t from = cb().Size();
    last_flap = from;
    Flap(i);
    ASSERT_TRUE(cb().WaitFor("serviceStatusNotification", from, [](const HostCall& c) {
      return c.value == tavo::TRANSPORT_DISCONNECTED;
    }));
    ASSERT_TRUE(WaitReady(from));
  }
  stop = true;
  for (auto& h : hosts) h.Join();
  EXPECT_EQ(unexpected.load(), 0);
  printf("threaded soak: %d flaps, %d requests refused while not ready, %d past the bound\n",
         kThreadedFlaps, refused.load(), bounded.load());
  // Whatever the threads left pending, the service works it off and ends
  // ready (a disable of one thread crossing an enable of another can have
  // the modem report eMBMS disabled unexpectedly, which resets the link),
  // and answers.
  ASSERT_TRUE(embms_test::WaitUntil([this] { return service().hostRequestsInFlight() == 0; },
                                    embms_test::kDrainWait));
  ASSERT_TRUE(WaitReady(last_flap));
  const size_t from = cb().Size();
  ASSERT_EQ(svc().getSignalStrength(), tavo::EMBMS_RESULT_SUCCESS)
      << "link notifications since the last flap: "
      << ::testing::PrintToString(LinkNotifications(last_flap));
  EXPECT_TRUE(cb().WaitFor("signalStrengthResponse", from));
}

}  // namespace
}  // namespace embms_integration
