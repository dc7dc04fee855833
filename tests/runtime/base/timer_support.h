// Shared pieces of the timer tests: the process-wide manager on a loop that
// lives to the end of the test binary, a callback that records deliveries,
// and a runnable that holds the manager's loop until released.
#ifndef TESTS_RUNTIME_BASE_TIMER_SUPPORT_H_
#define TESTS_RUNTIME_BASE_TIMER_SUPPORT_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/io_service.h"
#include "runtime/base/runnable.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/timer.h"
#include "runtime/base/timer_manager.h"
#include "tests/runtime/base/fn_runnable.h"
#include "tests/support/timer_manager_loop.h"

namespace timer_test {

// The loop the timer manager was given, once per binary (tests/support).
inline brin::base::shared_ptr<brin::base::io_service>& manager_loop() {
  return embms_test::TimerManagerLoop();
}

inline void run_on_manager_loop(std::function<void()> fn) {
  brin::base::shared_ptr<brin::base::runnable> r(new runtime_test::fn_runnable(std::move(fn)));
  manager_loop()->post(r);
}

// Holds the manager's loop from when it runs until release() (or the end of
// the test, so that a failing test never leaves the loop blocked).
class loop_blocker {
 public:
  loop_blocker() : _state(std::make_shared<state>()) {
    std::shared_ptr<state> s = _state;
    run_on_manager_loop([s] {
      s->entered = true;
      while (!s->released.load()) std::this_thread::yield();
    });
  }
  ~loop_blocker() { release(); }
  bool entered() const { return _state->entered.load(); }
  void release() { _state->released = true; }

 private:
  struct state {
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
  };
  std::shared_ptr<state> _state;
};

class recorder : public brin::base::timer_callback {
 public:
  void handle_timer_event(unsigned long timer_id) override {
    std::function<void(unsigned long)> hook;
    {
      std::lock_guard<std::mutex> lock(_m);
      _ids.push_back(timer_id);
      _thread = std::this_thread::get_id();
      hook = on_event;
    }
    if (hook) hook(timer_id);
  }
  std::vector<unsigned long> ids() {
    std::lock_guard<std::mutex> lock(_m);
    return _ids;
  }
  size_t count() { return ids().size(); }
  std::thread::id thread() {
    std::lock_guard<std::mutex> lock(_m);
    return _thread;
  }
  // Set before the first arming.
  std::function<void(unsigned long)> on_event;

 private:
  std::mutex _m;
  std::vector<unsigned long> _ids;
  std::thread::id _thread;
};

}  // namespace timer_test

#endif  // TESTS_RUNTIME_BASE_TIMER_SUPPORT_H_
