// The process-wide logger repository: one logger per name, created on first
// use and kept (never deleted) for the life of the process.
//
// The repository map is guarded by one recursive brin::base::mutex, held
// while a fetch looks up, creates and re-levels a logger; fetches may come
// from any thread. Both the map and its lock are created on first use and are
// never torn down, so a fetch or a statement during static initialisation or
// process exit finds them intact, and the loggers stay reachable to the end.
#ifndef RUNTIME_LOGGING_LOGGER_REPOSITORY_H_
#define RUNTIME_LOGGING_LOGGER_REPOSITORY_H_

#include <string>

#include "os/ruvos_export.h"
#include "runtime/logging/logger.h"

namespace brin {
namespace logging {

// Exported for the host: the logger called |name|, created with |level| when
// missing; an existing logger takes |level| unless it is -1. Never null. The
// host changes a level later through the logger's set_level, or by fetching
// again with the new level.
EMBMS_EXPORT logger_iface* get_logger(const std::string& name, int level);

}  // namespace logging
}  // namespace brin

#endif  // RUNTIME_LOGGING_LOGGER_REPOSITORY_H_
