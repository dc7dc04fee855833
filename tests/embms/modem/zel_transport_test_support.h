// Shared pieces of the modem-link tests: a loop that keeps what is posted to
// it (so a test reads the messages and link reports the transport and the
// sender post, without running the receiver or the generator), a recording
// state listener, and peers that read the transport's fields.
//
// CapturingLoop and RecordingListener guard their records with their own
// std::mutex; posts and listener calls arrive on the transport loop, the
// simulator's threads, the sender's caller and the timer manager's loop.
#ifndef TESTS_EMBMS_MODEM_ZEL_TRANSPORT_TEST_SUPPORT_H_
#define TESTS_EMBMS_MODEM_ZEL_TRANSPORT_TEST_SUPPORT_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "embms/messages/zel_message_header.h"
#include "embms/modem/zel_cci_transport.h"
#include "embms/modem/zel_message_receiver.h"
#include "embms/modem/zel_transport_base.h"
#include "embms/service/embms_callback_generator.h"
#include "runtime/base/io_service.h"
#include "runtime/base/service_event.h"
#include "runtime/base/shared_ptr.h"
#include "tests/support/test_loop.h"
#include "tests/support/wait_until.h"

namespace zel_link_test {

using MessagePtr = brin::base::shared_ptr<tavo::ZelMessage>;
using StatusPtr = brin::base::shared_ptr<tavo::TransportStatus>;
using ReceiverMessageEvent =
    brin::base::shared_ptr<tavo::service_event<tavo::ZelMessageReceiver, MessagePtr const>>;
using ReceiverStatusEvent =
    brin::base::shared_ptr<tavo::service_event<tavo::ZelMessageReceiver, StatusPtr const>>;
using GeneratorStatusEvent =
    brin::base::shared_ptr<tavo::service_event<tavo::EmbmsCallbackGenerator, StatusPtr const>>;

// The event a posted runnable carries. handler_wrapper keeps it private; an
// explicit instantiation may name a private member, which is how a test reads
// it without running the handler.
template <typename Tag, typename Tag::type Member>
struct MemberThief {
  friend typename Tag::type stolenMember(Tag) { return Member; }
};
struct ReceiverMessageTag {
  typedef ReceiverMessageEvent brin::base::handler_wrapper<ReceiverMessageEvent>::*type;
  friend type stolenMember(ReceiverMessageTag);
};
struct ReceiverStatusTag {
  typedef ReceiverStatusEvent brin::base::handler_wrapper<ReceiverStatusEvent>::*type;
  friend type stolenMember(ReceiverStatusTag);
};
struct GeneratorStatusTag {
  typedef GeneratorStatusEvent brin::base::handler_wrapper<GeneratorStatusEvent>::*type;
  friend type stolenMember(GeneratorStatusTag);
};
template struct MemberThief<ReceiverMessageTag,
                            &brin::base::handler_wrapper<ReceiverMessageEvent>::_event>;
template struct MemberThief<ReceiverStatusTag,
                            &brin::base::handler_wrapper<ReceiverStatusEvent>::_event>;
template struct MemberThief<GeneratorStatusTag,
                            &brin::base::handler_wrapper<GeneratorStatusEvent>::_event>;

// One thing posted to a CapturingLoop, as far as these tests know its kind.
struct Posted {
  enum class Kind { kReceiverMessage, kReceiverStatus, kGeneratorStatus, kOther };
  Kind kind = Kind::kOther;
  std::vector<uint8_t> bytes;  // kReceiverMessage: the whole frame
  bool up = false;             // the two status kinds
};

// An io_service that runs nothing: it records every posted runnable.
class CapturingLoop : public brin::base::io_service {
 public:
  void post(brin::base::shared_ptr<brin::base::runnable>& r) override {
    Posted item = Decode(r);
    std::lock_guard<std::mutex> lock(mu_);
    items_.push_back(std::move(item));
    cv_.notify_all();
  }
  void start() override {}
  void stop() override {}
  bool stop_completed() override { return true; }

