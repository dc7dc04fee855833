// Library start-up in every completion mode of the data-call library, a
// refused start, the restart-mode start after a release, a subsystem restart,
// and the teardown's release of handle and library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "tests/embms/datacall/kep_service_fixture.h"
#include "tests/support/joining_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace kep_service_test {
namespace {

constexpr char kTag[] = "EMBMS_KEP: ";

using KepStartupTest = KepServiceTest;

TEST_F(KepStartupTest, StartsInEveryCompletionModeAndRunsItsLoopOnce) {
  struct Case {
    const char* name;
    ks::Completion completion;
    bool already_started;   // kep_init_ex answers 104
    bool ready_on_return;   // state 2 when getKepInstance returns
    bool completes;         // state 2 is reached at all
  };
  const Case cases[] = {
      {"async", ks::Completion::kAsync, false, false, true},
      {"delayed", ks::Completion::kDelayed, false, false, true},
      {"before return", ks::Completion::kBeforeReturn, false, true, true},
      {"never", ks::Completion::kNever, false, false, false},
      {"already started", ks::Completion::kAsync, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KepService::releaseKepInstance();
    ASSERT_TRUE(ks::Reset());
    sink_.Clear();
    embms_test::ScopedLogCapture logs;
    ks::SetCompletion(c.completion, std::chrono::milliseconds(50));
    if (c.already_started) ks::MarkStarted();
    shared_ptr<KepService> k = Instance(false, /*wait_started=*/false);
    if (c.ready_on_return) {
      EXPECT_EQ(tavo::KEP_LIB_STATE_INITIALISED, KepService::getKepLibState());
    }
    ASSERT_EQ(1u, CallCount(ks::Call::kInit));
    EXPECT_EQ(KEP_INIT_MODE_NORMAL, ks::Calls(ks::Call::kInit)[0].mode);
    if (!c.completes) {
      ASSERT_TRUE(ks::Drain(embms_test::kLongWait));
      EXPECT_EQ(tavo::KEP_LIB_STATE_STARTED, KepService::getKepLibState());
      // Every request is refused before the library is called.
      EXPECT_FALSE(k->kepEmbmsEnable());
      ASSERT_TRUE(sink_.WaitFor<tavo::EnableResponse>(1));
      EXPECT_EQ(tavo::EMBMS_RESPONSE_FAILURE, sink_.Get<tavo::EnableResponse>()[0].code);
      EXPECT_EQ(1u, ks::Journal().size());
      EXPECT_TRUE(logs.Contains(kTag, "KEP is not initialzed"));
      continue;
    }
    ASSERT_TRUE(embms_test::WaitUntil(
        [] { return KepService::getKepLibState() == tavo::KEP_LIB_STATE_INITIALISED; }));
    // The loop runs: an enable is answered through it.
    ASSERT_TRUE(k->kepEmbmsEnable());
    ASSERT_TRUE(sink_.WaitFor<tavo::EnableResponse>(1));
    EXPECT_EQ(tavo::EMBMS_RESPONSE_SUCCESS, sink_.Get<tavo::EnableResponse>()[0].code);
    EXPECT_EQ("embms0", sink_.Get<tavo::EnableResponse>()[0].interfaceName);
    EXPECT_EQ(1u, logs.Count(kTag, "kepInitCb: Received KEP Net init callback."));
    EXPECT_EQ(c.already_started ? 1u : 0u,
              logs.Count(kTag, "KEP is already initialized, calling kepNetLibInitCb"));
    EXPECT_FALSE(logs.Contains(kTag, "Already initialized...returning"));
  }
}

// A completion that arrives again once the state is 2 only logs.
TEST_F(KepStartupTest, ASecondCompletionOnlyLogs) {
  embms_test::ScopedLogCapture logs;
  shared_ptr<KepService> k = Instance();
  KepService::kepNetLibInitCb(nullptr);
  EXPECT_EQ(1u, logs.Count(kTag, "kepInitCb: Already initialized...returning"));
  EXPECT_EQ(tavo::KEP_LIB_STATE_INITIALISED, KepService::getKepLibState());
  ASSERT_TRUE(k->kepEmbmsEnable());
  EXPECT_TRUE(sink_.WaitFor<tavo::EnableResponse>(1));
}

// A completion the library delivered for an earlier start (released since)
// must not complete the current start: the library is not ready for it yet.
TEST_F(KepStartupTest, ACompletionOfAnEarlierStartIsIgnored) {
  embms_test::ScopedLogCapture logs;
  ks::SetCompletion(ks::Completion::kNever);
  Instance(false, false);
  KepService::releaseKepInstance();
  shared_ptr<KepService> k = Instance(false, false);
  ASSERT_EQ(2u, CallCount(ks::Call::kInit));
  // Any token but the current start's, such as the user data of the first.
  KepService::kepNetLibInitCb(nullptr);
  EXPECT_EQ(tavo::KEP_LIB_STATE_STARTED, KepService::getKepLibState());
  EXPECT_TRUE(logs.Contains(kTag, "kepInitCb: completion of an earlier start, ignored"));
  EXPECT_FALSE(k->kepEmbmsEnable());
  EXPECT_EQ(0u, CallCount(ks::Call::kGetHandle));
  EXPECT_TRUE(ks::Misuses().empty());
}

// A start wait ends when the completion arrives on the library's thread, and
// at once when no start is under way (a refused start included).
TEST_F(KepStartupTest, AStartWaitEndsWithTheCompletion) {
  ks::SetCompletion(ks::Completion::kHeld);
  shared_ptr<KepService> k = Instance(false, /*wait_started=*/false);
  ASSERT_EQ(tavo::KEP_LIB_STATE_STARTED, KepService::getKepLibState());
  EXPECT_FALSE(KepService::waitForLibStart(std::chrono::milliseconds(0)));
  std::atomic<bool> waiting{false};
  std::atomic<bool> ended{false};
  {
    embms_test::JoiningThread waiter(
        [&] {
          waiting.store(true);
          ended.store(KepService::waitForLibStart(embms_test::kLongWait));
        },
        [] { ks::ReleaseCompletion(); });
    ASSERT_TRUE(embms_test::WaitUntil([&] { return waiting.load(); }));
    ASSERT_TRUE(ks::ReleaseCompletion());
  }
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(tavo::KEP_LIB_STATE_INITIALISED, KepService::getKepLibState());
  EXPECT_TRUE(KepService::waitForLibStart(std::chrono::milliseconds(0)));

  k.reset();
  KepService::releaseKepInstance();
  ks::FailCall(ks::Call::kInit, KEP_ERROR, 1);
  k = Instance(false, false);
  EXPECT_EQ(tavo::KEP_LIB_STATE_FAILED, KepService::getKepLibState());
  EXPECT_TRUE(KepService::waitForLibStart(std::chrono::milliseconds(0)));
}

TEST_F(KepStartupTest, RefusedStartFailsEveryRequestWithoutCallingTheLibrary) {
  embms_test::ScopedLogCapture logs;
  ks::FailCall(ks::Call::kInit, KEP_ERROR, 1);
  shared_ptr<KepService> k = Instance(false, false);
  EXPECT_EQ(tavo::KEP_LIB_STATE_FAILED, KepService::getKepLibState());
  ks::ClearJournal();
  const int before = KepService::getTransactionId();
  EXPECT_FALSE(k->kepEmbmsEnable());
  k->kepEmbmsTmgiActivate(shared_ptr<tavo::ActivateTmgi>(
      new tavo::ActivateTmgi(0x1234, 1, {}, {}, std::list<tavo::EmbmsServiceIpPort>())));
  k->kepEmbmsGetActiveTmgi();
  // The refused activation took no transaction identifier.
  EXPECT_EQ(before + 1, KepService::getTransactionId());
  ASSERT_TRUE(sink_.WaitFor<tavo::EnableResponse>(1));
  EXPECT_EQ(tavo::EMBMS_RESPONSE_FAILURE, sink_.Get<tavo::EnableResponse>()[0].code);
  EXPECT_TRUE(ks::Journal().empty());
  EXPECT_EQ(3u, logs.Count(kTag, "KEP is not initialzed"));
  // The state lasts as long as the instance; a new one starts again. (No
  // reference may be held across the creation of the next instance.)
  k.reset();
  KepService::releaseKepInstance();
  EXPECT_EQ(tavo::KEP_LIB_STATE_NONE, KepService::getKepLibState());
  Instance();
}

TEST_F(KepStartupTest, ARestartModeInstanceAfterReleaseStartsAFreshLibraryAndLoop) {
  shared_ptr<KepService> first = Instance();
  // An existing instance is returned whatever the flag; no new start.
  EXPECT_EQ(first.get(), KepService::getKepInstance(true).get());
  EXPECT_EQ(1u, CallCount(ks::Call::kInit));
  const int id_before = KepService::getTransactionId();
  first.reset();
  KepService::releaseKepInstance();
  EXPECT_FALSE(KepService::getExistingKepInstance());
  EXPECT_EQ(tavo::KEP_LIB_STATE_NONE, KepService::getKepLibState());
  std::vector<ks::JournalEntry> j = ks::Journal();
  ASSERT_EQ(ks::Call::kRelease, j.back().call);

  // The completion of the new start never comes: the new instance must not
  // inherit the old state 2.
  ks::SetCompletion(ks::Completion::kNever);
  shared_ptr<KepService> second = Instance(true, false);
  ASSERT_EQ(2u, CallCount(ks::Call::kInit));
  EXPECT_EQ(KEP_INIT_MODE_RESTART, ks::Calls(ks::Call::kInit)[1].mode);
  EXPECT_EQ(tavo::KEP_LIB_STATE_STARTED, KepService::getKepLibState());
  EXPECT_FALSE(second->kepEmbmsEnable());
  EXPECT_EQ(0u, CallCount(ks::Call::kGetHandle));
  // Transaction identifiers go on counting across instances.
  EXPECT_EQ(id_before + 1, KepService::getTransactionId());
}

// The subsystem restarts under an enabled call: the link loss deletes the
// instance (handle and library released, no misuse), the link's return makes
// a restart-mode instance, and eMBMS can be enabled anew on a fresh handle.
TEST_F(KepStartupTest, SubsystemRestartThenReleaseAndRestartModeStart) {
  shared_ptr<KepService> k = Enabled();
  kep_data_srvc_hndl old_handle = ks::NewestHandle();
  ks::SubsystemRestart();
  k.reset();
  KepService::releaseKepInstance();
  EXPECT_EQ(ks::LibState::kRestartRelease, ks::GetLibState());
  ASSERT_EQ(1u, CallCount(ks::Call::kRelHandle));
  EXPECT_EQ(old_handle, ks::Calls(ks::Call::kRelHandle)[0].handle);
  EXPECT_EQ(KEP_SUCCESS, ks::Calls(ks::Call::kRelease)[0].result);

  k = Instance(true);
  EXPECT_EQ(KEP_SUCCESS, ks::Calls(ks::Call::kInit).back().result);
  ASSERT_TRUE(k->kepEmbmsEnable());
  ASSERT_TRUE(sink_.WaitFor<tavo::EnableResponse>(1));
  EXPECT_EQ(tavo::EMBMS_RESPONSE_SUCCESS, sink_.Get<tavo::EnableResponse>()[0].code);
  EXPECT_NE(old_handle, ks::NewestHandle());
  EXPECT_TRUE(ks::Misuses().empty());
}

TEST_F(KepStartupTest, TeardownReleasesHandleThenLibraryAndDropsPendingTransactions) {
  embms_test::ScopedLogCapture logs;
  shared_ptr<KepService> k = Enabled();
  ks::SetActivateAnswer(ks::kAnyTmgi, {false, 0, 0, 1});  // stays pending
  k->kepEmbmsTmgiActivate(shared_ptr<tavo::ActivateTmgi>(
      new tavo::ActivateTmgi(0x77, 1, {}, {}, std::list<tavo::EmbmsServiceIpPort>())));
  ks::ClearJournal();
  ks::FailCall(ks::Call::kRelease, -7, 1);
  k.reset();
  KepService::releaseKepInstance();
  std::vector<ks::JournalEntry> j = ks::Journal();
  ASSERT_EQ(2u, j.size());
  EXPECT_EQ(ks::Call::kRelHandle, j[0].call);
  EXPECT_EQ(ks::Call::kRelease, j[1].call);
  EXPECT_TRUE(logs.Contains(kTag, "Failed to release KEP Net Service. Error Code: -7 "));
  EXPECT_TRUE(logs.Contains(kTag, "Unable to release kep lib"));
  EXPECT_EQ(0u, Answers());
  EXPECT_TRUE(ks::Misuses().empty());
}

}  // namespace
}  // namespace kep_service_test
