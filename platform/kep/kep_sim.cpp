// Simulator of the data-call library: the calls of include/kep.h and the
// control of sim/kep_sim.h.
//
// One lock (State::mu) guards every member of State. One delivery thread
// takes items (start completions and events) off one FIFO queue; for each it
// checks under the lock that the completion is still wanted or the event's
// handle is still live, marks itself delivering, and calls the callback with
// the lock released. Releases wait on State::done for a running callback of
// the handles they end, except on the delivery thread itself.
#include <android/log.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kep.h"
#include "kep_sim.h"
#include "platform/sim_support/sim_state.h"

namespace sim {
namespace kep {
namespace {

using Clock = std::chrono::steady_clock;

// Fill byte for event information once its callback has returned. A callee that kept the pointer
// reads this pattern, or freed memory, rather than values that still look right.
constexpr uint8_t kPoison = 0xDB;
constexpr char kLogTag[] = "kep_sim";
constexpr char kDefaultDeviceName[] = "embms0";
// Bounds how long kep_init_ex waits for a completion delivered before it
// returns; only a completion callback that blocks reaches it.
constexpr std::chrono::seconds kBeforeReturnWait{10};

// Tells why a handle ended, because CheckHandle answers each case differently. Only kLive accepts
// calls and receives events. kReleased comes from kep_rel_data_srvc_hndl, kLibraryReleased from
// kep_release and kRestartDead from SubsystemRestart.
enum class HandleState { kLive, kReleased, kLibraryReleased, kRestartDead };

// Record kept for each handle given out. It stays in State::handles after the handle ends, so that
// a late call can be told apart from one with a value that was not handed out; Reset is what
// removes it.
struct Handle {
  // Taken from State::next_handle_id, which Reset leaves alone, while the label starts again at 1.
  // After two handles and a Reset, the next handle has id 3 and label h1.
  uint64_t id = 0;
  uint64_t label = 0;  // "h<label>" in the journal; counts from 1 after Reset
  kep_net_ev_cb_t cb = nullptr;
  void* user_data = nullptr;
  HandleState state = HandleState::kLive;
};

// One entry of the delivery queue. Completions and events share the type and the queue, so they
// are handled strictly in the order they were queued; kind tells which group of fields below is in
// use.
struct Item {
  enum class Kind { kCompletion, kEvent } kind = Kind::kEvent;
  uint64_t seq = 0;
  // Earliest delivery time. The default value stands for "at once": Enqueue replaces it with the
  // current time.
  Clock::time_point due;
  // Completion.
  kep_init_cb_t init_cb = nullptr;
  void* init_user_data = nullptr;
  // The start this completion belongs to. DeliveryLoop drops the item when State::start_gen has
  // moved on since.
  uint64_t start_gen = 0;
  // Event.
  kep_data_srvc_hndl hndl = nullptr;
  uint32_t evt = 0;
  // True makes the callback receive a null information pointer; info is then left empty and is not
  // read.
  bool null_info = false;
  // Must hold KEP_EVT_INFO_SIZE bytes unless null_info is set, because DeliveryLoop copies that
  // many without looking at the vector's size.
  std::vector<uint8_t> info;
};

// Forced error for one kind of call. remaining counts the calls still to fail, or is kAlways for a
// rule that stays until FailCall or ClearFailures removes it.
struct FailRule {
  int error = KEP_ERROR;
  int remaining = kAlways;
};

// How the simulator answers calls that succeed, as set by the control functions. It is kept in one
// struct so that Reset can restore every default with a single assignment.
struct Answers {
  Completion completion = Completion::kAsync;
  std::chrono::milliseconds completion_delay{0};
  EnableOutcome enable = EnableOutcome::kConnected;
  std::string device_name = kDefaultDeviceName;
  uint32_t call_tech = KEP_EXT_TECH_EMBMS;
  // Keyed by TMGI, with kAnyTmgi as the key of a fallback entry; see FindAnswer for the lookup
  // order.
  std::map<uint64_t, TmgiAnswer> activate;
  std::map<uint64_t, TmgiAnswer> deactivate;
  // Indexed directly by list type, so only 0 (active) and 1 (available) are valid.
  // SetListQueryAnswer and kep_embms_tmgi_list_query both check the type before indexing.
  ListQueryAnswer list_query[2];
  Tuneaway tuneaway;
  bool tuneaway_event = true;
  std::function<void()> release_hook;
  std::function<void()> completion_hook;
};

Answers DefaultAnswers() {
  // Gives each slot its own list type, so a query nobody configured still answers with the type
  // that was asked for.
  Answers a;
  a.list_query[KEP_TMGI_LIST_ACTIVE].list.list_type = KEP_TMGI_LIST_ACTIVE;
  a.list_query[KEP_TMGI_LIST_AVAILABLE].list.list_type = KEP_TMGI_LIST_AVAILABLE;
  return a;
}

struct State {
  // Serialises Shutdown()/Reset(), so that two of them never join the one
  // delivery thread. Taken before mu.
  std::mutex shutdown_mu;
  std::mutex mu;
  // Signalled when the queue or its front item changes and when stop is set.
  std::condition_variable work;  // the delivery thread waits for items
  std::condition_variable done;  // deliveries finished, journal grew
  LibState lib = LibState::kNotStarted;
  // Raised by each accepted start and by DropPendingCompletion. Comparing generations is how a
  // completion, or a kep_init_ex waiting for one, learns that its start is no longer the current
  // one.
  uint64_t start_gen = 0;  // a completion is wanted only for the current one
  // Keyed by the handle's pointer value. Ended handles remain here with their final state.
  std::map<uintptr_t, Handle> handles;
  uint64_t next_handle_id = 1;  // never reset: handles are never reused
  uint64_t next_label = 1;
  std::deque<Item> queue;
  // The completion of a start in Completion::kHeld, until ReleaseCompletion.
  bool completion_held = false;
  Item held_completion;
  // Starts at 1, which leaves 0 free to mean "nothing to wait for" in kep_init_ex.
  uint64_t next_seq = 1;
  // Sequence number of the last item taken off the queue and finished with, whether it was
  // delivered or dropped. Waiters compare against it, so it has to advance in both cases.
  uint64_t processed_seq = 0;
  // True while a callback runs with the lock released. The item has already left the queue by
  // then, so an empty queue alone does not mean that the simulator is idle.
  bool delivering = false;
  kep_data_srvc_hndl delivering_handle = nullptr;  // null while a completion runs
  // Set by Enqueue when it creates the thread and cleared by Shutdown only after the join. In
  // between, Enqueue adds to the queue without creating a second thread.
  bool thread_running = false;
  bool stop = false;
  std::thread thread;
  Answers answers = DefaultAnswers();
  std::map<Call, FailRule> failures;
  std::vector<JournalEntry> journal;
  std::vector<Misuse> misuses;
  size_t delivered_events = 0;
  size_t delivered_completions = 0;
};

State& GetState() { return support::ProcessState<State>(); }

// Set once, when the delivery thread begins. Code that would wait for or join that thread tests
// this first, since it would otherwise wait for itself.
thread_local bool tls_delivery_thread = false;

// Ids are spaced 16 apart: id 1 gives 0x4b500010 and id 2 gives 0x4b500020. As ids are not reused,
// a stale handle value does not come to name a later handle.
kep_data_srvc_hndl HandleFromId(uint64_t id) {
  // A distinct, never dereferenced value per handle.
  return reinterpret_cast<kep_data_srvc_hndl>(static_cast<uintptr_t>(0x4b500000u + id * 16u));
}

// Journal name of a handle. An ended handle still prints its label, because its record stays in
// the map.
std::string HandleText(const State& s, kep_data_srvc_hndl h) {
  if (h == nullptr) return "null";
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == s.handles.end()) return "unknown";
  return "h" + std::to_string(it->second.label);
}

std::string TmgiText(uint64_t tmgi) {
  char buf[24];
  // Pads to twelve hex digits, two for each TMGI byte, so 0x1234 prints as 0x000000001234. The
  // buffer also has room for a full 64-bit value: two characters of prefix, sixteen digits and the
  // terminator.
  std::snprintf(buf, sizeof(buf), "0x%012llx", static_cast<unsigned long long>(tmgi));
  return buf;
}

// "[a,b,...]" with |text_of| of each item.
template <typename T, typename TextOf>
std::string BracketedText(const std::vector<T>& items, TextOf text_of) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += text_of(items[i]);
  }
  return out + "]";
}

