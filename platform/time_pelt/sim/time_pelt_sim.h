// Control of the time-offset service stand-in, for tests and host programs.
// The eMBMS library never includes this header.
//
// A read of base 12 answers the host's realtime clock plus a settable offset,
// or a fixed time when one is set (for deterministic tests), in the unit
// asked for (seconds or milliseconds). A set of base 12 moves the offset so
// that later reads continue from the value given. Other bases, units and
// operations, and a null value pointer, fail with -1. A test can force the
// next calls to fail, optionally with a value still written. No thread of
// its own; one mutex guards the settings and the call record.
#ifndef PLATFORM_TIME_PELT_SIM_H_
#define PLATFORM_TIME_PELT_SIM_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "time_pelt.h"

namespace sim {
namespace time_pelt {

// Reads answer realtime + |offset_ms|.
void SetOffsetMs(int64_t offset_ms);
int64_t OffsetMs();
// Reads answer exactly |time_ms| (converted to the unit) until ClearFixedTime.
void SetFixedTimeMs(uint64_t time_ms);
void ClearFixedTime();

// The next |count| calls (kAlways: all) return |error|; with
// |write_value| a read still writes its value.
constexpr int kAlways = -1;
void FailCalls(int error, int count = kAlways, bool write_value = false);

struct CallRecord {
  uint32_t base = 0;
  bool value_null = true;
  uint32_t unit = 0;
  uint32_t operation = 0;
  int result = 0;
  uint64_t value = 0;  // the value written (read) or given (set)
};
std::vector<CallRecord> Calls();

// No offset, no fixed time, no failure, empty call record.
void Reset();

}  // namespace time_pelt
}  // namespace sim

#endif  // PLATFORM_TIME_PELT_SIM_H_
