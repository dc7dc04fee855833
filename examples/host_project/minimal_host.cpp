// minimal_host: the smallest host of the eMBMS service library, built against
// the installed package (CMakeLists.txt beside it). RunEmbms below is the
// README's host lines as they stand there; MyCallbacks is the callback object
// those lines expect of the host, and examples/embms_host/host_loop.{h,cpp}
// the loop they give the library's timer manager. It runs against whatever
// platform libraries the installed library loads (on a development machine,
// the simulators installed beside it): the service comes ready, an enable is
// answered, reset ends it. Prints "minimal_host ok: ..." and exits 0 on
// success, else says what was missing and exits 1.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <string>

#include "embms/service/embms_service_interface.h"
#include "runtime/base/shared_ptr.h"

namespace {

constexpr std::chrono::seconds kDeadline{60};

}  // namespace

// The host's callback object: every operation, of which RunEmbms waits for
// two. Called on the library's "CALLBACK" thread and, for the immediate
// answers, on the requesting thread; _mu guards the marks.
class MyCallbacks : public tavo::EmbmsServiceCallbackInterface {
 public:
  // Until the service is ready every request returns 4 (not ready).
  void WaitUntilReady() { Wait(&_ready); }
  void WaitUntilEnabled() { Wait(&_enabled); }

  bool ready() const {
    std::lock_guard<std::mutex> lock(_mu);
    return _ready;
  }
  bool enabled() const {
    std::lock_guard<std::mutex> lock(_mu);
    return _enabled;
  }
  std::string enable_answer() const {
    std::lock_guard<std::mutex> lock(_mu);
    return _enable_answer;
  }

  // Ready at the link-up's closing TRANSPORT_CONNECTED, the one right after
  // RADIO_AVAILABLE (or TRANSPORT_RECONNECTED); see
  // embms_service_status_enum.
  void serviceStatusNotification(tavo::embms_service_status_enum status) override {
    bool closing = false;
    {
      std::lock_guard<std::mutex> lock(_mu);
      closing = status == tavo::TRANSPORT_RECONNECTED ||
                (status == tavo::TRANSPORT_CONNECTED && _radio_available_last);
      _radio_available_last = false;
    }
    if (closing) Mark(&_ready);
  }
  void radioStateNotification(uint32_t state) override {
    std::lock_guard<std::mutex> lock(_mu);
    _radio_available_last = state == tavo::RADIO_AVAILABLE;
  }
  void enableResponse(tavo::embms_response_code_enum code, const std::string& interfaceName,
                      uint32_t /*interfaceIndex*/) override {
    {
      std::lock_guard<std::mutex> lock(_mu);
      _enable_answer = "code " + std::to_string(code) + ", interface \"" + interfaceName + "\"";
    }
    Mark(&_enabled);
  }

  void activeTmgiListNotification(std::list<unsigned long long>) override {}
  void availableTmgiListNotification(std::list<unsigned long long>) override {}
  void oosNotification(uint32_t, std::list<unsigned long long>) override {}
  void broadcastCoverageNotification(uint32_t) override {}
  void cellGlobalIdNotification(std::string, std::string, std::string) override {}
  void saiNotification(std::list<uint32_t>, std::list<uint32_t>, std::list<uint32_t>) override {}
  void disableResponse(tavo::embms_response_code_enum) override {}
  void activateTmgiResponse(uint32_t, unsigned long long) override {}
  void deactivateTmgiResponse(uint32_t, unsigned long long) override {}
  void activeLogPacketIDsResponse(std::list<int>) override {}
  void signalStrengthResponse(tavo::embms_response_code_enum, std::list<int>, std::list<float>,
                              std::list<float>, std::list<int>,
                              std::list<unsigned long long>) override {}
  void timeResponse(const tavo::embms_response_code_enum&, const long long&, const bool&,
                    const bool&, const int&, const long&) override {}
  void contentDescriptionControlNotification(unsigned long long, int32_t, int32_t) override {}
  void sibNotification(std::list<std::string>, std::list<std::string>) override {}
  void interestedTmgiListRequest() override {}
  void e911StateNotification(bool) override {}
  void currentRatNotification(uint32_t) override {}
  void tuneawayInfoResponse(uint32_t, std::list<tavo::embms_tuneaway_data_info>) override {}

 private:
  void Mark(bool* mark) {
    {
      std::lock_guard<std::mutex> lock(_mu);
      *mark = true;
    }
    _changed.notify_all();
  }
  // Waits for |mark|, at most kDeadline; main() reports a mark that never came.
  void Wait(const bool* mark) {
    std::unique_lock<std::mutex> lock(_mu);
    _changed.wait_for(lock, kDeadline, [mark] { return *mark; });
  }

  mutable std::mutex _mu;
  std::condition_variable _changed;
  bool _ready = false;                 // guarded by _mu
  bool _enabled = false;               // guarded by _mu
  bool _radio_available_last = false;  // guarded by _mu; the last link call was RADIO_AVAILABLE
  std::string _enable_answer;          // guarded by _mu
};

// ---- The README's host lines, as they stand there ----
#include "embms/service/embms_service.h"
#include "examples/embms_host/host_loop.h"
#include "runtime/base/timer_manager.h"

void RunEmbms(const brin::base::shared_ptr<MyCallbacks>& host) {
  brin::base::shared_ptr<embms_host::HostLoop> loop(new embms_host::HostLoop());
  loop->start();
  brin::base::shared_ptr<brin::base::io_service> timers(loop);
  brin::base::timer_manager::initialize(timers);  // before registerCallback
  tavo::EmbmsServiceConfigInfo config{1, "rmnet_embms"};  // reconnect 1 s after a loss
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> service =
      tavo::createEmbmsService(config, tavo::ZelIpConfigInfo{});
  service->registerCallback(host);
  host->WaitUntilReady();  // the link-up's closing TRANSPORT_CONNECTED came
  if (service->enable() == tavo::EMBMS_RESULT_SUCCESS) host->WaitUntilEnabled();
  static_cast<tavo::EmbmsService*>(service.get())->reset();  // never inside a callback
  service.reset();
  loop->stop();
}
// ---- End of the README's host lines ----

int main() {
  brin::base::shared_ptr<MyCallbacks> host(new MyCallbacks());
  RunEmbms(host);
  const bool ok =
      host->ready() && host->enabled() && host->enable_answer().compare(0, 7, "code 0,") == 0;
  if (!ok) {
    printf("minimal_host failed: ready %d, enable answer \"%s\"\n", host->ready(),
           host->enable_answer().c_str());
    return 1;
  }
  printf("minimal_host ok: ready, enabled (%s), reset\n", host->enable_answer().c_str());
  return 0;
}