std::string ListText(const std::vector<uint32_t>& values, bool null_list) {
  // Keeps a null list ("null") apart from a list passed with no items ("[]"), which a caller may
  // need to tell apart when checking the journal.
  if (null_list) return "null";
  return BracketedText(values, [](uint32_t v) { return std::to_string(v); });
}

// Notes a caller's mistake in the list that Misuses() returns and in the log. It does not decide
// the call's result; the calling code picks the error. Needs the lock held.
void RecordMisuse(State& s, const char* call, const char* reason, kep_data_srvc_hndl h) {
  Misuse m;
  m.call = call;
  m.reason = reason;
  m.handle = h;
  s.misuses.push_back(m);
  __android_log_print(ANDROID_LOG_WARN, kLogTag, "%s: %s", call, reason);
}

void AddJournal(State& s, JournalEntry entry) {
  s.journal.push_back(std::move(entry));
  // WaitForJournal waits on the same condition variable as the waits for deliveries, so each new
  // entry has to signal it.
  s.done.notify_all();
}

// A forced failure of |call|: its error, or 0 when the call goes through.
int ForcedFailure(State& s, Call call) {
  auto it = s.failures.find(call);
  if (it == s.failures.end()) return 0;
  // The error is read before the count is lowered, since the last use erases the rule. With a
  // count of 2, the first call leaves 1, the second reaches 0 and erases it, and the third goes
  // through.
  int error = it->second.error;
  if (it->second.remaining != kAlways && --it->second.remaining <= 0) s.failures.erase(it);
  return error;
}

// 0 when |h| is a live handle; else the error to return, with a misuse record
// where the caller did wrong.
int CheckHandle(State& s, const char* call, kep_data_srvc_hndl h) {
  if (h == nullptr) {
    RecordMisuse(s, call, "null handle", h);
    return KEP_ERROR_BAD_HANDLE;
  }
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == s.handles.end()) {
    RecordMisuse(s, call, "unknown handle", h);
    return KEP_ERROR_BAD_HANDLE;
  }
  switch (it->second.state) {
    case HandleState::kLive:
      return 0;
    case HandleState::kReleased:
      RecordMisuse(s, call, "released handle", h);
      return KEP_ERROR_BAD_HANDLE;
    case HandleState::kLibraryReleased:
      RecordMisuse(s, call, "handle of a released library", h);
      return KEP_ERROR_BAD_HANDLE;
    case HandleState::kRestartDead:
      // A restart is not the caller's doing, so this is the one ended state that returns an error
      // without a misuse record.
      return KEP_ERROR_SUBSYSTEM_DOWN;
  }
  // Not reached for the four states above; it gives the function a result on every path.
  return KEP_ERROR_BAD_HANDLE;
}

// The silent counterpart of CheckHandle: it records no misuse, which suits the simulator's own
// checks when events are queued and delivered.
bool IsLive(const State& s, kep_data_srvc_hndl h) {
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(h));
  return it != s.handles.end() && it->second.state == HandleState::kLive;
}

// Every live handle becomes |ended| (a library release or a restart).
void EndLiveHandles(State& s, HandleState ended) {
  for (auto& entry : s.handles) {
    // Handles that had already ended keep their earlier state, so a later call on them still
    // reports the first cause.
    if (entry.second.state == HandleState::kLive) entry.second.state = ended;
  }
}

// A new start generation: a completion still queued for the old one is
// dropped (lock held).
void DropPendingCompletion(State& s) {
  // Raising the generation also disowns a completion held outside the queue, and lets a
  // kep_init_ex that waits for the old start return.
  ++s.start_gen;
  s.completion_held = false;
  auto is_completion = [](const Item& item) { return item.kind == Item::Kind::kCompletion; };
  // Only completions are removed. Events stay queued, and DeliveryLoop drops those whose handle is
  // no longer live when their turn comes.
  s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(), is_completion), s.queue.end());
  // The front item may just have gone, so the delivery thread has to look again instead of
  // sleeping until the removed item's due time.
  s.work.notify_all();
  s.done.notify_all();
}

void DeliveryLoop(State& s) {
  // Body of the delivery thread. The lock is held throughout except while a wait sleeps or a
  // callback runs, so each decision about an item is made on a consistent State.
  tls_delivery_thread = true;
  pthread_setname_np(pthread_self(), "kep_sim_cb");
  std::unique_lock<std::mutex> lock(s.mu);
  while (!s.stop) {
    if (s.queue.empty()) {
      // Going back to the top of the loop after the wait covers spurious wakeups and lets a stop
      // request end the thread.
      s.work.wait(lock);
      continue;
    }
    // Only the front item's time is looked at. A delayed item therefore holds back whatever was
    // queued behind it, which preserves the queue order.
    if (Clock::now() < s.queue.front().due) {
      s.work.wait_until(lock, s.queue.front().due);
      continue;
    }
    Item item = std::move(s.queue.front());
    s.queue.pop_front();
    bool deliver = false;
    if (item.kind == Item::Kind::kCompletion) {
      // Both tests are needed: the library may have been released or restarted since the start,
      // and it may even have been started again under a newer generation.
      if (s.lib == LibState::kStarting && item.start_gen == s.start_gen) {
        // Set before the callback runs, so that the completion callback can already obtain a
        // handle with kep_get_data_srvc_hndl, which requires kReady.
        s.lib = LibState::kReady;
        deliver = item.init_cb != nullptr;
      }
    } else {
      // Liveness is tested again here, although the handle was live when the event was queued.
      // This is what stops events that were waiting when their handle was released.
      deliver = IsLive(s, item.hndl);
    }
    Handle handle;
    if (deliver && item.kind == Item::Kind::kEvent) {
      // Copied while the lock is held, so that the callback and its user data can be used below
      // without touching the map unlocked.
      handle = s.handles[reinterpret_cast<uintptr_t>(item.hndl)];
    }
    std::function<void()> completion_hook;
    if (deliver && item.kind == Item::Kind::kCompletion) {
      completion_hook = s.answers.completion_hook;
    }
    if (deliver) {
      // Set before the lock is dropped. A release that takes the lock next sees the running
      // callback and waits; setting it later would let the release return while the callback was
      // about to start.
      s.delivering = true;
      // Null for a completion, so releases, which wait only for callbacks of handles, do not wait
      // for a completion callback.
      s.delivering_handle = item.kind == Item::Kind::kEvent ? item.hndl : nullptr;
      // Callbacks may call back into the library, and those calls take the same non-recursive
      // mutex.
      lock.unlock();
      if (item.kind == Item::Kind::kCompletion) {
        // Runs on this thread directly before the completion callback, so a hook that blocks
        // delays the completion. The state is already kReady at that point.
        if (completion_hook) completion_hook();
        item.init_cb(item.init_user_data);
      } else {
        std::unique_ptr<evt_info_s> info;
        if (!item.null_info) {
          // Every event gets an allocation of its own that is freed after the callback, so no
          // buffer is shared between two events.
          info.reset(new evt_info_s);
          std::memcpy(info->bytes, item.info.data(), sizeof(info->bytes));
        }
        handle.cb(item.hndl, handle.user_data, item.evt, info.get());
        // The information is valid only during the call: poison it (the
        // barrier keeps the store from being dropped before the free).
        if (info) {
          std::memset(info->bytes, kPoison, sizeof(info->bytes));
          __asm__ __volatile__("" : : "r"(info.get()) : "memory");
        }
      }
      lock.lock();
      s.delivering = false;
      s.delivering_handle = nullptr;
      if (item.kind == Item::Kind::kCompletion) {
        ++s.delivered_completions;
      } else {
        ++s.delivered_events;
      }
    }
    // Done for dropped items as well; otherwise a kep_init_ex waiting for this sequence number
    // would sit out its whole time limit.
    s.processed_seq = item.seq;
    s.done.notify_all();
  }
}

