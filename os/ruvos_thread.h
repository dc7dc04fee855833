// Threads of the OS layer: POSIX threads known by a 64-bit handle, each with a
// record in the process-wide thread registry (entry point, signal words, the
// condition and mutex it waits on for signals), plus thread attribute blocks.
//
// Threading: every function may be called from any thread. The registry and
// the handle counter are guarded by the registry mutex (a recursive
// ruvos_mutex_t made by ruvos_thread_lib_init); before that initialisation
// and after the cleanup the registry is used unguarded. Lock order: registry
// mutex, then a record's own mutex. The registry itself is allocated once and
// never freed, so threads still running at process exit may use it.
#ifndef OS_RUVOS_THREAD_H_
#define OS_RUVOS_THREAD_H_

#include <pthread.h>

#include <cstdint>

#include "os/ruvos_error.h"
#include "os/ruvos_export.h"
#include "os/ruvos_time.h"

// Thread handle; 0 is no thread. Handles are never reused within one
// initialisation of the family.
typedef uint64_t ruvos_thread_t;

// Priority scale 0..5, written as platform scheduling priority
// -20, -15, -10, 0, 10, 20.
typedef uint32_t ruvos_thread_priority_t;
constexpr ruvos_thread_priority_t RUVOS_THREAD_PRIORITY_MAX = 5;
constexpr ruvos_thread_priority_t RUVOS_THREAD_PRIORITY_DEFAULT = 3;

// Modes of an attribute block.
constexpr uint32_t RUVOS_THREAD_MODE_RUNNING = 0;
constexpr uint32_t RUVOS_THREAD_MODE_SUSPENDED = 1;

// Size of the name field, terminator included.
constexpr uint64_t RUVOS_THREAD_NAME_SIZE = 128;
// Smallest stack size an attribute block keeps.
constexpr uint64_t RUVOS_THREAD_MIN_STACK_SIZE = 0x8000;

// Bit 31 of the signal word: suspend and resume.
constexpr uint64_t RUVOS_THREAD_RESUME_SIGNAL = 0x80000000u;

// One attribute block (allocated by ruvos_thread_attr_init).
struct ruvos_thread_attr_block {
  char name[RUVOS_THREAD_NAME_SIZE];
  uint64_t stack_size;
  ruvos_thread_priority_t priority;
  uint32_t mode;
  pthread_attr_t platform_attr;
};
typedef ruvos_thread_attr_block* ruvos_thread_attr_t;

// Entry function of a thread; its result is discarded.
typedef void* (*ruvos_thread_entry_t)(void* argument);

// Family initialisation: handle counter := 1, registry mutex. Returns 1, or 0
// when the mutex could not be made.
EMBMS_EXPORT int ruvos_thread_lib_init();
// Destroys the registry mutex; records stay.
EMBMS_EXPORT void ruvos_thread_lib_cleanup();

EMBMS_EXPORT ruvos_error_type ruvos_thread_attr_init(ruvos_thread_attr_t* attr);
EMBMS_EXPORT ruvos_error_type ruvos_thread_attr_destroy(ruvos_thread_attr_t* attr);
EMBMS_EXPORT ruvos_error_type ruvos_thread_attr_setthreadname(ruvos_thread_attr_t* attr,
                                                              const char* name, uint8_t length);
EMBMS_EXPORT ruvos_error_type ruvos_thread_attr_getthreadname(ruvos_thread_attr_t* attr,
                                                              char* buffer, uint8_t length);
EMBMS_EXPORT ruvos_error_type ruvos_thread_attr_setstacksize(ruvos_thread_attr_t* attr,
                                                             uint64_t size);
EMBMS_EXPORT ruvos_error_type ruvos_thread_attr_getstacksize(ruvos_thread_attr_t* attr,
                                                             uint64_t* size);
EMBMS_EXPORT ruvos_error_type ruvos_thread_attr_setpriority(ruvos_thread_attr_t* attr,
                                                            ruvos_thread_priority_t priority);
EMBMS_EXPORT ruvos_error_type ruvos_thread_attr_getpriority(ruvos_thread_attr_t* attr,
                                                            uint64_t* priority);
EMBMS_EXPORT ruvos_error_type ruvos_thread_attr_setmode(ruvos_thread_attr_t* attr, uint32_t mode);
EMBMS_EXPORT ruvos_error_type ruvos_thread_attr_getmode(ruvos_thread_attr_t* attr,
                                                        uint64_t* mode);

// |attr| may be null or hold a null handle (platform defaults, running).
EMBMS_EXPORT ruvos_error_type ruvos_thread_create(ruvos_thread_t* handle_out,
                                                  ruvos_thread_attr_t* attr,
                                                  ruvos_thread_entry_t entry, void* argument);
// |result| may be null. 22 for handle 0 (last error 22 too) or an unknown
// handle; 11 when a thread joins itself; the record stays on failure.
EMBMS_EXPORT ruvos_error_type ruvos_thread_join(ruvos_thread_t handle, void** result);
// Handle of the calling thread, 0 for a thread the layer did not create.
EMBMS_EXPORT ruvos_thread_t ruvos_thread_self();
// Waits for and consumes bit 31 of the caller's pending signals.
EMBMS_EXPORT ruvos_error_type ruvos_thread_suspend();
// Sets bit 31 on |handle|; always 0.
EMBMS_EXPORT ruvos_error_type ruvos_thread_resume(ruvos_thread_t handle);
EMBMS_EXPORT ruvos_error_type ruvos_thread_sleep(const ruvos_timespec_t* duration);
EMBMS_EXPORT void ruvos_thread_msleep(uint64_t milliseconds);
// Spins on the wall clock until |duration| has passed.
EMBMS_EXPORT ruvos_error_type ruvos_thread_busy_wait(const ruvos_timespec_t* duration);
// Ends the calling thread with |value| as its join result.
EMBMS_EXPORT void ruvos_thread_exit(uint64_t ignored, void* value);

#endif  // OS_RUVOS_THREAD_H_
