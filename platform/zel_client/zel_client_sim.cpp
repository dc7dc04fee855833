// Simulator of the modem control-message client library: the calls of
// include/zel_client.h and the control of sim/zel_client_sim.h.
//
// One lock (State::mu) guards every member of State. Callbacks are delivered
// by one worker thread per service; a worker takes an item off its queue and
// checks that the item's handle is still live under the lock, then calls the
// callback with the lock released. zel_client_release() marks the handle dead
// under the same lock, so no callback of it starts after the release returns,
// while one already running is not waited for.
#include <android/log.h>
#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <utility>
#include <vector>

#include "dsd_service_v01.h"
#include "nas_service_v01.h"
#include "platform/sim_support/sim_state.h"
#include "wds_service_v01.h"
#include "zel_client.h"
#include "zel_client_sim.h"
#include "zel_client_sim_internal.h"
#include "zel_idl_sim.h"

// The object behind every handle. Never freed, so no address is ever handed
// out twice.
struct zel_client_struct {
  // Creation order of the handle, used to sort LiveClients. Lookups go by address and do not read
  // it.
  uint64_t id;
};

namespace sim {
namespace zel_client {
namespace {

constexpr char kLogTag[] = "zel_client_sim";
// Indexed by slot: kServices[SlotOf(x)] must be x. A new service needs an entry here, a case in
// SlotOf, a larger kServiceCount, and its place in the per-slot initialisers of State and in
// ServiceObjects.
constexpr uint32_t kServices[] = {kWds, kNas, kDsd};
constexpr size_t kServiceCount = 3;

// Maps a service number to its index in the per-service arrays. Everything else, kAnyService
// included, gives -1, so callers holding an unchecked number must test for it before indexing.
int SlotOf(uint32_t service) {
  switch (service) {
    case kWds: return 0;
    case kNas: return 1;
    case kDsd: return 2;
    default: return -1;
  }
}

const char* ServiceName(uint32_t service) {
  switch (service) {
    case kWds: return "wds";
    case kNas: return "nas";
    case kDsd: return "dsd";
    default: return "?";
  }
}

// What the simulator knows about one live handle. A notifier uses the notify members, a client the
// indication and error members; the others stay null. The service is fixed at creation, so code
// holding a live handle may index by its slot without a check.
struct HandleInfo {
  bool notifier = false;
  uint32_t service = 0;
  zel_idl_service_object* service_obj = nullptr;
  zel_client_notify_cb notify_cb = nullptr;
  void* notify_data = nullptr;
  zel_client_ind_cb ind_cb = nullptr;
  void* ind_data = nullptr;
  zel_client_error_cb err_cb = nullptr;
  void* err_data = nullptr;
};

// A send's answer waiting for its delivery thread (answers on delivery
// threads only); |delivered| is guarded by State::mu.
struct AnswerTicket {
  // Shared between the waiting send and the queue item, so whichever finishes last frees the
  // ticket. A send that times out can return while its item is still queued.
  bool delivered = false;
};

// One queued delivery; the kind decides which members matter. The item names its handle but holds
// no callback: the worker looks that up at delivery, so a release or a new registration after
// queueing still takes effect. The payload is owned by the item and lives until the callback has
// returned.
struct Work {
  enum class Kind { kNotify, kIndication, kError, kAnswer };
  Kind kind = Kind::kNotify;
  zel_client_struct* handle = nullptr;
  zel_client_notify_event_type event = ZEL_CLIENT_SERVICE_UP;
  uint32_t msg_id = 0;
  std::vector<uint8_t> buffer;  // kIndication: at least |length| bytes
  bool null_payload = false;
  uint32_t length = 0;
  int error = 0;
  std::shared_ptr<AnswerTicket> answer;  // kAnswer
};

// Delivery queue and thread of one service. running goes true when the thread is started and false
// once Shutdown has joined it. busy is true only while a callback runs with the lock released, the
// one time an empty queue does not mean the service is idle.
struct Worker {
  std::deque<Work> queue;
  std::thread thread;
  bool running = false;
  bool busy = false;
};

struct FailRule {
  Call call;
  int error;
  int count;  // kAlways or the calls left
  uint32_t service;
};

// The whole simulated modem. A handle's storage and its validity are kept apart: arena owns the
// memory for good, while presence in live is what makes a handle usable. Release and Reset only
// remove entries from live, so a stale pointer is simply not found and its address cannot reappear
// as a new handle.
struct State {
  std::mutex mu;
  std::condition_variable work_cv;   // workers wait here for items
  std::condition_variable state_cv;  // journal, service state, drain, shutdown
  // Serialises Shutdown()/Reset() so that two of them never join the same
  // workers. Taken before mu.
  std::mutex shutdown_mu;

