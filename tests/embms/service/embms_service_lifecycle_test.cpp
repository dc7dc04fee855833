// The service's lifecycle through the platform simulators: registerCallback
// racing reset, reset while eMBMS is enabled, and the host dropping its last
// handle from inside a callback. Afterwards no thread of the service runs,
// no modem client is held and nothing reaches the host.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "embms/datacall/embms_kep_service.h"
#include "embms/service/embms_service.h"
#include "kep_sim.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_gate.h"
#include "tests/support/service_test_support.h"
#include "tests/support/simulated_stack.h"
#include "tests/support/wait_until.h"
#include "zel_client_sim.h"

namespace tavo {

class EmbmsServiceTestPeer {
 public:
  // True when every loop the registration made has stopped (also when it
  // made none).
  static bool loopsStopped(EmbmsService& s) {
    for (brin::base::io_service* loop :
         {s.senderLoop.get(), s.receiverLoop.get(), s.callbackLoop.get()}) {
      if (loop != nullptr && !loop->stop_completed()) return false;
    }
    return true;
  }
};

}  // namespace tavo

namespace {

using embms_test::RecordingCallback;
using embms_test::WaitUntil;
using tavo::EmbmsService;
using Peer = tavo::EmbmsServiceTestPeer;

// Threads of this process, as the kernel lists them.
size_t ThreadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  size_t n = 0;
  while (const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.' ? 1 : 0;
  closedir(dir);
  return n;
}

bool NoModemClient() {
  return sim::zel_client::LiveClients(sim::zel_client::kNas).empty() &&
         sim::zel_client::LiveClients(sim::zel_client::kDsd).empty();
}

constexpr uint32_t kNasConfigEmbms = 0x62;

// The modem holds its answer to an eMBMS disable, while |holdIf| says so,
// until hold.Open(); every other request is answered as usual. Destroyed
// only after the service that sent the request has stopped its loops.
class HeldDisable {
 public:
  explicit HeldDisable(std::function<bool()> holdIf = [] { return true; }) {
    sim::zel_client::SetResponder(
        sim::zel_client::kNas, kNasConfigEmbms,
        [this, holdIf](const sim::zel_client::Request& request) {
          // eMBMS is on at the modem: this request switches it off.
          if (sim::zel_client::GetModemState().embms_enabled && holdIf()) hold.Hold();
          return sim::zel_client::DefaultReply(request);
        });
  }
  ~HeldDisable() {
    hold.Open();
    sim::zel_client::UseDefaultResponder(sim::zel_client::kNas, kNasConfigEmbms);
  }
  embms_test::HoldPoint hold;
};

class EmbmsServiceLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(embms_test::RestoreModem());
    sim::kep::Reset();
    embms_test::EnsureTimerManager();
  }

  static brin::base::shared_ptr<tavo::EmbmsServiceInterface> NewService() {
    return tavo::createEmbmsService(tavo::EmbmsServiceConfigInfo{1, "rmnet_data0"},
                                    tavo::ZelIpConfigInfo{});
  }
  static EmbmsService* Of(const brin::base::shared_ptr<tavo::EmbmsServiceInterface>& handle) {
    return static_cast<EmbmsService*>(handle.get());
  }
  // Ready, with the data-call library started, so that an enable can reach
  // the data call.
  static bool WaitReady(EmbmsService* service) {
    return WaitUntil([&] {
      return service->getState() == tavo::SERVICE_STATE_READY &&
             tavo::KepService::getKepLibState() == tavo::KEP_LIB_STATE_INITIALISED;
    });
  }

  // Registers |callback|, waits for ready, enables eMBMS and waits until it
  // is enabled.
  static void RegisterAndEnable(
      EmbmsService* service,
      const brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface>& callback) {
    ASSERT_EQ(service->registerCallback(callback), 0);
    ASSERT_TRUE(WaitReady(service));
    ASSERT_EQ(service->enable(), 0);
    ASSERT_TRUE(WaitUntil([&] { return service->isClientInEmbmsEnabledState(); }));
  }

  // One whole session, ready and reset, so that every process-wide thread
  // (the transport loop, the simulators' delivery threads, the host's timer
  // loop) runs before a test counts threads.
  static void WarmUp() {
    brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle = NewService();
    brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> cb(new RecordingCallback());
    ASSERT_EQ(Of(handle)->registerCallback(cb), 0);
    ASSERT_TRUE(WaitReady(Of(handle)));
    Of(handle)->reset();
    ASSERT_TRUE(sim::zel_client::Drain(embms_test::kLongWait));
    ASSERT_TRUE(sim::kep::Drain(embms_test::kLongWait));
  }
};

