// Records what the data-call library simulator delivers: start completions
// and events with a copy of their information, the delivering thread and the
// handle. Callbacks may run on the simulator's thread while a test reads:
// one mutex guards everything, and waits are on a condition variable. A
// recorder must outlive the deliveries to it: Drain or Reset the simulator
// before it goes out of scope.
#ifndef TESTS_PLATFORM_KEP_KEP_TEST_RECORDER_H_
#define TESTS_PLATFORM_KEP_KEP_TEST_RECORDER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kep.h"
#include "kep_sim.h"
#include "tests/support/wait_until.h"

namespace kep_test {

struct Event {
  kep_data_srvc_hndl handle = nullptr;
  void* user_data = nullptr;
  uint32_t evt = 0;
  bool has_info = false;
  std::vector<uint8_t> info;
  std::thread::id thread;
  bool on_delivery_thread = false;

  // Fields at absolute offsets of the information; zero outside it.
  uint8_t U8(size_t off) const { return *At(off, 1); }
  uint32_t U32(size_t off) const {
    uint32_t v = 0;
    std::memcpy(&v, At(off, sizeof(v)), sizeof(v));
    return v;
  }
  int16_t I16(size_t off) const {
    int16_t v = 0;
    std::memcpy(&v, At(off, sizeof(v)), sizeof(v));
    return v;
  }
  uint64_t Tmgi(size_t off) const { return sim::kep::TmgiFromBytes(At(off, KEP_TMGI_SIZE)); }
  const uint8_t* At(size_t off, size_t len) const {
    static const uint8_t kZeros[8] = {};
    return off + len <= info.size() ? info.data() + off : kZeros;
  }
};

class Recorder {
 public:
  // The event callback to hand to kep_get_data_srvc_hndl with this recorder
  // as user data.
  static void OnEvent(kep_data_srvc_hndl h, void* user_data, kep_net_evt_t evt,
                      const evt_info_s* info) {
    static_cast<Recorder*>(user_data)->Record(h, user_data, evt, info);
  }
  static void OnInit(void* user_data) {
    Recorder* r = static_cast<Recorder*>(user_data);
    std::lock_guard<std::mutex> lock(r->mu_);
    ++r->completions_;
    r->completion_thread_ = std::this_thread::get_id();
    r->cv_.notify_all();
  }

  // Runs inside the callback, before the event is recorded.
  void SetHook(std::function<void(const Event&)> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    hook_ = std::move(hook);
  }

  bool WaitForEvents(size_t count, std::chrono::milliseconds timeout = embms_test::kLongWait) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }
  bool WaitForCompletions(size_t count,
                          std::chrono::milliseconds timeout = embms_test::kLongWait) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return completions_ >= count; });
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  size_t Completions() {
    std::lock_guard<std::mutex> lock(mu_);
    return completions_;
  }
  std::thread::id CompletionThread() {
    std::lock_guard<std::mutex> lock(mu_);
    return completion_thread_;
  }

 private:
  void Record(kep_data_srvc_hndl h, void* user_data, kep_net_evt_t evt, const evt_info_s* info) {
    Event e;
    e.handle = h;
    e.user_data = user_data;
    e.evt = evt;
    e.has_info = info != nullptr;
    if (info != nullptr) e.info.assign(info->bytes, info->bytes + KEP_EVT_INFO_SIZE);
    e.thread = std::this_thread::get_id();
    e.on_delivery_thread = sim::kep::OnDeliveryThread();
    std::function<void(const Event&)> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      hook = hook_;
    }
    if (hook) hook(e);
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  size_t completions_ = 0;
  std::thread::id completion_thread_;
  std::function<void(const Event&)> hook_;
};

// Starts the simulator's library and waits for the completion.
inline bool StartLibrary(Recorder* r) {
  size_t before = r->Completions();
  if (kep_init_ex(KEP_INIT_MODE_NORMAL, &Recorder::OnInit, r) != KEP_SUCCESS) return false;
  return r->WaitForCompletions(before + 1);
}

}  // namespace kep_test

#endif  // TESTS_PLATFORM_KEP_KEP_TEST_RECORDER_H_
