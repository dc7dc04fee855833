// Running test code on an event loop: posting a std::function (as a
// runtime_test::fn_runnable) to any loop, running one there and waiting
// until it has run (and with it everything posted to that loop before: a
// flush), and a loop of the test's own, started on construction and stopped
// on destruction. Post and Run may be called from any thread but the loop's
// own (Run waits for the loop); the waits end at the one deadline, kLongWait.
#ifndef TESTS_SUPPORT_TEST_LOOP_H_
#define TESTS_SUPPORT_TEST_LOOP_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "runtime/base/io_service.h"
#include "runtime/base/runnable.h"
#include "runtime/base/shared_ptr.h"
#include "tests/runtime/base/fn_runnable.h"
#include "tests/support/wait_until.h"

namespace embms_test {

inline void PostTo(const brin::base::shared_ptr<brin::base::io_service>& loop,
                   std::function<void()> fn) {
  brin::base::shared_ptr<brin::base::runnable> work(static_cast<brin::base::runnable*>(
      new runtime_test::fn_runnable(std::move(fn), "test_function")));
  brin::base::shared_ptr<brin::base::io_service> target(loop);
  target->post(work);
}

// Runs |fn| on |loop| and waits until it has run; false at the deadline (a
// stopped loop never runs it).
inline bool RunOn(const brin::base::shared_ptr<brin::base::io_service>& loop,
                  std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  PostTo(loop, [fn, done] {
    fn();
    done->store(true);
  });
  return WaitUntil([done] { return done->load(); });
}

// Waits until everything posted to |loop| so far has run.
inline bool Flush(const brin::base::shared_ptr<brin::base::io_service>& loop) {
  return RunOn(loop, [] {});
}

// A started single-threaded loop of the test's own, stopped (its thread
// joined) on destruction; knows its worker thread.
class TestLoop {
 public:
  explicit TestLoop(const char* name)
      : loop_(static_cast<brin::base::io_service*>(new brin::base::io_service_single_threaded(1))) {
    loop_->set_name(name);
    loop_->start();
    Run([this] { thread_ = std::this_thread::get_id(); });
  }
  ~TestLoop() { loop_->stop(); }
  TestLoop(const TestLoop&) = delete;
  TestLoop& operator=(const TestLoop&) = delete;

  brin::base::shared_ptr<brin::base::io_service>& loop() { return loop_; }
  std::thread::id thread() const { return thread_; }

  void Post(std::function<void()> fn) { PostTo(loop_, std::move(fn)); }
  bool Run(std::function<void()> fn) { return RunOn(loop_, std::move(fn)); }
  bool Flush() { return embms_test::Flush(loop_); }

 private:
  brin::base::shared_ptr<brin::base::io_service> loop_;
  std::thread::id thread_;
};

}  // namespace embms_test

#endif  // TESTS_SUPPORT_TEST_LOOP_H_