// Queues |item| (lock held) and starts the delivery thread if needed.
uint64_t Enqueue(State& s, Item item) {
  // The number is assigned under the same lock as the push, so sequence order and queue order
  // agree. That lets one processed_seq value stand for everything before it.
  item.seq = s.next_seq++;
  if (item.due == Clock::time_point()) item.due = Clock::now();
  uint64_t seq = item.seq;
  s.queue.push_back(std::move(item));
  if (!s.thread_running) {
    // The thread is created on first use, and again after a Shutdown. It blocks on the lock the
    // caller holds, so it cannot take the item until the caller lets go.
    s.thread_running = true;
    s.thread = std::thread(DeliveryLoop, std::ref(s));
  }
  s.work.notify_all();
  return seq;
}

// Copies the information into the item, so the caller's object may go away at once. It does not
// test the handle: callers check that it is live first, under the same lock.
void EnqueueEvent(State& s, kep_data_srvc_hndl h, uint32_t evt, const EventInfo* info) {
  Item item;
  item.kind = Item::Kind::kEvent;
  item.hndl = h;
  item.evt = evt;
  item.null_info = info == nullptr;
  if (info != nullptr) item.info = info->bytes();
  Enqueue(s, std::move(item));
}

// Waits (lock held through |lock|) until no callback of a handle matched by
// |ends| runs, unless this is the delivery thread.
template <typename Pred>
void WaitForRunningCallback(State& s, std::unique_lock<std::mutex>& lock, Pred ends) {
  // A release made from inside a callback would otherwise wait for the very callback it was called
  // from.
  if (tls_delivery_thread) return;
  // The wait gives up the lock while it sleeps, so the delivery thread can finish and other calls
  // can change State. Callers complete their own state changes before coming here.
  s.done.wait(lock, [&] { return !(s.delivering && s.delivering_handle != nullptr &&
                                   ends(s.delivering_handle)); });
}

// Picks the answer in three steps: a rule for exactly this TMGI, then the kAnyTmgi rule, then a
// default TmgiAnswer. The result is a reference into the map, so it is to be used only while the
// lock is held.
const TmgiAnswer& FindAnswer(const std::map<uint64_t, TmgiAnswer>& rules, uint64_t tmgi) {
  static const TmgiAnswer kDefault;
  auto it = rules.find(tmgi);
  if (it != rules.end()) return it->second;
  it = rules.find(kAnyTmgi);
  return it != rules.end() ? it->second : kDefault;
}

// Copies a caller's u32 list; false when a count comes without a list.
bool CopyList(const uint32_t* list, uint32_t count, std::vector<uint32_t>* out, bool* null_list) {
  *null_list = list == nullptr;
  // A null list with a count of 0 is accepted. A list with a count of 0 is accepted too and gives
  // an empty vector with null_list false, which keeps the two apart in the journal.
  if (count > 0 && list == nullptr) return false;
  if (list != nullptr) out->assign(list, list + count);
  return true;
}

// Copies the frequency and SAI lists of an activation into |e|; false when a
// count comes without its list.
bool CopyLists(JournalEntry& e, const uint32_t* earfcn_list, uint32_t earfcn_count,
               const uint32_t* sai_list, uint32_t sai_count) {
  // Stops at the first bad list. When the frequency list is missing despite its count, the SAI
  // list is not copied and its entry fields keep their initial values.
  return CopyList(earfcn_list, earfcn_count, &e.earfcns, &e.earfcn_null) &&
         CopyList(sai_list, sai_count, &e.sais, &e.sai_null);
}

// Keeps the low 16 bits, since the event payloads carry a 16-bit id while the calls take 32 bits.
// For example, 70000 becomes 4464 and 40000 becomes -25536, so a caller matching ids has to
// compare the truncated value.
int16_t TruncateId(int32_t id) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(id) & 0xFFFFu));
}

void FillTmgiList(const TmgiList& in, kep_embms_tmgi_list_t* out) {
  // Clears the reserved bytes and the unused entries, so that the whole block has defined contents
  // before it is copied out.
  std::memset(out, 0, sizeof(*out));
  out->list_valid = in.list_valid;
  out->list_type = in.list_type;
  size_t n = std::min<size_t>(in.tmgis.size(), KEP_TMGI_LIST_MAX);
  // override_len allows a length that disagrees with the entries. Three TMGIs with a list_len of
  // 200 write three entries but announce 200, while the copying stays bounded by n.
  out->list_len = in.override_len ? in.list_len : static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i) TmgiToBytes(in.tmgis[i], out->list[i].tmgi);
  out->warn_reason_valid = in.warn_reason_valid;
  out->warn_reason = in.warn_reason;
}

template <typename T>
EventInfo InfoWithPayload(const T& payload) {
  // Turns a payload that would run past the fixed event size into a build error, so the copy below
  // needs no check at run time.
  static_assert(KEP_EVT_INFO_PAYLOAD_OFFSET + sizeof(T) <= KEP_EVT_INFO_SIZE, "payload fits");
  EventInfo info;
  // The payload goes in at byte 24; the header bytes before it and the tail after it stay zero, as
  // the EventInfo constructor left them.
  std::memcpy(info.bytes().data() + KEP_EVT_INFO_PAYLOAD_OFFSET, &payload, sizeof(T));
  return info;
}

// Writes at most KEP_SAI_FREQ_MAX entries of |in|; returns the list length
// to write: |len| with |override_len|, else the entries written.
template <typename Entry>
uint32_t FillSaiEntries(const std::vector<SaiFreq>& in, bool override_len, uint32_t len,
                        Entry* out) {
  size_t n = std::min<size_t>(in.size(), KEP_SAI_FREQ_MAX);
  for (size_t i = 0; i < n; ++i) {
    // The plain list stores the frequency in 16 bits and the extended list in 32. A value of 70000
    // would read 4464 in the plain list and 70000 in the extended one.
    out[i].freq = static_cast<decltype(out[i].freq)>(in[i].freq);
    out[i].is_serving_freq = in[i].flag;
    size_t sais = std::min<size_t>(in[i].sais.size(), KEP_SAI_PER_FREQ_MAX);
    // The real count is capped at 64, so it fits the one-byte field. An override is written as
    // given and does not change how many SAIs are copied.
    out[i].sai_count = in[i].override_count ? in[i].sai_count : static_cast<uint8_t>(sais);
    for (size_t k = 0; k < sais; ++k) out[i].sai[k] = in[i].sais[k];
  }
  return override_len ? len : static_cast<uint32_t>(n);
}

// Writes |v| at |offset| of |bytes| when it fits.
template <typename T>
void PutScalar(std::vector<uint8_t>& bytes, size_t offset, T v) {
  // A write that does not fit whole is dropped without a sign. In a 9640-byte buffer, a 32-bit
  // value fits at offset 9636 but is ignored at 9637.
  if (offset + sizeof(v) <= bytes.size()) std::memcpy(&bytes[offset], &v, sizeof(v));
}

