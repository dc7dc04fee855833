// Error codes of the OS layer, their conversion to and from platform errno
// values, the calling thread's last error, and the masked debug output.
//
// All functions may be called from any thread. The last error lives in errno
// and is therefore per thread; the debug mask is one process-wide atomic word.
#ifndef OS_RUVOS_ERROR_H_
#define OS_RUVOS_ERROR_H_

#include <cstdint>

#include "os/ruvos_export.h"

// The layer's own error numbering (mostly the BSD numbering). 0 is success,
// 69 doubles as "a platform error without a row in the conversion table".
typedef uint32_t ruvos_error_type;

enum : ruvos_error_type {
  RUVOS_SUCCESS = 0,
  RUVOS_EPERM = 1,
  RUVOS_ENOENT = 2,
  RUVOS_EINTR = 4,
  RUVOS_EIO = 5,
  RUVOS_EBADF = 9,
  RUVOS_EDEADLK = 11,
  RUVOS_ENOMEM = 12,
  RUVOS_EACCES = 13,
  RUVOS_ECANCELED = 15,
  RUVOS_EBUSY = 16,
  RUVOS_EEXIST = 17,
  RUVOS_EINVAL = 22,
  RUVOS_EAGAIN = 35,
  RUVOS_EINPROGRESS = 36,
  RUVOS_ETIMEDOUT = 60,
  RUVOS_ENAMETOOLONG = 63,
  RUVOS_EOVERFLOW = 67,
  RUVOS_ENOPLATFORM = 68,
  RUVOS_EPLATFORM = 69,
  RUVOS_ELAST = 70,
};

// Platform value of codes without a platform counterpart: the 32-bit pattern
// of -2, zero-extended into 64 bits.
constexpr int64_t RUVOS_NO_PLATFORM_VALUE = 4294967294LL;

// Debug-mask bits; every print names exactly one.
enum : uint64_t {
  RUVOS_DBG_TRACE = 1,       // clocks, timers, event-loop start/stop, worker threads
  RUVOS_DBG_LOOP_TRACE = 4,  // per-runnable trace of the event loop
  RUVOS_DBG_ERROR = 8,       // OS-layer and runtime errors and diagnostics
  RUVOS_DBG_LOGGER = 16,     // named-logger lines, mutex creation failures, assertions
};

// Platform errno of the first row whose layer code is |code|, or
// RUVOS_NO_PLATFORM_VALUE.
EMBMS_EXPORT int64_t ruvos_error_convert_to_platform(ruvos_error_type code);
// Layer code of the first row whose 64-bit platform value equals |value|, or 69.
EMBMS_EXPORT ruvos_error_type ruvos_error_convert_from_platform(uint64_t value);
// The calling thread's errno (sign-extended) converted to a layer code.
EMBMS_EXPORT ruvos_error_type ruvos_getlasterror();
// Stores the low 32 bits of |code|'s platform value in errno, or -2.
EMBMS_EXPORT void ruvos_setlasterror(ruvos_error_type code);

// First call sets the initialised flag and the mask to 0xFFFFFFFF; returns 1.
EMBMS_EXPORT int ruvos_dbg_lib_init();
// Deliberately empty: output always goes to the Android log.
EMBMS_EXPORT void ruvos_dbg_lib_cleanup();
EMBMS_EXPORT void ruvos_dbg_set_file(const char* path);
// Mask = 0x7FFFFFFF folded with every right shift of |level| (see the .cpp).
EMBMS_EXPORT void ruvos_dbg_set_mask(uint64_t level);
// Current mask (for tests and diagnostics).
EMBMS_EXPORT uint64_t ruvos_dbg_get_mask();

// printf-style print to the Android log (debug priority, tag "ruvos") when
// |mask| shares a bit with the debug mask. The first two arguments are
// ignored; callers pass nullptr and 0.
EMBMS_EXPORT void ruvos_dbg_msg(const void* unused1, uint64_t unused2, uint64_t mask,
                                const char* format, ...) __attribute__((format(printf, 4, 5)));
// Prints "ASSERTION failed, program terminating" under mask 16 when |condition|
// is 0, then returns: it never stops the process.
EMBMS_EXPORT void ruvos_dbg_assert(const void* unused1, uint64_t unused2, int condition);

#endif  // OS_RUVOS_ERROR_H_
