// Fault injection for platform mutex creation in one test executable.
//
// The executable is linked with -Wl,--wrap=pthread_mutex_init, so every
// pthread_mutex_init call of the library's objects comes here first; while
// failing is switched on it refuses with EAGAIN (the layer's code 35), else it
// calls the real function. Include this header in exactly one source file of
// such an executable.
#ifndef TESTS_RUNTIME_BASE_MUTEX_INIT_FAULT_H_
#define TESTS_RUNTIME_BASE_MUTEX_INIT_FAULT_H_

#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace embms_test {

inline std::atomic<bool>& MutexInitFails() {
  static std::atomic<bool> fails{false};
  return fails;
}

// Turns the failure on for its lifetime.
class ScopedMutexInitFailure {
 public:
  ScopedMutexInitFailure() { MutexInitFails().store(true); }
  ~ScopedMutexInitFailure() { MutexInitFails().store(false); }
  ScopedMutexInitFailure(const ScopedMutexInitFailure&) = delete;
  ScopedMutexInitFailure& operator=(const ScopedMutexInitFailure&) = delete;
};

}  // namespace embms_test

extern "C" int __real_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr);

extern "C" int __wrap_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr) {
  if (embms_test::MutexInitFails().load()) return EAGAIN;
  return __real_pthread_mutex_init(mutex, attr);
}

#endif  // TESTS_RUNTIME_BASE_MUTEX_INIT_FAULT_H_
