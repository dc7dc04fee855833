#include "runtime/logging/logger.h"

#include <pthread.h>

#include <cstring>
#include <type_traits>

#include "os/ruvos_error.h"

namespace brin {
namespace logging {

namespace {

constexpr int kLevelCount = 8;

const char* BaseName(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

uint64_t CurrentThreadId() {
  static_assert(std::is_integral<pthread_t>::value, "thread ids are printed as numbers");
  return static_cast<uint64_t>(pthread_self());
}

}  // namespace

const char* const log_interface_adapter::log_level_string[kLevelCount] = {
    "NONE", "FATAL", "ERROR", "WARN", "EVENT", "INFO", "DEBUG", "TRACE",
};

const char* get_level_string(int level) {
  if (level < 0 || level >= kLevelCount) return "UNKNOWN";
  return log_interface_adapter::log_level_string[level];
}

logger_iface::~logger_iface() {}

log_interface_adapter::log_interface_adapter(const std::string& logger_name, int initial_level)
    : name(logger_name), level(initial_level) {}

log_interface_adapter::~log_interface_adapter() {}

const std::string& log_interface_adapter::get_name() const { return name; }

void log_interface_adapter::set_level(int new_level) {
  level.store(new_level, std::memory_order_relaxed);
}

int log_interface_adapter::get_level() const { return level.load(std::memory_order_relaxed); }

void log_interface_adapter::log(int line_level, const char* where, unsigned int line,
                                const std::string& text) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "%s:%s:%d:%s", get_level_string(line_level),
                where != nullptr ? where : "", static_cast<int>(line), text.c_str());
}

void begin_line(std::ostream& out, const char* file, unsigned int line) {
  out << BaseName(file) << ':' << line << " ti=" << CurrentThreadId() << "  ";
}

void write_line(int line_level, const std::string& line) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOGGER, "[%s] %s", get_level_string(line_level),
                line.c_str());
}

void log_statement(logger_iface* logger, int line_level, const char* file, unsigned int line,
                   const std::string& text) {
  if (logger == nullptr || logger->get_level() < line_level) return;
  std::ostringstream out;
  begin_line(out, file, line);
  out << text;
  write_line(line_level, out.str());
}

}  // namespace logging
}  // namespace brin
