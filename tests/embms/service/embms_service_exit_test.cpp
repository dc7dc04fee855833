// A host that exits right after dropping its last handle inside a callback:
// the callback signals the main thread, which calls exit(0) at once, while
// the teardown hand-off may not even have begun. The library's exit handler
// waits for that hand-off, so the service is torn down whole before the
// process's statics go, and the process exits clean under the sanitizers
// (a sanitizer report turns the exit status non-zero).
//
// Each case runs in a child process (a death test). A check registered with
// atexit before the service exists runs after the library's own handler and
// fails the exit when the service was not torn down.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "embms/datacall/embms_kep_service.h"
#include "embms/service/embms_service.h"
#include "kep_sim.h"
#include "tests/support/recording_callback.h"
#include "tests/support/simulated_stack.h"
#include "tests/support/timer_manager_loop.h"
#include "tests/support/wait_until.h"
#include "zel_client_sim.h"

namespace {

std::atomic<int> gHostsDestroyed{0};
std::atomic<bool> gEnabledAtDrop{false};

// Runs after the library's exit handler (registered later, so run earlier).
void CheckTornDownAtExit() {
  const bool destroyed = gHostsDestroyed.load() == 1;
  const bool modemOff = !sim::zel_client::GetModemState().embms_enabled;
  const bool noClient = sim::zel_client::LiveClients(sim::zel_client::kNas).empty();
  if (destroyed && modemOff && noClient) {
    std::fprintf(stderr, "service torn down at exit\n");
    return;
  }
  std::fprintf(stderr, "service not torn down at exit: host destroyed %d, eMBMS %s, %zu NAS clients\n",
               gHostsDestroyed.load(), modemOff ? "off" : "on",
               sim::zel_client::LiveClients(sim::zel_client::kNas).size());
  std::fflush(stderr);
  _exit(3);
}

enum class DropIn { kLinkUpIdle, kEnableAnswer };

// Holds the only handle on the service; drops it inside the chosen callback
// and wakes the main thread.
class ExitingHost : public embms_test::RecordingCallback {
 public:
  explicit ExitingHost(DropIn dropIn) : RecordingCallback(&gHostsDestroyed), dropIn(dropIn) {}

  void adopt(brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle) {
    std::lock_guard<std::mutex> lock(mu);
    service = std::move(handle);
  }
  void WaitDropped() {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, [this] { return dropped; });
  }

  void serviceStatusNotification(tavo::embms_service_status_enum status) override {
    RecordingCallback::serviceStatusNotification(status);
    if (status == tavo::TRANSPORT_CONNECTED && dropIn == DropIn::kLinkUpIdle) drop();
  }
  void enableResponse(tavo::embms_response_code_enum code, const std::string& interfaceName,
                      uint32_t interfaceIndex) override {
    RecordingCallback::enableResponse(code, interfaceName, interfaceIndex);
    if (dropIn != DropIn::kEnableAnswer) return;
    if (code != tavo::EMBMS_RESPONSE_SUCCESS) {
      std::lock_guard<std::mutex> lock(mu);
      if (service) service->enable();
      return;
    }
    gEnabledAtDrop = true;
    drop();
  }

 private:
  void drop() {
    brin::base::shared_ptr<tavo::EmbmsServiceInterface> last;
    {
      std::lock_guard<std::mutex> lock(mu);
      last.swap(service);
    }
    if (!last) return;
    last.reset();
    std::lock_guard<std::mutex> lock(mu);
    dropped = true;
    changed.notify_all();
  }

  const DropIn dropIn;
  std::mutex mu;
  std::condition_variable changed;
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> service;
  bool dropped = false;
};

void RunAndExit(DropIn dropIn) {
  std::atexit(&CheckTornDownAtExit);
  if (!embms_test::RestoreModem()) _exit(4);
  sim::kep::Reset();
  embms_test::EnsureTimerManager();
  ExitingHost* host = new ExitingHost(dropIn);
  {
    brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> cb(host);
    brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle = tavo::createEmbmsService(
        tavo::EmbmsServiceConfigInfo{1, "rmnet_data0"}, tavo::ZelIpConfigInfo{});
    if (static_cast<tavo::EmbmsService*>(handle.get())->registerCallback(cb) != 0) _exit(5);
    tavo::EmbmsService* service = static_cast<tavo::EmbmsService*>(handle.get());
    host->adopt(std::move(handle));
    // The host's handle keeps |service| until the enable answer drops it.
    if (dropIn == DropIn::kEnableAnswer) {
      if (!embms_test::WaitUntil([&] {
            return service->getState() == tavo::SERVICE_STATE_READY &&
                   tavo::KepService::getKepLibState() == tavo::KEP_LIB_STATE_INITIALISED;
          })) {
        _exit(6);
      }
      if (service->enable() != tavo::EMBMS_RESULT_SUCCESS) _exit(7);
    }
  }
  host->WaitDropped();
  std::exit(0);
}

class ExitRightAfterADrop : public ::testing::TestWithParam<DropIn> {};

TEST_P(ExitRightAfterADrop, TearsTheServiceDownBeforeTheProcessEnds) {
  // Forked without a new exec: under an emulator the test binary cannot be
  // exec'd again, and the parent has started no thread of its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(RunAndExit(GetParam()), ::testing::ExitedWithCode(0), "service torn down at exit");
}

INSTANTIATE_TEST_SUITE_P(Drops, ExitRightAfterADrop,
                         ::testing::Values(DropIn::kLinkUpIdle, DropIn::kEnableAnswer),
                         [](const ::testing::TestParamInfo<DropIn>& param) {
                           return std::string(param.param == DropIn::kLinkUpIdle ? "LinkUpIdle"
                                                                                : "EnableAnswer");
                         });

}  // namespace
