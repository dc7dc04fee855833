// Internal clock access of the OS layer (not exported): the monotonic reading
// the timer family measures expiries on, and a test seam that replaces the
// platform's wall and monotonic clocks.
//
// The clock sources are atomics: they may be swapped while other threads read
// the clocks, but a test normally installs them before starting threads.
#ifndef OS_RUVOS_TIME_INTERNAL_H_
#define OS_RUVOS_TIME_INTERNAL_H_

#include <sys/time.h>
#include <time.h>

#include <cstdint>

// Platform-shaped clock readers: 0 on success, -1 on failure.
typedef int (*ruvos_wall_clock_fn)(struct timeval* out);
typedef int (*ruvos_monotonic_clock_fn)(struct timespec* out);

// Replaces the platform clocks read by the time family (and through it by the
// timers); a null argument restores the platform's clock.
void ruvos_time_set_clock_sources_for_testing(ruvos_wall_clock_fn wall,
                                              ruvos_monotonic_clock_fn monotonic);

// The platform wall clock through the current source: 0 or -1.
int ruvos_time_read_wall(struct timeval* out);
// The monotonic clock through the current source: 0 or -1.
int ruvos_time_read_monotonic(struct timespec* out);
// The monotonic clock in milliseconds; 0 when the clock fails.
uint64_t ruvos_time_monotonic_ms();

#endif  // OS_RUVOS_TIME_INTERNAL_H_
