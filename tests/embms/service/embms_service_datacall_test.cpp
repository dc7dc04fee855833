// The service's use of the process-wide data-call service, through the
// data-call simulator: created when the service is made, released on a link
// loss and by reset, created again in restart mode by connectionUp or in
// normal mode by a tune-away query, and never again after reset. Through
// the whole stack: whatever the data-call subsystem, the modem and the host's
// requests do while the link is down, the next link-up leaves a started
// data-call service that enables eMBMS, also while host threads keep asking
// for the data-call service during the link-up itself.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embms/datacall/embms_kep_service.h"
#include "embms/service/embms_service.h"
#include "kep_sim.h"
#include "runtime/base/runnable.h"
#include "tests/support/joining_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_gate.h"
#include "tests/support/service_test_support.h"
#include "tests/support/simulated_stack.h"
#include "zel_client_sim.h"

namespace tavo {

class EmbmsServiceTestPeer {
 public:
  static brin::base::shared_ptr<brin::base::io_service> senderLoop(EmbmsService& s) {
    return s.senderLoop;
  }
};

}  // namespace tavo

namespace {

using embms_test::ServiceHarness;

constexpr uint32_t kNasConfigEmbms = 0x62;  // the NAS eMBMS configuration request

std::vector<int> InitModes() {
  std::vector<int> modes;
  for (const sim::kep::JournalEntry& e : sim::kep::Calls(sim::kep::Call::kInit)) {
    modes.push_back(e.mode);
  }
  return modes;
}

class EmbmsServiceDataCallTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::kep::Reset(); }
  void TearDown() override {
    tavo::KepService::releaseKepInstance();
    sim::kep::Reset();
  }
};

TEST_F(EmbmsServiceDataCallTest, LinkLossReleasesAndConnectionUpRestarts) {
  ServiceHarness h;
  EXPECT_EQ(InitModes(), (std::vector<int>{KEP_INIT_MODE_NORMAL}));
  ASSERT_TRUE(tavo::KepService::getExistingKepInstance());
  ASSERT_EQ(h.RegisterWithTransport(), 0);

  // With an instance, connectionUp only binds it again.
  h.service->connectionUp();
  EXPECT_EQ(InitModes().size(), 1u);

  h.service->connectionDown();
  EXPECT_FALSE(tavo::KepService::getExistingKepInstance());
  EXPECT_EQ(sim::kep::Calls(sim::kep::Call::kRelease).size(), 1u);
  h.service->connectionUp();
  ASSERT_TRUE(tavo::KepService::getExistingKepInstance());
  EXPECT_TRUE(embms_test::WaitUntil(
      [] { return tavo::KepService::getKepLibState() == tavo::KEP_LIB_STATE_INITIALISED; }));
  EXPECT_EQ(InitModes(), (std::vector<int>{KEP_INIT_MODE_NORMAL, KEP_INIT_MODE_RESTART}));

  // A tune-away query after a loss starts the library in normal mode; the
  // next connectionUp does not keep that instance but starts a new one in
  // restart mode.
  h.service->connectionDown();
  EXPECT_EQ(h.service->getTuneawayInfoReq(9), 0);
  EXPECT_EQ(InitModes().back(), KEP_INIT_MODE_NORMAL);
  EXPECT_TRUE(sim::kep::WaitForJournal(
      [](const sim::kep::JournalEntry& e) {
        return e.call == sim::kep::Call::kTuneaway && e.tranx_id == 9;
      },
      embms_test::kLongWait));
  const size_t starts = InitModes().size();
  h.service->connectionUp();
  EXPECT_EQ(InitModes().size(), starts + 1);
  EXPECT_EQ(InitModes().back(), KEP_INIT_MODE_RESTART);
  EXPECT_EQ(sim::kep::Calls(sim::kep::Call::kRelease).size(), 3u);
}

