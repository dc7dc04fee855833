/*
 * Polls the condition on the calling thread, sleeping briefly between checks.
 */
#include "tests/support/wait_until.h"

#include <thread>

namespace embms_test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // Asks once more, since the condition may have come true after the loop's check.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace embms_test
