// Shared pieces of the service-core tests: a host callback object that
// records every call with its thread, a transport that records every frame
// the sender hands it, the process-wide timer manager the host must start,
// and a harness that makes a service and registers it.
#ifndef TESTS_SUPPORT_SERVICE_TEST_SUPPORT_H_
#define TESTS_SUPPORT_SERVICE_TEST_SUPPORT_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "embms/datacall/embms_kep_service.h"
#include "embms/messages/zel_message_header.h"
#include "embms/modem/zel_transport_interface.h"
#include "embms/service/embms_service.h"
#include "embms/service/embms_service_interface.h"
#include "os/ruvos_lib.h"
#include "runtime/base/io_service.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/timer_manager.h"
#include "tests/support/wait_until.h"

namespace embms_test {

// Starts a loop that lives to the end of the test binary and hands it to the
// timer manager, once per binary, as a host must before registerCallback.
inline void EnsureTimerManager() {
  // Kept reachable, never stopped: the loop outlives every service.
  static brin::base::shared_ptr<brin::base::io_service>* const loop = [] {
    ruvos_lib_init();
    auto* l = new brin::base::shared_ptr<brin::base::io_service>(
        new brin::base::io_service_single_threaded(1));
    (*l)->set_name("HOST_TIMERS");
    (*l)->start();
    brin::base::timer_manager::initialize(*l);
    return l;
  }();
  (void)loop;
}

// One host callback call: the operation, its arguments as text and the
// thread it ran on.
struct HostCall {
  std::string name;
  std::string args;
  std::thread::id thread;
};

template <typename T>
std::string JoinList(const std::list<T>& values) {
  std::ostringstream out;
  out << "[";
  bool first = true;
  for (const T& v : values) {
    out << (first ? "" : ",") << v;
    first = false;
  }
  out << "]";
  return out.str();
}

// Records every callback; thread-safe (calls come from "CALLBACK" and from
// the host's own threads).
class RecordingCallback : public tavo::EmbmsServiceCallbackInterface {
 public:
  explicit RecordingCallback(std::atomic<int>* destroyed = nullptr) : destroyed(destroyed) {}
  ~RecordingCallback() override {
    if (destroyed != nullptr) destroyed->fetch_add(1);
  }