  bool stopping = false;        // guarded by mu
  // Waiting calls save this value and give up when it differs. Testing stopping instead would not
  // do, because Shutdown may have cleared it again before the waiter gets the lock. Reset raises
  // it once more.
  uint64_t generation = 0;      // guarded by mu; bumped by every Shutdown
  Worker workers[kServiceCount];  // guarded by mu (threads joined outside it)
  bool up[kServiceCount] = {true, true, true};  // guarded by mu
  uint64_t next_id = 1;         // guarded by mu; never reset
  std::vector<std::unique_ptr<zel_client_struct>> arena;  // guarded by mu; never shrinks
  std::map<zel_client_struct*, HandleInfo> live;  // guarded by mu
  // Guarded by mu; key service<<32|msg. Shared, so that a send takes its
  // responder out of the lock by reference, without copying what it holds.
  std::map<uint64_t, std::shared_ptr<const Responder>> responders;
  // Searched in the order the rules were added; the first match decides.
  std::vector<FailRule> failures;                 // guarded by mu
  bool object_missing[kServiceCount] = {false, false, false};  // guarded by mu
  std::vector<JournalEntry> journal;              // guarded by mu
  ModemState modem = DefaultModemState();         // guarded by mu
  bool trace = false;                             // guarded by mu
  bool answers_on_delivery_thread = false;        // guarded by mu
};

// Delivery threads may still run while the process exits.
State& state() { return support::ProcessState<State>(); }

// Set once by each worker and false on all other threads. It lets calls that join or wait for
// workers detect that they would be waiting for themselves.
thread_local bool tls_delivery_thread = false;

// Puts the service in the high half and the message id in the low half: NAS message 0x62 has the
// key 0x0000000300000062.
uint64_t ResponderKey(uint32_t service, uint32_t msg_id) {
  return (static_cast<uint64_t>(service) << 32) | msg_id;
}

const char* CallName(JournalCall call) {
  switch (call) {
    case JournalCall::kNotifierInit: return "zel_client_notifier_init";
    case JournalCall::kRegisterNotify: return "zel_client_register_notify_cb";
    case JournalCall::kInitInstance: return "zel_client_init_instance";
    case JournalCall::kRegisterError: return "zel_client_register_error_cb";
    case JournalCall::kRelease: return "zel_client_release";
    case JournalCall::kSend: return "zel_client_send_raw_msg_sync";
  }
  return "?";
}

// Needs the lock held. The wake-up serves WaitForJournal and WaitForRequests, which test the
// journal again after each new entry.
void Journalize(State& s, JournalEntry entry) {
  if (s.trace) {
    __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "%s %s handle %p msg 0x%x len %zu -> %d",
                        CallName(entry.call), ServiceName(entry.service),
                        static_cast<void*>(entry.handle), entry.msg_id, entry.payload.size(),
                        entry.result);
  }
  s.journal.push_back(std::move(entry));
  s.state_cv.notify_all();
}

// A journal entry of |call| on |handle|.
JournalEntry NewEntry(JournalCall call, zel_client_struct* handle) {
  JournalEntry entry;
  entry.call = call;
  entry.handle = handle;
  return entry;
}

// Logs a failed call, journals it with its result and returns the result.
int Finish(State& s, JournalEntry entry, int result) {
  if (result != ZEL_CLIENT_NO_ERR) {
    if (entry.call == JournalCall::kSend) {
      internal::LogError("%s 0x%x failed: %d", CallName(entry.call), entry.msg_id, result);
    } else {
      internal::LogError("%s failed: %d", CallName(entry.call), result);
    }
  }
  entry.result = result;
  Journalize(s, std::move(entry));
  return result;
}

// Applies the first matching rule and counts down that one alone. A rule with count 2 fails two
// calls: the first leaves 1, the second reaches 0 and removes the rule, and the third call finds
// none. The error is copied out first because erasing the rule invalidates it.
int ConsumeFailure(State& s, Call call, uint32_t service) {
  for (auto it = s.failures.begin(); it != s.failures.end(); ++it) {
    if (it->call != call) continue;
    if (it->service != kAnyService && it->service != service) continue;
    const int error = it->error;
    if (it->count != kAlways && --it->count <= 0) s.failures.erase(it);
    return error;
  }
  return ZEL_CLIENT_NO_ERR;
}

// Writes the service only on success, so a caller that starts with 0 journals 0 for an object it
// cannot place.
bool ServiceOfObject(zel_idl_service_object* obj, uint32_t* service) {
  if (obj == nullptr) return false;
  uint32_t id = 0;
  if (zel_idl_get_service_id(obj, &id) != ZEL_IDL_LIB_NO_ERR || SlotOf(id) < 0) return false;
  *service = id;
  return true;
}

// Needs the lock held, and the returned pointer is good only until the lock is released or the
// entry is erased. The handle is compared by address and not dereferenced, so a stale or unknown
// pointer merely gives null.
HandleInfo* FindLive(State& s, zel_client_struct* handle) {
  if (handle == nullptr) return nullptr;
  auto it = s.live.find(handle);
  return it == s.live.end() ? nullptr : &it->second;
}

// The front of a callback registration on |entry.handle|: a live notifier
// (|notifier|) or client, a callback (|has_cb|), no forced failure of
// |call|. The handle's record when the registration goes on; else null with
// |*result| set. The handle's service goes into |entry|.
HandleInfo* AdmitRegistration(State& s, JournalEntry* entry, bool notifier, bool has_cb, Call call,
                              int* result) {
  HandleInfo* info = FindLive(s, entry->handle);
  if (info == nullptr || info->notifier != notifier) {
    *result = ZEL_CLIENT_INVALID_HANDLE_ERR;
    return nullptr;
  }
  // From here on the journal entry names the service, even if the registration fails. A missing
  // callback is reported before the forced failures are consulted, so it does not use up a rule.
  entry->service = info->service;
  *result = has_cb ? ConsumeFailure(s, call, info->service) : ZEL_CLIENT_PARAM_ERR;
  return *result == ZEL_CLIENT_NO_ERR ? info : nullptr;
}

// Needs the lock held. The record is copied into the live map, and the id continues across Reset.
zel_client_struct* NewHandle(State& s, const HandleInfo& info) {
  s.arena.push_back(std::make_unique<zel_client_struct>());
  zel_client_struct* handle = s.arena.back().get();
  handle->id = s.next_id++;
  s.live.emplace(handle, info);
  return handle;
}

// Body of a delivery thread. It takes one item at a time and runs the callback to its end before
// taking the next, which is what keeps the events of one service in order. A callback that blocks
// therefore holds up its own service, while the other services go on.
void WorkerLoop(State& s, size_t slot) {
  tls_delivery_thread = true;
  char name[16];
  snprintf(name, sizeof(name), "zel_sim_%s", ServiceName(kServices[slot]));
  pthread_setname_np(pthread_self(), name);
  Worker& w = s.workers[slot];
  std::unique_lock<std::mutex> lock(s.mu);
  for (;;) {
    // All workers share one condition variable and each checks its own queue, which is why Enqueue
    // wakes them all.
    s.work_cv.wait(lock, [&] { return s.stopping || !w.queue.empty(); });
    // Checked before an item is taken: once a shutdown begins, queued items are left for Shutdown
    // to discard.
    if (s.stopping) break;
    Work item = std::move(w.queue.front());
    w.queue.pop_front();
    if (item.kind == Work::Kind::kAnswer) {
      // Handed over in turn, whatever became of the handle; the sender
      // checks that itself.
      item.answer->delivered = true;
      s.state_cv.notify_all();
      continue;
    }
    HandleInfo* info = FindLive(s, item.handle);
    if (info == nullptr) {
      // Skipping an item can empty the queue, and Drain waits for exactly that, so it must be
      // woken here too.
      s.state_cv.notify_all();
      continue;
    }
    // Copied because the record may vanish during the callback: a release, even one made by the
    // callback itself, erases it from the live map while the lock is free.
    const HandleInfo target = *info;
    if (s.trace) {
      __android_log_print(ANDROID_LOG_DEBUG, kLogTag,
                          "deliver %s kind %d handle %p event %d msg 0x%x len %u error %d",
                          ServiceName(kServices[slot]), static_cast<int>(item.kind),
                          static_cast<void*>(item.handle), static_cast<int>(item.event),
                          item.msg_id, item.length, item.error);
    }
    // Set in the same lock hold that removed the item, so Drain never sees an empty queue and an
    // idle worker between the removal and the callback.
    w.busy = true;
    lock.unlock();
    switch (item.kind) {
      case Work::Kind::kNotify:
        if (target.notify_cb != nullptr) {
          target.notify_cb(item.handle, target.service_obj, item.event, target.notify_data);
        }
        break;
      case Work::Kind::kIndication:
        if (target.ind_cb != nullptr) {
          void* data = item.null_payload ? nullptr : item.buffer.data();
          target.ind_cb(item.handle, item.msg_id, data, item.length, target.ind_data);
        }
        break;
      case Work::Kind::kError:
        if (target.err_cb != nullptr) target.err_cb(item.handle, item.error, target.err_data);
        break;
      case Work::Kind::kAnswer:
        break;  // handled above
    }
    item = Work();  // frees the payload before the lock is taken again
    lock.lock();
    w.busy = false;
    s.state_cv.notify_all();
  }
  w.busy = false;
}

// Needs the lock held. Starts the service's thread on its first item; the new thread blocks on the
// lock until the caller lets go. An unknown service number drops the item silently.
void Enqueue(State& s, uint32_t service, Work work) {
  const int slot = SlotOf(service);
  if (slot < 0) return;
  Worker& w = s.workers[slot];
  w.queue.push_back(std::move(work));
  // No thread is started while a shutdown is under way. An item added then stays in the queue and
  // is discarded when Shutdown clears it.
  if (!w.running && !s.stopping) {
    w.running = true;
    w.thread = std::thread(WorkerLoop, std::ref(s), static_cast<size_t>(slot));
  }
  s.work_cv.notify_all();
}

void QueueNotify(State& s, zel_client_struct* notifier, const HandleInfo& info,
                 zel_client_notify_event_type event) {
  // A notifier without a callback gets nothing queued. It misses nothing, since registering a
  // callback reports an up service by itself.
  if (info.notify_cb == nullptr) return;
  Work work;
  work.kind = Work::Kind::kNotify;
  work.handle = notifier;
  work.event = event;
  Enqueue(s, info.service, std::move(work));
}

// Needs the lock held. Acts only on a real change, so repeated calls with the same value report
// nothing. The state flips and the reports are queued in one lock hold, which keeps their order
// equal to the order of the changes. The final wake-up lets client creation waiting for the
// service go on.
void SetUpLocked(State& s, uint32_t service, bool up) {
  const int slot = SlotOf(service);
  if (slot < 0 || s.up[slot] == up) return;
  s.up[slot] = up;
  for (auto& entry : s.live) {
    if (entry.second.notifier && entry.second.service == service) {
      QueueNotify(s, entry.first, entry.second,
                  up ? ZEL_CLIENT_SERVICE_UP : ZEL_CLIENT_SERVICE_DOWN);
    }
  }
  s.state_cv.notify_all();
}

Work ErrorWork(zel_client_struct* client, int error) {
  Work work;
  work.kind = Work::Kind::kError;
  work.handle = client;
  work.error = error;
  return work;
}

Work IndicationWork(zel_client_struct* client, const Indication& ind) {
  Work work;
  work.kind = Work::Kind::kIndication;
  work.handle = client;
  work.msg_id = ind.msg_id;
  // Only the pointer given to the callback becomes null; the length is worked out as for other
  // indications.
  work.null_payload = ind.null_payload;
  work.buffer = ind.payload;
  work.length = ind.override_length ? ind.length_override
                                    : static_cast<uint32_t>(ind.payload.size());
  // Grows the buffer but never shrinks it. A payload of 10 bytes with an override of 4096 becomes
  // 4096 bytes, zeros after the tenth, and is reported as 4096. An override of 4 keeps all 10
  // bytes and reports 4.
  if (work.buffer.size() < work.length) work.buffer.resize(work.length, 0);
  if (work.buffer.empty()) work.buffer.resize(1, 0);  // a valid pointer for length 0
  return work;
}

// Queues |work| for |client| when it is a live client (not a notifier).
bool EnqueueToClient(State& s, zel_client_struct* client, Work work) {
  HandleInfo* info = FindLive(s, client);
  if (info == nullptr || info->notifier) return false;
  // The queue is chosen by the handle's own service, so the service named in an indication sent to
  // a single client plays no part.
  Enqueue(s, info->service, std::move(work));
  return true;
}

// Journal entries that satisfy |pred| (lock held).
template <typename Pred>
size_t CountJournal(const State& s, Pred pred) {
  return static_cast<size_t>(std::count_if(s.journal.begin(), s.journal.end(), pred));
}

// Control calls that join or wait for delivery threads refuse to run on one.
bool RefusedOnDeliveryThread(const char* call) {
  // On a worker, joining would mean waiting for the thread itself, and draining would mean waiting
  // for the busy flag of the callback that is still running.
  if (!tls_delivery_thread) return false;
  internal::LogError("%s called on a delivery thread: refused", call);
  return true;
}

// Needs the lock held. Gives each client its own copy of the payload, so a callback that writes
// into its buffer cannot affect the next one. Clients are served in the order of their addresses,
// not of their creation.
size_t QueueIndicationLocked(State& s, const Indication& ind) {
  size_t queued = 0;
  for (auto& entry : s.live) {
    if (!entry.second.notifier && entry.second.service == ind.service) {
      Enqueue(s, ind.service, IndicationWork(entry.first, ind));
      ++queued;
    }
  }
  return queued;
}

// Waits |duration| or until a Shutdown; true when the whole duration passed.
bool WaitFor(State& s, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds duration) {
  // The lock is released while waiting, so other calls proceed meanwhile. Unrelated wake-ups, such
  // as a new journal entry, only lead back into waiting for the rest of the duration.
  const uint64_t generation = s.generation;
  return !s.state_cv.wait_for(lock, duration, [&] { return s.generation != generation; });
}

}  // namespace

namespace internal {

namespace {
// Service objects by slot, in the order of SlotOf. Keeping them here lets the simulator go on
// encoding and decoding while SetServiceObjectMissing makes a getter return null.
struct ServiceObjects {
  zel_idl_service_object* objects[kServiceCount];
  ServiceObjects() {
    objects[0] = wds_get_service_object_v01();
    objects[1] = nas_get_service_object_v01();
    objects[2] = dsd_get_service_object_v01();
  }
};
ServiceObjects& service_objects() {
  // Allocated once and never deleted, so threads still running while the process exits can use it.
  static ServiceObjects* objects = new ServiceObjects();
  return *objects;
}
// Fetch at load, before any test can make a getter fail.
[[maybe_unused]] const bool kObjectsFetched = (service_objects(), true);
}  // namespace

zel_idl_service_object* ServiceObject(uint32_t service) {
  const int slot = SlotOf(service);
  return slot < 0 ? nullptr : service_objects().objects[slot];
}

// The update function runs with the lock held. It must not call anything that takes the lock, such
// as GetModemState or an Inject function, or it would block on itself.
void UpdateModemState(const std::function<void(ModemState&)>& update) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  update(s.modem);
}

void LogError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(ANDROID_LOG_ERROR, kLogTag, fmt, ap);
  va_end(ap);
}

}  // namespace internal

