// Control of the modem client library simulator, for tests and host programs.
// The eMBMS library never includes this header.
//
// The simulator is one process-wide modem with three services (WDS 1, NAS 3,
// DSD 16), all up after start and after Reset(). It answers every synchronous
// send from a responder chosen by (service, message id): a default responder
// set runs the eMBMS library's whole life cycle, and tests replace any
// responder or inject events and faults.
//
// Threads and ordering:
// - Callbacks run on the simulator's delivery threads, one per service, started
//   on first use. Events of one service (notifier reports, indications, service
//   errors) are delivered one at a time in the order they were raised, so the
//   callbacks of one handle are ordered.
// - Nothing here calls a callback inline: every Set*/Inject*/Bounce call only
//   queues deliveries and returns (a Bounce or RestartModem with a gap blocks
//   its caller for the gap, with no lock held).
// - Responders run on the thread inside zel_client_send_raw_msg_sync, with no
//   simulator lock held; they may call any control function here.
// - Indications a reply carries (Reply::then) are queued before the send
//   returns, so they may reach the client before the caller has handled the
//   response, as on a real modem.
// - By default a send's answer is handed over on the sending thread. With
//   SetAnswersOnDeliveryThread(true) it is handed over by the service's
//   delivery thread instead, queued behind the callbacks already queued for
//   that service, as a library that reads answers and indications off one
//   connection does: a callback of that service that blocks holds the answer
//   back, and the send then times out.
// - Every function is thread-safe. Reset(), Shutdown() and Drain() join or wait
//   for the delivery threads: they refuse (and return false) when called on a
//   delivery thread, that is from inside a callback.
#ifndef PLATFORM_ZEL_CLIENT_SIM_H_
#define PLATFORM_ZEL_CLIENT_SIM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zel_client.h"

namespace sim {
namespace zel_client {

// Service numbers, as in the frame header.
enum Service : uint32_t { kWds = 1, kNas = 3, kDsd = 16 };
constexpr uint32_t kAnyService = 0;

// One indication for a client's indication callback. With |null_payload| the
// callback gets a null pointer together with |length_override| (or 0).
struct Indication {
  uint32_t service = kNas;
  uint32_t msg_id = 0;
  std::vector<uint8_t> payload;
  bool null_payload = false;
  // When set, the length handed to the callback; the buffer handed over
  // always holds at least that many bytes (zero-padded), so a "huge" length
  // is backed by real memory.
  bool override_length = false;
  uint32_t length_override = 0;
};

// How a responder answers one synchronous send.
struct Reply {
  enum class Kind {
    kRecord,    // result 0, |payload| written (if it fits the capacity)
    kRefuse,    // the send returns |error| at once, nothing written
    kTimeout,   // the send blocks for its whole timeout, then fails
    kEmpty,     // result 0 with a response length of 0
    kOversize,  // result 0; writes what fits, reports |claimed_length|
  };
  Kind kind = Kind::kRecord;
  std::vector<uint8_t> payload;
  int error = ZEL_CLIENT_TRANSPORT_ERR;
  uint32_t claimed_length = 0;
  // Answer only after this delay; a delay not shorter than the send's timeout
  // makes it time out.
  std::chrono::milliseconds delay{0};
  // Indications queued once the answer is ready (only when the send succeeds).
  std::vector<Indication> then;

