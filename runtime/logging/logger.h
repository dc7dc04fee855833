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
// The message is streamed only when the statement will be written (and the
// debug mask lets logger lines through). Values are streamed in decimal;
// cast 8-bit integers (uint8_t, and char, which is unsigned on AArch64) to
// unsigned int, or they print as characters. A byte dump streams as
// brin::logging::hex_bytes{data, size}.
#ifndef RUNTIME_LOGGING_LOGGER_H_
#define RUNTIME_LOGGING_LOGGER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

#include "os/ruvos_error.h"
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

// The logger called kServiceLoggerName, fetched from the repository on the
// first call and kept: the repository never drops a logger, and a fetch that
// keeps the level changes nothing, so every call returns what such a fetch
// would, without its lock and lookup. Any thread. Defined in
// logger_repository.cpp.
class logger_iface;
logger_iface* service_logger();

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

// The bytes of a buffer as lowercase hexadecimal, each byte written as two
// digits and one blank ("%02x "): 3 characters a byte. Streamed into a
// statement it is written in place, without a text of its own.
struct hex_bytes {
  const uint8_t* data;
  size_t size;
};

// A source file's base name (the path after its last '/') and its length.
struct source_name {
  const char* text;
  size_t size;
};
// Evaluated at compile time by BRIN_LOG, so that a statement does not scan
// __FILE__ for its base name.
constexpr source_name base_name_of(const char* path) {
  if (path == nullptr) return source_name{"", 0};
  const char* base = path;
  const char* end = path;
  for (; *end != '\0'; ++end) {
    if (*end == '/') base = end + 1;
  }
  return source_name{base, static_cast<size_t>(end - base)};
}

// "<base name>:<line>" of one statement, made at compile time by BRIN_LOG so
// that a line starts with one copy instead of formatting its place.
struct statement_place {
  const char* text;
  size_t size;
};
constexpr size_t decimal_digits(unsigned int value) {
  size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}
template <size_t N>
struct place_text {
  char text[N];
};
// |N| is file.size + 1 + decimal_digits(line); no terminator.
template <size_t N>
constexpr place_text<N> place_of(source_name file, unsigned int line) {
  place_text<N> place{};
  for (size_t i = 0; i < file.size; ++i) place.text[i] = file.text[i];
  place.text[file.size] = ':';
  for (size_t i = N; i > file.size + 1; --i, line /= 10) {
    place.text[i - 1] = static_cast<char>('0' + line % 10);
  }
  return place;
}

// Builds one statement line in place, for BRIN_LOG: the header
// "<base name of file>:<line> ti=<pthread_self>  ", then the message. The
// line lives in a buffer on the stack and moves to the heap only when it
// outgrows it, so a statement makes no temporary string and no stream.
// Values are written as a default std::ostream writes them: integers in
// decimal, bool as 1 or 0, char, signed char and unsigned char as the
// character; other types (floating point, enumerations, pointers, types with
// their own operator<<) go through a std::ostringstream, so their text is the
// stream's. Lives on the stack of one statement, on the thread that logs.
class line_builder {
 public:
  line_builder(const char* file, unsigned int line);
  explicit line_builder(const statement_place& place);
  ~line_builder();

  line_builder(const line_builder&) = delete;
  line_builder& operator=(const line_builder&) = delete;

  template <typename T>
  line_builder& operator<<(const T& value) {
    using U = typename std::decay<T>::type;
    if constexpr (std::is_array<T>::value &&
                  std::is_same<typename std::remove_extent<T>::type, char>::value) {
      // A literal's length is known here, at compile time; any other char
      // array is measured as a C string would be.
      append(value, __builtin_strlen(value));
    } else if constexpr (std::is_same<U, const char*>::value || std::is_same<U, char*>::value) {
      append_c_string(value);
    } else if constexpr (std::is_same<U, std::string>::value) {
      append(value.data(), value.size());
    } else if constexpr (std::is_same<U, bool>::value) {
      append_char(value ? '1' : '0');
    } else if constexpr (std::is_same<U, char>::value || std::is_same<U, signed char>::value ||
                         std::is_same<U, unsigned char>::value) {
      append_char(static_cast<char>(value));
    } else if constexpr (std::is_integral<U>::value && std::is_signed<U>::value) {
      append_signed(static_cast<long long>(value));
    } else if constexpr (std::is_integral<U>::value) {
      append_unsigned(static_cast<unsigned long long>(value));
    } else if constexpr (std::is_same<U, hex_bytes>::value) {
      append_hex(value);
    } else {
      std::ostringstream text;
      text << value;
      const std::string s = text.str();
      append(s.data(), s.size());
    }
    return *this;
  }
  // Stream manipulators would act on a stream of their own and change
  // nothing here; they are refused.
  line_builder& operator<<(std::ostream& (*)(std::ostream&)) = delete;
  line_builder& operator<<(std::ios_base& (*)(std::ios_base&)) = delete;

  // The line, terminated; valid until the builder changes or goes.
  const char* c_str();
  size_t size() const { return _size; }

 private:
  static constexpr size_t kInlineCapacity = 512;

  // Room for |n| more bytes after the current end; returns where they go.
  char* reserve_more(size_t n);
  void append(const char* text, size_t n);
  void append_c_string(const char* text);
  void append_char(char c);
  void append_signed(long long value);
  void append_unsigned(unsigned long long value);
  void append_hex(const hex_bytes& bytes);

  char* _data;
  size_t _size = 0;
  size_t _capacity;  // bytes at _data, the terminator's included
  char _inline[kInlineCapacity];
};

// Writes ruvos_dbg_msg(mask 16, "[%s] %s", level name, line).
void write_line(int line_level, const char* line);
// True when a statement of |line_level| is written by |logger|: a logger is
// given, its level is |line_level| or more (one virtual call and one
// comparison for a statement that is off), and the debug mask lets the
// named-logger lines (mask 16) through.
inline bool statement_enabled(const logger_iface* logger, int line_level) {
  return logger != nullptr && logger->get_level() >= line_level &&
         (ruvos_dbg_get_mask() & RUVOS_DBG_LOGGER) != 0;
}
// One whole statement with a ready text: level test, line, write.
void log_statement(logger_iface* logger, int line_level, const char* file, unsigned int line,
                   const std::string& text);

}  // namespace logging
}  // namespace brin

#define BRIN_LOG(logger, line_level, message)                                                    \
  do {                                                                                           \
    ::brin::logging::logger_iface* const brin_log_logger_ = (logger);                            \
    const int brin_log_level_ = (line_level);                                                    \
    if (::brin::logging::statement_enabled(brin_log_logger_, brin_log_level_)) {                 \
      constexpr ::brin::logging::source_name brin_log_file_ =                                    \
          ::brin::logging::base_name_of(__FILE__);                                               \
      static constexpr auto brin_log_place_ =                                                    \
          ::brin::logging::place_of<brin_log_file_.size + 1 +                                    \
                                    ::brin::logging::decimal_digits(__LINE__)>(brin_log_file_,   \
                                                                               __LINE__);        \
      ::brin::logging::line_builder brin_log_line_(                                              \
          ::brin::logging::statement_place{brin_log_place_.text, sizeof(brin_log_place_.text)}); \
      brin_log_line_ << message;                                                                 \
      ::brin::logging::write_line(brin_log_level_, brin_log_line_.c_str());                      \
    }                                                                                            \
  } while (0)

#endif  // RUNTIME_LOGGING_LOGGER_H_