TEST_F(EmbmsServiceDataCallTest, NothingCreatesTheDataCallServiceAfterReset) {
  ServiceHarness h;
  ASSERT_EQ(h.RegisterWithTransport(), 0);
  h.service->setState(tavo::SERVICE_STATE_READY);
  h.service->reset();
  EXPECT_FALSE(tavo::KepService::getExistingKepInstance());
  const size_t starts = InitModes().size();
  EXPECT_EQ(h.service->getTuneawayInfoReq(1), 0);
  h.service->connectionUp();
  EXPECT_EQ(h.service->getAvailableTMGIList(), 0);
  EXPECT_EQ(h.service->activateTmgi(1, 0, {}, {}, {}), 0);
  EXPECT_FALSE(tavo::KepService::getExistingKepInstance());
  EXPECT_EQ(InitModes().size(), starts);
  EXPECT_TRUE(sim::kep::Calls(sim::kep::Call::kTuneaway).empty());
}

// ---------------------------------------------------------------------------
// Through the whole stack.

using embms_test::RecordingCallback;
using embms_test::WaitUntil;
using tavo::EmbmsService;

// What happens between the service being ready and the next link-up.
enum class Step {
  kSubsystemRestart,  // the data-call subsystem restarts
  kLinkLoss,          // the modem drops NAS; the service sees the link down
  kTuneaway,          // the host asks for tune-away information (no gate)
  // A TMGI activation accepted while ready waits on the sender behind other
  // work while the link goes down; the sender goes on after the loss.
  kQueuedActivationAcrossLoss,
};

// Holds "MESSAGE_SENDER" on one runnable until opened.
using SenderGate = embms_test::LoopGate;

// A ready service on the simulated modem and data-call library.
class StackDataCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(embms_test::RestoreModem());
    sim::kep::Reset();
    // The service starts the data-call library when it is made.
    if (holdLibraryStart) sim::kep::SetCompletion(sim::kep::Completion::kHeld);
    embms_test::EnsureTimerManager();
    host = new RecordingCallback();
    hostHandle = brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface>(host);
    handle = tavo::createEmbmsService(tavo::EmbmsServiceConfigInfo{1, "rmnet_data0"},
                                      tavo::ZelIpConfigInfo{});
    service = static_cast<EmbmsService*>(handle.get());
  }
  void TearDown() override {
    if (gate) gate->Open();
    sim::kep::SetReleaseHook(nullptr);
    sim::zel_client::SetServiceUp(sim::zel_client::kNas, true);
    service->reset();
    handle.reset();
    sim::zel_client::Drain(embms_test::kLongWait);
    sim::kep::Drain(embms_test::kLongWait);
  }

  // The first enableResponse since the host's record was last cleared.
  // |untilRoom|: an enable refused because the host's requests in flight are
  // at their bound is asked again (what the host put there drains).
  void ExpectEnableSucceeds(bool untilRoom = false) {
    int result = tavo::EMBMS_RESULT_FAILURE;
    ASSERT_TRUE(WaitUntil([&] {
      result = service->enable();
      return !untilRoom || result != tavo::EMBMS_RESULT_FAILURE;
    }));
    ASSERT_EQ(result, tavo::EMBMS_RESULT_SUCCESS);
    ASSERT_TRUE(host->WaitForCount("enableResponse", 1));
    bool succeeded = false;
    for (const std::string& text : host->Texts()) {
      if (text.rfind("enableResponse(", 0) == 0) {
        succeeded = text.rfind("enableResponse(0,", 0) == 0;
        EXPECT_TRUE(succeeded) << text;
        break;
      }
    }
    EXPECT_TRUE(succeeded);
  }

  bool StateIs(tavo::embms_service_states_enum state) {
    return WaitUntil([&] { return service->getState() == state; });
  }
  bool LibraryStarted() {
    return WaitUntil([] {
      return tavo::KepService::getExistingKepInstance() &&
             tavo::KepService::getKepLibState() == tavo::KEP_LIB_STATE_INITIALISED;
    });
  }
  // Until the service has handled the loss: its state, and the data-call
  // service that went with the link has released the library.
  void LoseLink() {
    const size_t releases = sim::kep::Calls(sim::kep::Call::kRelease).size();
    sim::zel_client::SetServiceUp(sim::zel_client::kNas, false);
    ASSERT_TRUE(WaitUntil([&] {
      return service->getState() == tavo::SERVICE_STATE_CONNECTION_DOWN &&
             sim::kep::Calls(sim::kep::Call::kRelease).size() > releases;
    }));
  }

  RecordingCallback* host = nullptr;
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> hostHandle;
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle;
  EmbmsService* service = nullptr;
  brin::base::shared_ptr<SenderGate> gate;
  // The data-call library's start completion is kept back until released.
  bool holdLibraryStart = false;
};