// ---------------------------------------------------------------------------
// Replies

namespace {
Reply ReplyOf(Reply::Kind kind, std::vector<uint8_t> payload = {}) {
  Reply r;
  r.kind = kind;
  r.payload = std::move(payload);
  return r;
}
}  // namespace

Reply Reply::Record(std::vector<uint8_t> payload) {
  return ReplyOf(Kind::kRecord, std::move(payload));
}

Reply Reply::Refuse(int error) {
  Reply r = ReplyOf(Kind::kRefuse);
  r.error = error;
  return r;
}

Reply Reply::Timeout() { return ReplyOf(Kind::kTimeout); }

Reply Reply::Empty() { return ReplyOf(Kind::kEmpty); }

Reply Reply::Oversize(uint32_t claimed_length, std::vector<uint8_t> payload) {
  Reply r = ReplyOf(Kind::kOversize, std::move(payload));
  r.claimed_length = claimed_length;
  return r;
}

// ---------------------------------------------------------------------------
// Control

void SetResponder(uint32_t service, uint32_t msg_id, Responder responder) {
  State& s = state();
  auto shared = std::make_shared<const Responder>(std::move(responder));
  std::shared_ptr<const Responder> replaced;  // released after the lock
  // Declared after the replaced responder, so it is destroyed first and the old function dies with
  // the lock free. Its captures may have destructors that call back into the simulator. A send
  // that already holds the old responder keeps it alive and finishes with it.
  std::lock_guard<std::mutex> lock(s.mu);
  std::shared_ptr<const Responder>& slot = s.responders[ResponderKey(service, msg_id)];
  replaced = std::move(slot);
  slot = std::move(shared);
}

