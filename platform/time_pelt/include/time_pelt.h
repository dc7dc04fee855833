// Time-offset service API as the eMBMS library uses it: one call that reads
// (or sets) a time of a given time base.
//
// Host builds link the in-process stand-in in platform/time_pelt (its control
// API is sim/time_pelt_sim.h); device builds link the platform's own library.
//
// Synchronous, thread-safe, callable from any thread; no thread of its own.
#ifndef PLATFORM_TIME_PELT_H_
#define PLATFORM_TIME_PELT_H_

#include <stdint.h>

extern "C" {

// Time bases.
enum : uint32_t { TIME_PELT_BASE_USER = 12 };
// Units of the value.
enum : uint32_t { TIME_PELT_UNIT_SECS = 0, TIME_PELT_UNIT_MSECS = 1 };
// Operations.
enum : uint32_t { TIME_PELT_OP_SET = 0, TIME_PELT_OP_GET = 1 };

typedef struct {
  uint32_t base;
  uint64_t* value;  // read: the service writes the time here; set: read from here
  uint32_t unit;
  uint32_t operation;
} time_pelt_request_t;

// 0 on success; any other value is a failure.
int time_pelt_operation(time_pelt_request_t request);

}  // extern "C"

#endif  // PLATFORM_TIME_PELT_H_
