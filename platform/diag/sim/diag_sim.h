// Control of the diagnostic log library stand-in, for tests and host programs.
// The eMBMS library never includes this header.
//
// By default init and deinit succeed, no log code is collected (log_status
// answers false), and log_alloc hands out a record for any code. A test sets
// the collected codes, makes allocations fail, and reads back every committed
// record. No thread of its own; one internal mutex guards every setting and
// record, so every call is thread-safe. Records are allocated at their exact
// length, so a write past the end trips ASan.
//
// The header the stand-in writes into bytes 0..11 of a record: u32 log code,
// u32 record length, u32 sequence number (native byte order). A commit whose
// header was changed, or of a pointer that is not an outstanding record, is
// recorded as misuse.
#ifndef PLATFORM_DIAG_SIM_H_
#define PLATFORM_DIAG_SIM_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "diag_log.h"

namespace sim {
namespace diag {

// Results of the next Diag_FRB_Init / Diag_FRB_DeInit calls.
void SetInitResult(bool ok);
void SetDeInitResult(bool ok);
size_t InitCalls();
size_t DeInitCalls();
bool Initialized();
// With |required| every log_status answers false and every log_alloc null
// while the library is not initialised (default: not required).
void SetRequireInit(bool required);

// Collected log codes.
void SetActiveCodes(const std::set<int32_t>& codes);
void SetCodeActive(int32_t code, bool active);
// Codes log_status was asked about, oldest first.
std::vector<int32_t> StatusQueries();

// The next |count| log_alloc calls return null (kAlways: all of them).
constexpr int kAlways = -1;
void FailAlloc(int count = kAlways);
// With |only_active| log_alloc returns null for a code that is not collected.
void SetAllocOnlyActive(bool only_active);
struct Alloc {
  int32_t code = 0;
  uint32_t length = 0;
  bool granted = false;
};
std::vector<Alloc> Allocs();

struct Packet {
  int32_t code = 0;
  uint32_t length = 0;          // record length, header included
  std::vector<uint8_t> header;  // the 12 header bytes as committed
  std::vector<uint8_t> payload; // bytes 12..length-1
};
std::vector<Packet> Committed();
// Records handed out and not yet committed.
size_t Outstanding();
std::vector<std::string> Misuses();

// Back to the defaults; outstanding records are freed.
void Reset();

}  // namespace diag
}  // namespace sim

#endif  // PLATFORM_DIAG_SIM_H_