void SetReply(uint32_t service, uint32_t msg_id, Reply reply) {
  // The reply is captured by value and copied for each send, so the indications it carries are
  // queued again every time.
  SetResponder(service, msg_id, [reply](const Request&) { return reply; });
}

void SetAnswersOnDeliveryThread(bool enabled) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.answers_on_delivery_thread = enabled;
}

Reply DefaultReply(const Request& request) { return internal::DefaultReply(request); }

void UseDefaultResponder(uint32_t service, uint32_t msg_id) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.responders.erase(ResponderKey(service, msg_id));
}

void UseDefaultResponders() {
  State& s = state();
  std::map<uint64_t, std::shared_ptr<const Responder>> dropped;  // released after the lock
  std::lock_guard<std::mutex> lock(s.mu);
  dropped.swap(s.responders);
}

ModemState GetModemState() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.modem;
}

void SetModemState(const ModemState& modem) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.modem = modem;
}

std::vector<uint8_t> EncodeRecord(uint32_t service, zel_idl_type_of_message_type kind,
                                  uint32_t msg_id, const void* record, uint32_t length) {
  zel_idl_service_object* obj = internal::ServiceObject(service);
  // The output buffer is as long as the plain record, which is therefore also the limit for the
  // encoded form. A reported length beyond it is treated as a failure, so the resize below can
  // only shrink the buffer.
  std::vector<uint8_t> out(length);
  uint32_t encoded = 0;
  const int32_t rc = zel_idl_message_encode(obj, kind, static_cast<uint16_t>(msg_id), record,
                                            length, out.data(), length, &encoded);
  if (rc < 0 || encoded > length) {
    internal::LogError("encoding %s message 0x%x (kind %d) failed: %d", ServiceName(service),
                       msg_id, static_cast<int>(kind), rc);
    return {};
  }
  out.resize(encoded);
  return out;
}

