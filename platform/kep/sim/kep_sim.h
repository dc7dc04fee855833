// Control of the data-call library simulator, for tests and host programs.
// The eMBMS library never includes this header.
//
// The simulator is one process-wide data-call library. By default it starts
// (completion on its own thread), hands out handles, brings the eMBMS call up
// on kep_embms_enable (event 1), answers every TMGI activation and
// deactivation with status 0 (events 10, 11, 12), every list query with an
// empty list of the asked type, and every tune-away query with an empty valid
// list (event 20). Tests change those answers, inject any event and force any
// call to fail.
//
// Threads and ordering:
// - One delivery thread (started on first use) runs the start completion and
//   every event callback, one at a time, in the order they were raised; so
//   events of one handle keep their order. Nothing runs a callback inline.
// - The event information handed to a callback is a fresh KEP_EVT_INFO_SIZE
//   buffer that is overwritten with 0xDB and freed as soon as the callback
//   returns: a callee that keeps the pointer reads garbage (or trips ASan).
// - Before each event the delivery thread checks, under the simulator lock,
//   that the handle is live; kep_rel_data_srvc_hndl and kep_release wait for
//   a running callback of the handles they end unless called on the delivery
//   thread, also for handles that are no longer live (ended by a
//   SubsystemRestart, or released from inside their own callback). So no
//   event starts after its handle's release, no release returns while an
//   event of its handle runs elsewhere, and a release from inside a callback
//   does not deadlock.
// - Shutdown and Reset may be called from several threads at once; they run
//   one after the other.
// - Library calls take the simulator lock only for their own bookkeeping;
//   callbacks run with no simulator lock held and may call anything here
//   except Reset/Shutdown/Drain (refused on the delivery thread).
// - Misuse (a null, unknown or released handle, a handle asked for before
//   the start completed, bad arguments) is refused, recorded in Misuses() and
//   logged at warning priority under the tag "kep_sim".
#ifndef PLATFORM_KEP_SIM_H_
#define PLATFORM_KEP_SIM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kep.h"