  std::vector<HostCall> Calls() const {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  // "name(args)" of every call, oldest first.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const HostCall& call : Calls()) texts.push_back(call.name + "(" + call.args + ")");
    return texts;
  }
  size_t Count(const std::string& name) const {
    size_t n = 0;
    for (const HostCall& call : Calls()) n += call.name == name ? 1 : 0;
    return n;
  }
  bool WaitForCount(const std::string& name, size_t count) const {
    return WaitUntil([&] { return Count(name) >= count; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    calls.clear();
  }

  void activeTmgiListNotification(std::list<unsigned long long> tmgiList) override {
    Record("activeTmgiListNotification", JoinList(tmgiList));
  }
  void availableTmgiListNotification(std::list<unsigned long long> tmgiList) override {
    Record("availableTmgiListNotification", JoinList(tmgiList));
  }
  void oosNotification(uint32_t reason, std::list<unsigned long long> tmgiList) override {
    Record("oosNotification", std::to_string(reason) + "," + JoinList(tmgiList));
  }
  void broadcastCoverageNotification(uint32_t state) override {
    Record("broadcastCoverageNotification", std::to_string(state));
  }
  void serviceStatusNotification(tavo::embms_service_status_enum status) override {
    Record("serviceStatusNotification", std::to_string(status));
  }
  void cellGlobalIdNotification(std::string mcc, std::string mnc, std::string cellId) override {
    Record("cellGlobalIdNotification", mcc + "," + mnc + "," + cellId);
  }
  void radioStateNotification(uint32_t state) override {
    Record("radioStateNotification", std::to_string(state));
  }
  void saiNotification(std::list<uint32_t> serving, std::list<uint32_t> counts,
                       std::list<uint32_t> all) override {
    Record("saiNotification", JoinList(serving) + JoinList(counts) + JoinList(all));
  }
  void enableResponse(tavo::embms_response_code_enum code, const std::string& interfaceName,
                      uint32_t interfaceIndex) override {
    Record("enableResponse",
           std::to_string(code) + "," + interfaceName + "," + std::to_string(interfaceIndex));
  }
  void disableResponse(tavo::embms_response_code_enum code) override {
    Record("disableResponse", std::to_string(code));
  }
  void activateTmgiResponse(uint32_t status, unsigned long long tmgi) override {
    Record("activateTmgiResponse", std::to_string(status) + "," + std::to_string(tmgi));
  }
  void deactivateTmgiResponse(uint32_t status, unsigned long long tmgi) override {
    Record("deactivateTmgiResponse", std::to_string(status) + "," + std::to_string(tmgi));
  }
  void activeLogPacketIDsResponse(std::list<int> ids) override {
    Record("activeLogPacketIDsResponse", JoinList(ids));
  }
  void signalStrengthResponse(tavo::embms_response_code_enum code, std::list<int> ids,
                              std::list<float> first, std::list<float> second,
                              std::list<int> counts, std::list<unsigned long long> tmgis) override {
    Record("signalStrengthResponse", std::to_string(code) + "," + JoinList(ids) +
                                         JoinList(first) + JoinList(second) + JoinList(counts) +
                                         JoinList(tmgis));
  }
  void timeResponse(const tavo::embms_response_code_enum& code, const long long& timeMseconds,
                    const bool& timeInfoValid, const bool& dayLightSaving, const int& leapSeconds,
                    const long& localTimeOffset) override {
    std::ostringstream out;
    out << code << "," << timeMseconds << "," << timeInfoValid << "," << dayLightSaving << ","
        << leapSeconds << "," << localTimeOffset;
    Record("timeResponse", out.str());
  }
  void contentDescriptionControlNotification(unsigned long long tmgi, int32_t contentControl,
                                             int32_t statusControl) override {
    Record("contentDescriptionControlNotification", std::to_string(tmgi) + "," +
                                                        std::to_string(contentControl) + "," +
                                                        std::to_string(statusControl));
  }
  void sibNotification(std::list<std::string> mccList, std::list<std::string> mncList) override {
    Record("sibNotification", JoinList(mccList) + JoinList(mncList));
  }
  void interestedTmgiListRequest() override { Record("interestedTmgiListRequest", ""); }
  void e911StateNotification(bool emergencyMode) override {
    Record("e911StateNotification", emergencyMode ? "1" : "0");
  }
  void currentRatNotification(uint32_t rat) override {
    Record("currentRatNotification", std::to_string(rat));
  }
  void tuneawayInfoResponse(uint32_t txId,
                            std::list<tavo::embms_tuneaway_data_info> list) override {
    std::ostringstream out;
    out << txId << ",[";
    for (const tavo::embms_tuneaway_data_info& e : list) out << "{" << e.value << "," << e.tmgi << "}";
    out << "]";
    Record("tuneawayInfoResponse", out.str());
  }

 private:
  void Record(const std::string& name, const std::string& args) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(HostCall{name, args, std::this_thread::get_id()});
  }

  std::atomic<int>* const destroyed;
  mutable std::mutex mu;
  std::vector<HostCall> calls;
};

// One frame as the sender handed it to the transport.
struct SentFrame {
  std::vector<uint8_t> bytes;
  // Service type (byte 4) and message identifier (bytes 9-10, little-endian)
  // of the 13-byte frame header; 0 for a frame shorter than the header.
  uint8_t serviceType() const { return bytes.size() >= 13 ? bytes[4] : 0; }
  uint16_t messageId() const {
    return bytes.size() >= 13 ? static_cast<uint16_t>(bytes[9] | (bytes[10] << 8)) : 0;
  }
  // Payload bytes after the header.
  std::vector<uint8_t> payload() const {
    return bytes.size() > 13 ? std::vector<uint8_t>(bytes.begin() + 13, bytes.end())
                             : std::vector<uint8_t>();
  }
};

// A transport that is always up and keeps every frame it is given; nothing
// comes back. Thread-safe.
class RecordingTransport : public tavo::ZelTransportInterface {
 public:
  int initConnection() override {
    inits.fetch_add(1);
    return tavo::ZEL_TRANSPORT_SUCCESS;
  }
  int closeConnection() override {
    closes.fetch_add(1);
    return tavo::ZEL_TRANSPORT_SUCCESS;
  }
  void registerIncomingZelMessageQueue(
      brin::base::shared_ptr<tavo::ZelMessageReceiver>,
      brin::base::shared_ptr<brin::base::io_service>) override {}
  void unregisterIncomingZelMessageQueue() override {}
  void registerStateListener(
      brin::base::shared_ptr<tavo::ZelTransportStateListener>) override {}
  void unregisterStateListener() override {}
  int sendZelMessage(brin::base::shared_ptr<tavo::ZelMessage> message) override {
    SentFrame frame;
    if (message && message->getBuffer() != nullptr) {
      const uint8_t* data = message->getBuffer();
      frame.bytes.assign(data, data + message->getBufferLength());
    }
    std::lock_guard<std::mutex> lock(mu);
    frames.push_back(frame);
    return tavo::ZEL_TRANSPORT_SUCCESS;
  }
  bool isConnected() const override { return true; }