void SetServiceUp(uint32_t service, bool up) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  SetUpLocked(s, service, up);
}

bool IsServiceUp(uint32_t service) {
  const int slot = SlotOf(service);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return slot >= 0 && s.up[slot];
}

// With no gap the lock is held throughout: notifiers get both reports, but no other call sees the
// service down. With a gap the lock is free in between, and sends meanwhile fail. On a service
// that is already down the first step changes nothing, so only the up report is queued. A Shutdown
// cuts the gap short, yet the service still comes up.
void Bounce(uint32_t service, std::chrono::milliseconds gap) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mu);
  SetUpLocked(s, service, false);
  if (gap.count() > 0) WaitFor(s, lock, gap);
  SetUpLocked(s, service, true);
}

void RestartModem(std::chrono::milliseconds gap) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mu);
  // All services go down before the gap and come back after it, so with a gap there is a period in
  // which none is available.
  for (uint32_t service : kServices) SetUpLocked(s, service, false);
  if (gap.count() > 0) WaitFor(s, lock, gap);
  for (uint32_t service : kServices) SetUpLocked(s, service, true);
}

size_t InjectIndication(const Indication& ind) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return QueueIndicationLocked(s, ind);
}

bool InjectIndicationTo(zel_client_struct* client, const Indication& ind) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return EnqueueToClient(s, client, IndicationWork(client, ind));
}

size_t InjectServiceError(uint32_t service, int error) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  size_t queued = 0;
  for (auto& entry : s.live) {
    if (entry.second.notifier || entry.second.service != service ||
        entry.second.err_cb == nullptr) {
      continue;
    }
    Enqueue(s, service, ErrorWork(entry.first, error));
    ++queued;
  }
  return queued;
}

bool InjectServiceErrorTo(zel_client_struct* client, int error) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // True means queued, not delivered. Unlike InjectServiceError this does not look for an error
  // callback; without one the worker drops the item.
  return EnqueueToClient(s, client, ErrorWork(client, error));
}

void FailCall(Call call, int error, int count, uint32_t service) {
  if (count == 0) return;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // Any negative count becomes kAlways, the one value ConsumeFailure exempts from counting. A raw
  // -5 would be counted down to -6 and the rule removed after a single match.
  s.failures.push_back(FailRule{call, error, count < 0 ? kAlways : count, service});
}

void ClearFailures() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.failures.clear();
}

void SetServiceObjectMissing(uint32_t service, bool missing) {
  const int slot = SlotOf(service);
  if (slot < 0) return;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Remembered so that Reset knows which getters to bring back. The getter itself is switched
    // after the lock has been released.
    s.object_missing[slot] = missing;
  }
  sim::zel_idl::SetServiceObjectAvailable(service, !missing);
}

std::vector<JournalEntry> Journal() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.journal;
}

void ClearJournal() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.journal.clear();
}

std::vector<JournalEntry> Requests(uint32_t service) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<JournalEntry> out;
  for (const JournalEntry& e : s.journal) {
    if (e.call == JournalCall::kSend && (service == kAnyService || e.service == service)) {
      out.push_back(e);
    }
  }
  return out;
}

namespace {
size_t CountSuccessful(JournalCall call, uint32_t service) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return CountJournal(s, [&](const JournalEntry& e) {
    return e.call == call && e.service == service && e.result == ZEL_CLIENT_NO_ERR;
  });
}
}  // namespace

size_t NotifierCount(uint32_t service) {
  // Counts successful callback registrations rather than notifiers: registering twice on one
  // notifier counts 2, and a notifier without a callback counts 0.
  return CountSuccessful(JournalCall::kRegisterNotify, service);
}

size_t ClientsCreated(uint32_t service) {
  return CountSuccessful(JournalCall::kInitInstance, service);
}

size_t ClientsReleased(uint32_t service) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return CountJournal(s, [&](const JournalEntry& e) {
    // A forced release failure still releases the client.
    return e.call == JournalCall::kRelease && e.service == service && !e.notifier &&
           e.result != ZEL_CLIENT_INVALID_HANDLE_ERR;
  });
}

std::vector<zel_client_struct*> LiveClients(uint32_t service) {
  std::vector<zel_client_struct*> out;
  std::lock_guard<std::mutex> lock(state().mu);
  for (auto& entry : state().live) {
    if (!entry.second.notifier && entry.second.service == service) out.push_back(entry.first);
  }
  // The live map is ordered by address, which says nothing about age, so the list is sorted by id
  // to put the oldest client first.
  std::sort(out.begin(), out.end(), [](zel_client_struct* a, zel_client_struct* b) {
    return a->id < b->id;
  });
  return out;
}

