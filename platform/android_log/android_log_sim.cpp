// Stand-in of the Android log library: formats each line once and hands it to
// the capture buffer and the optional stderr echo.
#include <android/log.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "android_log_sim.h"
#include "platform/sim_support/sim_state.h"

namespace sim {
namespace android_log {
namespace {

struct State {
  std::mutex mu;
  // Notified when a line is captured; WaitFor sleeps on it.
  std::condition_variable changed;
  bool capture = false;  // guarded by mu
  bool echo = false;     // guarded by mu
  // capture || echo, written under mu: a line that goes nowhere costs no lock.
  std::atomic<bool> active{false};
  std::vector<Line> lines;  // guarded by mu
};

// Threads that outlive main (timer threads, platform callback threads) may
// still log during exit.
State& state() { return support::ProcessState<State>(); }

char PriorityLetter(int prio) {
  switch (prio) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return '?';
  }
}

// Formats into a stack buffer first and allocates a larger one only when the text does not fit. A
// null format or a formatting error gives an empty string.
__attribute__((format(printf, 1, 0)))
std::string Format(const char* fmt, va_list ap) {
  if (fmt == nullptr) return std::string();
  va_list copy;
  // vsnprintf uses up the list it is given, so the first attempt works on a copy and ap stays
  // usable for the second.
  va_copy(copy, ap);
  char small[512];
  const int needed = vsnprintf(small, sizeof(small), fmt, copy);
  va_end(copy);
  if (needed < 0) return std::string();
  // The terminator needs a byte too: 511 characters fit in the buffer, while 512 take the path
  // below.
  if (static_cast<size_t>(needed) < sizeof(small)) return std::string(small, needed);
  // The extra byte is for the terminator vsnprintf writes; the resize below drops it again.
  std::string big(static_cast<size_t>(needed) + 1, '\0');
  vsnprintf(&big[0], big.size(), fmt, ap);
  big.resize(static_cast<size_t>(needed));
  return big;
}

// Returns 1 on every path, whether or not the line was stored or echoed.
__attribute__((format(printf, 3, 0)))
int Write(int prio, const char* tag, const char* fmt, va_list ap) {
  State& s = state();
  if (!s.active.load(std::memory_order_acquire)) return 1;
  // Formatting happens before the lock is taken, so long lines do not hold up other logging
  // threads.
  std::string text = Format(fmt, ap);
  std::string tag_text = tag != nullptr ? tag : "";
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.echo) {
    fprintf(stderr, "%c/%s: %s\n", PriorityLetter(prio), tag_text.c_str(), text.c_str());
  }
  if (s.capture) {
    // The strings are moved out here, so the echo above has to come first.
    s.lines.push_back(
        Line{prio, std::move(tag_text), std::move(text), static_cast<uint64_t>(pthread_self())});
    s.changed.notify_all();
  }
  return 1;
}

}  // namespace

void SetCapture(bool enabled) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.capture = enabled;
  // Computed from both switches, so turning capture off keeps lines flowing to an enabled echo.
  // The release store pairs with the acquire load in Write.
  s.active.store(s.capture || s.echo, std::memory_order_release);
}

bool CaptureEnabled() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.capture;
}

std::vector<Line> Lines() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // Returns a copy, which the caller can walk without the lock while other threads go on logging.
  return s.lines;
}

// The tag must match exactly, while the needle may appear anywhere in the text.
std::vector<Line> Find(const std::string& tag, const std::string& needle) {
  std::vector<Line> found;
  std::lock_guard<std::mutex> lock(state().mu);
  for (const Line& line : state().lines) {
    if (line.tag == tag && line.text.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

size_t CountContaining(const std::string& tag, const std::string& needle) {
  // Counts matching lines, so a needle that occurs twice in one line counts once.
  return Find(tag, needle).size();
}

void Clear() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.lines.clear();
}

// Lines captured before the call count as well, because the scan starts at index 0. New lines
// arrive only while capture is on.
bool WaitFor(const std::function<bool(const Line&)>& predicate,
             std::chrono::milliseconds timeout) {
  State& s = state();
  size_t checked = 0;
  // checked persists between wake-ups, so the predicate is not run again on lines it has refused:
  // after three refusals and two new lines, only indexes 3 and 4 are tested.
  return support::WaitLocked(s, s.changed, timeout, [&] {
    // With checked at 5 and only 2 lines now stored, the scan starts over at 0.
    if (checked > s.lines.size()) checked = 0;  // cleared while waiting
    for (; checked < s.lines.size(); ++checked) {
      if (predicate(s.lines[checked])) return true;
    }
    return false;
  });
}

void SetEcho(bool enabled) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.echo = enabled;
  s.active.store(s.capture || s.echo, std::memory_order_release);
}

}  // namespace android_log
}  // namespace sim

extern "C" __attribute__((visibility("default"))) int __android_log_vprint(int prio,
                                                                            const char* tag,
                                                                            const char* fmt,
                                                                            va_list ap) {
  // Shares Write with __android_log_print, so both entry points capture and echo alike.
  return sim::android_log::Write(prio, tag, fmt, ap);
}

extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio,
                                                                           const char* tag,
                                                                           const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Write takes a va_list, so the variable arguments are passed on through ap, which must be ended
  // before returning.
  const int result = sim::android_log::Write(prio, tag, fmt, ap);
  va_end(ap);
  return result;
}
