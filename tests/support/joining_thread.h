// A std::thread that is always joined when it goes out of scope, for tests.
// A failed ASSERT returns from the test body early; with a bare std::thread
// still joinable that would end the binary in std::terminate instead of
// reporting the failure. The optional |unblock| action runs (on the test's
// thread) before the destructor joins a thread that was not joined yet, so
// a worker parked on something the test never released can still finish.
// Not shared between threads: owned and joined by the thread that made it.
#ifndef TESTS_SUPPORT_JOINING_THREAD_H_
#define TESTS_SUPPORT_JOINING_THREAD_H_

#include <functional>
#include <thread>
#include <type_traits>
#include <utility>

namespace embms_test {

class JoiningThread {
 public:
  template <typename Fn,
            typename = std::enable_if_t<!std::is_same<std::decay_t<Fn>, JoiningThread>::value>>
  explicit JoiningThread(Fn&& fn, std::function<void()> unblock = {})
      : _unblock(std::move(unblock)), _thread(std::forward<Fn>(fn)) {}
  // Movable so that a std::vector can own a group; a moved-from object holds
  // no thread.
  JoiningThread(JoiningThread&&) = default;
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;
  JoiningThread& operator=(JoiningThread&&) = delete;
  ~JoiningThread() {
    if (!_thread.joinable()) return;
    if (_unblock) _unblock();
    _thread.join();
  }

  // Joins now (the normal path); |unblock| is not run.
  void Join() {
    if (_thread.joinable()) _thread.join();
  }
  std::thread::native_handle_type native_handle() { return _thread.native_handle(); }

 private:
  std::function<void()> _unblock;
  std::thread _thread;
};

}  // namespace embms_test

#endif  // TESTS_SUPPORT_JOINING_THREAD_H_
