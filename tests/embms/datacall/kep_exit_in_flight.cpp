// A process that exits while the data-call library's start completion is in
// flight. The simulator's delivery thread is held right before the
// completion; the main thread calls exit(0); once the process's static
// objects have been destroyed (LetTheCompletionGo below runs after them),
// the completion is let go and runs to its end on the library's thread.
// Nothing it uses of the data-call service may have been destroyed: the run
// ends with status 0, no sanitizer report and no lock failure logged. The
// test registers it with the sanitizer's exit codes and reports failing it.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "android_log_sim.h"
#include "embms/datacall/embms_kep_service.h"
#include "kep_sim.h"
#include "os/ruvos_error.h"
#include "tests/support/loop_gate.h"
#include "tests/support/wait_until.h"

namespace {

// Never destroyed: it is used after the static objects have gone.
embms_test::HoldPoint& Completion() {
  static embms_test::HoldPoint* const hold = new embms_test::HoldPoint();
  return *hold;
}

bool g_exiting = false;  // main thread only, before exit

// Runs after the C++ static objects of every part of the process have been
// destroyed (the destructor functions come last at exit).
__attribute__((destructor)) void LetTheCompletionGo() {
  if (!g_exiting) return;
  Completion().Open();
  // WaitUntil uses no static object.
  if (!embms_test::WaitUntil([] { return sim::kep::DeliveredCompletions() != 0; })) {
    std::fprintf(stderr, "kep_exit_in_flight: the start completion did not end\n");
    _exit(3);
  }
  // The completion takes the service's locks; a destroyed one would refuse.
  const size_t lockFailures = sim::android_log::CountContaining("ruvos", "Error while Locking mutex");
  if (lockFailures != 0) {
    std::fprintf(stderr, "kep_exit_in_flight: %zu lock failures after exit\n", lockFailures);
    _exit(4);
  }
  std::fprintf(stderr, "kep_exit_in_flight: start completion ended after exit\n");
}

}  // namespace

int main() {
  sim::android_log::SetCapture(true);
  ruvos_dbg_set_mask(RUVOS_DBG_ERROR | RUVOS_DBG_LOGGER);
  sim::kep::SetCompletionHook([] { Completion().Hold(); });
  // Made and kept by the accessor: the instance is never deleted at exit.
  tavo::KepService::getKepInstance(false);
  if (!Completion().WaitEntered()) {
    std::fprintf(stderr, "kep_exit_in_flight: the start completion was not delivered\n");
    return 2;
  }
  g_exiting = true;
  std::exit(0);
}