// Control calls that join or wait for the delivery thread refuse to run on it.
bool RefusedOnDeliveryThread(const char* call) {
  // Returns true when the caller must give up. Going on would make the delivery thread join itself
  // or wait for the end of its own callback.
  if (!tls_delivery_thread) return false;
  __android_log_print(ANDROID_LOG_WARN, kLogTag, "%s called on the delivery thread: refused",
                      call);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Control
// ---------------------------------------------------------------------------
void TmgiToBytes(uint64_t tmgi, uint8_t out[KEP_TMGI_SIZE]) {
  // Writes the most significant byte first: the shift is 40 for byte 0 and 0 for byte 5, so
  // 0x010203040506 becomes 01 02 03 04 05 06. Bits above the lower 48 are lost.
  for (int i = 0; i < KEP_TMGI_SIZE; ++i) {
    out[i] = static_cast<uint8_t>((tmgi >> (8 * (KEP_TMGI_SIZE - 1 - i))) & 0xFFu);
  }
}

uint64_t TmgiFromBytes(const uint8_t in[KEP_TMGI_SIZE]) {
  // Inverse of TmgiToBytes. The result always fits in 48 bits, because six bytes are shifted in.
  uint64_t tmgi = 0;
  for (int i = 0; i < KEP_TMGI_SIZE; ++i) tmgi = (tmgi << 8) | in[i];
  return tmgi;
}

// Always starts at the full event size and all zero, so fields that a test does not set read as
// zero or not valid.
EventInfo::EventInfo() : bytes_(KEP_EVT_INFO_SIZE, 0) {}
void EventInfo::PutU8(size_t offset, uint8_t v) { PutScalar(bytes_, offset, v); }
void EventInfo::PutU16(size_t offset, uint16_t v) { PutScalar(bytes_, offset, v); }
void EventInfo::PutU32(size_t offset, uint32_t v) { PutScalar(bytes_, offset, v); }
void EventInfo::PutTmgi(size_t offset, uint64_t tmgi) {
  if (offset + KEP_TMGI_SIZE <= bytes_.size()) TmgiToBytes(tmgi, &bytes_[offset]);
}

EventInfo MakeTmgiStatusInfo(uint32_t status, uint64_t tmgi, uint8_t tranx_id_valid,
                             int16_t tranx_id) {
  kep_embms_tmgi_status_evt_t p;
  // Clears the reserved bytes too. InfoWithPayload copies the struct byte for byte, so anything
  // left unset would end up in the event.
  std::memset(&p, 0, sizeof(p));
  p.status = status;
  TmgiToBytes(tmgi, p.tmgi);
  p.tranx_id_valid = tranx_id_valid;
  p.tranx_id = tranx_id;
  return InfoWithPayload(p);
}

// Carries two statuses and two TMGIs but no transaction id: the event 12 layout has no field for
// one.
EventInfo MakeActDeactInfo(uint32_t act_status, uint64_t act_tmgi, uint32_t deact_status,
                           uint64_t deact_tmgi) {
  kep_embms_tmgi_act_deact_evt_t p;
  std::memset(&p, 0, sizeof(p));
  p.act_status = act_status;
  TmgiToBytes(act_tmgi, p.act_tmgi);
  p.deact_status = deact_status;
  TmgiToBytes(deact_tmgi, p.deact_tmgi);
  return InfoWithPayload(p);
}

EventInfo MakeTmgiListInfo(const TmgiList& list) {
  kep_embms_tmgi_list_t p;
  FillTmgiList(list, &p);
  return InfoWithPayload(p);
}

EventInfo MakeSaiListInfo(const SaiList& list) {
  // Held on the heap because the payload is large: the extended list starts at byte 4772 and its
  // 18 entries of 268 bytes bring it to 9596 bytes.
  std::unique_ptr<kep_embms_sai_list_evt_t> p(new kep_embms_sai_list_evt_t);
  std::memset(p.get(), 0, sizeof(*p));
  p->sai_list_valid = list.plain_valid;
  p->sai_list_len =
      FillSaiEntries(list.plain, list.override_plain_len, list.plain_len, p->sai_list);
  p->sai_list_ext_valid = list.ext_valid;
  p->sai_list_ext_len =
      FillSaiEntries(list.ext, list.override_ext_len, list.ext_len, p->sai_list_ext);
  return InfoWithPayload(*p);
}

EventInfo MakeContentDescControlInfo(const ContentDescControl& cd) {
  kep_embms_content_desc_control_evt_t p;
  std::memset(&p, 0, sizeof(p));
  TmgiToBytes(cd.tmgi, p.tmgi);
  p.tranx_id_valid = cd.tranx_id_valid;
  p.tranx_id = cd.tranx_id;
  p.content_control_valid = cd.content_control_valid;
  // Values are copied even when their valid flag is 0, so a test can check that a receiver looks
  // at the flag and not at the value.
  p.content_control = cd.content_control;
  p.status_control_valid = cd.status_control_valid;
  p.status_control = cd.status_control;
  return InfoWithPayload(p);
}

EventInfo MakeSvcInterestInfo(uint8_t tranx_id_valid, int16_t tranx_id) {
  kep_embms_svc_interest_evt_t p;
  std::memset(&p, 0, sizeof(p));
  p.tranx_id_valid = tranx_id_valid;
  p.tranx_id = tranx_id;
  return InfoWithPayload(p);
}

EventInfo MakeTuneawayInfo(uint32_t tranx_id, const Tuneaway& tuneaway) {
  kep_embms_tuneaway_evt_t p;
  std::memset(&p, 0, sizeof(p));
  p.tranx_id = tranx_id;
  p.list_valid = tuneaway.list_valid;
  // At most 15 entries are written; more are cut off. Unless overridden, the announced length is
  // the number written, so 20 entries give a length of 15.
  size_t n = std::min<size_t>(tuneaway.entries.size(), KEP_TUNEAWAY_MAX);
  p.list_len = tuneaway.override_len ? tuneaway.list_len : static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i) {
    p.list[i].value = tuneaway.entries[i].value;
    TmgiToBytes(tuneaway.entries[i].tmgi, p.list[i].tmgi);
  }
  return InfoWithPayload(p);
}

void SetCompletion(Completion mode, std::chrono::milliseconds delay) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  // Read by kep_init_ex when a start is accepted, so a start already under way keeps the mode it
  // began with. The delay matters only for kDelayed.
  s.answers.completion = mode;
  s.answers.completion_delay = delay;
}

// Queues a completion held back by Completion::kHeld. Returns false when none is held or when its
// start has been superseded, and a second call for the same start also returns false.
bool ReleaseCompletion() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.completion_held) return false;
  s.completion_held = false;
  if (s.lib != LibState::kStarting || s.held_completion.start_gen != s.start_gen) return false;
  // Back to the default value, which makes Enqueue stamp the current time and deliver without
  // delay.
  s.held_completion.due = Clock::time_point();
  Enqueue(s, std::move(s.held_completion));
  return true;
}

void SetReleaseHook(std::function<void()> hook) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  // kep_release calls the hook on its own calling thread, after its waiting is over and with the
  // lock released.
  s.answers.release_hook = std::move(hook);
}

void SetCompletionHook(std::function<void()> hook) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.answers.completion_hook = std::move(hook);
}

// Puts the library in the ready state without a kep_init_ex call. A completion still pending from
// an earlier start is dropped, so its callback does not run later.
void MarkStarted() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.lib = LibState::kReady;
  DropPendingCompletion(s);
}

LibState GetLibState() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.lib;
}

// Ends every live handle and blocks new starts. The way back has a fixed order: kep_release moves
// the state from kRestartPending to kRestartRelease, and then kep_init_ex must be called in
// restart mode. No event is raised here, and a callback that is running is not waited for.
void SubsystemRestart() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  EndLiveHandles(s, HandleState::kRestartDead);
  s.lib = LibState::kRestartPending;
  DropPendingCompletion(s);
}

void SetEnableOutcome(EnableOutcome outcome) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.answers.enable = outcome;
}

void SetDeviceName(const std::string& name) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.answers.device_name = name;
}

void SetCallTech(uint32_t tech) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.answers.call_tech = tech;
}

void SetActivateAnswer(uint64_t tmgi, const TmgiAnswer& answer) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.answers.activate[tmgi] = answer;
}

void SetDeactivateAnswer(uint64_t tmgi, const TmgiAnswer& answer) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.answers.deactivate[tmgi] = answer;
}

