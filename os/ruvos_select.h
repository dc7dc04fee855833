// Descriptor sets of the OS layer and a select over up to three of them.
//
// A set is a counted list (not a bitmap) owned by its caller, usually on the
// stack; after a successful select each list keeps only its ready entries, in
// their order. No state and no locks: one set must not be used by two threads
// at once.
#ifndef OS_RUVOS_SELECT_H_
#define OS_RUVOS_SELECT_H_

#include <cstdint>

#include "os/ruvos_export.h"
#include "os/ruvos_time.h"

// Capacity of a set, and the platform descriptor-set size every selected
// descriptor must lie below.
constexpr uint64_t RUVOS_FD_SETSIZE = 256;
constexpr int64_t RUVOS_PLATFORM_FD_SETSIZE = 1024;

struct ruvos_fd_set_t {
  uint64_t count;                        // valid entries, 0..256
  int64_t fd_array[RUVOS_FD_SETSIZE];    // entries 0..count-1 are valid
};
static_assert(sizeof(ruvos_fd_set_t) == 8 + 8 * 256, "ruvos_fd_set_t layout");

EMBMS_EXPORT void ruvos_net_fd_zero(ruvos_fd_set_t* set);
// Appends |fd|; a full set (256 entries) is left unchanged.
EMBMS_EXPORT void ruvos_net_fd_set(int64_t fd, ruvos_fd_set_t* set);
EMBMS_EXPORT void ruvos_net_fd_clr(int64_t fd, ruvos_fd_set_t* set);
EMBMS_EXPORT int ruvos_net_fd_isset(int64_t fd, ruvos_fd_set_t* set);
// |nfds| is ignored. Returns the platform select result; -1 with last error
// 22 (and no platform call) when a set's count exceeds 256 or holds a
// descriptor outside 0..1023.
EMBMS_EXPORT int64_t ruvos_net_select(uint64_t nfds, ruvos_fd_set_t* read_set,
                                      ruvos_fd_set_t* write_set, ruvos_fd_set_t* except_set,
                                      ruvos_timeval_t* timeout);

#endif  // OS_RUVOS_SELECT_H_
