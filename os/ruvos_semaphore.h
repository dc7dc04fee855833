// Counting semaphores of the OS layer, reached through a handle cell that
// holds one pointer to a platform semaphore. Unnamed semaphores are allocated
// by ruvos_sem_init; named ones are opened elsewhere (ruvos_pipe.h) and used
// with the same operations.
//
// No state and no locks of their own: any thread may use a semaphore; a
// handle must not be used after it is destroyed.
#ifndef OS_RUVOS_SEMAPHORE_H_
#define OS_RUVOS_SEMAPHORE_H_

#include <semaphore.h>

#include <cstdint>

#include "os/ruvos_export.h"

typedef sem_t* ruvos_sem_t;

// 0 with the cell set; -1 with the cell null (last error 12 when memory ran
// out, 22 for a null cell pointer, else the platform's error).
EMBMS_EXPORT int ruvos_sem_init(ruvos_sem_t* sem, uint64_t shared, uint64_t value);
// Destroys and frees the semaphore and clears the cell whatever the platform
// says; 0 or -1.
EMBMS_EXPORT int ruvos_sem_destroy(ruvos_sem_t* sem);
EMBMS_EXPORT int ruvos_sem_post(ruvos_sem_t* sem);
// Retries interrupted waits.
EMBMS_EXPORT int ruvos_sem_wait(ruvos_sem_t* sem);
EMBMS_EXPORT int ruvos_sem_trywait(ruvos_sem_t* sem);
// Waits about one second: 0 taken, 1 timed out, -1 failed.
EMBMS_EXPORT int ruvos_sem_timedwait(ruvos_sem_t* sem);
EMBMS_EXPORT int ruvos_sem_getvalue(ruvos_sem_t* sem, int* value);

#endif  // OS_RUVOS_SEMAPHORE_H_
