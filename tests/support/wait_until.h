// Deterministic waiting for tests: poll a condition until it holds or a
// generous deadline passes. The deadline only bounds a failing test; a passing
// test never depends on it.
#ifndef TESTS_SUPPORT_WAIT_UNTIL_H_
#define TESTS_SUPPORT_WAIT_UNTIL_H_

#include <chrono>
#include <functional>

namespace embms_test {

constexpr std::chrono::milliseconds kLongWait{20000};
// For the service to work off a full bound of host requests in flight: at
// the pace of its loops' duty cycle, on a slow sanitized build, that takes a
// while. Also only a failing test waits this long.
constexpr std::chrono::milliseconds kDrainWait{120000};

// True as soon as |condition| returns true; false after |timeout|.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = kLongWait);

}  // namespace embms_test

#endif  // TESTS_SUPPORT_WAIT_UNTIL_H_
