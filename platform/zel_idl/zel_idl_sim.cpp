// Stand-in of the interface-description library and the service-definition
// library. The wire form of a message is its record image; see
// sim/zel_idl_sim.h for what tests can observe and force.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "dsd_service_v01.h"
#include "nas_service_v01.h"
#include "platform/sim_support/sim_state.h"
#include "wds_service_v01.h"
#include "zel_idl.h"
#include "zel_idl_sim.h"

// One service's identity: its number and the IDL version it was built for. Callers see only a
// forward declaration, so they can hold the pointer but not read the fields. There is no message
// catalogue here, which is why no call refuses a message id.
struct zel_idl_service_object {
  uint32_t service_id;
  int32_t major_version;
  int32_t minor_version;
  int32_t tool_version;
};

namespace {

// The versions come from the same macros that the header's getter macro passes, so a caller built
// against that header always asks for a matching version.
const zel_idl_service_object kWdsObject = {WDS_SERVICE_ID_V01, WDS_V01_IDL_MAJOR_VERS,
                                           WDS_V01_IDL_MINOR_VERS, WDS_V01_IDL_TOOL_VERS};
const zel_idl_service_object kNasObject = {NAS_SERVICE_ID_V01, NAS_V01_IDL_MAJOR_VERS,
                                           NAS_V01_IDL_MINOR_VERS, NAS_V01_IDL_TOOL_VERS};
const zel_idl_service_object kDsdObject = {DSD_SERVICE_ID_V01, DSD_V01_IDL_MAJOR_VERS,
                                           DSD_V01_IDL_MINOR_VERS, DSD_V01_IDL_TOOL_VERS};

// Everything the calls and the test controls share, under one lock. An empty optional means normal
// behaviour, which keeps "not forced" distinct from a forced value of 0.
struct State {
  std::mutex mu;
  std::vector<sim::zel_idl::Call> calls;  // guarded by mu
  bool recording = true;                  // guarded by mu
  uint32_t max_length = sim::zel_idl::kDefaultMaxMessageLength;  // guarded by mu
  // Forced values, each in force once set (guarded by mu).
  std::optional<int32_t> max_len_result;
  std::optional<int32_t> encode_result;
  std::optional<uint32_t> encoded_length;
  std::optional<int32_t> decode_result;
  // Indexed by SlotOf(), as is fetches, so the order here must match its return values.
  bool available[3] = {true, true, true};  // WDS, NAS, DSD; guarded by mu
  size_t fetches[3] = {0, 0, 0};           // guarded by mu
};

// Platform callback threads may still encode during exit.
State& state() { return sim::support::ProcessState<State>(); }

// The plain auto return type yields a value, never a reference, so nothing guarded escapes the
// lock.
template <typename F>
auto Locked(F&& f) {
  return sim::support::Locked(state(), std::forward<F>(f));
}

// Maps the sparse service numbers 1, 3 and 16 to array slots 0, 1 and 2. Any other number gives
// -1, which must be checked before it is used as an index.
int SlotOf(uint32_t service_id) {
  switch (service_id) {
    case WDS_SERVICE_ID_V01: return 0;
    case NAS_SERVICE_ID_V01: return 1;
    case DSD_SERVICE_ID_V01: return 2;
    default: return -1;
  }
}

// Only the three objects handed out by the getters are service objects; any
// other pointer is refused without being read.
bool IsKnownObject(const zel_idl_service_object* service) {
  // Null equals none of the three addresses, so it is refused here as well.
  return service == &kWdsObject || service == &kNasObject || service == &kDsdObject;
}

bool IsValidKind(zel_idl_type_of_message_type kind) {
  return kind == ZEL_IDL_REQUEST || kind == ZEL_IDL_RESPONSE || kind == ZEL_IDL_INDICATION;
}

// Serves a caller whose major and tool versions are equal and whose minor version is not newer.
// For WDS, minor 0 to 0xDE is served, while 0xDF or a negative value gets null.
zel_idl_service_object* Fetch(const zel_idl_service_object& object, int32_t major,
                              int32_t minor, int32_t tool) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  const int slot = SlotOf(object.service_id);
  // Counted before any check, so refused fetches show up in ServiceObjectFetches() too.
  ++s.fetches[slot];
  if (!s.available[slot]) return nullptr;
  if (major != object.major_version || tool != object.tool_version || minor < 0 ||
      minor > object.minor_version) {
    return nullptr;
  }
  // The API returns a non-const pointer, but the object is a constant and must not be written
  // through it.
  return const_cast<zel_idl_service_object*>(&object);
}

