// A host that floods the service: past the bound on host requests in flight
// every request that would post is refused with EMBMS_RESULT_FAILURE, an
// ERROR line and nothing posted, while the answers given at once still come;
// and host threads that never pause do not keep a bounced link from coming
// back, nor get an accepted request answered twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kep_sim.h"
#include "tests/integration/stack_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_gate.h"
#include "tests/support/wait_until.h"
#include "zel_client_sim.h"

namespace embms_integration {
namespace {

using embms_test::ScopedLogCapture;
using embms_test::kDrainWait;
using embms_test::WaitUntil;

constexpr uint32_t kNasSignalStrength = 0x81;
constexpr char kRefusedLine[] = "host requests are in flight - request refused";
const size_t kBound = tavo::EmbmsService::kMaxHostRequestsInFlight;

// Holds the sender inside the next signal-strength send until Release(); that
// send then fails, so the request it carried is never answered, and later
// ones are answered as usual.
class HeldSend {
 public:
  HeldSend() {
    sim::zel_client::SetResponder(sim::zel_client::kNas, kNasSignalStrength,
                                  [this](const sim::zel_client::Request&) {
                                    hold_.Hold();
                                    return sim::zel_client::Reply::Refuse();
                                  });
  }
  ~HeldSend() { Release(); }
  bool WaitEntered() { return hold_.WaitEntered(); }
  void Release() {
    sim::zel_client::UseDefaultResponder(sim::zel_client::kNas, kNasSignalStrength);
    hold_.Open();
  }