  std::vector<Posted> Items() {
    std::lock_guard<std::mutex> lock(mu_);
    return items_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    items_.clear();
  }
  std::vector<Posted> OfKind(Posted::Kind kind) {
    std::vector<Posted> out;
    for (const Posted& p : Items()) {
      if (p.kind == kind) out.push_back(p);
    }
    return out;
  }
  // Link reports in posting order (true = up), of the receiver or generator.
  std::vector<bool> Statuses() {
    std::vector<bool> out;
    for (const Posted& p : Items()) {
      if (p.kind == Posted::Kind::kReceiverStatus || p.kind == Posted::Kind::kGeneratorStatus) {
        out.push_back(p.up);
      }
    }
    return out;
  }
  std::vector<std::vector<uint8_t>> Frames() {
    std::vector<std::vector<uint8_t>> out;
    for (const Posted& p : OfKind(Posted::Kind::kReceiverMessage)) out.push_back(p.bytes);
    return out;
  }
  bool WaitFor(const std::function<bool(const std::vector<Posted>&)>& condition,
               std::chrono::milliseconds timeout = embms_test::kLongWait) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return condition(items_); });
  }
  bool WaitForCount(size_t n, std::chrono::milliseconds timeout = embms_test::kLongWait) {
    return WaitFor([n](const std::vector<Posted>& items) { return items.size() >= n; }, timeout);
  }

 private:
  static Posted Decode(brin::base::shared_ptr<brin::base::runnable>& r) {
    Posted item;
    brin::base::runnable* raw = r.get();
    if (auto* w = dynamic_cast<brin::base::handler_wrapper<ReceiverMessageEvent>*>(raw)) {
      const ReceiverMessageEvent& event = w->*stolenMember(ReceiverMessageTag());
      item.kind = Posted::Kind::kReceiverMessage;
      const MessagePtr& message = event->arg();
      item.bytes.assign(message->getBuffer(), message->getBuffer() + message->getBufferLength());
    } else if (auto* s = dynamic_cast<brin::base::handler_wrapper<ReceiverStatusEvent>*>(raw)) {
      item.kind = Posted::Kind::kReceiverStatus;
      item.up = (s->*stolenMember(ReceiverStatusTag()))->arg()->getState();
    } else if (auto* g = dynamic_cast<brin::base::handler_wrapper<GeneratorStatusEvent>*>(raw)) {
      item.kind = Posted::Kind::kGeneratorStatus;
      item.up = (g->*stolenMember(GeneratorStatusTag()))->arg()->getState();
    }
    return item;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Posted> items_;
};

// A listener that records what it is told, in order.
class RecordingListener : public tavo::ZelTransportStateListener {
 public:
  struct Report {
    bool up;
    tavo::zel_transport_error_enum error;
  };
  void handleStateConnected() override { Add({true, tavo::ZEL_TRANSPORT_ERROR_NONE}); }
  void handleStateDisconnected(tavo::zel_transport_error_enum error) override {
    Add({false, error});
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }
  std::vector<bool> Ups() {
    std::vector<bool> out;
    for (const Report& r : Reports()) out.push_back(r.up);
    return out;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_.size();
  }
  bool WaitForCount(size_t n, std::chrono::milliseconds timeout = embms_test::kLongWait) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return reports_.size() >= n; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    reports_.clear();
  }

 private:
  void Add(Report r) {
    std::lock_guard<std::mutex> lock(mu_);
    reports_.push_back(r);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
};

