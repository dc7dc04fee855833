// Control of the interface-description library stand-in, for tests and host
// programs: the record of every IDL call and forced results for the failure
// paths of callers.
//
// The stand-in's wire encoding is the record image itself: a request record of
// n bytes encodes to the same n bytes, and decoding copies at most the caller's
// record size and zero-fills the rest. Every message id of every service is
// known, with the same maximum length (SetMaxMessageLength).
//
// All calls are thread-safe; one lock inside the stand-in guards the call
// record, the fetch counters and every forced value. Forced values stay in
// force until Reset().
#ifndef PLATFORM_ZEL_IDL_SIM_H_
#define PLATFORM_ZEL_IDL_SIM_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {
namespace zel_idl {

constexpr uint32_t kDefaultMaxMessageLength = 4096;

enum class Op { kGetMaxLen, kEncode, kDecode };

struct Call {
  Op op;
  bool has_service;     // false when the call got a null service object
  uint32_t service_id;  // 0 when has_service is false
  int32_t kind;
  uint16_t message_id;
  uint32_t record_length;  // encode/decode: the record's size in bytes
  uint32_t buffer_length;  // encode: output capacity; decode: payload length
  std::vector<uint8_t> data;  // encode: the record bytes; decode: the payload
  int32_t result;
};

// Every IDL call since the last Reset/ClearCalls, oldest first.
std::vector<Call> Calls();
size_t CallCount();
void ClearCalls();
// Whether calls are recorded (on at start and after Reset). Off, a call keeps
// nothing and copies nothing: a benchmark turns it off so that the record's
// copies and growth do not weigh on the threads it measures.
void SetRecording(bool enabled);

// Maximum encoded length answered for every message.
void SetMaxMessageLength(uint32_t length);
// zel_idl_get_max_message_len returns |result| (non-zero: nothing written).
void ForceMaxLenResult(int32_t result);
// zel_idl_message_encode returns |result|; a non-negative one still encodes.
void ForceEncodeResult(int32_t result);
// A successful encode reports |length| as the encoded size (bytes beyond the
// record within the buffer are written as 0), e.g. above the maximum.
void ForceEncodedLength(uint32_t length);
// zel_idl_message_decode returns |result| without touching the record.
void ForceDecodeResult(int32_t result);
// Makes the getter of |service_id| (1, 3 or 16) return null, or serve again.
void SetServiceObjectAvailable(uint32_t service_id, bool available);
// Number of getter calls of |service_id| since the last Reset.
size_t ServiceObjectFetches(uint32_t service_id);

// Clears the call record and the counters and lifts every forced value.
void Reset();

}  // namespace zel_idl
}  // namespace sim

#endif  // PLATFORM_ZEL_IDL_SIM_H_