  std::vector<SentFrame> Frames() const {
    std::lock_guard<std::mutex> lock(mu);
    return frames;
  }
  // Frames of one service type and message identifier.
  std::vector<SentFrame> Frames(uint8_t serviceType, uint16_t messageId) const {
    std::vector<SentFrame> out;
    for (const SentFrame& f : Frames()) {
      if (f.serviceType() == serviceType && f.messageId() == messageId) out.push_back(f);
    }
    return out;
  }
  size_t FrameCount() const { return Frames().size(); }

  std::atomic<int> inits{0};
  std::atomic<int> closes{0};

 private:
  mutable std::mutex mu;
  std::vector<SentFrame> frames;
};

// A service made by the factory, optionally registered with a recording
// transport; reset and released at the end of the test.
class ServiceHarness {
 public:
  ServiceHarness() {
    EnsureTimerManager();
    tavo::EmbmsServiceConfigInfo config;
    config.reconnectDelaySeconds = 1;
    config.interfaceName = "rmnet_embms0";
    tavo::ZelIpConfigInfo ipConfig{};
    handle = tavo::createEmbmsService(config, ipConfig);
    service = static_cast<tavo::EmbmsService*>(handle.get());
    // The data-call library's start completes on its own thread and starts a
    // loop there; let it settle before a test tears the service down.
    WaitUntil([] { return tavo::KepService::getKepLibState() != tavo::KEP_LIB_STATE_STARTED; });
  }
  ~ServiceHarness() {
    service->reset();
    handle.reset();
  }
  ServiceHarness(const ServiceHarness&) = delete;
  ServiceHarness& operator=(const ServiceHarness&) = delete;

  // registerCallback_unit_test_only with |callback| and |transport|.
  int RegisterWithTransport() {
    return service->registerCallback_unit_test_only(callbackHandle(), transportHandle());
  }
  // Registered and moved straight to the ready state.
  void MakeReady() {
    RegisterWithTransport();
    service->setState(tavo::SERVICE_STATE_READY);
  }

  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> callbackHandle() {
    return brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface>(callbackShared);
  }
  brin::base::shared_ptr<tavo::ZelTransportInterface> transportHandle() {
    return brin::base::shared_ptr<tavo::ZelTransportInterface>(transportShared);
  }
  RecordingCallback& callback() { return *callbackShared; }
  RecordingTransport& transport() { return *transportShared; }

  brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle;
  tavo::EmbmsService* service = nullptr;

 private:
  brin::base::shared_ptr<RecordingCallback> callbackShared{new RecordingCallback()};
  brin::base::shared_ptr<RecordingTransport> transportShared{new RecordingTransport()};
};

}  // namespace embms_test

#endif  // TESTS_SUPPORT_SERVICE_TEST_SUPPORT_H_
