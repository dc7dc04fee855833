// The process-wide instance and its accessor: one instance at a time, no
// creation through the existing-instance getter, a release that leaves the
// destruction to the last caller, a creation that waits for the previous
// teardown, and eight threads creating, using, rebinding and releasing at
// once (run under TSan too).
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "tests/embms/datacall/kep_service_fixture.h"
#include "tests/support/joining_thread.h"

namespace kep_service_test {
namespace {

using KepAccessorTest = KepServiceTest;

TEST_F(KepAccessorTest, OneInstanceUntilReleasedAndTheGetterNeverCreates) {
  EXPECT_FALSE(KepService::getExistingKepInstance());
  EXPECT_TRUE(ks::Journal().empty());
  shared_ptr<KepService> a = KepService::getKepInstance(false);
  EXPECT_EQ(a.get(), KepService::getKepInstance(true).get());
  EXPECT_EQ(a.get(), KepService::getExistingKepInstance().get());
  a.reset();
  KepService::releaseKepInstance();
  KepService::releaseKepInstance();  // nothing left: no effect
  EXPECT_FALSE(KepService::getExistingKepInstance());
  EXPECT_EQ(1u, CallCount(ks::Call::kInit));
  EXPECT_EQ(1u, CallCount(ks::Call::kRelease));
}

// A release while a call holds the instance detaches it at once; the caller
// that drops the last reference destroys it; a creation meanwhile waits for
// that teardown, so the old library release comes before the new start.
TEST_F(KepAccessorTest, ReleaseDuringACallLeavesTheTeardownToTheLastCaller) {
  shared_ptr<KepService> held = Instance();
  KepService::releaseKepInstance();
  EXPECT_FALSE(KepService::getExistingKepInstance());
  EXPECT_EQ(0u, CallCount(ks::Call::kRelease));
  // Still usable by its holder; its events are no longer dispatched to it
  // (they go to the current instance, and there is none).
  ASSERT_TRUE(held->kepEmbmsEnable());

  std::atomic<bool> created{false};
  embms_test::JoiningThread creator([&] {
    shared_ptr<KepService> fresh = KepService::getKepInstance(false);
    created = fresh.get() != nullptr;
  });
  ASSERT_TRUE(ks::WaitForJournal(
      [](const ks::JournalEntry& e) { return e.call == ks::Call::kEnable; },
      embms_test::kLongWait));
  held.reset();  // the teardown runs here, on this thread
  creator.Join();
  EXPECT_TRUE(created.load());
  std::vector<ks::Call> lifecycle;
  for (const ks::JournalEntry& e : ks::Journal()) {
    if (e.call == ks::Call::kInit || e.call == ks::Call::kRelease) lifecycle.push_back(e.call);
  }
  EXPECT_EQ((std::vector<ks::Call>{ks::Call::kInit, ks::Call::kRelease, ks::Call::kInit}),
            lifecycle);
  EXPECT_TRUE(ks::Misuses().empty());
}

// Eight threads at once create, use, rebind and release the instance. Each
// start of the library must find it released (never "already started"),
// starts and releases alternate, and no call is ever made on a released
// handle or a released library.
TEST_F(KepAccessorTest, EightThreadsCreateUseRebindAndReleaseAtOnce) {
  ks::SetActivateAnswer(ks::kAnyTmgi, {true, 0, 0, 1});
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  {
    std::vector<embms_test::JoiningThread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t] {
        std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
        for (int round = 0; round < kRounds; ++round) {
          switch (rng() % 6) {
            case 0: {
              shared_ptr<KepService> k = KepService::getKepInstance(rng() % 2 == 0);
              k->bindRecordSinkForTesting(&sink_, callback_loop_);
              k->kepEmbmsGetActiveTmgi();
              break;
            }
            case 1: {
              shared_ptr<KepService> k = KepService::getExistingKepInstance();
              if (k) k->kepEmbmsEnable();
              break;
            }
            case 2: {
              shared_ptr<KepService> k = KepService::getExistingKepInstance();
              if (k) {
                k->kepEmbmsTmgiActivate(shared_ptr<tavo::ActivateTmgi>(new tavo::ActivateTmgi(
                    0x10 + static_cast<uint64_t>(t), 1, {1}, {2},
                    std::list<tavo::EmbmsServiceIpPort>())));
              }
              break;
            }
            case 3: {
              shared_ptr<KepService> k = KepService::getExistingKepInstance();
              if (k) k->kepEmbmsDisable();
              break;
            }
            case 4: {
              shared_ptr<KepService> k = KepService::getExistingKepInstance();
              if (k) k->kepEmbmsGetTuneawayInfoReq(static_cast<uint32_t>(round));
              break;
            }
            default:
              KepService::releaseKepInstance();
              break;
          }
        }
      });
    }
  }
  KepService::releaseKepInstance();
  ASSERT_TRUE(ks::Drain(embms_test::kLongWait));
  int live = 0;
  for (const ks::JournalEntry& e : ks::Journal()) {
    if (e.call == ks::Call::kInit) {
      EXPECT_EQ(KEP_SUCCESS, e.result) << e.text;
      EXPECT_EQ(0, live);
      ++live;
    } else if (e.call == ks::Call::kRelease) {
      EXPECT_EQ(KEP_SUCCESS, e.result) << e.text;
      EXPECT_EQ(1, live);
      --live;
    }
  }
  EXPECT_EQ(0, live);
  EXPECT_GT(CallCount(ks::Call::kInit), 1u);
  for (const ks::Misuse& m : ks::Misuses()) {
    // Requests before an enable go out with a null handle (the library
    // refuses them); nothing else is misuse.
    EXPECT_EQ("null handle", m.reason) << m.call;
  }
}

}  // namespace
}  // namespace kep_service_test
