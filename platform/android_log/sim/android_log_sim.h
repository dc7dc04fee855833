// Control of the Android log stand-in, for tests and host programs.
//
// The stand-in keeps nothing and prints nothing by default. A test turns on
// capture to record every line as (priority, tag, text); a host program may
// turn on an echo to stderr in a logcat-like "D/tag: text" form. All calls are
// thread-safe; lines from many threads are recorded in the order their writes
// took the stand-in's lock, each with the thread that wrote it.
#ifndef PLATFORM_ANDROID_LOG_SIM_H_
#define PLATFORM_ANDROID_LOG_SIM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {
namespace android_log {

struct Line {
  int priority;
  std::string tag;
  std::string text;
  // pthread_self() of the thread that wrote the line.
  uint64_t thread = 0;
};

// Starts or stops recording. Stopping keeps what was recorded.
void SetCapture(bool enabled);
bool CaptureEnabled();
// Copy of every recorded line, oldest first.
std::vector<Line> Lines();
// Recorded lines with |tag| whose text contains |needle|.
std::vector<Line> Find(const std::string& tag, const std::string& needle);
size_t CountContaining(const std::string& tag, const std::string& needle);
void Clear();
// Blocks until some recorded line satisfies |predicate| or |timeout| passes.
// Lines recorded before the call count. Returns whether one was seen.
bool WaitFor(const std::function<bool(const Line&)>& predicate,
             std::chrono::milliseconds timeout);
// Echo every line to stderr as "<P>/<tag>: <text>".
void SetEcho(bool enabled);

}  // namespace android_log
}  // namespace sim

#endif  // PLATFORM_ANDROID_LOG_SIM_H_