// Two host threads, one registering and one resetting a fresh service at the
// same moment, 200 times. A registration either comes first and is torn down
// by the reset, or finds the service reset and builds nothing: once both
// calls have returned, no loop of the service runs and no modem client is
// held.
TEST_F(EmbmsServiceLifecycleTest, RegistrationRacingResetLeavesNothingRunning) {
  WarmUp();
  const size_t baseline = ThreadCount();
  int registered = 0;
  for (int cycle = 0; cycle < 200; ++cycle) {
    brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle = NewService();
    EmbmsService* service = Of(handle);
    RecordingCallback* host = new RecordingCallback();
    brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> cb(host);
    std::atomic<int> arrived{0};
    std::atomic<bool> go{false};
    int result = -1;
    auto atTheLine = [&] {
      arrived.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
    };
    std::thread registering([&] {
      atTheLine();
      result = service->registerCallback(cb);
    });
    std::thread resetting([&] {
      atTheLine();
      service->reset();
    });
    while (arrived.load() < 2) std::this_thread::yield();
    go = true;
    registering.join();
    resetting.join();
    registered += result == 0 ? 1 : 0;
    ASSERT_TRUE(result == 0 || result == 1) << "cycle " << cycle << ": " << result;
    ASSERT_TRUE(Peer::loopsStopped(*service)) << "cycle " << cycle;
    ASSERT_TRUE(NoModemClient()) << "cycle " << cycle;
    // A joined thread may stay listed for a moment after its join.
    ASSERT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }))
        << "cycle " << cycle << ": " << ThreadCount() << " threads, " << baseline << " before";
    // What reached the host did so before reset returned; the modem and the
    // data-call library deliver on, and none of it gets through.
    const size_t heard = host->Calls().size();
    ASSERT_TRUE(sim::zel_client::Drain(embms_test::kLongWait));
    ASSERT_TRUE(sim::kep::Drain(embms_test::kLongWait));
    ASSERT_EQ(host->Calls().size(), heard) << "cycle " << cycle << ": " << host->Texts().back();
    handle.reset();
  }
  // Whatever the modem and the data-call library still deliver finds
  // nothing to start.
  ASSERT_TRUE(sim::zel_client::Drain(embms_test::kLongWait));
  ASSERT_TRUE(sim::kep::Drain(embms_test::kLongWait));
  EXPECT_TRUE(NoModemClient());
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }));
  EXPECT_FALSE(tavo::KepService::getExistingKepInstance());
  // How often each side won is the scheduler's choice; reported only.
  std::printf("registrations that won: %d of 200\n", registered);
}

// A second host thread's reset, made while the first reset waits for its
// disable, returns only once the teardown is complete: the loops have
// stopped, and nothing reaches the host after it returned.
TEST_F(EmbmsServiceLifecycleTest, ASecondResetReturnsOnlyOnceTheTeardownIsComplete) {
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle = NewService();
  EmbmsService* service = Of(handle);
  RecordingCallback* host = new RecordingCallback();
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> cb(host);
  ASSERT_NO_FATAL_FAILURE(RegisterAndEnable(service, cb));

  HeldDisable held;
  embms_test::ScopedLogCapture logs;
  std::thread first([&] { service->reset(); });
  ASSERT_TRUE(held.hold.WaitEntered());  // the first reset's disable is at the modem
  bool stoppedAtReturn = false;
  size_t doneAtReturn = 0;
  size_t heardAtReturn = 0;
  std::thread second([&] {
    service->reset();
    stoppedAtReturn = Peer::loopsStopped(*service);
    doneAtReturn = logs.Count("ruvos", "EmbmsService reset done.");
    heardAtReturn = host->Size();
  });
  ASSERT_TRUE(WaitUntil([&] { return logs.Count("ruvos", "EmbmsService reset Called") == 2; }));
  held.hold.Open();
  first.join();
  second.join();
  EXPECT_TRUE(stoppedAtReturn) << "the second reset returned while the teardown went on";
  EXPECT_EQ(doneAtReturn, 1u);
  ASSERT_TRUE(sim::zel_client::Drain(embms_test::kLongWait));
  ASSERT_TRUE(sim::kep::Drain(embms_test::kLongWait));
  EXPECT_EQ(host->Size(), heardAtReturn) << host->Texts().back();
  EXPECT_TRUE(NoModemClient());
}

