// Test helper: records every callback the simulator delivers to one user-data
// object (notifier, indication and error callbacks), with the delivering
// thread, and lets the test wait for a number of them.
//
// The record is guarded by Recorder::mu; callbacks run on the simulator's
// delivery threads, the test reads on its own.
#ifndef TESTS_PLATFORM_ZEL_CLIENT_ZEL_CLIENT_TEST_RECORDER_H_
#define TESTS_PLATFORM_ZEL_CLIENT_ZEL_CLIENT_TEST_RECORDER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "zel_client.h"
#include "zel_client_sim.h"
#include "tests/support/wait_until.h"

namespace zel_client_test {

struct Event {
  enum class Kind { kNotify, kIndication, kError };
  Kind kind = Kind::kNotify;
  zel_client_struct* handle = nullptr;
  int value = 0;  // notify event, indication message id, or error
  bool null_payload = false;
  std::vector<uint8_t> payload;
  uint32_t length = 0;
  std::thread::id thread;
  bool on_delivery_thread = false;
};

class Recorder {
 public:
  // Runs inside the indication callback, before the event is recorded.
  std::function<void(zel_client_struct*, unsigned int)> on_indication;

  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<Event> EventsOf(zel_client_struct* handle) {
    std::vector<Event> out;
    for (const Event& e : Events()) {
      if (e.handle == handle) out.push_back(e);
    }
    return out;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_.size();
  }
  bool WaitForCount(size_t n, std::chrono::milliseconds timeout = embms_test::kLongWait) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
  }

  static void Notify(zel_client_struct* notifier, zel_idl_service_object*,
                     zel_client_notify_event_type event, void* data) {
    Event e;
    e.kind = Event::Kind::kNotify;
    e.handle = notifier;
    e.value = event;
    static_cast<Recorder*>(data)->Add(std::move(e));
  }
  static void Indicate(zel_client_struct* client, unsigned int msg_id, void* buf,
                       unsigned int len, void* data) {
    auto* self = static_cast<Recorder*>(data);
    if (self->on_indication) self->on_indication(client, msg_id);
    Event e;
    e.kind = Event::Kind::kIndication;
    e.handle = client;
    e.value = static_cast<int>(msg_id);
    e.null_payload = buf == nullptr;
    e.length = len;
    if (buf != nullptr) {
      const auto* bytes = static_cast<const uint8_t*>(buf);
      e.payload.assign(bytes, bytes + len);  // reads every byte handed over
    }
    self->Add(std::move(e));
  }
  static void Error(zel_client_struct* client, int error, void* data) {
    Event e;
    e.kind = Event::Kind::kError;
    e.handle = client;
    e.value = error;
    static_cast<Recorder*>(data)->Add(std::move(e));
  }

 private:
  void Add(Event e) {
    e.thread = std::this_thread::get_id();
    e.on_delivery_thread = sim::zel_client::OnDeliveryThread();
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;  // guarded by mu_
};

}  // namespace zel_client_test

#endif  // TESTS_PLATFORM_ZEL_CLIENT_ZEL_CLIENT_TEST_RECORDER_H_