// Fills in what is known on entry; data stays empty until KeepData() and result stays 0 until
// Finish().
sim::zel_idl::Call MakeCall(sim::zel_idl::Op op, const zel_idl_service_object* service,
                            zel_idl_type_of_message_type kind, uint16_t message_id,
                            uint32_t record_length = 0, uint32_t buffer_length = 0) {
  sim::zel_idl::Call call{};
  call.op = op;
  call.has_service = service != nullptr;
  // The id is read only from a known object. An unknown non-null pointer is therefore recorded
  // with has_service true and service_id 0.
  call.service_id = IsKnownObject(service) ? service->service_id : 0;
  call.kind = static_cast<int32_t>(kind);
  call.message_id = message_id;
  call.record_length = record_length;
  call.buffer_length = buffer_length;
  return call;
}

// Common refusals of every message call, in the order a real library checks.
int32_t CheckCommon(const zel_idl_service_object* service, zel_idl_type_of_message_type kind) {
  // The service is checked before the kind, so a null service with kind 3 gives -2, not -3.
  if (service == nullptr || !IsKnownObject(service)) return ZEL_IDL_LIB_INVALID_SERVICE;
  if (!IsValidKind(kind)) return ZEL_IDL_LIB_INVALID_MESSAGE_TYPE;
  return ZEL_IDL_LIB_NO_ERR;
}

// Keeps the |length| bytes a call was given in its record (lock held).
void KeepData(const State& s, sim::zel_idl::Call* call, const void* bytes, uint32_t length) {
  if (!s.recording) return;
  const auto* first = static_cast<const uint8_t*>(bytes);
  call->data.assign(first, first + length);
}

// Records |call| with its result (lock held); returns |result|.
int32_t Finish(State& s, sim::zel_idl::Call call, int32_t result) {
  // The call is taken by value and moved into the list, so recorded data is not copied a second
  // time.
  call.result = result;
  if (s.recording) s.calls.push_back(std::move(call));
  return result;
}

}  // namespace

extern "C" {

zel_idl_service_object* wds_get_service_object_internal_v01(int32_t major, int32_t minor,
                                                            int32_t tool) {
  return Fetch(kWdsObject, major, minor, tool);
}

zel_idl_service_object* nas_get_service_object_internal_v01(int32_t major, int32_t minor,
                                                            int32_t tool) {
  return Fetch(kNasObject, major, minor, tool);
}

zel_idl_service_object* dsd_get_service_object_internal_v01(int32_t major, int32_t minor,
                                                            int32_t tool) {
  return Fetch(kDsdObject, major, minor, tool);
}

int32_t zel_idl_get_service_id(const zel_idl_service_object* service, uint32_t* service_id) {
  // Takes no lock and leaves no record, since it reads only constants. On failure *service_id is
  // left unwritten.
  if (service_id == nullptr) return ZEL_IDL_LIB_PARAMETER_ERROR;
  if (service == nullptr || !IsKnownObject(service)) return ZEL_IDL_LIB_INVALID_SERVICE;
  *service_id = service->service_id;
  return ZEL_IDL_LIB_NO_ERR;
}

int32_t zel_idl_get_max_message_len(const zel_idl_service_object* service,
                                    zel_idl_type_of_message_type kind, uint16_t message_id,
                                    uint32_t* max_len) {
  State& s = state();
  // Held for the whole call, so forced values cannot change midway and records appear in the order
  // the calls ran.
  std::lock_guard<std::mutex> lock(s.mu);
  sim::zel_idl::Call call = MakeCall(sim::zel_idl::Op::kGetMaxLen, service, kind, message_id);
  int32_t result = CheckCommon(service, kind);
  if (result == ZEL_IDL_LIB_NO_ERR && max_len == nullptr) result = ZEL_IDL_LIB_PARAMETER_ERROR;
  // Argument errors win over a forced result. Any non-zero forced value, even a positive one,
  // leaves *max_len unwritten.
  if (result == ZEL_IDL_LIB_NO_ERR && s.max_len_result) result = *s.max_len_result;
  if (result == ZEL_IDL_LIB_NO_ERR) *max_len = s.max_length;
  return Finish(s, std::move(call), result);
}

int32_t zel_idl_message_encode(const zel_idl_service_object* service,
                               zel_idl_type_of_message_type kind, uint16_t message_id,
                               const void* c_struct, uint32_t c_struct_len, void* buf,
                               uint32_t buf_len, uint32_t* encoded_len) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  sim::zel_idl::Call call =
      MakeCall(sim::zel_idl::Op::kEncode, service, kind, message_id, c_struct_len, buf_len);
  int32_t result = CheckCommon(service, kind);
  // A null record or buffer is accepted when its length is 0; encoded_len is always required.
  if (result == ZEL_IDL_LIB_NO_ERR &&
      ((c_struct == nullptr && c_struct_len != 0) || (buf == nullptr && buf_len != 0) ||
       encoded_len == nullptr)) {
    result = ZEL_IDL_LIB_PARAMETER_ERROR;
  }
  // Kept before the forced result and the size check, so a test can see the record even when the
  // encode then fails.
  if (result == ZEL_IDL_LIB_NO_ERR && c_struct_len != 0) KeepData(s, &call, c_struct, c_struct_len);
  if (result == ZEL_IDL_LIB_NO_ERR && s.encode_result) result = *s.encode_result;
  // Tests for non-negative rather than 0 because a forced positive result still encodes and is
  // then returned.
  if (result >= 0) {
    // With a 10-byte record, a forced length of 20 and a 16-byte buffer, 10 bytes are copied, 6
    // are zeroed and 20 is reported. Only the copied bytes must fit: unforced, the same record in
    // an 8-byte buffer gives -5 and leaves *encoded_len unwritten.
    const uint32_t length = s.encoded_length.value_or(c_struct_len);
    const uint32_t copied = std::min(length, c_struct_len);
    if (copied > buf_len) {
      result = ZEL_IDL_LIB_BUFFER_TOO_SMALL;
    } else {
      auto* out = static_cast<uint8_t*>(buf);
      if (copied != 0) std::memcpy(out, c_struct, copied);
      const uint32_t padded = std::min(length, buf_len);
      if (padded > copied) std::memset(out + copied, 0, padded - copied);
      *encoded_len = length;
    }
  }
  return Finish(s, std::move(call), result);
}

