// Holds whatever thread reaches it until the test opens it.
// - HoldPoint: Hold() is called on the thread to be held (a loop's worker, a
//   simulator's responder); the test thread waits for it with WaitEntered()
//   (fails only at the deadline) and lets it go with Open().
// - LoopGate: a runnable that holds the loop it is posted to.
// mu_ guards entered_ and open_.
#ifndef TESTS_SUPPORT_LOOP_GATE_H_
#define TESTS_SUPPORT_LOOP_GATE_H_

#include <condition_variable>
#include <mutex>
#include <string>

#include "runtime/base/runnable.h"
#include "tests/support/wait_until.h"

namespace embms_test {

class HoldPoint {
 public:
  void Hold() {
    std::unique_lock<std::mutex> lock(mu_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kLongWait, [this] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

class LoopGate : public brin::base::runnable, public HoldPoint {
 public:
  void execute() override { Hold(); }
  std::string get_name() override { return "LoopGate"; }
};

}  // namespace embms_test

#endif  // TESTS_SUPPORT_LOOP_GATE_H_
