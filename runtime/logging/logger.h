// brin::logging: named loggers with a level, and the logging statement that
// turns a message into one line of debug output.
//
// Loggers are created and owned by the process-wide repository
// (runtime/logging/logger_repository.h) and live to the end of the process;
// callers keep the raw pointer. A logger is used from every thread: its name
// never changes after construction, and its level is one atomic word that may
// be read by logging statements while the host changes it. No lock is taken
// by a statement.
//
// A statement of level L is written when the logger's level is L or more, as
//   "[<LEVEL>] <file>:<line> ti=<thread>  <text>"
// through ruvos_dbg_msg under mask 16. The text always travels as an argument
// of the format "[%s] %s", never as a format of its own. Use BRIN_LOG:
//   BRIN_LOG(logger_, brin::logging::LEVEL_DEBUG, "Disable Constructor");
//   BRIN_LOG(logger_, brin::logging::LEVEL_ERROR, "bad length " << length);
// The message is streamed only when the statement will be written. Values
// are streamed in decimal; cast 8-bit integers (uint8_t, and char, which is
// unsigned on AArch64) to unsigned int, or they print as characters.
#ifndef RUNTIME_LOGGING_LOGGER_H_
#define RUNTIME_LOGGING_LOGGER_H_

#include <atomic>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "os/ruvos_export.h"

namespace brin {
namespace logging {

// Levels; a statement of level L is written when the logger's level >= L.
enum : int {
  LEVEL_NONE = 0,
  LEVEL_FATAL = 1,
  LEVEL_ERROR = 2,
  LEVEL_WARN = 3,
  LEVEL_EVENT = 4,
  LEVEL_INFO = 5,
  LEVEL_DEBUG = 6,
  LEVEL_TRACE = 7,
};

// Level given to a fetch that must leave an existing logger's level alone.
constexpr int LEVEL_KEEP = -1;

// The one logger the library uses.
constexpr char kServiceLoggerName[] = "Embms_Service";

// Name of a level 0 to 7 ("NONE" .. "TRACE"); "UNKNOWN" for any other value.
const char* get_level_string(int level);

// A named logger with a level. Slot order: destructor (complete, deleting),
// get_name, set_level, get_level, log.
class EMBMS_EXPORT logger_iface {
 public:
  virtual ~logger_iface();
  virtual const std::string& get_name() const = 0;
  // Any int is accepted; -1 (or anything below 2) silences every statement
  // of the library.
  virtual void set_level(int level) = 0;
  virtual int get_level() const = 0;
  // Writes "%s:%s:%d:%s" (level name, where, line, text) under mask 8.
  virtual void log(int level, const char* where, unsigned int line, const std::string& text) = 0;
};

// The only logger implementation. Instances are made by the repository only.
class log_interface_adapter : public logger_iface {
 public:
  // Level names indexed by level 0 to 7.
  static const char* const log_level_string[8];

  log_interface_adapter(const std::string& logger_name, int initial_level);
  ~log_interface_adapter() override;

  log_interface_adapter(const log_interface_adapter&) = delete;
  log_interface_adapter& operator=(const log_interface_adapter&) = delete;

  const std::string& get_name() const override;
  void set_level(int new_level) override;
  int get_level() const override;
  void log(int line_level, const char* where, unsigned int line, const std::string& text) override;

  // The process-wide logger called |logger_name|, created with |new_level|
  // on first use; for an existing logger a level other than -1 replaces its
  // level. Never null; the repository keeps the logger for the life of the
  // process. Defined in logger_repository.cpp.
  static logger_iface* get_logger_from_repository(const std::string& logger_name, int new_level);

 private:
  const std::string name;
  std::atomic<int32_t> level;
};

// Statement helpers behind BRIN_LOG.
// Streams "<base name of file>:<line> ti=<pthread_self>  ".
void begin_line(std::ostream& out, const char* file, unsigned int line);
// Writes ruvos_dbg_msg(mask 16, "[%s] %s", level name, line).
void write_line(int line_level, const std::string& line);
// One whole statement with a ready text: level test, line, write.
void log_statement(logger_iface* logger, int line_level, const char* file, unsigned int line,
                   const std::string& text);

}  // namespace logging
}  // namespace brin

#define BRIN_LOG(logger, line_level, message)                                        \
  do {                                                                               \
    ::brin::logging::logger_iface* const brin_log_logger_ = (logger);                \
    const int brin_log_level_ = (line_level);                                        \
    if (brin_log_logger_ != nullptr && brin_log_logger_->get_level() >= brin_log_level_) { \
      ::std::ostringstream brin_log_stream_;                                         \
      ::brin::logging::begin_line(brin_log_stream_, __FILE__, __LINE__);             \
      brin_log_stream_ << message;                                                   \
      ::brin::logging::write_line(brin_log_level_, brin_log_stream_.str());          \
    }                                                                                \
  } while (0)

#endif  // RUNTIME_LOGGING_LOGGER_H_