bool WaitForJournal(const std::function<bool(const JournalEntry&)>& predicate,
                    std::chrono::milliseconds timeout) {
  State& s = state();
  // Searches the whole journal each time, so an entry made before this call satisfies it at once.
  // To wait for something new, clear the journal first.
  return support::WaitLocked(s, s.state_cv, timeout, [&] {
    return std::any_of(s.journal.begin(), s.journal.end(), predicate);
  });
}

bool WaitForRequests(uint32_t service, uint32_t msg_id, size_t count,
                     std::chrono::milliseconds timeout) {
  State& s = state();
  // Sends are journaled when they end, whatever their result. Failed ones count, while one still
  // blocked in its timeout does not.
  return support::WaitLocked(s, s.state_cv, timeout, [&] {
    return CountJournal(s, [&](const JournalEntry& e) {
             return e.call == JournalCall::kSend && e.service == service && e.msg_id == msg_id;
           }) >= count;
  });
}

void SetTrace(bool enabled) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.trace = enabled;
}

bool OnDeliveryThread() { return tls_delivery_thread; }

bool Drain(std::chrono::milliseconds timeout) {
  if (RefusedOnDeliveryThread("Drain")) return false;
  State& s = state();
  return support::WaitLocked(s, s.state_cv, timeout, [&] {
    for (const Worker& w : s.workers) {
      if (w.busy || !w.queue.empty()) return false;
    }
    return true;
  });
}

// Stops the workers in three steps: raise stopping and the generation under the lock, join with
// the lock released, then clear the queues and allow new threads. It waits for callbacks already
// running, so it does not return while one of them blocks.
bool Shutdown() {
  if (RefusedOnDeliveryThread("Shutdown")) return false;
  State& s = state();
  std::lock_guard<std::mutex> serial(s.shutdown_mu);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.stopping = true;
    ++s.generation;
    for (Worker& w : s.workers) {
      // The threads are moved out so that they can be joined without the lock. Each worker has to
      // take the lock again before it can leave its loop, so joining under it would deadlock.
      if (w.running) threads.push_back(std::move(w.thread));
    }
    s.work_cv.notify_all();
    s.state_cv.notify_all();
  }
  for (std::thread& t : threads) t.join();
  std::lock_guard<std::mutex> lock(s.mu);
  // Clearing comes after the joins, so it also removes items queued while the workers were
  // stopping. With running false again, the next item starts a fresh thread.
  for (Worker& w : s.workers) {
    w.queue.clear();
    w.running = false;
    w.busy = false;
  }
  s.stopping = false;
  s.state_cv.notify_all();
  return true;
}

bool Reset() {
  // Comes first so that no callback is running while the state is replaced.
  if (!Shutdown()) return false;
  State& s = state();
  bool restore[kServiceCount];
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // Invalidates every handle at once. The arena and next_id are left alone on purpose, so old
    // addresses stay occupied and unknown to the simulator.
    s.live.clear();
    std::fill(std::begin(s.up), std::end(s.up), true);
    s.responders.clear();
    s.failures.clear();
    s.journal.clear();
    s.modem = DefaultModemState();
    s.trace = false;
    s.answers_on_delivery_thread = false;
    // The flags are copied out here because the getters are switched back only after the lock has
    // been released.
    std::copy(std::begin(s.object_missing), std::end(s.object_missing), std::begin(restore));
    std::fill(std::begin(s.object_missing), std::end(s.object_missing), false);
    // A second increment after the one in Shutdown: it also ends waits that began between the two
    // lock holds.
    ++s.generation;
    s.state_cv.notify_all();
  }
  for (size_t i = 0; i < kServiceCount; ++i) {
    if (restore[i]) sim::zel_idl::SetServiceObjectAvailable(kServices[i], true);
  }
  return true;
}

}  // namespace zel_client
}  // namespace sim

// ---------------------------------------------------------------------------
// The library's calls

using sim::zel_client::Call;
using sim::zel_client::JournalCall;
using sim::zel_client::JournalEntry;

