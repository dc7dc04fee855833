/*
 * Every method forwards to the sim::android_log functions; the object holds no lines, so captures
 * alive at the same time share one record and clear or stop each other.
 */
#include "tests/support/log_capture.h"

namespace embms_test {

ScopedLogCapture::ScopedLogCapture() {
  sim::android_log::Clear();
  sim::android_log::SetCapture(true);
}

ScopedLogCapture::~ScopedLogCapture() {
  // Capture stops before the clear, so a line logged by another thread between the two steps is
  // not kept for the next test.
  sim::android_log::SetCapture(false);
  sim::android_log::Clear();
}

std::vector<sim::android_log::Line> ScopedLogCapture::Lines() const {
  return sim::android_log::Lines();
}

std::vector<std::string> ScopedLogCapture::Texts(const std::string& tag) const {
  std::vector<std::string> texts;
  for (const auto& line : sim::android_log::Lines()) {
    if (line.tag == tag) texts.push_back(line.text);
  }
  return texts;
}

size_t ScopedLogCapture::Count(const std::string& tag, const std::string& needle) const {
  return sim::android_log::CountContaining(tag, needle);
}

bool ScopedLogCapture::WaitFor(const std::string& tag, const std::string& needle,
                               std::chrono::milliseconds timeout) const {
  return sim::android_log::WaitFor(
      [&](const sim::android_log::Line& line) {
        // The tag must be equal, the text need only contain the needle; an empty needle accepts
        // the tag's first line.
        return line.tag == tag && line.text.find(needle) != std::string::npos;
      },
      timeout);
}

void ScopedLogCapture::Clear() { sim::android_log::Clear(); }

}  // namespace embms_test