void SetListQueryAnswer(uint32_t list_type, const ListQueryAnswer& answer) {
  // The type indexes a two-element array, so any other type is ignored, including
  // KEP_TMGI_LIST_OOS_WARNING, which exists only in events.
  if (list_type > KEP_TMGI_LIST_AVAILABLE) return;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.answers.list_query[list_type] = answer;
}

void SetTuneawayAnswer(const Tuneaway& answer, bool send_event) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.answers.tuneaway = answer;
  s.answers.tuneaway_event = send_event;
}

// Queues |evt| with |info| (null: no information) when |hndl| is live.
static bool InjectIfLive(kep_data_srvc_hndl hndl, uint32_t evt, const EventInfo* info) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  // Check and queueing happen under one lock hold, so the handle cannot end in between. It may
  // still end before delivery; true therefore means queued, not delivered.
  if (!IsLive(s, hndl)) return false;
  EnqueueEvent(s, hndl, evt, info);
  return true;
}

bool InjectEvent(kep_data_srvc_hndl hndl, uint32_t evt, const EventInfo& info) {
  // The byte vector is open to callers and could have been resized, while DeliveryLoop copies a
  // fixed number of bytes from it.
  if (info.bytes().size() != KEP_EVT_INFO_SIZE) return false;
  return InjectIfLive(hndl, evt, &info);
}

bool InjectEventNullInfo(kep_data_srvc_hndl hndl, uint32_t evt) {
  return InjectIfLive(hndl, evt, nullptr);
}

std::vector<kep_data_srvc_hndl> LiveHandles() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<std::pair<uint64_t, kep_data_srvc_hndl>> live;
  for (const auto& entry : s.handles) {
    if (entry.second.state == HandleState::kLive) {
      live.emplace_back(entry.second.id, reinterpret_cast<kep_data_srvc_hndl>(entry.first));
    }
  }
  // Ids rise with creation, so the result runs from the oldest to the newest handle. NewestHandle
  // depends on this when it takes the last one.
  std::sort(live.begin(), live.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<kep_data_srvc_hndl> out;
  for (const auto& entry : live) out.push_back(entry.second);
  return out;
}

kep_data_srvc_hndl NewestHandle() {
  std::vector<kep_data_srvc_hndl> live = LiveHandles();
  return live.empty() ? nullptr : live.back();
}

// A new rule replaces the earlier one for the same call together with its remaining count; the two
// do not add up. A count of 0 removes the rule.
void FailCall(Call call, int error, int count) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  if (count == 0) {
    s.failures.erase(call);
  } else {
    s.failures[call] = FailRule{error, count};
  }
}

void ClearFailures() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.failures.clear();
}

std::vector<JournalEntry> Journal() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  // Returns a copy taken under the lock, so the caller can go through it while other threads keep
  // adding entries.
  return s.journal;
}

std::vector<JournalEntry> Calls(Call call) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<JournalEntry> out;
  for (const JournalEntry& e : s.journal) {
    if (e.call == call) out.push_back(e);
  }
  return out;
}

void ClearJournal() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.journal.clear();
}

bool WaitForJournal(const std::function<bool(const JournalEntry&)>& predicate,
                    std::chrono::milliseconds timeout) {
  State& s = GetState();
  return support::WaitLocked(s, s.done, timeout, [&] {
    // The whole journal is searched, not only new entries. A match made before the wait began also
    // counts, unless ClearJournal was called first.
    return std::any_of(s.journal.begin(), s.journal.end(), predicate);
  });
}

std::vector<Misuse> Misuses() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.misuses;
}

size_t DeliveredEvents() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.delivered_events;
}

size_t DeliveredCompletions() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.delivered_completions;
}

bool OnDeliveryThread() { return tls_delivery_thread; }

bool Drain(std::chrono::milliseconds timeout) {
  if (RefusedOnDeliveryThread("Drain")) return false;
  State& s = GetState();
  // Both parts are needed, because an item leaves the queue before its callback runs. A completion
  // held by kHeld is not in the queue, so Drain does not wait for it.
  return support::WaitLocked(s, s.done, timeout, [&] { return s.queue.empty() && !s.delivering; });
}

// Stops the delivery thread after any callback in progress and discards what is still queued.
// Library state, handles, answers and journal are kept, and the next queued item starts a new
// thread.
bool Shutdown() {
  if (RefusedOnDeliveryThread("Shutdown")) return false;
  State& s = GetState();
  std::lock_guard<std::mutex> serial(s.shutdown_mu);
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.thread_running) {
      s.queue.clear();
      return true;
    }
    s.stop = true;
    s.work.notify_all();
    // Moved out so that the join can happen without the lock; the delivery thread needs that lock
    // to notice the stop and finish.
    thread = std::move(s.thread);
  }
  thread.join();
  std::lock_guard<std::mutex> lock(s.mu);
  // Taken back only after the join, so that the thread created by the next Enqueue does not stop
  // at once.
  s.stop = false;
  s.thread_running = false;
  // Covers items that were added while the old thread was finishing as well as those it did not
  // get to.
  s.queue.clear();
  s.processed_seq = s.next_seq - 1;  // wakes kep_init_ex waiting for a dropped completion
  s.done.notify_all();
  return true;
}

bool Reset() {
  // The thread has to be gone before the handles and answers are replaced. On the delivery thread
  // Shutdown refuses, and then nothing is reset.
  if (!Shutdown()) return false;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.lib = LibState::kNotStarted;
  DropPendingCompletion(s);
  // Handle values from before the reset become unknown to CheckHandle. next_handle_id, next_seq
  // and start_gen keep counting, so old handles, sequence numbers and generations do not match new
  // ones.
  s.handles.clear();
  s.next_label = 1;
  s.answers = DefaultAnswers();
  s.failures.clear();
  s.journal.clear();
  s.misuses.clear();
  s.delivered_events = 0;
  s.delivered_completions = 0;
  return true;
}

}  // namespace kep
}  // namespace sim

// ---------------------------------------------------------------------------
// Library calls
// ---------------------------------------------------------------------------
// The calls below share the simulator's helpers of this file.
using namespace sim::kep;  // NOLINT(build/namespaces)

namespace {

JournalEntry EntryOf(Call call, kep_data_srvc_hndl h = nullptr) {
  JournalEntry e;
  e.call = call;
  e.handle = h;
  return e;
}

// Journals |e| with |result| and the text "<call_text>) = <result>", where
// |call_text| is the call up to its last argument; returns |result|.
int Journaled(State& s, JournalEntry e, int result, const std::string& call_text) {
  e.result = result;
  // The closing bracket is added here, so callers pass the text without it: "kep_release(0" with
  // result 0 becomes "kep_release(0) = 0".
  e.text = call_text + ") = " + std::to_string(result);
  AddJournal(s, std::move(e));
  return result;
}

// One call on a handle, made with the simulator lock held: its journal entry,
// filled in as the call goes, and its name for misuse records and the journal.
class HandleCall {
 public:
  // Create it after taking the lock and let it go out of scope before the lock does, since it
  // reads and changes State without locking. The name is kept as a pointer, and callers pass
  // string literals.
  HandleCall(State& s, const char* name, Call call, kep_data_srvc_hndl h)
      : s_(s), name_(name), h_(h), e_(EntryOf(call, h)) {}

  JournalEntry& entry() { return e_; }

  // The common front of every call on a handle: the handle check, then the
  // caller's arguments (|args_ok| is asked only for a live handle; false
  // refuses the call as misuse |reason|), then a forced failure. 0 when the
  // call goes on.
  template <typename ArgsOk>
  int Admit(ArgsOk args_ok, const char* reason) {
    int result = CheckHandle(s_, name_, h_);
    // Some argument checks also copy the caller's lists into the entry. They are skipped for a
    // handle that is not live, so such a call is journaled with empty lists.
    if (result == 0 && !args_ok()) {
      RecordMisuse(s_, name_, reason, h_);
      result = KEP_ERROR_BAD_PARAM;
    }
    // Comes last, so a call refused for its handle or arguments does not use up one of the
    // failures counted by FailCall.
    if (result == 0) result = ForcedFailure(s_, e_.call);
    return result;
  }
  int Admit() {
    return Admit([] { return true; }, "");
  }

