// RAII capture of the Android log stand-in for one test: clears and enables
// capture on construction, disables and clears on destruction.
#ifndef TESTS_SUPPORT_LOG_CAPTURE_H_
#define TESTS_SUPPORT_LOG_CAPTURE_H_

#include <chrono>
#include <string>
#include <vector>

#include "android_log_sim.h"
#include "tests/support/wait_until.h"

namespace embms_test {

class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<sim::android_log::Line> Lines() const;
  // Texts of every line under |tag|, oldest first.
  std::vector<std::string> Texts(const std::string& tag) const;
  // Number of lines under |tag| whose text contains |needle|.
  size_t Count(const std::string& tag, const std::string& needle) const;
  bool Contains(const std::string& tag, const std::string& needle) const {
    return Count(tag, needle) > 0;
  }
  // Waits until a line under |tag| containing |needle| has been written.
  bool WaitFor(const std::string& tag, const std::string& needle,
               std::chrono::milliseconds timeout = kLongWait) const;
  void Clear();
};

}  // namespace embms_test

#endif  // TESTS_SUPPORT_LOG_CAPTURE_H_