class DataCallAcrossLinkLossTest : public StackDataCallTest,
                                   public ::testing::WithParamInterface<std::vector<Step>> {
 protected:
  void Run(Step step) {
    switch (step) {
      case Step::kSubsystemRestart:
        sim::kep::SubsystemRestart();
        break;
      case Step::kLinkLoss:
        LoseLink();
        break;
      case Step::kTuneaway:
        ASSERT_EQ(service->getTuneawayInfoReq(7), tavo::EMBMS_RESULT_SUCCESS);
        break;
      case Step::kQueuedActivationAcrossLoss: {
        gate = brin::base::shared_ptr<SenderGate>(new SenderGate());
        brin::base::shared_ptr<brin::base::runnable> held(gate);
        tavo::EmbmsServiceTestPeer::senderLoop(*service)->post(held);
        ASSERT_TRUE(gate->WaitEntered());
        ASSERT_EQ(service->activateTmgi(0x000001130062ull, 1, {}, {}, {}),
                  tavo::EMBMS_RESULT_SUCCESS);
        LoseLink();
        gate->Open();
        // Until the sender has run what was queued behind the gate.
        brin::base::shared_ptr<SenderGate> behind(new SenderGate());
        behind->Open();
        brin::base::shared_ptr<brin::base::runnable> marker(behind);
        tavo::EmbmsServiceTestPeer::senderLoop(*service)->post(marker);
        ASSERT_TRUE(behind->WaitEntered());
        break;
      }
    }
  }
};

TEST_P(DataCallAcrossLinkLossTest, NextLinkUpLeavesAStartedDataCallServiceThatEnables) {
  ASSERT_EQ(service->registerCallback(hostHandle), 0);
  ASSERT_TRUE(StateIs(tavo::SERVICE_STATE_READY));
  ASSERT_TRUE(LibraryStarted());
  bool linkLost = false;
  for (Step step : GetParam()) {
    Run(step);
    if (HasFatalFailure()) return;
    linkLost = linkLost || step == Step::kLinkLoss || step == Step::kQueuedActivationAcrossLoss;
  }
  ASSERT_TRUE(linkLost) << "each case ends with the link down";

  host->Clear();
  sim::zel_client::SetServiceUp(sim::zel_client::kNas, true);
  ASSERT_TRUE(embms_test::WaitServiceReady(*host, 0, *service));
  ASSERT_TRUE(LibraryStarted()) << "library state " << tavo::KepService::getKepLibState();
  ExpectEnableSucceeds();
}