  // Journals "<name>(<handle><args>) = <result>"; returns |result|.
  int Finish(int result, const std::string& args) {
    // The entry is moved away here, so entry() is of no use afterwards. Callers that build args
    // from the entry do so before this call begins.
    return Journaled(s_, std::move(e_), result, name_ + ("(" + HandleText(s_, h_)) + args);
  }

 private:
  State& s_;
  const char* const name_;
  const kep_data_srvc_hndl h_;
  JournalEntry e_;
};

// Queues the status event (10 or 11) that |rules| answer for |tmgi|, with the
// caller's trace id; |usual_event| unless the answer names another.
void AnswerTmgiStatus(State& s, kep_data_srvc_hndl h, const std::map<uint64_t, TmgiAnswer>& rules,
                      uint64_t tmgi, int32_t dbg_trace_id, uint32_t usual_event) {
  // The reference points into the answers map and remains good because the caller holds the lock
  // for the whole call.
  const TmgiAnswer& a = FindAnswer(rules, tmgi);
  if (!a.send_event) return;
  EventInfo info = MakeTmgiStatusInfo(a.status, tmgi, a.tranx_id_valid, TruncateId(dbg_trace_id));
  // An event number of 0 in the answer stands for "not set". Any other number replaces the usual
  // one, so an activation can be answered with event 11 in place of 10.
  EnqueueEvent(s, h, a.event != 0 ? a.event : usual_event, &info);
}

}  // namespace

extern "C" int kep_init_ex(int mode, kep_init_cb_t cb, void* user_data) {
  State& s = GetState();
  std::unique_lock<std::mutex> lock(s.mu);
  JournalEntry e = EntryOf(Call::kInit);
  e.mode = mode;
  // Tested before the arguments and the library state, unlike in HandleCall::Admit, so a forced
  // failure here is used up even by a call that would have been refused.
  int result = ForcedFailure(s, Call::kInit);
  uint64_t wait_seq = 0;
  uint64_t wait_gen = 0;
  if (result == 0) {
    if (cb == nullptr) {
      RecordMisuse(s, "kep_init_ex", "null completion callback", nullptr);
      result = KEP_ERROR_BAD_PARAM;
    } else if (mode != KEP_INIT_MODE_NORMAL && mode != KEP_INIT_MODE_RESTART) {
      RecordMisuse(s, "kep_init_ex", "unknown mode", nullptr);
      result = KEP_ERROR_BAD_PARAM;
    } else if (s.lib == LibState::kRestartPending) {
      // The restart has to be acknowledged with kep_release first. Until then every otherwise
      // valid start gets this error, in either mode.
      result = KEP_ERROR_SUBSYSTEM_DOWN;
    } else if (s.lib == LibState::kRestartRelease && mode != KEP_INIT_MODE_RESTART) {
      RecordMisuse(s, "kep_init_ex", "start after a subsystem restart not in restart mode",
                   nullptr);
      result = KEP_ERROR_BAD_PARAM;
    } else if (s.lib == LibState::kStarting || s.lib == LibState::kReady) {
      result = KEP_ERROR_ALREADY_INITIALIZED;
    } else {
      // Reached only from kNotStarted, in either mode, or from kRestartRelease in restart mode.
      // With Completion::kNever the library then stays in kStarting until a release, a restart,
      // MarkStarted or Reset.
      s.lib = LibState::kStarting;
      uint64_t gen = ++s.start_gen;
      const Completion completion = s.answers.completion;
      if (completion != Completion::kNever) {
        Item item;
        item.kind = Item::Kind::kCompletion;
        item.init_cb = cb;
        item.init_user_data = user_data;
        item.start_gen = gen;
        if (completion == Completion::kDelayed) {
          item.due = Clock::now() + s.answers.completion_delay;
        }
        if (completion == Completion::kHeld) {
          // Kept outside the queue so that it does not hold up other items; ReleaseCompletion
          // moves it there later.
          s.held_completion = std::move(item);
          s.completion_held = true;
        } else {
          uint64_t seq = Enqueue(s, std::move(item));
          if (completion == Completion::kBeforeReturn) {
            wait_seq = seq;
            wait_gen = gen;
          }
        }
      }
    }
  }
  // Journaled before the wait below, so the entry is already visible while the completion callback
  // runs.
  Journaled(s, std::move(e), result,
            "kep_init_ex(" + std::to_string(mode) + ", cb, " +
                (user_data == nullptr ? "null" : "ptr"));
  if (wait_seq != 0) {
    if (tls_delivery_thread) {
      __android_log_print(ANDROID_LOG_WARN, kLogTag,
                          "kep_init_ex on the delivery thread: completion not awaited");
    } else if (!s.done.wait_for(lock, kBeforeReturnWait,
                                [&] {
                                  // The second test ends the wait when a release or a restart
                                  // drops the completion, because its sequence number might then
                                  // not be reached.
                                  return s.processed_seq >= wait_seq || s.start_gen != wait_gen;
                                })) {
      __android_log_print(ANDROID_LOG_WARN, kLogTag,
                          "kep_init_ex: completion did not finish before the return");
    }
  }
  // Still 0 if the wait timed out: the start was accepted and the completion may yet finish.
  return result;
}

extern "C" int kep_release(int mode) {
  State& s = GetState();
  std::unique_lock<std::mutex> lock(s.mu);
  JournalEntry e = EntryOf(Call::kRelease);
  e.mode = mode;
  // A forced failure skips the state change altogether, so the library stays started and its
  // handles stay live.
  int result = ForcedFailure(s, Call::kRelease);
  bool wait = false;
  if (result == 0) {
    switch (s.lib) {
      case LibState::kNotStarted:
      case LibState::kRestartRelease:
        // Also the answer to a second release after a restart, since the first one has already
        // moved the state on.
        result = KEP_ERROR_NOT_INITIALIZED;
        break;
      case LibState::kStarting:
      case LibState::kReady:
        // The handles end before the lock is given up, so no queued event of theirs can start
        // during the wait below.
        EndLiveHandles(s, HandleState::kLibraryReleased);
        s.lib = LibState::kNotStarted;
        DropPendingCompletion(s);
        wait = true;
        break;
      case LibState::kRestartPending:
        s.lib = LibState::kRestartRelease;
        // The restart ended the handles, but an event of one of them may
        // still be running.
        wait = true;
        break;
    }
  }
  Journaled(s, std::move(e), result, "kep_release(" + std::to_string(mode));
  // Matches every handle, so it waits for whichever event callback is running. A completion
  // callback is not waited for, because it runs with no handle set.
  if (wait) WaitForRunningCallback(s, lock, [](kep_data_srvc_hndl) { return true; });
  // Copied under the lock and called without it, so the hook may use the simulator. It runs after
  // refused and failed releases as well.
  const std::function<void()> hook = s.answers.release_hook;
  lock.unlock();
  if (hook) hook();
  return result;
}

