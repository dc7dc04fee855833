// Initialisation and cleanup of the OS layer's families.
//
// ruvos_lib_init initialises every family in a fixed order (debug, threads,
// sockets, shared memory, time, timers, files, semaphores, utilities);
// ruvos_lib_cleanup takes them down in reverse (debug stays). Each family
// keeps a private flag, tested and set without a lock: these functions must
// not run on two threads at once.
#ifndef OS_RUVOS_LIB_H_
#define OS_RUVOS_LIB_H_

#include "os/ruvos_export.h"

// 1 when every family is initialised, 0 when threads or timers failed.
EMBMS_EXPORT int ruvos_lib_init();
EMBMS_EXPORT void ruvos_lib_cleanup();

// Flag-only families.
EMBMS_EXPORT int ruvos_net_lib_init();
EMBMS_EXPORT void ruvos_net_lib_cleanup();
EMBMS_EXPORT int ruvos_shm_lib_init();
EMBMS_EXPORT void ruvos_shm_lib_cleanup();
EMBMS_EXPORT int ruvos_file_lib_init();
EMBMS_EXPORT void ruvos_file_lib_cleanup();
EMBMS_EXPORT int ruvos_sem_lib_init();
EMBMS_EXPORT void ruvos_sem_lib_cleanup();
EMBMS_EXPORT int ruvos_utils_lib_init();
EMBMS_EXPORT void ruvos_utils_lib_cleanup();

#endif  // OS_RUVOS_LIB_H_