std::string StepsName(const ::testing::TestParamInfo<std::vector<Step>>& param) {
  std::string name;
  for (Step step : param.param) {
    switch (step) {
      case Step::kSubsystemRestart:
        name += "Restart";
        break;
      case Step::kLinkLoss:
        name += "Loss";
        break;
      case Step::kTuneaway:
        name += "Tuneaway";
        break;
      case Step::kQueuedActivationAcrossLoss:
        name += "QueuedLoss";
        break;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, DataCallAcrossLinkLossTest,
    ::testing::Values(
        std::vector<Step>{Step::kSubsystemRestart, Step::kLinkLoss},
        std::vector<Step>{Step::kLinkLoss, Step::kTuneaway},
        std::vector<Step>{Step::kSubsystemRestart, Step::kLinkLoss, Step::kTuneaway},
        std::vector<Step>{Step::kSubsystemRestart, Step::kQueuedActivationAcrossLoss},
        std::vector<Step>{Step::kLinkLoss, Step::kSubsystemRestart},
        std::vector<Step>{Step::kLinkLoss, Step::kSubsystemRestart, Step::kTuneaway},
        std::vector<Step>{Step::kLinkLoss, Step::kTuneaway, Step::kSubsystemRestart},
        std::vector<Step>{Step::kQueuedActivationAcrossLoss, Step::kSubsystemRestart}),
    StepsName);

// ---------------------------------------------------------------------------
// Host threads that keep asking for the data-call service during the
// link-up.

constexpr int kHostThreads = 4;
constexpr int kRestarts = 20;
// A link-up releases the data-call service at most twice: the old instance,
// and again after a refused start.
constexpr int kReleasesPerLinkUp = 2;

class DataCallRestartUnderHostLoadTest : public StackDataCallTest {
 protected:
  void TearDown() override {
    Unblock();
    StackDataCallTest::TearDown();
  }
  void Unblock() {
    stop.store(true);
    Pause(false);
    for (auto& round : releaseHolds) {
      for (embms_test::HoldPoint& hold : round) hold.Open();
    }
  }
  // Holds each release of round |round| at its own hold point, on the
  // releasing thread; released[round] counts those that came.
  void HoldReleases(int round) {
    sim::kep::SetReleaseHook([this, round] {
      const int k = released[round].fetch_add(1);
      if (k < kReleasesPerLinkUp) releaseHolds[round][k].Hold();
    });
  }
  void Pause(bool on) {
    std::lock_guard<std::mutex> lock(pauseMu);
    paused = on;
    pauseChanged.notify_all();
  }
  // Until every host thread waits at the top of its loop, outside any
  // request.
  bool EveryHostThreadParked() {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> lock(pauseMu);
      return parked == kHostThreads;
    });
  }

  // Each host thread, until stopped: a tune-away query (the data-call
  // service on the host's thread), then a TMGI activation (on the sender).
  void HostLoop(int index) {
    uint32_t tx = 0;
    while (!stop.load()) {
      {
        std::unique_lock<std::mutex> lock(pauseMu);
        ++parked;
        pauseChanged.wait(lock, [&] { return !paused; });
        --parked;
      }
      inTuneaway[index].store(true);
      service->getTuneawayInfoReq(++tx);
      inTuneaway[index].store(false);
      service->activateTmgi(0x000001130000ull + static_cast<unsigned>(index), 1, {}, {}, {});
    }
  }
  // Until every host thread is inside a tune-away query (while a release is
  // held, none can get the data-call service and end one).
  bool EveryHostThreadInATuneawayQuery() {
    return WaitUntil([&] {
      for (int i = 0; i < kHostThreads; ++i) {
        if (!inTuneaway[i].load()) return false;
      }
      return true;
    });
  }

  std::atomic<bool> stop{false};
  std::atomic<bool> inTuneaway[kHostThreads] = {};
  // pauseMu guards paused and parked.
  std::mutex pauseMu;
  std::condition_variable pauseChanged;
  bool paused = false;
  int parked = 0;
  embms_test::HoldPoint releaseHolds[kRestarts][kReleasesPerLinkUp];
  std::atomic<int> released[kRestarts] = {};
};