  static Reply Record(std::vector<uint8_t> payload);
  static Reply Refuse(int error = ZEL_CLIENT_TRANSPORT_ERR);
  static Reply Timeout();
  static Reply Empty();
  static Reply Oversize(uint32_t claimed_length, std::vector<uint8_t> payload = {});
  Reply& Delayed(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
  Reply& Then(Indication ind) {
    then.push_back(std::move(ind));
    return *this;
  }
};

// A request as the responder sees it.
struct Request {
  uint32_t service = 0;
  uint32_t msg_id = 0;
  std::vector<uint8_t> payload;
  zel_client_struct* handle = nullptr;
  unsigned int timeout_ms = 0;
};

using Responder = std::function<Reply(const Request&)>;

// Answers (service, msg_id) with |responder| until Reset() or
// UseDefaultResponder().
void SetResponder(uint32_t service, uint32_t msg_id, Responder responder);
// Fixed answer for (service, msg_id).
void SetReply(uint32_t service, uint32_t msg_id, Reply reply);
// Where answers are handed over (see the header comment); false after Reset().
// A send made on a delivery thread in this mode waits for its own thread and
// times out.
void SetAnswersOnDeliveryThread(bool enabled);
// The default responder's answer to |request|, with its effect on the modem
// state; for a responder that holds, delays or watches a request and then
// answers as the modem would.
Reply DefaultReply(const Request& request);
// Back to the default responder for (service, msg_id).
void UseDefaultResponder(uint32_t service, uint32_t msg_id);
// Every (service, msg_id) back to its default responder.
void UseDefaultResponders();

// The modem state the default responders answer from. Reset() restores these
// defaults; the responders keep embms_enabled and bound_subscription up to
// date.
struct SignalEntry {
  uint8_t id = 0;
  float first_value = 0.0f;
  float second_value = 0.0f;
  std::vector<uint64_t> tmgis;  // low 48 bits; at most 32 are sent
};
struct ModemState {
  // DSD 0x4F and 0x50.
  uint32_t dds = 1;
  bool dds_switch_type_valid = true;
  uint32_t dds_switch_type = 0;
  // NAS 0x45: the subscription last bound (-1 before any binding).
  int32_t bound_subscription = -1;
  // NAS 0x62 / 0x64.
  bool embms_enabled = false;
  int16_t trace_id = 1;
  // NAS 0x34.
  uint8_t emergency_mode = 0;
  // NAS 0x4D.
  bool embms_coverage = true;
  bool nr5g_service = false;
  std::string mcc = "310";
  std::string mnc = "26";
  uint32_t cell_id = 26881;
  // NAS 0x7E.
  uint64_t abs_time_ms = 1700000000000ull;
  int8_t leap_sec = 18;
  int8_t time_zone = 8;
  uint8_t daylt_sav_adj = 0;
  // NAS 0x81.
  std::vector<SignalEntry> signal_entries;
  // NAS 0x8F: the SIB text, sent in segments of at most sib_segment_size bytes.
  std::string sib_text;
  size_t sib_segment_size = 64;
};
// The defaults (two PLMNs, 310/26 and 311/480, in a SIB text of several
// segments; one signal entry with two TMGIs).
ModemState DefaultModemState();
// A SIB text listing |plmns| in the form the library's PLMN parser reads
// ("plmn_IdentityList[i]" entries with "mcc[k] = d" / "mnc[k] = d" digits).
struct Plmn {
  std::string mcc;
  std::string mnc;
};
std::string MakeSibText(const std::vector<Plmn>& plmns);
ModemState GetModemState();
void SetModemState(const ModemState& state);

// Encodes |record| as a response / indication of (service, msg_id) through
// the interface-description stand-in (its call record sees these encodes; a
// failure forced there makes default answers come out empty). Empty on
// encoding failure (logged).
std::vector<uint8_t> EncodeRecord(uint32_t service, zel_idl_type_of_message_type kind,
                                  uint32_t msg_id, const void* record, uint32_t length);
template <typename T>
std::vector<uint8_t> EncodeResponse(uint32_t service, uint32_t msg_id, const T& record) {
  return EncodeRecord(service, ZEL_IDL_RESPONSE, msg_id, &record, sizeof(T));
}
template <typename T>
Indication MakeIndication(uint32_t service, uint32_t msg_id, const T& record) {
  Indication ind;
  ind.service = service;
  ind.msg_id = msg_id;
  ind.payload = EncodeRecord(service, ZEL_IDL_INDICATION, msg_id, &record, sizeof(T));
  return ind;
}

// Service state. A change is reported to every notifier ever registered for
// the service (until Reset). While a service is down, sends on its clients
// fail with ZEL_CLIENT_SERVICE_ERR and client creation waits for it.
void SetServiceUp(uint32_t service, bool up);
bool IsServiceUp(uint32_t service);
// Down, then up again. A zero gap queues both reports back to back; with a
// gap the caller is blocked for it between the two.
void Bounce(uint32_t service, std::chrono::milliseconds gap = std::chrono::milliseconds(0));
// Every service bounces (a modem restart).
void RestartModem(std::chrono::milliseconds gap = std::chrono::milliseconds(0));

// Indications to every live client of ind.service (returns how many were
// queued), or to one client (false when the handle is not a live client).
size_t InjectIndication(const Indication& ind);
bool InjectIndicationTo(zel_client_struct* client, const Indication& ind);
// Typed indications through the interface-description stand-in.
size_t InjectEmbmsStatus(bool enabled);                        // NAS 0x64
size_t InjectDdsChange(uint32_t dds, bool switch_type_valid,   // DSD 0x50
                       uint32_t switch_type);
size_t InjectEmergencyMode(uint8_t emergency_mode);            // NAS 0x34
size_t InjectSysInfo();                                        // NAS 0x4E from the state
size_t InjectSibSegments();                                    // NAS 0x8F from the state
// Service error to every live client of |service| that registered an error
// callback, or to one client.
size_t InjectServiceError(uint32_t service, int error);
bool InjectServiceErrorTo(zel_client_struct* client, int error);

// Forced failures. Each rule makes the next |count| matching calls (or all,
// with kAlways) fail with |error|; |service| narrows it to one service.
enum class Call {
  kNotifierInit,
  kRegisterNotify,
  kInitInstance,
  kRegisterError,
  kRelease,  // the handle is released all the same
  kSend,     // nothing is written; the responder is not asked
};
constexpr int kAlways = -1;
void FailCall(Call call, int error, int count = kAlways, uint32_t service = kAnyService);
void ClearFailures();
// The service-definition library's getter of |service| returns null.
void SetServiceObjectMissing(uint32_t service, bool missing);

// Journal of every call, oldest first. It grows until ClearJournal() or
// Reset().
enum class JournalCall { kNotifierInit, kRegisterNotify, kInitInstance, kRegisterError, kRelease,
                         kSend };
struct JournalEntry {
  JournalCall call;
  uint32_t service = 0;  // 0 when the call named no known service or handle
  zel_client_struct* handle = nullptr;  // the handle created or passed
  int result = 0;
  int instance_id = 0;           // init_instance
  unsigned int timeout_ms = 0;   // init_instance, send
  uint32_t msg_id = 0;           // send
  std::vector<uint8_t> payload;  // send: the request payload
  uint32_t resp_capacity = 0;    // send
  uint32_t resp_length = 0;      // send: the length reported to the caller
  bool notifier = false;         // release: the handle was a notifier
};
std::vector<JournalEntry> Journal();
void ClearJournal();
// Sends of |service| (any service with kAnyService) in the journal.
std::vector<JournalEntry> Requests(uint32_t service = kAnyService);
// Counts of successful calls in the journal.
size_t NotifierCount(uint32_t service);
size_t ClientsCreated(uint32_t service);
size_t ClientsReleased(uint32_t service);
// Clients of |service| created and not yet released (not cleared with the
// journal).
std::vector<zel_client_struct*> LiveClients(uint32_t service);
// Blocks until some journal entry satisfies |predicate| or |timeout| passes.
bool WaitForJournal(const std::function<bool(const JournalEntry&)>& predicate,
                    std::chrono::milliseconds timeout);
// Blocks until |count| sends of (service, msg_id) are in the journal.
bool WaitForRequests(uint32_t service, uint32_t msg_id, size_t count,
                     std::chrono::milliseconds timeout);

// Writes every call and every delivered callback to the Android log (debug
// priority, tag "zel_client_sim"), for a host developer following a run.
void SetTrace(bool enabled);

// True on one of the simulator's delivery threads.
bool OnDeliveryThread();
// Waits until every queued callback has been delivered and none is running.
bool Drain(std::chrono::milliseconds timeout);
// Joins the delivery threads, dropping what is still queued, and wakes sends
// that wait (they fail with ZEL_CLIENT_TIMEOUT_ERR). Threads start again on
// the next event. Handles, responders and services stay as they are.
bool Shutdown();
// Shutdown(), then back to the initial state: all services up, no notifier,
// no client (old handles stay invalid), default responders and modem state,
// no forced failure, empty journal, trace off.
bool Reset();

}  // namespace zel_client
}  // namespace sim

#endif  // PLATFORM_ZEL_CLIENT_SIM_H_
