// Clocks of the OS layer: the library's wall clock (ruvos_get_clocktime), the
// process-wide simulated-time offset, the network-time mode in which the wall
// clock follows a network time handed in once plus the monotonic clock,
// broken-down time conversions, a 32768-per-second tick count, the monotonic
// clock and the layer's uptime.
//
// Every function may be called from any thread and takes no lock of the
// caller's. The offset is one atomic word; the network-time anchor and its
// mode flag are published together (see the .cpp), so a reader never combines
// parts of two anchors.
#ifndef OS_RUVOS_TIME_H_
#define OS_RUVOS_TIME_H_

#include <cstdint>
#include <ctime>

#include "os/ruvos_export.h"

// A wall-clock value: seconds since the epoch and microseconds (0..999999).
struct ruvos_timeval_t {
  int64_t tv_sec;
  int64_t tv_usec;
};
static_assert(sizeof(ruvos_timeval_t) == 16, "ruvos_timeval_t is two 64-bit words");

// Seconds and nanoseconds (0..999999999).
struct ruvos_timespec_t {
  int64_t tv_sec;
  int64_t tv_nsec;
};
static_assert(sizeof(ruvos_timespec_t) == 16, "ruvos_timespec_t is two 64-bit words");

// Broken-down time; each field is the platform's field narrowed to 16 bits.
struct ruvos_tm_t {
  uint16_t tm_sec;
  uint16_t tm_min;
  uint16_t tm_hour;
  uint16_t tm_mday;
  uint16_t tm_mon;   // 0..11
  uint16_t tm_year;  // years since 1900
  uint16_t tm_wday;  // 0 = Sunday
  uint16_t tm_yday;  // 0..365
  int16_t tm_isdst;
};
static_assert(sizeof(ruvos_tm_t) == 18, "ruvos_tm_t is nine 16-bit fields");

// Zone of a local time.
struct ruvos_timezone_t {
  int64_t tz_gmtoff;  // seconds east of UTC
  int16_t tz_dst;
};

// The library's clock; never includes the simulated offset. 0, or -1 on a
// clock failure with *out untouched.
EMBMS_EXPORT int ruvos_get_clocktime(ruvos_timeval_t* out);
// Enters (or re-anchors) network-time mode. 0, or -1 when the monotonic clock
// fails (nothing changed).
EMBMS_EXPORT int ruvos_set_clocktime(ruvos_timespec_t network_time);
EMBMS_EXPORT ruvos_timeval_t ruvos_add_clocktime(ruvos_timeval_t a, ruvos_timeval_t b);

// Offset := simulated_seconds - time(). Signed: a simulated time before the
// system time gives a negative offset.
EMBMS_EXPORT void ruvos_time_set_sim(uint64_t simulated_seconds);
// The current simulated-time offset in seconds, for callers on the simulated
// timeline (the event loop's clock, absolute timer arming).
EMBMS_EXPORT int64_t ruvos_time_get_sim_offset();

EMBMS_EXPORT int ruvos_time_gettimeofday(ruvos_timeval_t* tv, ruvos_timezone_t* tz);
EMBMS_EXPORT int64_t ruvos_time_diff(const ruvos_timeval_t* start);
EMBMS_EXPORT int ruvos_time_clock(uint64_t* ticks);
// Shifted clock seconds, also stored in *out (when not null); 0 when the
// clock fails.
EMBMS_EXPORT uint64_t ruvos_time_gettime(uint64_t* out);
EMBMS_EXPORT time_t ruvos_time(time_t* out);
EMBMS_EXPORT uint64_t ruvos_time_uptime(uint64_t* out);
EMBMS_EXPORT int ruvos_time_clockticks(ruvos_timespec_t* out);
EMBMS_EXPORT ruvos_tm_t* ruvos_time_localtime_r(const uint64_t* seconds, ruvos_tm_t* out);
EMBMS_EXPORT ruvos_tm_t* ruvos_time_gmtime_r(const uint64_t* seconds, ruvos_tm_t* out);
EMBMS_EXPORT int64_t ruvos_time_mktime(const ruvos_tm_t* in, ruvos_timezone_t* tz);
EMBMS_EXPORT void ruvos_time_set_system(uint64_t seconds, uint64_t microseconds, uint8_t flag);
EMBMS_EXPORT void ruvos_time_set_local_offset(uint64_t offset, uint8_t flag);

// Family initialisation (records the start time once) and cleanup.
EMBMS_EXPORT int ruvos_time_lib_init();
EMBMS_EXPORT void ruvos_time_lib_cleanup();

#endif  // OS_RUVOS_TIME_H_
