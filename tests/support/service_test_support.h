// Shared pieces of the service-core tests: a transport that records every
// frame the sender hands it, and a harness that makes a service (the timer
// manager started first, as a host must) and registers it with the
// recording host callbacks of tests/support.
#ifndef TESTS_SUPPORT_SERVICE_TEST_SUPPORT_H_
#define TESTS_SUPPORT_SERVICE_TEST_SUPPORT_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "embms/datacall/embms_kep_service.h"
#include "embms/messages/zel_message_header.h"
#include "embms/modem/zel_transport_interface.h"
#include "embms/service/embms_service.h"
#include "embms/service/embms_service_interface.h"
#include "runtime/base/io_service.h"
#include "runtime/base/shared_ptr.h"
#include "tests/support/recording_callback.h"
#include "tests/support/timer_manager_loop.h"
#include "tests/support/wait_until.h"

namespace embms_test {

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