extern "C" {

int zel_client_notifier_init(zel_idl_service_object* service_obj,
                             zel_client_os_params* os_params, zel_client_struct** user_handle) {
  using namespace sim::zel_client;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  JournalEntry entry = NewEntry(JournalCall::kNotifierInit, nullptr);
  uint32_t service = 0;
  int result = ZEL_CLIENT_NO_ERR;
  // These checks come first because the later branches write through user_handle. With a null
  // os_params the output is left untouched. The service need not be up to create a notifier.
  if (user_handle == nullptr || os_params == nullptr) {
    result = ZEL_CLIENT_PARAM_ERR;
  } else if (!ServiceOfObject(service_obj, &service)) {
    *user_handle = nullptr;
    result = ZEL_CLIENT_PARAM_ERR;
  } else if ((result = ConsumeFailure(s, Call::kNotifierInit, service)) != ZEL_CLIENT_NO_ERR) {
    *user_handle = nullptr;
  } else {
    HandleInfo info;
    info.notifier = true;
    info.service = service;
    info.service_obj = service_obj;
    *user_handle = NewHandle(s, info);
    entry.handle = *user_handle;
  }
  entry.service = service;
  return Finish(s, std::move(entry), result);
}

int zel_client_register_notify_cb(zel_client_struct* user_handle, zel_client_notify_cb notify_cb,
                                  void* notify_cb_data) {
  using namespace sim::zel_client;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  JournalEntry entry = NewEntry(JournalCall::kRegisterNotify, user_handle);
  int result = ZEL_CLIENT_NO_ERR;
  HandleInfo* info = AdmitRegistration(s, &entry, /*notifier=*/true, notify_cb != nullptr,
                                       Call::kRegisterNotify, &result);
  if (info != nullptr) {
    info->notify_cb = notify_cb;
    info->notify_data = notify_cb_data;
    // Callback and current state are handled in one lock hold, so a change of state can be neither
    // missed nor reported twice. A service that is down is not reported; the first event is then
    // its coming up.
    if (s.up[SlotOf(info->service)]) QueueNotify(s, user_handle, *info, ZEL_CLIENT_SERVICE_UP);
  }
  return Finish(s, std::move(entry), result);
}

int zel_client_init_instance(zel_idl_service_object* service_obj, int instance_id,
                             zel_client_ind_cb ind_cb, void* ind_cb_data,
                             zel_client_os_params* os_params, unsigned int timeout,
                             zel_client_struct** user_handle) {
  using namespace sim::zel_client;
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mu);
  JournalEntry entry = NewEntry(JournalCall::kInitInstance, nullptr);
  entry.instance_id = instance_id;
  entry.timeout_ms = timeout;
  uint32_t service = 0;
  int result = ZEL_CLIENT_NO_ERR;
  if (user_handle == nullptr) {
    result = ZEL_CLIENT_PARAM_ERR;
  } else {
    *user_handle = nullptr;
    if (os_params == nullptr || !ServiceOfObject(service_obj, &service)) {
      result = ZEL_CLIENT_PARAM_ERR;
    } else if ((result = ConsumeFailure(s, Call::kInitInstance, service)) ==
               ZEL_CLIENT_NO_ERR) {
      const int slot = SlotOf(service);
      // Saved so that a Shutdown or Reset ends the wait below, which then counts as a timeout even
      // if the service is up. The condition is tested before waiting, so a timeout of 0 works when
      // the service is already up. The lock is free during the wait, which lets another thread
      // bring the service up.
      const uint64_t generation = s.generation;
      // A real client waits for its service to come up, up to the timeout.
      const bool up = s.state_cv.wait_for(lock, std::chrono::milliseconds(timeout), [&] {
        return s.up[slot] || s.generation != generation;
      });
      if (!up || !s.up[slot] || s.generation != generation) {
        result = ZEL_CLIENT_TIMEOUT_ERR;
      } else {
        HandleInfo info;
        info.service = service;
        info.service_obj = service_obj;
        info.ind_cb = ind_cb;
        info.ind_data = ind_cb_data;
        *user_handle = NewHandle(s, info);
        entry.handle = *user_handle;
      }
    }
  }
  entry.service = service;
  return Finish(s, std::move(entry), result);
}

int zel_client_register_error_cb(zel_client_struct* user_handle, zel_client_error_cb err_cb,
                                 void* err_cb_data) {
  using namespace sim::zel_client;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  JournalEntry entry = NewEntry(JournalCall::kRegisterError, user_handle);
  int result = ZEL_CLIENT_NO_ERR;
  HandleInfo* info = AdmitRegistration(s, &entry, /*notifier=*/false, err_cb != nullptr,
                                       Call::kRegisterError, &result);
  if (info != nullptr) {
    // Replaces an earlier callback. Errors already queued go to the new one, because the worker
    // reads the callback at delivery.
    info->err_cb = err_cb;
    info->err_data = err_cb_data;
  }
  return Finish(s, std::move(entry), result);
}

int zel_client_release(zel_client_struct* user_handle) {
  using namespace sim::zel_client;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  JournalEntry entry = NewEntry(JournalCall::kRelease, user_handle);
  HandleInfo* info = FindLive(s, user_handle);
  int result = ZEL_CLIENT_NO_ERR;
  if (info == nullptr) {
    result = ZEL_CLIENT_INVALID_HANDLE_ERR;
  } else {
    // Everything needed from the record is read before the erase below, after which info points to
    // nothing.
    entry.service = info->service;
    entry.notifier = info->notifier;
    result = ConsumeFailure(s, Call::kRelease, info->service);
    // Released whatever the result: no callback of it starts from now on.
    s.live.erase(user_handle);
    s.state_cv.notify_all();
  }
  return Finish(s, std::move(entry), result);
}

