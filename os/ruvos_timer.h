// Timers of the OS layer in the shape of the POSIX timer calls: a table of
// timer records, one timer thread that sleeps in ruvos_net_select until the
// earliest expiry, and a pipe through which any thread wakes it after a
// setting. Expired timers' callbacks run on the timer thread without any lock
// held; a setting below one millisecond runs the callback at once on the
// setting thread with the timer mutex held.
//
// Threading: every function may be called from any thread. The timer mutex
// (recursive ruvos_mutex_t, made by ruvos_timer_lib_init) guards the table and
// the id counter; the entry count and the stop flag are atomics. Expiries are
// kept on the monotonic clock, so steps of the wall clock do not move them.
// The table is allocated once and never freed, so the timer thread may still
// use it at process exit.
#ifndef OS_RUVOS_TIMER_H_
#define OS_RUVOS_TIMER_H_

#include <cstdint>

#include "os/ruvos_export.h"
#include "os/ruvos_time.h"

// Timer id; 0 is never valid. Ids restart at 1 with every initialisation.
typedef uint64_t ruvos_timer_t;

// Handed to the callback unchanged.
union ruvos_sigval_t {
  uint64_t sival_int;
  void* sival_ptr;
};
static_assert(sizeof(ruvos_sigval_t) == 8, "ruvos_sigval_t is one 8-byte word");

typedef void (*ruvos_timer_callback_t)(ruvos_sigval_t value);

// The only accepted notify kind: call sigev_callback.
constexpr uint64_t RUVOS_SIGEV_CALLBACK = 1;
// ruvos_timer_settime flags: the value is a point in time on the simulated
// clock; any other flags value means a relative delay.
constexpr int RUVOS_TIMER_ABSTIME = 1;
// Sleep time of the timer thread when no timer is armed.
constexpr uint64_t RUVOS_TIMER_IDLE_SLEEP_MS = 5000;

// The callback field is not called sigev_notify_function: <signal.h>
// defines that name as a macro.
struct ruvos_sigevent_t {
  uint64_t sigev_notify;                 // must be RUVOS_SIGEV_CALLBACK
  uint64_t sigev_value;                  // not read by the layer
  ruvos_timer_callback_t sigev_callback; // may be null
  ruvos_sigval_t sigev_notify_argument;  // handed to the callback
};
static_assert(sizeof(ruvos_sigevent_t) == 32, "ruvos_sigevent_t is four 8-byte fields");

struct ruvos_itimerspec_t {
  ruvos_timespec_t it_interval;  // reload period, zero for one-shot
  ruvos_timespec_t it_value;     // first expiry: delay or point in time
};
static_assert(sizeof(ruvos_itimerspec_t) == 32, "ruvos_itimerspec_t is two timespecs");

// Family initialisation: wake-up pipe, id counter := 1, timer mutex, timer
// thread. Returns 1, or 0 after cleaning up a partial start.
EMBMS_EXPORT int ruvos_timer_lib_init();
// Stops and joins the timer thread, closes the pipe, destroys the mutex and
// empties the table.
EMBMS_EXPORT void ruvos_timer_lib_cleanup();

// 0, or -1 with last error 22 (null pointers, notify kind other than 1).
EMBMS_EXPORT int ruvos_timer_create(uint64_t clock_id, const ruvos_sigevent_t* event,
                                    ruvos_timer_t* id_out);
// 0, or -1 with last error 22 (id 0, null setting). Unknown ids are no error.
EMBMS_EXPORT int ruvos_timer_settime(ruvos_timer_t id, int flags,
                                     const ruvos_itimerspec_t* new_setting,
                                     ruvos_itimerspec_t* old_setting);
EMBMS_EXPORT int ruvos_timer_gettime(ruvos_timer_t id, ruvos_itimerspec_t* setting_out);
EMBMS_EXPORT int ruvos_timer_delete(ruvos_timer_t id);
// Writes one 4-byte word to the wake-up pipe.
EMBMS_EXPORT void ruvos_timer_wakeupTimerThread();
// One wait of the timer thread: 0 after an error (and a 5 ms sleep), 1 on a
// timeout, 2 after consuming one wake-up word.
EMBMS_EXPORT int ruvos_timer_sleep();
// The timer thread's body.
EMBMS_EXPORT void* ruvos_timer_thread(void* unused);

// Creates the wake-up pipe; 1 on success, 0 on failure.
int create_timer_interrupt();
// Milliseconds until the earliest armed expiry, 5000 when none is armed.
uint64_t getTimerSleepTimeInMilliSeconds();

#endif  // OS_RUVOS_TIMER_H_
