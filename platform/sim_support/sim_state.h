// Helpers the platform stand-ins share for their one process-wide State: the
// State object itself (made on first use, never destroyed), short calls that
// run under its lock, and the forced-failure budget of a control call. Only
// the stand-ins' own sources include this header; neither the eMBMS library
// nor a device build needs it.
//
// A State is any struct whose std::mutex member |mu| guards the rest of it.
// Everything here may be called from any thread.
#ifndef PLATFORM_SIM_SUPPORT_SIM_STATE_H_
#define PLATFORM_SIM_SUPPORT_SIM_STATE_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sim {
namespace support {

// The stand-in's State. Never destroyed: threads of the stand-in or of its
// callers (timer threads, platform callback threads) may still use it while
// the process exits.
template <typename State>
State& ProcessState() {
  static State* const state = new State();
  return *state;
}

// Runs |f(state)| with state.mu held and returns its result by value, so what
// a getter hands back is copied before the lock is let go.
template <typename State, typename F>
auto Locked(State& state, F&& f) {
  std::lock_guard<std::mutex> lock(state.mu);
  return f(state);
}

// Waits on |cv| with state.mu held until |done()| answers true or |timeout|
// passes; returns the last answer of |done|.
template <typename State, typename Done>
bool WaitLocked(State& state, std::condition_variable& cv, std::chrono::milliseconds timeout,
                Done done) {
  std::unique_lock<std::mutex> lock(state.mu);
  return cv.wait_for(lock, timeout, done);
}

// Takes one call out of a forced-failure budget: -1 (the stand-ins' kAlways)
// fails every call, a positive count that many more, 0 none. True when this
// call is to fail. Lock held by the caller.
inline bool TakeForcedFailure(int* budget) {
  if (*budget == 0) return false;
  if (*budget > 0) --*budget;
  return true;
}

}  // namespace support
}  // namespace sim

#endif  // PLATFORM_SIM_SUPPORT_SIM_STATE_H_
