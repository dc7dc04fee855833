// Mutexes and mutex attribute sets of the OS layer.
//
// A handle is a pointer to one heap block holding one platform mutex (or
// attribute set); null stands for "none". Every function takes the handle's
// address so that init fills it in and destroy clears it again. The functions
// keep no state of their own and may be called from any thread; they take no
// lock besides the one they operate on.
#ifndef OS_RUVOS_MUTEX_H_
#define OS_RUVOS_MUTEX_H_

#include <cstdint>

#include "os/ruvos_error.h"
#include "os/ruvos_export.h"

struct ruvos_mutex_block;
struct ruvos_mutex_attr_block;

typedef ruvos_mutex_block* ruvos_mutex_t;
typedef ruvos_mutex_attr_block* ruvos_mutex_attr_t;

typedef uint32_t ruvos_mutex_type_t;

enum : ruvos_mutex_type_t {
  RUVOS_MUTEX_NORMAL = 0,
  RUVOS_MUTEX_ERRORCHECK = 1,
  RUVOS_MUTEX_RECURSIVE = 2,
};

// Platform kind of |type| (through the kind table); above 2 gives the
// platform's normal kind.
EMBMS_EXPORT int ruvos_mutex_convert_to_platform(ruvos_mutex_type_t type);
// Layer kind of the platform kind |platform_type|; unknown values give
// RUVOS_MUTEX_NORMAL.
EMBMS_EXPORT ruvos_mutex_type_t ruvos_mutex_convert_from_platform(int platform_type);

EMBMS_EXPORT ruvos_error_type ruvos_mutex_attr_init(ruvos_mutex_attr_t* attr);
EMBMS_EXPORT ruvos_error_type ruvos_mutex_attr_settype(ruvos_mutex_attr_t* attr,
                                                       ruvos_mutex_type_t type);
EMBMS_EXPORT ruvos_error_type ruvos_mutex_attr_gettype(ruvos_mutex_attr_t* attr,
                                                       ruvos_mutex_type_t* type);
EMBMS_EXPORT ruvos_error_type ruvos_mutex_attr_destroy(ruvos_mutex_attr_t* attr);

// |attr| may be null: the mutex is then recursive.
EMBMS_EXPORT ruvos_error_type ruvos_mutex_init(ruvos_mutex_t* mutex, ruvos_mutex_attr_t* attr);
// Frees the block and clears the handle even when the platform reports busy.
EMBMS_EXPORT ruvos_error_type ruvos_mutex_destroy(ruvos_mutex_t* mutex);
EMBMS_EXPORT ruvos_error_type ruvos_mutex_lock(ruvos_mutex_t* mutex);
EMBMS_EXPORT ruvos_error_type ruvos_mutex_unlock(ruvos_mutex_t* mutex);

#endif  // OS_RUVOS_MUTEX_H_