extern "C" kep_data_srvc_hndl kep_get_data_srvc_hndl(kep_net_ev_cb_t cb, void* user_data) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  JournalEntry e = EntryOf(Call::kGetHandle);
  kep_data_srvc_hndl h = nullptr;
  // Goes only into the journal. The caller sees just a null handle, so the journal is where a
  // refusal, a restart and a forced failure can be told apart.
  int result = 0;
  if (cb == nullptr) {
    RecordMisuse(s, "kep_get_data_srvc_hndl", "null event callback", nullptr);
    result = KEP_ERROR_BAD_PARAM;
  } else if (s.lib == LibState::kRestartPending || s.lib == LibState::kRestartRelease) {
    // Given without a misuse record, as for handles ended by a restart: the caller may not have
    // heard of the restart yet.
    result = KEP_ERROR_SUBSYSTEM_DOWN;
  } else if (s.lib != LibState::kReady) {
    RecordMisuse(s, "kep_get_data_srvc_hndl", "library not started", nullptr);
    result = KEP_ERROR_NOT_INITIALIZED;
  } else if ((result = ForcedFailure(s, Call::kGetHandle)) == 0) {
    Handle handle;
    // The counters advance only on success, so failed requests leave no gaps in the h1, h2, ...
    // labels of the journal.
    handle.id = s.next_handle_id++;
    handle.label = s.next_label++;
    handle.cb = cb;
    handle.user_data = user_data;
    h = HandleFromId(handle.id);
    s.handles[reinterpret_cast<uintptr_t>(h)] = handle;
  }
  e.result = result;
  e.handle = h;
  e.text = std::string("kep_get_data_srvc_hndl(cb, ") + (user_data ? "ptr" : "null") + ") = " +
           HandleText(s, h);
  AddJournal(s, std::move(e));
  return h;
}

extern "C" int kep_rel_data_srvc_hndl(kep_data_srvc_hndl hndl) {
  State& s = GetState();
  std::unique_lock<std::mutex> lock(s.mu);
  JournalEntry e = EntryOf(Call::kRelHandle, hndl);
  int result = 0;
  bool wait = false;
  auto it = hndl == nullptr ? s.handles.end() : s.handles.find(reinterpret_cast<uintptr_t>(hndl));
  if (hndl == nullptr) {
    RecordMisuse(s, "kep_rel_data_srvc_hndl", "null handle", hndl);
    result = KEP_ERROR_BAD_HANDLE;
  } else if (it == s.handles.end()) {
    RecordMisuse(s, "kep_rel_data_srvc_hndl", "unknown handle", hndl);
    result = KEP_ERROR_BAD_HANDLE;
  } else if (it->second.state == HandleState::kReleased) {
    // Released from inside its callback, which may still be running.
    RecordMisuse(s, "kep_rel_data_srvc_hndl", "released handle", hndl);
    result = KEP_ERROR_BAD_HANDLE;
    wait = true;
  } else {
    if (it->second.state == HandleState::kLibraryReleased) {
      RecordMisuse(s, "kep_rel_data_srvc_hndl", "handle of a released library", hndl);
    }
    // Whatever state a restart or an earlier release from inside a callback
    // left the handle in, an event of it may still be running: wait for it.
    wait = true;
    // Marked before the wait, which releases the lock: events still queued for this handle are
    // dropped when their turn comes. A handle ended by a library release or a restart also moves
    // to kReleased, so releasing it twice is reported.
    it->second.state = HandleState::kReleased;
    result = ForcedFailure(s, Call::kRelHandle);  // released all the same
  }
  Journaled(s, std::move(e), result, "kep_rel_data_srvc_hndl(" + HandleText(s, hndl));
  // Only a callback of this very handle is waited for; events of other handles may go on running.
  if (wait) WaitForRunningCallback(s, lock, [hndl](kep_data_srvc_hndl h) { return h == hndl; });
  return result;
}

extern "C" int kep_set_data_call_param(kep_data_srvc_hndl hndl, int32_t param_id,
                                       const kep_call_param_value_t* value) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  HandleCall c(s, "kep_set_data_call_param", Call::kSetParam, hndl);
  JournalEntry& e = c.entry();
  e.param_id = param_id;
  // Recorded before the checks, so the journal shows what was passed even when the call is
  // refused.
  if (value != nullptr) {
    e.param_buf_null = value->buf_val == nullptr;
    e.param_num = value->num_val;
  }
  int result = c.Admit([&] { return value != nullptr; }, "null value");
  return c.Finish(result, ", " + std::to_string(param_id) + ", " +
                              (value == nullptr ? std::string("null")
                                                : std::string("{") +
                                                      (e.param_buf_null ? "null" : "ptr") + ", " +
                                                      std::to_string(e.param_num) + "}"));
}

extern "C" int kep_embms_enable(kep_data_srvc_hndl hndl) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  HandleCall c(s, "kep_embms_enable", Call::kEnable, hndl);
  int result = c.Admit();
  if (result == 0 && s.answers.enable != EnableOutcome::kNoEvent) {
    EventInfo info;
    // The lock is held until the function returns, so the event cannot be delivered before this
    // call is in the journal. The same holds for the other calls that queue an answer.
    EnqueueEvent(s, hndl,
                 s.answers.enable == EnableOutcome::kConnected ? KEP_EVT_NET_CONNECTED
                                                               : KEP_EVT_NET_NO_NET,
                 &info);
  }
  return c.Finish(result, "");
}

extern "C" int kep_get_device_name(kep_data_srvc_hndl hndl, char* buf, int len) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  HandleCall c(s, "kep_get_device_name", Call::kDeviceName, hndl);
  c.entry().name_len = len;
  // A length of 0 or less has to be refused before the conversion to size_t below, where a
  // negative value would become huge.
  int result = c.Admit([&] { return buf != nullptr && len > 0; }, "no buffer");
  if (result == 0) {
    const std::string& name = s.answers.device_name;
    size_t capacity = static_cast<size_t>(len);
    // With the default name "embms0" and a length of 13, six characters and a terminator are
    // written. With a length of 6 the same six characters fill the buffer and no terminator
    // follows.
    size_t n = std::min(name.size(), capacity);
    std::memcpy(buf, name.data(), n);
    if (n < capacity) buf[n] = '\0';  // a name that fills the buffer has no terminator
  }
  return c.Finish(result, ", buf, " + std::to_string(len));
}

extern "C" int kep_get_call_tech(kep_data_srvc_hndl hndl, uint32_t* call_tech) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  HandleCall c(s, "kep_get_call_tech", Call::kCallTech, hndl);
  int result = c.Admit([&] { return call_tech != nullptr; }, "null output");
  // Written only on success; after an error the caller's variable keeps its old value.
  if (result == 0) *call_tech = s.answers.call_tech;
  return c.Finish(result, ", out");
}

extern "C" int kep_embms_tmgi_activate(kep_data_srvc_hndl hndl, const uint8_t* tmgi,
                                       const uint32_t* earfcn_list, uint32_t earfcn_count,
                                       int32_t preemption_priority, const uint32_t* sai_list,
                                       uint32_t sai_count, int32_t dbg_trace_id) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  HandleCall c(s, "kep_embms_tmgi_activate", Call::kActivate, hndl);
  JournalEntry& e = c.entry();
  e.priority = preemption_priority;
  e.tranx_id = dbg_trace_id;
  int result = c.Admit(
      [&] {
        return tmgi != nullptr && CopyLists(e, earfcn_list, earfcn_count, sai_list, sai_count);
      },
      "missing TMGI or list");
  // Filled in even for a refused call, so the journal names the TMGI. It has to come before the
  // answer below, which is looked up by this value.
  if (tmgi != nullptr) e.tmgi = TmgiFromBytes(tmgi);
  if (result == 0) {
    AnswerTmgiStatus(s, hndl, s.answers.activate, e.tmgi, dbg_trace_id, KEP_NET_TMGI_ACTIVATED);
  }
  // The counts are printed as passed, beside the copied lists, so a count given with a null list
  // shows up in the text.
  return c.Finish(result, ", " + TmgiText(e.tmgi) + ", " + ListText(e.earfcns, e.earfcn_null) +
                              ", " + std::to_string(earfcn_count) + ", " +
                              std::to_string(preemption_priority) + ", " +
                              ListText(e.sais, e.sai_null) + ", " + std::to_string(sai_count) +
                              ", " + std::to_string(dbg_trace_id));
}

