// The host's part in starting the library's timers, done once per test
// binary: the OS layer initialised and a started loop of the host's own
// handed to brin::base::timer_manager::initialize, as a host must before
// registerCallback. The loop runs unthrottled (no duty-cycle sleep), as a
// host's own loop does, and is never stopped: it outlives every service and
// timer of the binary. Safe to call from any thread.
#ifndef TESTS_SUPPORT_TIMER_MANAGER_LOOP_H_
#define TESTS_SUPPORT_TIMER_MANAGER_LOOP_H_

#include "os/ruvos_lib.h"
#include "runtime/base/io_service.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/timer_manager.h"

namespace embms_test {

// The loop given to the timer manager; made and handed over on first use.
inline brin::base::shared_ptr<brin::base::io_service>& TimerManagerLoop() {
  // Kept reachable, never stopped.
  static brin::base::shared_ptr<brin::base::io_service>* const loop = [] {
    ruvos_lib_init();
    auto* l = new brin::base::shared_ptr<brin::base::io_service>(
        static_cast<brin::base::io_service*>(new brin::base::io_service_single_threaded(1)));
    (*l)->set_name("HOST_TIMERS");
    (*l)->set_cycle_times(0, 0);
    (*l)->start();
    brin::base::timer_manager::initialize(*l);
    return l;
  }();
  return *loop;
}

inline void EnsureTimerManager() { (void)TimerManagerLoop(); }

}  // namespace embms_test

#endif  // TESTS_SUPPORT_TIMER_MANAGER_LOOP_H_