 private:
  embms_test::HoldPoint hold_;
};

// activateTmgiResponse calls since |from|, per TMGI.
std::map<uint64_t, int> AnswersPerTmgi(const RecordingCallback& cb, size_t from) {
  std::map<uint64_t, int> answers;
  for (const HostCall& c : cb.Calls("activateTmgiResponse", from)) ++answers[c.tmgi];
  return answers;
}

TEST_F(StackTest, PastTheBoundEveryPostingRequestIsRefusedAndPostsNothing) {
  Start();
  ASSERT_TRUE(Enable());
  ASSERT_TRUE(Barrier(embms_test::kModemRoad | embms_test::kDataCallRoad));
  HeldSend held;
  sim::zel_client::ClearJournal();
  sim::kep::ClearJournal();
  const size_t from = cb().Size();
  ASSERT_EQ(svc().getSignalStrength(), tavo::EMBMS_RESULT_SUCCESS);
  ASSERT_TRUE(held.WaitEntered());
  // The held request is in flight until its handler returns: bound - 1 more.
  constexpr uint64_t kFirstTmgi = 0x0000A0000000ull;
  for (uint64_t i = 1; i < kBound; ++i) {
    ASSERT_EQ(svc().activateTmgi(kFirstTmgi + i, 1, {}, {}, {}), tavo::EMBMS_RESULT_SUCCESS) << i;
  }
  EXPECT_EQ(service().hostRequestsInFlight(), kBound);

  ScopedLogCapture capture;
  constexpr uint64_t kRefusedTmgi = 0x0000B0000001ull;
  int parameterCodes[1] = {0};
  int parameterValues[1] = {0};
  struct Case {
    const char* name;
    std::function<int()> call;
  };
  const std::vector<Case> refused = {
      {"activateTmgi", [&] { return svc().activateTmgi(kRefusedTmgi, 1, {}, {}, {}); }},
      {"deactivateTmgi", [&] { return svc().deactivateTmgi(kRefusedTmgi); }},
      {"actDeactTMGI",
       [&] { return svc().actDeactTMGI(kRefusedTmgi, 1, {}, {}, kRefusedTmgi + 1, {}); }},
      {"contentDescription",
       [&] { return svc().contentDescription(kRefusedTmgi, 1, parameterCodes, parameterValues); }},
      {"getInterestedTMGIListResponse",
       [&] { return svc().getInterestedTMGIListResponse({kRefusedTmgi}); }},
      {"getAvailableTMGIList", [&] { return svc().getAvailableTMGIList(); }},
      {"getActiveTMGIList", [&] { return svc().getActiveTMGIList(); }},
      {"getSignalStrength", [&] { return svc().getSignalStrength(); }},
      {"getCoverageState", [&] { return svc().getCoverageState(); }},
      {"getPLMNListRequest", [&] { return svc().getPLMNListRequest(); }},
      {"getCurrentRat", [&] { return svc().getCurrentRat(); }},
      {"disable", [&] { return svc().disable(); }},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(c.call(), tavo::EMBMS_RESULT_FAILURE) << c.name;
    EXPECT_EQ(capture.Count("ruvos", std::string(c.name) + ": " + std::to_string(kBound) + " " +
                                         kRefusedLine),
              1u)
        << c.name;
  }
  EXPECT_EQ(service().hostRequestsInFlight(), kBound);
  // Answers given at once on this thread do not count against the bound
  // (the emergency state is cached: the readiness wait's probe reported it).
  const size_t immediate = cb().Size();
  EXPECT_EQ(svc().enable(), tavo::EMBMS_RESULT_SUCCESS);  // already enabled
  EXPECT_EQ(svc().getTime(), tavo::EMBMS_RESULT_SUCCESS);
  EXPECT_EQ(svc().getActiveLogPacketIDs({1}), tavo::EMBMS_RESULT_SUCCESS);
  svc().getE911State();
  EXPECT_EQ(cb().Count("e911StateNotification", immediate), 1u);
  EXPECT_EQ(cb().Count("enableResponse", immediate), 1u);
  EXPECT_EQ(cb().Count("timeResponse", immediate), 1u);
  EXPECT_EQ(cb().Count("activeLogPacketIDsResponse", immediate), 1u);

  held.Release();
  ASSERT_TRUE(WaitUntil(
      [&] { return cb().Count("activateTmgiResponse", from) >= kBound - 1; }, kDrainWait));
  ASSERT_TRUE(WaitUntil([&] { return service().hostRequestsInFlight() == 0; }, kDrainWait));
  ASSERT_TRUE(Barrier(embms_test::kModemRoad | embms_test::kDataCallRoad));
  // Each accepted activation answered once; nothing of the refused ones
  // reached the modem, the data-call library or the host.
  const std::map<uint64_t, int> answers = AnswersPerTmgi(cb(), from);
  EXPECT_EQ(answers.size(), kBound - 1);
  for (const auto& a : answers) {
    EXPECT_GT(a.first, kFirstTmgi);
    EXPECT_LT(a.first, kFirstTmgi + kBound);
    EXPECT_EQ(a.second, 1) << a.first;
  }
  EXPECT_EQ(sim::zel_client::Requests(sim::zel_client::kNas).size(), 1u);
  EXPECT_TRUE(sim::zel_client::Requests(sim::zel_client::kDsd).empty());
  EXPECT_EQ(sim::kep::Calls(sim::kep::Call::kActivate).size(), kBound - 1);
  for (sim::kep::Call call :
       {sim::kep::Call::kDeactivate, sim::kep::Call::kActDeact, sim::kep::Call::kContentDesc,
        sim::kep::Call::kInterestList, sim::kep::Call::kListQuery, sim::kep::Call::kEnable}) {
    EXPECT_TRUE(sim::kep::Calls(call).empty()) << static_cast<int>(call);
  }
  for (const char* name : {"deactivateTmgiResponse", "disableResponse", "signalStrengthResponse",
                           "availableTmgiListNotification", "activeTmgiListNotification",
                           "currentRatNotification", "sibNotification"}) {
    EXPECT_EQ(cb().Count(name, from), 0u) << name;
  }
  // With room again, requests are accepted and answered.
  const size_t again = cb().Size();
  EXPECT_EQ(svc().getSignalStrength(), tavo::EMBMS_RESULT_SUCCESS);
  EXPECT_TRUE(cb().WaitFor("signalStrengthResponse", again));
}

// Eight host threads call with no pause: activations under TMGIs of their own
// and signal-strength queries. Once the bound refuses, NAS bounces; the
// service must be ready again while the threads go on.
TEST_F(StackTest, TheLinkComesBackWhileHostThreadsFlood) {
  Start();
  ASSERT_TRUE(Enable());
  ASSERT_TRUE(Barrier(embms_test::kModemRoad | embms_test::kDataCallRoad));
  const size_t from = cb().Size();

  constexpr int kThreads = 8;
  std::atomic<bool> stop{false};
  std::atomic<size_t> refusals{0};
  std::atomic<size_t> acceptedAfterReady{0};
  std::atomic<bool> readyAgain{false};
  std::vector<std::vector<uint64_t>> accepted(kThreads);
  std::vector<std::vector<uint64_t>> refused(kThreads);
  std::vector<std::set<int>> results(kThreads);
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&, t] {
      const uint64_t base = static_cast<uint64_t>(t + 1) << 32;
      for (uint64_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        int result = 0;
        if (n % 4 == 3) {
          result = svc().getSignalStrength();
        } else {
          const uint64_t tmgi = base + n;
          result = svc().activateTmgi(tmgi, 1, {}, {}, {});
          if (result == tavo::EMBMS_RESULT_SUCCESS) {
            accepted[t].push_back(tmgi);
          } else if (result == tavo::EMBMS_RESULT_FAILURE) {
            refused[t].push_back(tmgi);
          }
        }
        results[t].insert(result);
        if (result == tavo::EMBMS_RESULT_FAILURE) refusals.fetch_add(1);
        if (result == tavo::EMBMS_RESULT_SUCCESS && readyAgain.load()) acceptedAfterReady++;
      }
    });
  }
  auto stopHosts = [&] {
    stop = true;
    for (std::thread& h : hosts) h.join();
    hosts.clear();
  };

  // The threads have filled the bound.
  const bool bounded = WaitUntil([&] { return refusals.load() > 0; });
  if (!bounded) stopHosts();
  ASSERT_TRUE(bounded) << "no request was refused; in flight: "
                       << service().hostRequestsInFlight();

  const size_t bounce = cb().Size();
  sim::zel_client::Bounce(sim::zel_client::kNas);
  const bool down = cb().WaitFor("serviceStatusNotification", bounce, [](const HostCall& c) {
    return c.value == tavo::TRANSPORT_DISCONNECTED;
  });
  const bool ready = down && WaitReady(bounce);
  readyAgain = ready;
  // The flood goes on against the service that came back.
  const bool served = ready && WaitUntil([&] { return acceptedAfterReady.load() > 0; });
  stopHosts();
  ASSERT_TRUE(down);
  ASSERT_TRUE(ready);
  ASSERT_TRUE(served);

  ASSERT_TRUE(WaitUntil([&] { return service().hostRequestsInFlight() == 0; }, kDrainWait));
  // The loss ended the data call, and no enable followed: the data-call
  // library holds no handle that could still answer. The modem road is the
  // one left.
  ASSERT_TRUE(Barrier());
  for (int t = 0; t < kThreads; ++t) {
    for (int result : results[t]) {
      EXPECT_TRUE(result == tavo::EMBMS_RESULT_SUCCESS || result == tavo::EMBMS_RESULT_FAILURE ||
                  result == tavo::EMBMS_RESULT_NOT_READY)
          << "thread " << t << " got " << result;
    }
  }
  // An activation accepted across the loss may go unanswered; none is
  // answered twice, and no refused one is answered at all.
  const std::map<uint64_t, int> answers = AnswersPerTmgi(cb(), from);
  std::set<uint64_t> acceptedTmgis;
  for (const std::vector<uint64_t>& list : accepted) acceptedTmgis.insert(list.begin(), list.end());
  for (const auto& a : answers) {
    EXPECT_EQ(a.second, 1) << "TMGI " << a.first << " answered " << a.second << " times";
    EXPECT_EQ(acceptedTmgis.count(a.first), 1u) << "TMGI " << a.first << " was not accepted";
  }
  size_t refusedTotal = 0;
  for (const std::vector<uint64_t>& list : refused) {
    refusedTotal += list.size();
    for (uint64_t tmgi : list) EXPECT_EQ(answers.count(tmgi), 0u) << "refused TMGI " << tmgi;
  }
  EXPECT_GT(refusedTotal, 0u);
  EXPECT_FALSE(answers.empty());
}

}  // namespace
}  // namespace embms_integration