// A host whose callback object holds the only handle and drops it inside
// the answer to the disable that reset itself sent.
class DropOnDisableAnswer : public RecordingCallback {
 public:
  explicit DropOnDisableAnswer(std::atomic<int>* destroyed) : RecordingCallback(destroyed) {}
  void adopt(brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle) {
    std::lock_guard<std::mutex> lock(mu);
    service = std::move(handle);
  }
  void disableResponse(tavo::embms_response_code_enum code) override {
    RecordingCallback::disableResponse(code);
    brin::base::shared_ptr<tavo::EmbmsServiceInterface> last;
    {
      std::lock_guard<std::mutex> lock(mu);
      last.swap(service);
    }
    last.reset();
  }

 private:
  std::mutex mu;
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> service;
};

// The hand-off's teardown, finding the host's reset under way, waits for it:
// the service is freed once, after that reset has done with it (ASan would
// see the reset run on in freed memory).
TEST_F(EmbmsServiceLifecycleTest, LastHandleDroppedInsideResetsOwnDisableAnswer) {
  std::atomic<int> destroyed{0};
  DropOnDisableAnswer* host = new DropOnDisableAnswer(&destroyed);
  EmbmsService* service = nullptr;
  {
    brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle = NewService();
    service = Of(handle);
    brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> cb(host);
    ASSERT_NO_FATAL_FAILURE(RegisterAndEnable(service, cb));
    host->adopt(std::move(handle));
  }
  embms_test::ScopedLogCapture logs;
  service->reset();  // the host's handle goes inside this call
  ASSERT_TRUE(WaitUntil([&] { return destroyed.load() == 1; }));
  EXPECT_EQ(logs.Count("ruvos", "last handle dropped inside a callback"), 1u);
  EXPECT_EQ(logs.Count("ruvos", "EmbmsService reset done."), 1u);
  ASSERT_TRUE(sim::zel_client::Drain(embms_test::kLongWait));
  EXPECT_TRUE(NoModemClient());
  EXPECT_EQ(destroyed.load(), 1);
}

// A callback that notes when the disable answer reached it.
class DisableTimingCallback : public RecordingCallback {
 public:
  void disableResponse(tavo::embms_response_code_enum code) override {
    answeredAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
    RecordingCallback::disableResponse(code);
  }
  std::atomic<std::chrono::steady_clock::rep> answeredAt{0};
};

// reset while eMBMS is enabled disables it and goes on as soon as the
// disable has completed, instead of after a fixed second. (The bound below
// is half that second: the teardown after the answer takes milliseconds.)
TEST_F(EmbmsServiceLifecycleTest, ResetWhileEnabledGoesOnOnceTheDisableCompleted) {
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle = NewService();
  EmbmsService* service = Of(handle);
  DisableTimingCallback* cb = new DisableTimingCallback();
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> cbHandle(cb);
  ASSERT_NO_FATAL_FAILURE(RegisterAndEnable(service, cbHandle));

  embms_test::ScopedLogCapture logs;
  service->reset();
  const std::chrono::steady_clock::time_point returned = std::chrono::steady_clock::now();
  EXPECT_EQ(logs.Count("ruvos", "EmbmsService sleep for 1 Seconds"), 1u);
  ASSERT_EQ(cb->Count("disableResponse"), 1u) << "reset returned before the disable completed";
  EXPECT_EQ(cb->Texts().back(), "disableResponse(0)");
  const std::chrono::steady_clock::time_point answered(
      std::chrono::steady_clock::duration(cb->answeredAt.load()));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - answered).count(), 500)
      << "ms: reset waited on after the disable had completed";
  EXPECT_TRUE(NoModemClient());
}

// Where a host whose callback object owns the service drops that last
// handle: inside the enable answer, inside the disable answer, or inside the
// link notification of a link-up or of a link loss (eMBMS enabled).
enum class DropIn { kEnableAnswer, kDisableAnswer, kLinkUp, kLinkLoss };

