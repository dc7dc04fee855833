// Test runnable that runs a std::function on whichever loop it is posted to,
// with a name of the test's choice and an optional counter of its
// destructions. Used by the loop and timer tests from any thread; holds no
// lock of its own.
#ifndef TESTS_RUNTIME_BASE_FN_RUNNABLE_H_
#define TESTS_RUNTIME_BASE_FN_RUNNABLE_H_

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "runtime/base/runnable.h"

namespace runtime_test {

class fn_runnable : public brin::base::runnable {
 public:
  explicit fn_runnable(std::function<void()> fn, std::string name = "fn_runnable",
                       std::atomic<int>* destroyed = nullptr)
      : _fn(std::move(fn)), _name(std::move(name)), _destroyed(destroyed) {}
  ~fn_runnable() override {
    if (_destroyed != nullptr) _destroyed->fetch_add(1);
  }
  void execute() override { _fn(); }
  std::string get_name() override { return _name; }

 private:
  std::function<void()> _fn;
  std::string _name;
  std::atomic<int>* _destroyed;
};

}  // namespace runtime_test

#endif  // TESTS_RUNTIME_BASE_FN_RUNNABLE_H_
