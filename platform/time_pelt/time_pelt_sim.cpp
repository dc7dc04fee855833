// In-process stand-in of the time-offset service: the call of
// include/time_pelt.h and the control of sim/time_pelt_sim.h. One mutex
// (State::mu) guards every member of State.
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/sim_support/sim_state.h"
#include "time_pelt.h"
#include "time_pelt_sim.h"

namespace sim {
namespace time_pelt {
namespace {

// Reset() restores these members one by one because the object lives as long as the process, so a
// new member needs a line there too.
struct State {
  std::mutex mu;
  int64_t offset_ms = 0;
  bool fixed = false;
  uint64_t fixed_ms = 0;
  int fail_count = 0;  // kAlways, or how many more calls fail
  int fail_error = -1;
  bool fail_write_value = false;
  std::vector<CallRecord> calls;
};

State& GetState() { return support::ProcessState<State>(); }

int64_t RealtimeMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The current time of base 12 in milliseconds (lock held).
uint64_t NowMs(const State& s) {
  // A fixed time wins over the offset but leaves it stored, so after ClearFixedTime reads go back
  // to realtime plus the earlier offset.
  if (s.fixed) return s.fixed_ms;
  return static_cast<uint64_t>(RealtimeMs() + s.offset_ms);
}

}  // namespace

void SetOffsetMs(int64_t offset_ms) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.offset_ms = offset_ms;
}

int64_t OffsetMs() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.offset_ms;
}

void SetFixedTimeMs(uint64_t time_ms) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.fixed = true;
  s.fixed_ms = time_ms;
}

void ClearFixedTime() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.fixed = false;
}

// Replaces what is left of an earlier budget instead of adding to it; a count of 0 ends forced
// failures.
void FailCalls(int error, int count, bool write_value) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.fail_error = error;
  s.fail_count = count;
  s.fail_write_value = write_value;
}

std::vector<CallRecord> Calls() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.calls;
}

void Reset() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.offset_ms = 0;
  s.fixed = false;
  s.fixed_ms = 0;
  s.fail_count = 0;
  s.fail_error = -1;
  s.fail_write_value = false;
  s.calls.clear();
}

}  // namespace time_pelt
}  // namespace sim

extern "C" int time_pelt_operation(time_pelt_request_t request) {
  auto& s = sim::time_pelt::GetState();
  // Held to the end, so budget, clock and record change as one step. The mutex is not recursive:
  // calling SetOffsetMs or another locking control function from here would deadlock.
  std::lock_guard<std::mutex> lock(s.mu);
  sim::time_pelt::CallRecord rec;
  rec.base = request.base;
  rec.value_null = request.value == nullptr;
  rec.unit = request.unit;
  rec.operation = request.operation;
  // Taken before the arguments count, so an invalid call also uses up one forced failure and
  // returns fail_error instead of -1.
  bool forced = sim::support::TakeForcedFailure(&s.fail_count);
  bool valid = request.value != nullptr && request.base == TIME_PELT_BASE_USER &&
               (request.unit == TIME_PELT_UNIT_SECS || request.unit == TIME_PELT_UNIT_MSECS) &&
               (request.operation == TIME_PELT_OP_GET || request.operation == TIME_PELT_OP_SET);
  // Milliseconds per unit; reads round down. A fixed time of 12345 ms reads as 12 in seconds and
  // 12345 in milliseconds.
  const uint64_t per_unit = request.unit == TIME_PELT_UNIT_SECS ? 1000 : 1;
  int result = forced ? s.fail_error : (valid ? 0 : -1);
  if (valid && request.operation == TIME_PELT_OP_GET && (!forced || s.fail_write_value)) {
    *request.value = sim::time_pelt::NowMs(s) / per_unit;
    rec.value = *request.value;
  } else if (valid && request.operation == TIME_PELT_OP_SET && !forced) {
    rec.value = *request.value;
    uint64_t target_ms = *request.value * per_unit;
    // A fixed clock stays frozen, now at the new value. Otherwise the offset absorbs the
    // difference: setting 100 s when realtime is 40000 ms stores 60000, and later reads run on
    // from 100000 ms.
    if (s.fixed) {
      s.fixed_ms = target_ms;
    } else {
      s.offset_ms = static_cast<int64_t>(target_ms) - sim::time_pelt::RealtimeMs();
    }
  }
  rec.result = result;
  // Failed calls are recorded too; their value stays 0 unless a forced failure still wrote one.
  s.calls.push_back(rec);
  return result;
}
