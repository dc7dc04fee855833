// Reads back the "Embms_Service" logger lines that a test captured from the
// Android log stand-in: each arrives under the tag "ruvos" as
// "[<LEVEL>] <file>:<line> ti=<thread>  <text>".
#ifndef TESTS_EMBMS_MESSAGES_SERVICE_LOG_LINES_H_
#define TESTS_EMBMS_MESSAGES_SERVICE_LOG_LINES_H_

#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace embms_test {

struct ServiceLine {
  std::string level;  // "DEBUG", "ERROR", ...
  std::string file;   // source file name, e.g. "message_utils.cpp"
  std::string text;
};

inline std::vector<ServiceLine> ServiceLines(const ScopedLogCapture& capture) {
  std::vector<ServiceLine> lines;
  for (const std::string& raw : capture.Texts("ruvos")) {
    if (raw.size() < 2 || raw[0] != '[') continue;
    const size_t close = raw.find("] ");
    const size_t colon = raw.find(':', close);
    const size_t text = raw.find("  ", colon);
    if (close == std::string::npos || colon == std::string::npos || text == std::string::npos) {
      continue;
    }
    lines.push_back(ServiceLine{raw.substr(1, close - 1), raw.substr(close + 2, colon - close - 2),
                                raw.substr(text + 2)});
  }
  return lines;
}

// Texts of the captured lines of |level| ("" for every level), oldest first.
inline std::vector<std::string> ServiceTexts(const ScopedLogCapture& capture,
                                             const std::string& level = "") {
  std::vector<std::string> texts;
  for (const ServiceLine& line : ServiceLines(capture)) {
    if (level.empty() || line.level == level) texts.push_back(line.text);
  }
  return texts;
}

}  // namespace embms_test

#endif  // TESTS_EMBMS_MESSAGES_SERVICE_LOG_LINES_H_