// The 13-byte frame header as the tests expect it, followed by |payload|.
inline std::vector<uint8_t> ExpectedFrame(uint8_t service, uint8_t ctrlFlags, uint16_t msgId,
                                          const std::vector<uint8_t>& payload) {
  // Sized whole up front: growing it by insert trips a false array-bounds
  // warning of g++ 12 at -O3.
  std::vector<uint8_t> frame(tavo::kZelFrameHeaderSize + payload.size(), 0);
  const uint32_t length = static_cast<uint32_t>(payload.size());
  frame[0] = 1;
  tavo::putZelLe16(&frame[1], static_cast<uint16_t>(length + 12));
  frame[3] = 0x80;
  frame[4] = service;
  frame[5] = 1;
  frame[6] = ctrlFlags;
  tavo::putZelLe16(&frame[7], 1);
  tavo::putZelLe16(&frame[9], msgId);
  tavo::putZelLe16(&frame[11], static_cast<uint16_t>(length));
  std::copy(payload.begin(), payload.end(), frame.begin() + tavo::kZelFrameHeaderSize);
  return frame;
}

}  // namespace zel_link_test

namespace tavo {

// Reads the fields of a client-library transport and resets its process-wide
// notifiers (a simulator Reset() invalidates them).
class ZelCciTransportTestPeer {
 public:
  static ZelCciTransport* Of(const brin::base::shared_ptr<ZelTransportInterface>& t) {
    return static_cast<ZelCciTransport*>(t.get());
  }
  static zel_transport_state_enum State(ZelCciTransport* t) { return t->_state.load(); }
  static uint8_t ServiceStatus(ZelCciTransport* t) {
    brin::base::scope_lock lock(t->_connectionLock);
    return t->currentServiceStatus;
  }
  static zel_client_struct* NasHandle(ZelCciTransport* t) { return t->nasUserHandle.load(); }
  static zel_client_struct* DsdHandle(ZelCciTransport* t) { return t->dsdUserHandle.load(); }
  static zel_client_struct* WdsHandle(ZelCciTransport* t) { return t->wdsUserHandle.load(); }
  static bool Shutdown(ZelCciTransport* t) { return t->_shutdown.load(); }
  static bool TerminateRequested(ZelCciTransport* t) { return t->_terminateRequested.load(); }
  static zel_transport_error_enum LastError(ZelCciTransport* t) { return t->_lastError.load(); }
  static uint32_t ConfigValue(ZelCciTransport* t) { return t->configValue; }
  static size_t ResponseBufferSize(ZelCciTransport* t) {
    brin::base::scope_lock lock(t->_connectionLock);
    return t->_responseBuffer.size();
  }
  static bool IsCallbackReceiver(ZelCciTransport* t) {
    brin::base::scope_lock lock(ZelCciTransport::_lockTolbinCallbackAccess);
    return ZelCciTransport::_zelCciCallbackReceivers.count(t) != 0;
  }
  static size_t CallbackReceiverCount() {
    brin::base::scope_lock lock(ZelCciTransport::_lockTolbinCallbackAccess);
    return ZelCciTransport::_zelCciCallbackReceivers.size();
  }
  static ZelCciTransport* NotificationTarget() {
    brin::base::scope_lock lock(ZelCciTransport::_lockTolbinCallbackAccess);
    return ZelCciTransport::_zelCciTransport;
  }
  static brin::base::io_service* TransportLoop() {
    brin::base::scope_lock lock(ZelCciTransport::_lockTolbinCallbackAccess);
    return ZelCciTransport::_zelCciTransportThread.get();
  }
  static void ForgetNotifiers() {
    brin::base::scope_lock lock(ZelCciTransport::_lockTolbinCallbackAccess);
    ZelCciTransport::_nasNotifier = nullptr;
    ZelCciTransport::_dsdNotifier = nullptr;
  }
  // Everything posted to the transport loop so far has run (a flush).
  static bool DrainTransportLoop() {
    brin::base::shared_ptr<brin::base::io_service> loop;
    {
      brin::base::scope_lock lock(ZelCciTransport::_lockTolbinCallbackAccess);
      loop = ZelCciTransport::_zelCciTransportThread;
    }
    return !loop || embms_test::Flush(loop);
  }
};

}  // namespace tavo

#endif  // TESTS_EMBMS_MODEM_ZEL_TRANSPORT_TEST_SUPPORT_H_