namespace sim {
namespace kep {

// ---------------------------------------------------------------------------
// Library start
// ---------------------------------------------------------------------------
enum class Completion {
  kAsync,    // queued on the delivery thread when kep_init_ex is called
  kDelayed,  // delivered after SetCompletion's delay; it holds back what is
             // queued after it
  // Delivered on the delivery thread, and finished, before kep_init_ex
  // returns. kep_init_ex waits at most 10 s for it (a completion callback
  // that blocks on a lock its caller holds shows as a "kep_sim" warning).
  kBeforeReturn,
  kNever,  // kep_init_ex returns 0 and no completion follows
  // Kept back until ReleaseCompletion() queues it on the delivery thread.
  kHeld,
};
void SetCompletion(Completion mode,
                   std::chrono::milliseconds delay = std::chrono::milliseconds(0));
// Queues the completion kept back (kHeld) for the current start; false when
// none is kept (not started in kHeld, or the start was released or ended
// since).
bool ReleaseCompletion();
// The library counts as started by someone else: the next kep_init_ex answers
// KEP_ERROR_ALREADY_INITIALIZED, and handles can be had at once.
void MarkStarted();
enum class LibState {
  kNotStarted,
  kStarting,        // kep_init_ex accepted, completion not yet delivered
  kReady,           // completion delivered (or already started)
  kRestartPending,  // the subsystem restarted; kep_release expected
  kRestartRelease,  // released after a restart; kep_init_ex in restart mode expected
};
LibState GetLibState();
// A subsystem restart: every handle becomes invalid (calls on it fail with
// KEP_ERROR_SUBSYSTEM_DOWN, no further event for it), kep_init_ex is refused
// until kep_release has been called, and the start after that must be in
// KEP_INIT_MODE_RESTART.
void SubsystemRestart();

// Hold points for tests: |hook| runs on the thread that reaches the point,
// with no simulator lock held, and may block it there (an empty function
// removes it; Reset removes both).
// - Release hook: every kep_release, once the library is released (and any
//   running callback has ended), before it returns; on the releasing thread.
// - Completion hook: on the delivery thread, right before a start completion
//   is delivered; nothing queued behind it is delivered meanwhile.
void SetReleaseHook(std::function<void()> hook);
void SetCompletionHook(std::function<void()> hook);

// ---------------------------------------------------------------------------
// Answers
// ---------------------------------------------------------------------------
enum class EnableOutcome { kConnected, kNoNetwork, kNoEvent };
void SetEnableOutcome(EnableOutcome outcome);
// The interface name kep_get_device_name writes (default "embms0").
void SetDeviceName(const std::string& name);
void SetCallTech(uint32_t tech);  // default KEP_EXT_TECH_EMBMS

// TMGIs are the low 48 bits of a u64; kAnyTmgi matches every TMGI without a
// rule of its own.
constexpr uint64_t kAnyTmgi = ~0ull;
struct TmgiAnswer {
  bool send_event = true;  // false: the call succeeds, no event follows
  uint32_t event = 0;      // 0: the usual one (10 for activate, 11 for deactivate)
  uint32_t status = 0;     // status field (extended codes such as 0x10108 too)
  uint8_t tranx_id_valid = 1;
};
void SetActivateAnswer(uint64_t tmgi, const TmgiAnswer& answer);
void SetDeactivateAnswer(uint64_t tmgi, const TmgiAnswer& answer);

// A TMGI list block as the simulator writes it. |list_len| is written as
// given when |override_len| is set (an oversized count); at most
// KEP_TMGI_LIST_MAX entries are ever written.
struct TmgiList {
  uint8_t list_valid = 1;
  uint32_t list_type = KEP_TMGI_LIST_ACTIVE;
  std::vector<uint64_t> tmgis;
  bool override_len = false;
  uint32_t list_len = 0;
  uint8_t warn_reason_valid = 0;
  uint32_t warn_reason = 0;
};
struct ListQueryAnswer {
  uint32_t result = 0;  // the result word in the buffer
  TmgiList list;
};
// Answer of kep_embms_tmgi_list_query for |list_type| (0 or 1).
void SetListQueryAnswer(uint32_t list_type, const ListQueryAnswer& answer);

struct TuneawayEntry {
  uint32_t value = 0;
  uint64_t tmgi = 0;
};
struct Tuneaway {
  uint8_t list_valid = 1;
  std::vector<TuneawayEntry> entries;
  bool override_len = false;
  uint32_t list_len = 0;  // written as given with override_len; at most 15 entries written
};
// Answer of kep_embms_get_tuneaway_info (event 20 with the caller's id);
// |send_event| false: the call succeeds and nothing follows.
void SetTuneawayAnswer(const Tuneaway& answer, bool send_event = true);

// ---------------------------------------------------------------------------
// Event injection
// ---------------------------------------------------------------------------
// Builds event information: KEP_EVT_INFO_SIZE zero bytes with helpers that
// write fixed-width fields at absolute offsets.
class EventInfo {
 public:
  EventInfo();
  void PutU8(size_t offset, uint8_t v);
  void PutU16(size_t offset, uint16_t v);
  void PutU32(size_t offset, uint32_t v);
  void PutTmgi(size_t offset, uint64_t tmgi);
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

struct SaiFreq {
  uint32_t freq = 0;
  uint8_t flag = 0;  // 1: serving frequency
  std::vector<uint32_t> sais;
  bool override_count = false;  // sai_count written as given (at most 64 SAIs written)
  uint8_t sai_count = 0;
};
struct SaiList {
  uint8_t plain_valid = 0;
  std::vector<SaiFreq> plain;
  bool override_plain_len = false;
  uint32_t plain_len = 0;
  uint8_t ext_valid = 0;
  std::vector<SaiFreq> ext;
  bool override_ext_len = false;
  uint32_t ext_len = 0;
};
struct ContentDescControl {
  uint64_t tmgi = 0;
  uint8_t tranx_id_valid = 0;
  int16_t tranx_id = 0;
  uint8_t content_control_valid = 0;
  uint32_t content_control = 0;
  uint8_t status_control_valid = 0;
  uint32_t status_control = 0;
};

// Builders of the event information of each event.
EventInfo MakeTmgiStatusInfo(uint32_t status, uint64_t tmgi, uint8_t tranx_id_valid,
                             int16_t tranx_id);                       // 10, 11
EventInfo MakeActDeactInfo(uint32_t act_status, uint64_t act_tmgi, uint32_t deact_status,
                           uint64_t deact_tmgi);                      // 12
EventInfo MakeTmgiListInfo(const TmgiList& list);                    // 13
EventInfo MakeSaiListInfo(const SaiList& list);                      // 14
EventInfo MakeContentDescControlInfo(const ContentDescControl& cd);  // 15
EventInfo MakeSvcInterestInfo(uint8_t tranx_id_valid, int16_t tranx_id);  // 16
EventInfo MakeTuneawayInfo(uint32_t tranx_id, const Tuneaway& tuneaway);  // 20

// Queues event |evt| (any number) for |hndl| with |info| (null info with
// |null_info|). False when the handle is not live.
bool InjectEvent(kep_data_srvc_hndl hndl, uint32_t evt, const EventInfo& info);
bool InjectEventNullInfo(kep_data_srvc_hndl hndl, uint32_t evt);
// Live handles, oldest first; the newest, or null.
std::vector<kep_data_srvc_hndl> LiveHandles();
kep_data_srvc_hndl NewestHandle();

// ---------------------------------------------------------------------------
// Forced failures
// ---------------------------------------------------------------------------
enum class Call {
  kInit,
  kRelease,
  kGetHandle,   // returns null
  kRelHandle,   // the handle is released all the same
  kSetParam,
  kEnable,
  kDeviceName,
  kCallTech,
  kActivate,
  kDeactivate,
  kActDeact,
  kListQuery,
  kContentDesc,
  kInterestList,
  kTuneaway,
};
constexpr int kAlways = -1;
// The next |count| calls of |call| (all with kAlways) fail with |error|.
void FailCall(Call call, int error = KEP_ERROR, int count = kAlways);
void ClearFailures();

// ---------------------------------------------------------------------------
// Journal and misuse record
// ---------------------------------------------------------------------------
struct JournalEntry {
  Call call = Call::kInit;
  int result = 0;
  kep_data_srvc_hndl handle = nullptr;  // the handle passed or returned
  int mode = 0;                         // init, release
  int32_t param_id = 0;                 // set param
  int32_t param_num = 0;
  bool param_buf_null = true;
  int name_len = 0;                     // device name: the length passed
  uint64_t tmgi = 0;                    // activate, deactivate, content desc; act-deact: act
  uint64_t tmgi2 = 0;                   // act-deact: the TMGI to deactivate
  std::vector<uint32_t> earfcns;
  bool earfcn_null = true;
  int32_t priority = 0;
  std::vector<uint32_t> sais;
  bool sai_null = true;
  int32_t tranx_id = 0;                 // dbg trace id / tune-away id
  uint32_t list_type = 0;
  uint8_t param_list_valid = 0;
  std::vector<kep_embms_content_desc_t> pairs;
  std::vector<uint64_t> tmgi_list;      // interest list
  // The call with its arguments in the library's argument order, e.g.
  // "kep_embms_tmgi_activate(h1, 0x000102030405, [1,2], 2, 3, [7], 1, 5) = 0".
  std::string text;
};
std::vector<JournalEntry> Journal();
std::vector<JournalEntry> Calls(Call call);
void ClearJournal();
bool WaitForJournal(const std::function<bool(const JournalEntry&)>& predicate,
                    std::chrono::milliseconds timeout);

struct Misuse {
  std::string call;    // function name
  std::string reason;  // e.g. "null handle", "released handle"
  kep_data_srvc_hndl handle = nullptr;
};
std::vector<Misuse> Misuses();

// Counts of delivered callbacks since Reset.
size_t DeliveredEvents();
size_t DeliveredCompletions();
// True on the simulator's delivery thread.
bool OnDeliveryThread();
// Waits until nothing is queued (delayed items included) and no callback runs.
bool Drain(std::chrono::milliseconds timeout);
// Joins the delivery thread and drops what is still queued. It starts again
// on the next queued callback.
bool Shutdown();
// Shutdown(), then the initial state: not started, no handle (old ones stay
// invalid), default answers, no forced failure, empty journal and misuse
// record.
bool Reset();

// TMGI as its 6 bytes, most significant first, and back.
void TmgiToBytes(uint64_t tmgi, uint8_t out[KEP_TMGI_SIZE]);
uint64_t TmgiFromBytes(const uint8_t in[KEP_TMGI_SIZE]);

}  // namespace kep
}  // namespace sim

#endif  // PLATFORM_KEP_SIM_H_