// The data-call subsystem restarts with the modem, again and again, while
// host threads keep calling getTuneawayInfoReq and activateTmgi. Each
// release the link-up makes is held until every host thread is inside a
// tune-away query, so that their requests meet the moment between the old
// instance's release and the new instance. Every link-up still leaves the
// library started in restart mode, and eMBMS enables.
TEST_F(DataCallRestartUnderHostLoadTest, EveryLinkUpLeavesTheLibraryStartedInRestartMode) {
  ASSERT_EQ(service->registerCallback(hostHandle), 0);
  ASSERT_TRUE(StateIs(tavo::SERVICE_STATE_READY));
  ASSERT_TRUE(LibraryStarted());
  sim::kep::TmgiAnswer silent;
  silent.send_event = false;
  sim::kep::SetActivateAnswer(sim::kep::kAnyTmgi, silent);
  sim::kep::SetTuneawayAnswer(sim::kep::Tuneaway(), false);

  std::vector<embms_test::JoiningThread> threads;
  for (int i = 0; i < kHostThreads; ++i) {
    threads.emplace_back([this, i] { HostLoop(i); }, [this] { Unblock(); });
  }

  for (int round = 0; round < kRestarts; ++round) {
    SCOPED_TRACE("restart " + std::to_string(round + 1));
    sim::kep::SubsystemRestart();
    LoseLink();
    if (HasFatalFailure()) return;
    // A tune-away query while the link is down makes an instance in normal
    // mode, which the restarted library refuses.
    ASSERT_TRUE(WaitUntil(
        [] { return static_cast<bool>(tavo::KepService::getExistingKepInstance()); }));

    // The host threads wait outside their requests while the link comes
    // up, so that no host thread holds the old instance when the link-up
    // lets it go.
    Pause(true);
    ASSERT_TRUE(EveryHostThreadParked());
    HoldReleases(round);
    host->Clear();
    sim::zel_client::SetServiceUp(sim::zel_client::kNas, true);
    // Each release the link-up makes (the old instance; again after a
    // refused start) is let go once every host thread is inside a request.
    for (int k = 0; k < kReleasesPerLinkUp; ++k) {
      ASSERT_TRUE(WaitUntil(
          [&] { return released[round].load() > k || embms_test::LinkUpEnded(*host, 0); }));
      if (released[round].load() <= k) break;
      ASSERT_TRUE(releaseHolds[round][k].WaitEntered());
      Pause(false);
      ASSERT_TRUE(EveryHostThreadInATuneawayQuery());
      releaseHolds[round][k].Open();
    }
    Pause(false);
    sim::kep::SetReleaseHook(nullptr);
    for (embms_test::HoldPoint& hold : releaseHolds[round]) hold.Open();

    ASSERT_TRUE(embms_test::WaitServiceReady(*host, 0, *service))
        << "library state " << tavo::KepService::getKepLibState();
    EXPECT_EQ(sim::kep::GetLibState(), sim::kep::LibState::kReady);
    const std::vector<sim::kep::JournalEntry> inits = sim::kep::Calls(sim::kep::Call::kInit);
    ASSERT_FALSE(inits.empty());
    EXPECT_EQ(inits.back().mode, KEP_INIT_MODE_RESTART);
    EXPECT_EQ(inits.back().result, 0);
    // The host threads' activations may hold every place for host requests
    // in flight; they drain while the threads wait.
    Pause(true);
    ASSERT_TRUE(EveryHostThreadParked());
    ExpectEnableSucceeds(true);
    Pause(false);
    if (HasFailure()) return;
  }
}

// The data-call library completes its start on a thread of its own, and on a
// loaded machine that can come after the link is up. Held back past the
// link-up here, an enable sent as soon as the host hears TRANSPORT_CONNECTED
// must still find the library started when it reaches the data call, and
// succeed.
class DataCallStartHeldTest : public StackDataCallTest {
 protected:
  DataCallStartHeldTest() { holdLibraryStart = true; }
};

TEST_F(DataCallStartHeldTest, AnEnableRightAfterReadyWaitsForTheDataCallLibrarysStart) {
  embms_test::ScopedLogCapture logs;
  ASSERT_EQ(service->registerCallback(hostHandle), 0);
  ASSERT_TRUE(host->WaitForText("serviceStatusNotification(5)"));
  ASSERT_EQ(service->enable(), tavo::EMBMS_RESULT_SUCCESS);
  // Until the enable has reached the modem while the link-up waits for the
  // start, or the enable has been answered without it.
  ASSERT_TRUE(WaitUntil([&] {
    return host->Count("enableResponse") > 0 ||
           (logs.Contains("ruvos", "waiting for the data-call library to complete its start") &&
            sim::zel_client::WaitForRequests(sim::zel_client::kNas, kNasConfigEmbms, 1,
                                             std::chrono::milliseconds(0)));
  }));
  ASSERT_EQ(host->Count("enableResponse"), 0u)
      << "answered before the data-call library started: "
      << host->Calls("enableResponse")[0].text();
  EXPECT_EQ(tavo::KepService::getKepLibState(), tavo::KEP_LIB_STATE_STARTED);
  ASSERT_TRUE(sim::kep::ReleaseCompletion());

  ASSERT_TRUE(host->WaitForCount("enableResponse", 1));
  EXPECT_EQ(host->Calls("enableResponse")[0].text(), "enableResponse(0,embms0,0)");
  std::vector<std::string> expected = embms_test::ReadySequence();
  expected.push_back("radio:0");
  ASSERT_TRUE(WaitUntil(
      [&] { return embms_test::LinkNotifications(*host, 0).size() >= expected.size(); }));
  EXPECT_EQ(embms_test::LinkNotifications(*host, 0), expected);
}

}  // namespace