// The host of the pattern. Once it holds the handle and has seen the link
// go down, it enables eMBMS at the next link-up (again after a failed
// enable), disables it once enabled when it is to drop inside the disable
// answer, and drops the handle at its chosen callback. All of it runs on
// the service's "CALLBACK" loop; the test thread only hands it the handle.
class OwningHost : public RecordingCallback {
 public:
  OwningHost(DropIn dropIn, std::atomic<int>* destroyed, std::atomic<bool>* dropped)
      : RecordingCallback(destroyed), dropIn(dropIn), dropped(dropped) {}

  void adopt(brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle) {
    std::lock_guard<std::mutex> lock(mu);
    service = std::move(handle);
  }
  bool enabled() const { return isEnabled.load(); }

  void serviceStatusNotification(tavo::embms_service_status_enum status) override {
    RecordingCallback::serviceStatusNotification(status);
    if (status == tavo::TRANSPORT_DISCONNECTED) {
      if (dropIn == DropIn::kLinkLoss && isEnabled.load()) {
        drop();
      } else {
        sawLoss = held();
      }
    } else if (status == tavo::TRANSPORT_CONNECTED && sawLoss) {
      if (dropIn == DropIn::kLinkUp) {
        drop();
      } else {
        call([](tavo::EmbmsServiceInterface& s) { s.enable(); });
      }
    }
  }
  void enableResponse(tavo::embms_response_code_enum code, const std::string& interfaceName,
                      uint32_t interfaceIndex) override {
    RecordingCallback::enableResponse(code, interfaceName, interfaceIndex);
    if (dropIn == DropIn::kEnableAnswer) {
      drop();
    } else if (code != tavo::EMBMS_RESPONSE_SUCCESS) {
      call([](tavo::EmbmsServiceInterface& s) { s.enable(); });
    } else if (dropIn == DropIn::kDisableAnswer) {
      call([](tavo::EmbmsServiceInterface& s) { s.disable(); });
    } else {
      isEnabled.store(true);
    }
  }
  void disableResponse(tavo::embms_response_code_enum code) override {
    RecordingCallback::disableResponse(code);
    if (dropIn == DropIn::kDisableAnswer) drop();
  }

 private:
  bool held() {
    std::lock_guard<std::mutex> lock(mu);
    return static_cast<bool>(service);
  }
  template <typename F>
  void call(F f) {
    std::lock_guard<std::mutex> lock(mu);
    if (service) f(*service);
  }
  void drop() {
    brin::base::shared_ptr<tavo::EmbmsServiceInterface> last;
    {
      std::lock_guard<std::mutex> lock(mu);
      last.swap(service);
    }
    if (!last) return;
    last.reset();  // the host's last handle
    dropped->store(true);
  }

  const DropIn dropIn;
  std::atomic<bool>* const dropped;
  bool sawLoss = false;  // "CALLBACK" only
  std::atomic<bool> isEnabled{false};
  std::mutex mu;
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> service;
};

// The host drops its last handle from inside a callback, and the modem and
// the data-call library go on delivering: data-call events on every live
// handle, a modem restart and a service bounce. The service is torn down
// all the same: its threads end, no modem client is held, the data-call
// service is gone and the host's callback object is released, once.
class LastHandleDroppedInsideACallback : public EmbmsServiceLifecycleTest,
                                          public ::testing::WithParamInterface<DropIn> {
 protected:
  // A ready service held by |host| alone, then a link bounce (two, with
  // eMBMS enabled in between, for a drop at the link loss) that sets the
  // host off; returns once the host has dropped its handle.
  static void HandOverAndDrop(OwningHost* host, DropIn dropIn, const std::atomic<bool>& dropped) {
    {
      brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle = NewService();
      brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> cb(host);
      ASSERT_EQ(Of(handle)->registerCallback(cb), 0);
      ASSERT_TRUE(WaitReady(Of(handle)));
      host->adopt(std::move(handle));
    }
    sim::zel_client::Bounce(sim::zel_client::kNas);
    if (dropIn == DropIn::kLinkLoss) {
      ASSERT_TRUE(WaitUntil([&] { return host->enabled(); }));
      sim::zel_client::Bounce(sim::zel_client::kNas);
    }
    ASSERT_TRUE(WaitUntil([&] { return dropped.load(); }));
  }
};