extern "C" int kep_embms_tmgi_deactivate(kep_data_srvc_hndl hndl, const uint8_t* tmgi,
                                         int32_t dbg_trace_id) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  HandleCall c(s, "kep_embms_tmgi_deactivate", Call::kDeactivate, hndl);
  JournalEntry& e = c.entry();
  e.tranx_id = dbg_trace_id;
  int result = c.Admit([&] { return tmgi != nullptr; }, "missing TMGI");
  if (tmgi != nullptr) e.tmgi = TmgiFromBytes(tmgi);
  if (result == 0) {
    // Uses the rules of SetDeactivateAnswer, so a TMGI can succeed at activation and fail at
    // deactivation.
    AnswerTmgiStatus(s, hndl, s.answers.deactivate, e.tmgi, dbg_trace_id,
                     KEP_NET_TMGI_DEACTIVATED);
  }
  return c.Finish(result, ", " + TmgiText(e.tmgi) + ", " + std::to_string(dbg_trace_id));
}

extern "C" int kep_embms_tmgi_activate_deactivate(
    kep_data_srvc_hndl hndl, const uint8_t* act_tmgi, const uint32_t* earfcn_list,
    uint32_t earfcn_count, int32_t preemption_priority, const uint8_t* deact_tmgi,
    const uint32_t* sai_list, uint32_t sai_count, int32_t dbg_trace_id) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  HandleCall c(s, "kep_embms_tmgi_activate_deactivate", Call::kActDeact, hndl);
  JournalEntry& e = c.entry();
  e.priority = preemption_priority;
  e.tranx_id = dbg_trace_id;
  int result = c.Admit(
      [&] {
        return act_tmgi != nullptr && deact_tmgi != nullptr &&
               CopyLists(e, earfcn_list, earfcn_count, sai_list, sai_count);
      },
      "missing TMGI or list");
  if (act_tmgi != nullptr) e.tmgi = TmgiFromBytes(act_tmgi);
  if (deact_tmgi != nullptr) e.tmgi2 = TmgiFromBytes(deact_tmgi);
  if (result == 0) {
    const TmgiAnswer& act = FindAnswer(s.answers.activate, e.tmgi);
    const TmgiAnswer& deact = FindAnswer(s.answers.deactivate, e.tmgi2);
    // One event covers both halves, and the activation answer alone decides whether it is sent. Of
    // the deactivation answer only the status is used, and event numbers set in either answer are
    // ignored here.
    if (act.send_event) {
      EventInfo info = MakeActDeactInfo(act.status, e.tmgi, deact.status, e.tmgi2);
      EnqueueEvent(s, hndl, KEP_NET_TMGI_ACTIVATED_DEACTIVATED, &info);
    }
  }
  return c.Finish(result, ", " + TmgiText(e.tmgi) + ", " + ListText(e.earfcns, e.earfcn_null) +
                              ", " + std::to_string(earfcn_count) + ", " +
                              std::to_string(preemption_priority) + ", " + TmgiText(e.tmgi2) +
                              ", " + ListText(e.sais, e.sai_null) + ", " +
                              std::to_string(sai_count) + ", " + std::to_string(dbg_trace_id));
}

extern "C" int kep_embms_tmgi_list_query(kep_data_srvc_hndl hndl, uint32_t list_type,
                                         kep_embms_tmgi_list_query_result_t* result_buf,
                                         int32_t dbg_trace_id) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  HandleCall c(s, "kep_embms_tmgi_list_query", Call::kListQuery, hndl);
  c.entry().list_type = list_type;
  c.entry().tranx_id = dbg_trace_id;
  int result = c.Admit([&] { return result_buf != nullptr && list_type <= KEP_TMGI_LIST_AVAILABLE; },
                       "no result buffer or unknown list type");
  if (result == 0) {
    // The index is in range because Admit refused larger types.
    const ListQueryAnswer& a = s.answers.list_query[list_type];
    kep_embms_tmgi_list_query_result_t out;
    std::memset(&out, 0, sizeof(out));
    // Separate from the return value: the call can return 0 while this field reports a failed
    // query, so a caller has to check both.
    out.result = a.result;
    FillTmgiList(a.list, &out.tmgi_list);
    // Built in a local and copied as bytes, so the caller's buffer needs no particular alignment.
    // It is overwritten whole, reserved bytes included, and only on success.
    std::memcpy(result_buf, &out, sizeof(out));
  }
  return c.Finish(result,
                  ", " + std::to_string(list_type) + ", buf, " + std::to_string(dbg_trace_id));
}

extern "C" int kep_embms_content_desc_update(kep_data_srvc_hndl hndl, const uint8_t* tmgi,
                                             uint8_t param_list_valid, uint32_t param_count,
                                             const kep_embms_content_desc_t* params,
                                             int32_t dbg_trace_id) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  HandleCall c(s, "kep_embms_content_desc_update", Call::kContentDesc, hndl);
  JournalEntry& e = c.entry();
  e.param_list_valid = param_list_valid;
  e.tranx_id = dbg_trace_id;
  int result = c.Admit(
      [&] {
        // The limit is tested before anything is copied. Exactly 64 pairs are accepted and 65 are
        // refused; a null pointer is accepted only with a count of 0.
        if (tmgi == nullptr || param_count > KEP_CONTENT_DESC_MAX_PAIRS ||
            (param_count > 0 && params == nullptr)) {
          return false;
        }
        // The pairs are journaled whatever param_list_valid says. The flag is recorded separately,
        // so a mismatch between the two can be seen.
        if (params != nullptr) e.pairs.assign(params, params + param_count);
        return true;
      },
      "missing TMGI or pairs, or too many pairs");
  if (tmgi != nullptr) e.tmgi = TmgiFromBytes(tmgi);
  std::string pairs = BracketedText(e.pairs, [](const kep_embms_content_desc_t& pair) {
    return "{" + std::to_string(pair.param_code) + "," + std::to_string(pair.param_value) + "}";
  });
  return c.Finish(result, ", " + TmgiText(e.tmgi) + ", " + std::to_string(param_list_valid) +
                              ", " + std::to_string(param_count) + ", " + pairs + ", " +
                              std::to_string(dbg_trace_id));
}

extern "C" int kep_embms_svc_interest_list(kep_data_srvc_hndl hndl,
                                           const uint8_t* const* tmgi_list, uint32_t count,
                                           int32_t dbg_trace_id) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  HandleCall c(s, "kep_embms_svc_interest_list", Call::kInterestList, hndl);
  JournalEntry& e = c.entry();
  e.tranx_id = dbg_trace_id;
  int result = c.Admit(
      [&] {
        if (count > 0 && tmgi_list == nullptr) return false;
        for (uint32_t i = 0; i < count; ++i) {
          // Entries before the null one are already in the journal entry by now. With three
          // pointers of which the third is null, the refused call shows two TMGIs and a count of
          // 3.
          if (tmgi_list[i] == nullptr) return false;
          e.tmgi_list.push_back(TmgiFromBytes(tmgi_list[i]));
        }
        return true;
      },
      "missing TMGI");
  return c.Finish(result, ", " + BracketedText(e.tmgi_list, TmgiText) + ", " +
                              std::to_string(count) + ", " + std::to_string(dbg_trace_id));
}

extern "C" int kep_embms_get_tuneaway_info(kep_data_srvc_hndl hndl, uint32_t tranx_id) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  HandleCall c(s, "kep_embms_get_tuneaway_info", Call::kTuneaway, hndl);
  // The entry's id is signed, so 4294967295 is stored as -1. The journal text and the event use
  // the unsigned value and keep it unchanged.
  c.entry().tranx_id = static_cast<int32_t>(tranx_id);
  int result = c.Admit();
  if (result == 0 && s.answers.tuneaway_event) {
    // Carries all 32 bits of the id, unlike the TMGI status events, whose id is cut to 16 bits.
    EventInfo info = MakeTuneawayInfo(tranx_id, s.answers.tuneaway);
    EnqueueEvent(s, hndl, KEP_NET_TUNEAWAY_INFO, &info);
  }
  return c.Finish(result, ", " + std::to_string(tranx_id));
}
