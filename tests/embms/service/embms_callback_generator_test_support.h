// Test support for the callback generator and the response receiver:
// - RecordingHostCallback: a host callback object that records every call as
//   one text ("enableResponse(0,rmnet0,0)", lists as "[1,2]") with the thread
//   it came on, and can run a hook inside any call;
// - TestLoop: a started single-threaded loop with a flush (a marker runnable
//   the test waits for) and the identity of its worker thread;
// - EmbmsCallbackGeneratorTestPeer: the generator's private steps and fields.
// The recorder is shared between the loop threads and the test thread under
// its own std::mutex; the hook runs outside it.
#ifndef TESTS_EMBMS_SERVICE_EMBMS_CALLBACK_GENERATOR_TEST_SUPPORT_H_
#define TESTS_EMBMS_SERVICE_EMBMS_CALLBACK_GENERATOR_TEST_SUPPORT_H_

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "embms/service/embms_callback_generator.h"
#include "embms/service/embms_service_interface.h"
#include "runtime/base/io_service.h"
#include "runtime/base/runnable.h"
#include "runtime/base/service_event.h"
#include "runtime/base/shared_ptr.h"
#include "tests/support/wait_until.h"

namespace embms_test {

template <typename T>
std::string ListText(const std::list<T>& values) {
  std::ostringstream out;
  out << "[";
  bool first = true;
  for (const T& value : values) {
    if (!first) out << ",";
    out << value;
    first = false;
  }
  out << "]";
  return out.str();
}

class RecordingHostCallback : public tavo::EmbmsServiceCallbackInterface {
 public:
  struct Call {
    std::string text;
    std::thread::id thread;
  };

  explicit RecordingHostCallback(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~RecordingHostCallback() override {
    if (destroyed_ != nullptr) destroyed_->fetch_add(1);
  }

  // Runs inside every call, after it was recorded, on the calling thread.
  void SetHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    hook_ = std::move(hook);
  }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Call& call : Calls()) texts.push_back(call.text);
    return texts;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_.size();
  }
  bool WaitForCount(size_t count) const {
    return WaitUntil([&] { return Count() >= count; });
  }
  bool WaitFor(const std::string& text) const {
    return WaitUntil([&] {
      for (const std::string& t : Texts()) {
        if (t == text) return true;
      }
      return false;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }

  void activeTmgiListNotification(std::list<unsigned long long> tmgiList) override {  // NOLINT
    Record("activeTmgiListNotification(" + ListText(tmgiList) + ")");
  }
  void availableTmgiListNotification(std::list<unsigned long long> tmgiList) override {  // NOLINT
    Record("availableTmgiListNotification(" + ListText(tmgiList) + ")");
  }
  void oosNotification(uint32_t reason,
                       std::list<unsigned long long> tmgiList) override {  // NOLINT
    Record("oosNotification(" + std::to_string(reason) + "," + ListText(tmgiList) + ")");
  }
  void broadcastCoverageNotification(uint32_t state) override {
    Record("broadcastCoverageNotification(" + std::to_string(state) + ")");
  }
  void serviceStatusNotification(tavo::embms_service_status_enum status) override {
    Record("serviceStatusNotification(" + std::to_string(status) + ")");
  }
  void cellGlobalIdNotification(std::string mcc, std::string mnc, std::string cellId) override {
    Record("cellGlobalIdNotification(" + mcc + "," + mnc + "," + cellId + ")");
  }
  void radioStateNotification(uint32_t state) override {
    Record("radioStateNotification(" + std::to_string(state) + ")");
  }
  void saiNotification(std::list<uint32_t> serving, std::list<uint32_t> counts,
                       std::list<uint32_t> all) override {
    Record("saiNotification(" + ListText(serving) + "," + ListText(counts) + "," + ListText(all) +
           ")");
  }
  void enableResponse(tavo::embms_response_code_enum code, const std::string& interfaceName,
                      uint32_t interfaceIndex) override {
    Record("enableResponse(" + std::to_string(code) + "," + interfaceName + "," +
           std::to_string(interfaceIndex) + ")");
  }
  void disableResponse(tavo::embms_response_code_enum code) override {
    Record("disableResponse(" + std::to_string(code) + ")");
  }
  void activateTmgiResponse(uint32_t status, unsigned long long tmgi) override {  // NOLINT
    Record("activateTmgiResponse(" + std::to_string(status) + "," + std::to_string(tmgi) + ")");
  }
  void deactivateTmgiResponse(uint32_t status, unsigned long long tmgi) override {  // NOLINT
    Record("deactivateTmgiResponse(" + std::to_string(status) + "," + std::to_string(tmgi) + ")");
  }
  void activeLogPacketIDsResponse(std::list<int> ids) override {
    Record("activeLogPacketIDsResponse(" + ListText(ids) + ")");
  }
  void signalStrengthResponse(tavo::embms_response_code_enum code, std::list<int> entryIds,
                              std::list<float> first, std::list<float> second,
                              std::list<int> tmgiCounts,
                              std::list<unsigned long long> tmgis) override {  // NOLINT
    Record("signalStrengthResponse(" + std::to_string(code) + "," + ListText(entryIds) + "," +
           ListText(first) + "," + ListText(second) + "," + ListText(tmgiCounts) + "," +
           ListText(tmgis) + ")");
  }
  void timeResponse(const tavo::embms_response_code_enum& code,
                    const long long& timeMseconds,  // NOLINT
                    const bool& timeInfoValid, const bool& dayLightSaving, const int& leapSeconds,
                    const long& localTimeOffset) override {  // NOLINT
    std::ostringstream out;
    out << "timeResponse(" << code << "," << timeMseconds << "," << timeInfoValid << ","
        << dayLightSaving << "," << leapSeconds << "," << localTimeOffset << ")";
    Record(out.str());
  }
  void contentDescriptionControlNotification(unsigned long long tmgi,
                                             int32_t contentControl,  // NOLINT
                                             int32_t statusControl) override {
    Record("contentDescriptionControlNotification(" + std::to_string(tmgi) + "," +
           std::to_string(contentControl) + "," + std::to_string(statusControl) + ")");
  }
  void sibNotification(std::list<std::string> mccs, std::list<std::string> mncs) override {
    Record("sibNotification(" + ListText(mccs) + "," + ListText(mncs) + ")");
  }
  void interestedTmgiListRequest() override { Record("interestedTmgiListRequest()"); }
  void e911StateNotification(bool emergencyMode) override {
    Record(std::string("e911StateNotification(") + (emergencyMode ? "1" : "0") + ")");
  }
  void currentRatNotification(uint32_t rat) override {
    Record("currentRatNotification(" + std::to_string(rat) + ")");
  }
  void tuneawayInfoResponse(uint32_t txId,
                            std::list<tavo::embms_tuneaway_data_info> entries) override {
    std::ostringstream out;
    out << "tuneawayInfoResponse(" << txId << ",[";
    bool first = true;
    for (const tavo::embms_tuneaway_data_info& entry : entries) {
      out << (first ? "" : ",") << entry.value << ":" << entry.tmgi;
      first = false;
    }
    out << "])";
    Record(out.str());
  }

 private:
  void Record(const std::string& text) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(Call{text, std::this_thread::get_id()});
      hook = hook_;
    }
    if (hook) hook(text);
  }

  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::function<void(const std::string&)> hook_;
  std::atomic<int>* destroyed_;
};