TEST_P(LastHandleDroppedInsideACallback, TearsTheServiceDownWhole) {
  WarmUp();
  const size_t baseline = ThreadCount();
  const DropIn dropIn = GetParam();
  std::atomic<int> destroyed{0};
  std::atomic<bool> dropped{false};
  OwningHost* host = new OwningHost(dropIn, &destroyed, &dropped);
  embms_test::ScopedLogCapture logs;
  ASSERT_NO_FATAL_FAILURE(HandOverAndDrop(host, dropIn, dropped));
  for (kep_data_srvc_hndl h : sim::kep::LiveHandles()) {
    sim::kep::InjectEvent(h, KEP_EVT_NET_CONNECTED, sim::kep::EventInfo());
    sim::kep::InjectEvent(h, KEP_NET_TMGI_LIST_CHANGED,
                          sim::kep::MakeTmgiListInfo(sim::kep::TmgiList()));
  }
  sim::zel_client::RestartModem();
  sim::zel_client::Bounce(sim::zel_client::kDsd);

  ASSERT_TRUE(WaitUntil([&] { return destroyed.load() == 1; }));
  ASSERT_TRUE(sim::zel_client::Drain(embms_test::kLongWait));
  ASSERT_TRUE(sim::kep::Drain(embms_test::kLongWait));
  EXPECT_TRUE(NoModemClient());
  EXPECT_FALSE(tavo::KepService::getExistingKepInstance());
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }))
      << ThreadCount() << " threads, " << baseline << " before";
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(logs.Count("ruvos", "last handle dropped inside a callback"), 1u);
}

// The host drops its last handle inside a callback and makes a new service
// at once, while the old service's teardown may still be under way (its
// disable, if it sends one, is held at the modem until the new service
// either waits or is ready). The old teardown releases nothing the new
// service bound: the new service's enable succeeds, and nothing of the old
// service reaches the new host.
using NewServiceAfterADrop = LastHandleDroppedInsideACallback;

TEST_P(NewServiceAfterADrop, KeepsTheDataCallServiceItBound) {
  const DropIn dropIn = GetParam();
  std::atomic<int> destroyed{0};
  std::atomic<bool> dropped{false};
  // Only the old teardown's disable is held: the host's own comes before
  // the drop.
  HeldDisable held([&] { return dropped.load(); });
  OwningHost* old = new OwningHost(dropIn, &destroyed, &dropped);
  embms_test::ScopedLogCapture logs;
  ASSERT_NO_FATAL_FAILURE(HandOverAndDrop(old, dropIn, dropped));

  brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle = NewService();
  EmbmsService* service = Of(handle);
  RecordingCallback* fresh = new RecordingCallback();
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> cb(fresh);
  std::thread opener([&] {
    WaitUntil([&] {
      return logs.Count("ruvos", "an earlier EmbmsService teardown is under way") > 0 ||
             service->getState() == tavo::SERVICE_STATE_READY;
    });
    held.hold.Open();
  });
  const int registered = service->registerCallback(cb);
  opener.join();
  ASSERT_EQ(registered, 0);
  ASSERT_TRUE(WaitReady(service));
  ASSERT_TRUE(WaitUntil([&] { return destroyed.load() == 1; }));
  ASSERT_EQ(service->enable(), 0);
  ASSERT_TRUE(WaitUntil([&] { return fresh->Count("enableResponse") == 1; }));
  EXPECT_EQ(fresh->Calls("enableResponse").front().value, tavo::EMBMS_RESPONSE_SUCCESS)
      << fresh->Texts().back();
  EXPECT_TRUE(service->isClientInEmbmsEnabledState());
  service->reset();
  EXPECT_EQ(fresh->Count("enableResponse"), 1u);
  EXPECT_EQ(fresh->Count("disableResponse"), 1u);  // the new service's own reset
  EXPECT_FALSE(tavo::KepService::getExistingKepInstance());
}

std::string DropInName(const ::testing::TestParamInfo<DropIn>& param) {
  const char* const names[] = {"EnableAnswer", "DisableAnswer", "LinkUp", "LinkLoss"};
  return names[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Callbacks, LastHandleDroppedInsideACallback,
                         ::testing::Values(DropIn::kEnableAnswer, DropIn::kDisableAnswer,
                                           DropIn::kLinkUp, DropIn::kLinkLoss),
                         DropInName);
INSTANTIATE_TEST_SUITE_P(Callbacks, NewServiceAfterADrop,
                         ::testing::Values(DropIn::kEnableAnswer, DropIn::kDisableAnswer,
                                           DropIn::kLinkUp, DropIn::kLinkLoss),
                         DropInName);

}  // namespace
