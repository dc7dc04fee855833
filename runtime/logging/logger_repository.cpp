#include "runtime/logging/logger_repository.h"

#include <cstdlib>
#include <map>

#include "os/ruvos_error.h"
#include "runtime/base/mutex.h"

namespace brin {
namespace logging {

namespace {

// Holds the implementation type, a class of the library's own, so that the
// map's code stays internal to the library.
typedef std::map<std::string, log_interface_adapter*> repository_map;

// Constructed on first use, never destroyed (see the header).
repository_map& logger_repository() {
  static repository_map* const repository = new repository_map();
  return *repository;
}

brin::base::mutex& repository_lock() {
  static brin::base::mutex* const lock = [] {
    auto* created = new brin::base::mutex();
    if (!created->valid()) {
      // The mutex has printed its creation failure; the map must never be
      // changed without mutual exclusion.
      ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOGGER,
                    "logger_repository Error: lock could not be created, terminating");
      std::abort();
    }
    return created;
  }();
  return *lock;
}

}  // namespace

logger_iface* log_interface_adapter::get_logger_from_repository(const std::string& logger_name,
                                                                int new_level) {
  brin::base::scope_lock guard(repository_lock());
  log_interface_adapter*& entry = logger_repository()[logger_name];
  if (entry == nullptr) {
    entry = new log_interface_adapter(logger_name, new_level);
  } else if (new_level != LEVEL_KEEP) {
    entry->set_level(new_level);
  }
  return entry;
}

logger_iface* service_logger() {
  static logger_iface* const logger =
      log_interface_adapter::get_logger_from_repository(kServiceLoggerName, LEVEL_KEEP);
  return logger;
}

logger_iface* get_logger(const std::string& name, int level) {
  return log_interface_adapter::get_logger_from_repository(name, level);
}

}  // namespace logging
}  // namespace brin
