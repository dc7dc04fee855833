// In-process stand-in of the diagnostic log library: the calls of
// include/diag_log.h and the control of sim/diag_sim.h. One mutex
// (State::mu) guards every member of State.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "diag_log.h"
#include "diag_sim.h"
#include "platform/sim_support/sim_state.h"

namespace sim {
namespace diag {
namespace {

// Hands out heap records for log codes and keeps what the caller commits, so a test can read it
// back. log_alloc notes the request and, if it is granted, stamps a header and parks the buffer in
// State::outstanding under its address. log_commit looks that address up, compares the header with
// the saved copy, turns the bytes into a Packet and frees the buffer. Init state and collected
// codes gate log_status and can gate log_alloc. Wrong use is noted as text in State::misuses
// rather than stopping the program.
struct Record {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t length = 0;
  int32_t code = 0;
  uint8_t header[DIAG_LOG_HEADER_SIZE] = {};
};

struct State {
  std::mutex mu;
  bool init_result = true;
  bool deinit_result = true;
  size_t init_calls = 0;
  size_t deinit_calls = 0;
  bool initialized = false;
  bool require_init = false;
  std::set<int32_t> active;
  std::vector<int32_t> status_queries;
  int fail_alloc = 0;  // kAlways, or how many more allocations fail
  bool alloc_only_active = false;
  std::vector<Alloc> allocs;
  uint32_t next_seq = 1;
  // Keyed by the address given to the caller and owning the buffer, so erasing an entry frees that
  // memory.
  std::map<const void*, Record> outstanding;
  std::vector<Packet> committed;
  std::vector<std::string> misuses;
};

State& GetState() { return support::ProcessState<State>(); }

// Without require_init the library counts as usable even before Diag_FRB_Init.
bool Usable(const State& s) { return s.initialized || !s.require_init; }

}  // namespace

void SetInitResult(bool ok) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.init_result = ok;
}

void SetDeInitResult(bool ok) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.deinit_result = ok;
}

size_t InitCalls() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.init_calls;
}

size_t DeInitCalls() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.deinit_calls;
}

bool Initialized() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.initialized;
}

void SetRequireInit(bool required) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.require_init = required;
}

void SetActiveCodes(const std::set<int32_t>& codes) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.active = codes;
}

void SetCodeActive(int32_t code, bool active) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  if (active) {
    s.active.insert(code);
  } else {
    s.active.erase(code);
  }
}

std::vector<int32_t> StatusQueries() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.status_queries;
}

void FailAlloc(int count) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.fail_alloc = count;
}

void SetAllocOnlyActive(bool only_active) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.alloc_only_active = only_active;
}

std::vector<Alloc> Allocs() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.allocs;
}

std::vector<Packet> Committed() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.committed;
}

size_t Outstanding() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.outstanding.size();
}

std::vector<std::string> Misuses() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.misuses;
}

// next_seq is not put back, so sequence numbers go on rising across a Reset.
void Reset() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.init_result = true;
  s.deinit_result = true;
  s.init_calls = 0;
  s.deinit_calls = 0;
  s.initialized = false;
  s.require_init = false;
  s.active.clear();
  s.status_queries.clear();
  s.fail_alloc = 0;
  s.alloc_only_active = false;
  s.allocs.clear();
  // Frees buffers that callers may still hold. log_commit finds records by address without reading
  // through the pointer, so a late commit of one is noted as misuse, unless the address has been
  // handed out again.
  s.outstanding.clear();
  s.committed.clear();
  s.misuses.clear();
}

}  // namespace diag
}  // namespace sim

using sim::diag::Alloc;
using sim::diag::Packet;

extern "C" bool Diag_FRB_Init(void* /*param*/) {
  auto& s = sim::diag::GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.init_calls;
  // A failed init leaves the flag as it was, so a library already initialised stays so.
  if (s.init_result) s.initialized = true;
  return s.init_result;
}

extern "C" bool Diag_FRB_DeInit(void) {
  auto& s = sim::diag::GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.deinit_calls;
  if (s.deinit_result) s.initialized = false;
  return s.deinit_result;
}

extern "C" bool log_status(int32_t log_code) {
  auto& s = sim::diag::GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  // Recorded first, so queries answered false for lack of init are listed too.
  s.status_queries.push_back(log_code);
  return sim::diag::Usable(s) && s.active.count(log_code) > 0;
}

extern "C" void* log_alloc(int32_t log_code, uint32_t length) {
  auto& s = sim::diag::GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  Alloc a;
  a.code = log_code;
  a.length = length;
  // Taken ahead of the other checks, so a request that would be refused anyway also uses up a
  // counted failure.
  bool forced = sim::support::TakeForcedFailure(&s.fail_alloc);
  if (length < DIAG_LOG_HEADER_SIZE) s.misuses.push_back("log_alloc: length below the header");
  a.granted = !forced && length >= DIAG_LOG_HEADER_SIZE && sim::diag::Usable(s) &&
              (!s.alloc_only_active || s.active.count(log_code) > 0);
  // Refused requests are listed as well, with granted false; they take no sequence number.
  s.allocs.push_back(a);
  if (!a.granted) return nullptr;
  sim::diag::Record r;
  r.bytes.reset(new uint8_t[length]);
  r.length = length;
  r.code = log_code;
  uint32_t seq = s.next_seq++;
  std::memcpy(r.header, &log_code, 4);
  std::memcpy(r.header + 4, &length, 4);
  std::memcpy(r.header + 8, &seq, 4);
  // The caller's buffer gets a copy, while r.header stays out of its reach as the reference for
  // log_commit.
  std::memcpy(r.bytes.get(), r.header, DIAG_LOG_HEADER_SIZE);
  // Poison what the caller is to fill, so unwritten bytes stand out.
  std::memset(r.bytes.get() + DIAG_LOG_HEADER_SIZE, 0xCD, length - DIAG_LOG_HEADER_SIZE);
  // Read before the move empties r.bytes. Moving the unique_ptr leaves the buffer in place, so the
  // address stays good as both key and result.
  void* ptr = r.bytes.get();
  s.outstanding.emplace(ptr, std::move(r));
  return ptr;
}

extern "C" void log_commit(void* record) {
  auto& s = sim::diag::GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.outstanding.find(record);
  if (it == s.outstanding.end()) {
    s.misuses.push_back(record == nullptr ? "log_commit: null record"
                                          : "log_commit: not an outstanding record");
    return;
  }
  const sim::diag::Record& r = it->second;
  // A changed header is noted but does not stop the commit: Packet::header shows the changed
  // bytes, while code and length come from the values saved at allocation.
  if (std::memcmp(r.bytes.get(), r.header, DIAG_LOG_HEADER_SIZE) != 0) {
    s.misuses.push_back("log_commit: header overwritten");
  }
  Packet p;
  p.code = r.code;
  p.length = r.length;
  p.header.assign(r.bytes.get(), r.bytes.get() + DIAG_LOG_HEADER_SIZE);
  // A record of length 20 gives the 8 payload bytes 12 to 19; one of length 12 gives an empty
  // payload.
  p.payload.assign(r.bytes.get() + DIAG_LOG_HEADER_SIZE, r.bytes.get() + r.length);
  s.committed.push_back(std::move(p));
  // Must come last: r refers to this entry, and erasing it frees the bytes copied above.
  s.outstanding.erase(it);
}