int zel_client_send_raw_msg_sync(zel_client_struct* user_handle, unsigned int msg_id,
                                 void* req_buf, unsigned int req_buf_len, void* resp_buf,
                                 unsigned int resp_buf_len, unsigned int* resp_buf_recv_len,
                                 unsigned int timeout_msecs) {
  using namespace sim::zel_client;
  State& s = state();
  JournalEntry entry = NewEntry(JournalCall::kSend, user_handle);
  entry.msg_id = msg_id;
  entry.timeout_ms = timeout_msecs;
  entry.resp_capacity = resp_buf_len;
  // Copied before the call is checked, so the journal shows the request even for a send that fails
  // at once.
  if (req_buf != nullptr && req_buf_len != 0) {
    const auto* bytes = static_cast<const uint8_t*>(req_buf);
    entry.payload.assign(bytes, bytes + req_buf_len);
  }

  std::unique_lock<std::mutex> lock(s.mu);
  // Moves the entry into the journal, so it may run only once; every path returns its result
  // directly. The lock must be held.
  auto finish = [&](int result, uint32_t reported) {
    entry.resp_length = reported;
    return Finish(s, std::move(entry), result);
  };

  HandleInfo* info = FindLive(s, user_handle);
  if (info == nullptr || info->notifier) return finish(ZEL_CLIENT_INVALID_HANDLE_ERR, 0);
  const uint32_t service = info->service;
  entry.service = service;
  if (resp_buf_recv_len == nullptr || (resp_buf == nullptr && resp_buf_len != 0) ||
      (req_buf == nullptr && req_buf_len != 0)) {
    return finish(ZEL_CLIENT_PARAM_ERR, 0);
  }
  *resp_buf_recv_len = 0;
  // Tested before the forced failures, so a send to a service that is down does not use up a rule.
  if (!s.up[SlotOf(service)]) return finish(ZEL_CLIENT_SERVICE_ERR, 0);
  const int forced = ConsumeFailure(s, Call::kSend, service);
  if (forced != ZEL_CLIENT_NO_ERR) return finish(forced, 0);

  Request request;
  request.service = service;
  request.msg_id = msg_id;
  request.payload = entry.payload;
  request.handle = user_handle;
  request.timeout_ms = timeout_msecs;
  // Taken as a shared reference under the lock, so replacing the responder during the call cannot
  // destroy it while it runs.
  std::shared_ptr<const Responder> responder;
  auto it = s.responders.find(ResponderKey(service, msg_id));
  if (it != s.responders.end()) responder = it->second;
  // Responders may call control functions that take this lock. The record in info may be erased
  // from here on, so the handle is looked up again afterwards and only the saved service number is
  // used.
  lock.unlock();
  Reply reply = responder && *responder ? (*responder)(request) : internal::DefaultReply(request);
  lock.lock();

  const std::chrono::milliseconds timeout(timeout_msecs);
  // A late answer blocks for the timeout, not for its delay: a delay of 500 ms with a timeout of
  // 200 ms fails after 200 ms, and so does a delay of exactly 200 ms. Time spent in the responder
  // itself is not counted.
  if (reply.kind == Reply::Kind::kTimeout ||
      (reply.delay.count() > 0 && reply.delay >= timeout)) {
    WaitFor(s, lock, timeout);
    return finish(ZEL_CLIENT_TIMEOUT_ERR, 0);
  }
  if (reply.delay.count() > 0 && !WaitFor(s, lock, reply.delay)) {
    return finish(ZEL_CLIENT_TIMEOUT_ERR, 0);
  }
  // Released or taken down while the answer was being prepared.
  if (FindLive(s, user_handle) == nullptr || !s.up[SlotOf(service)]) {
    return finish(ZEL_CLIENT_SERVICE_ERR, 0);
  }

  uint32_t reported = 0;
  switch (reply.kind) {
    case Reply::Kind::kRefuse:
      // A refusal built with error 0 is turned into a transport error, so that it cannot look like
      // a success.
      return finish(reply.error != ZEL_CLIENT_NO_ERR ? reply.error : ZEL_CLIENT_TRANSPORT_ERR, 0);
    case Reply::Kind::kEmpty:
      break;
    case Reply::Kind::kRecord:
      // Nothing is copied in part: 20 bytes for a capacity of 16 leave the buffer untouched and
      // the reported length at 0.
      if (reply.payload.size() > resp_buf_len) return finish(ZEL_CLIENT_BUFFER_TOO_SMALL_ERR, 0);
      if (!reply.payload.empty()) std::memcpy(resp_buf, reply.payload.data(), reply.payload.size());
      reported = static_cast<uint32_t>(reply.payload.size());
      break;
    case Reply::Kind::kOversize: {
      // The copy is limited to the capacity while the reported length is not. With a capacity of
      // 8, a payload of 20 bytes and a claimed length of 100, 8 bytes are written and 100 is
      // reported.
      const size_t written = std::min<size_t>(reply.payload.size(), resp_buf_len);
      if (written != 0) std::memcpy(resp_buf, reply.payload.data(), written);
      reported = reply.claimed_length;
      break;
    }
    case Reply::Kind::kTimeout:
      break;  // handled above
  }
  if (s.answers_on_delivery_thread) {
    // The answer waits its turn on the service's delivery thread; what the
    // reply carries follows it there.
    Work work;
    work.kind = Work::Kind::kAnswer;
    work.handle = user_handle;
    work.answer = std::make_shared<AnswerTicket>();
    std::shared_ptr<AnswerTicket> ticket = work.answer;
    // Queued ahead of the carried indications, so the answer is handed over before the worker
    // reaches them.
    Enqueue(s, service, std::move(work));
    for (const Indication& ind : reply.then) QueueIndicationLocked(s, ind);
    const uint64_t generation = s.generation;
    // Waits with the lock released until the worker reaches the ticket. The full timeout starts
    // anew here, after any reply delay. A Shutdown discards the queue, so the generation is
    // checked as well, and an undelivered ticket counts as a timeout. The response bytes are
    // already in the caller's buffer by now, but the length stays 0 unless the ticket is
    // delivered.
    if (!s.state_cv.wait_for(lock, timeout,
                             [&] { return ticket->delivered || s.generation != generation; }) ||
        !ticket->delivered) {
      internal::LogError("answer to 0x%x not handed over by its delivery thread in %u ms", msg_id,
                         timeout_msecs);
      return finish(ZEL_CLIENT_TIMEOUT_ERR, 0);
    }
    *resp_buf_recv_len = reported;
    return finish(ZEL_CLIENT_NO_ERR, reported);
  }
  *resp_buf_recv_len = reported;
  // Queued in the same lock hold that journals the send, so whoever sees the send in the journal
  // can call Drain to wait for these indications too.
  for (const Indication& ind : reply.then) QueueIndicationLocked(s, ind);
  return finish(ZEL_CLIENT_NO_ERR, reported);
}

}  // extern "C"