// Runs a std::function on the loop it is posted to.
class FunctionRunnable : public brin::base::runnable {
 public:
  explicit FunctionRunnable(std::function<void()> fn) : fn_(std::move(fn)) {}
  void execute() override { fn_(); }
  std::string get_name() override { return "test_function"; }

 private:
  std::function<void()> fn_;
};

// A started loop, stopped (its thread joined) on destruction.
class TestLoop {
 public:
  explicit TestLoop(const char* name)
      : loop_(static_cast<brin::base::io_service*>(new brin::base::io_service_single_threaded(1))) {
    loop_->set_name(name);
    loop_->start();
    Run([this] { thread_ = std::this_thread::get_id(); });
  }
  ~TestLoop() { loop_->stop(); }

  brin::base::shared_ptr<brin::base::io_service>& loop() { return loop_; }
  std::thread::id thread() const { return thread_; }

  void Post(std::function<void()> fn) {
    brin::base::shared_ptr<brin::base::runnable> work(
        static_cast<brin::base::runnable*>(new FunctionRunnable(std::move(fn))));
    loop_->post(work);
  }
  // Runs |fn| on the loop and waits until it has run, and with it everything
  // posted before.
  bool Run(std::function<void()> fn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    Post([fn, done] {
      fn();
      done->store(true);
    });
    return WaitUntil([done] { return done->load(); });
  }
  bool Flush() {
    return Run([] {});
  }

 private:
  brin::base::shared_ptr<brin::base::io_service> loop_;
  std::thread::id thread_;
};

}  // namespace embms_test

namespace tavo {

// The generator's private steps and fields, for tests. Call the steps on the
// generator's loop (TestLoop::Run); the state setter is locked and may run
// anywhere.
class EmbmsCallbackGeneratorTestPeer {
 public:
  static void SetState(EmbmsCallbackGenerator& g, embms_service_status_enum state) {
    g.setState(state);
  }
  static bool NasEmbmsEnabled(const EmbmsCallbackGenerator& g) { return g.nasEmbmsEnabled; }
  static void SetNasEmbmsEnabled(EmbmsCallbackGenerator& g, bool value) {
    g.nasEmbmsEnabled = value;
  }
  static size_t RegisteredIndications(const EmbmsCallbackGenerator& g) {
    return g.registeredIndications.size();
  }
  static size_t BoundSubscriptions(const EmbmsCallbackGenerator& g) {
    return g.boundSubscriptions.size();
  }
  static std::string InterfaceName(const EmbmsCallbackGenerator& g) { return g.interfaceName; }
  static void SendNASDisableEmbms(EmbmsCallbackGenerator& g) { g.sendNASDisableEmbms(); }
  static void BindMuxDataPort(EmbmsCallbackGenerator& g, bool initialAttempt) {
    g.bindMuxDataPort(initialAttempt);
  }
};

}  // namespace tavo

#endif  // TESTS_EMBMS_SERVICE_EMBMS_CALLBACK_GENERATOR_TEST_SUPPORT_H_