int32_t zel_idl_message_decode(const zel_idl_service_object* service,
                               zel_idl_type_of_message_type kind, uint16_t message_id,
                               const void* buf, uint32_t buf_len, void* c_struct,
                               uint32_t c_struct_len) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  sim::zel_idl::Call call =
      MakeCall(sim::zel_idl::Op::kDecode, service, kind, message_id, c_struct_len, buf_len);
  int32_t result = CheckCommon(service, kind);
  if (result == ZEL_IDL_LIB_NO_ERR &&
      ((buf == nullptr && buf_len != 0) || (c_struct == nullptr && c_struct_len != 0))) {
    result = ZEL_IDL_LIB_PARAMETER_ERROR;
  }
  // The whole payload is kept, including bytes that the record has no room for.
  if (result == ZEL_IDL_LIB_NO_ERR && buf_len != 0) KeepData(s, &call, buf, buf_len);
  if (result == ZEL_IDL_LIB_NO_ERR && s.decode_result) result = *s.decode_result;
  if (result == ZEL_IDL_LIB_NO_ERR) {
    auto* record = static_cast<uint8_t*>(c_struct);
    // A 6-byte payload for a 10-byte record copies 6 and zeroes 4. A 12-byte payload drops its
    // last 2 bytes and still succeeds.
    const uint32_t copied = std::min(buf_len, c_struct_len);
    if (copied != 0) std::memcpy(record, buf, copied);
    if (c_struct_len > copied) std::memset(record + copied, 0, c_struct_len - copied);
  }
  return Finish(s, std::move(call), result);
}

}  // extern "C"

namespace sim {
namespace zel_idl {

std::vector<Call> Calls() {
  return Locked([](State& s) { return s.calls; });
}

size_t CallCount() {
  return Locked([](State& s) { return s.calls.size(); });
}

// Switching off keeps the calls already recorded.
void SetRecording(bool enabled) {
  Locked([enabled](State& s) { s.recording = enabled; });
}

void ClearCalls() {
  Locked([](State& s) { s.calls.clear(); });
}

void SetMaxMessageLength(uint32_t length) {
  Locked([&](State& s) { s.max_length = length; });
}

void ForceMaxLenResult(int32_t result) {
  Locked([&](State& s) { s.max_len_result = result; });
}

// Forcing 0 replaces an earlier forced failure, so encoding works normally again.
void ForceEncodeResult(int32_t result) {
  Locked([&](State& s) { s.encode_result = result; });
}

// Unlike a forced result, 0 has an effect here: encodes then copy nothing and report length 0.
void ForceEncodedLength(uint32_t length) {
  Locked([&](State& s) { s.encoded_length = length; });
}

void ForceDecodeResult(int32_t result) {
  Locked([&](State& s) { s.decode_result = result; });
}

// Affects later getter calls only; an object already handed out keeps working. Unknown service
// numbers are ignored.
void SetServiceObjectAvailable(uint32_t service_id, bool available) {
  const int slot = SlotOf(service_id);
  if (slot < 0) return;
  Locked([&](State& s) { s.available[slot] = available; });
}

size_t ServiceObjectFetches(uint32_t service_id) {
  const int slot = SlotOf(service_id);
  if (slot < 0) return size_t{0};
  return Locked([&](State& s) { return s.fetches[slot]; });
}

void Reset() {
  // One locked step, so no concurrent call sees a half-reset state.
  Locked([](State& s) {
    // Everything but the lock back to its initial value.
    s.calls.clear();
    s.recording = true;
    s.max_length = kDefaultMaxMessageLength;
    s.max_len_result.reset();
    s.encode_result.reset();
    s.encoded_length.reset();
    s.decode_result.reset();
    std::fill(std::begin(s.available), std::end(s.available), true);
    std::fill(std::begin(s.fetches), std::end(s.fetches), 0);
  });
}

}  // namespace zel_idl
}  // namespace sim
