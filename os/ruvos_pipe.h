// Anonymous pipes, and the opening, closing and removal of named semaphores
// (shared between processes). An opened named semaphore is posted, waited on
// and queried with the operations of os/ruvos_semaphore.h.
//
// Stateless and lock-free; callable from any thread. A semaphore handle must
// not be used after ruvos_sem_close.
//
// Failures: a null pointer where one is needed sets last error 22 and returns
// -1; a failed platform call leaves its own error number as the last error.
#ifndef OS_RUVOS_PIPE_H_
#define OS_RUVOS_PIPE_H_

#include <cstddef>
#include <cstdint>

#include "os/ruvos_export.h"
#include "os/ruvos_semaphore.h"

EMBMS_EXPORT extern const uint32_t PLATFORM_SEM_VALUE_MAX;  // 0x7FFFFFFF
// What ruvos_sem_open returns on failure: the null handle.
EMBMS_EXPORT extern ruvos_sem_t* const PLATFORM_SEM_FAILED;

// Pipe ends are platform descriptors widened to 64 bits; -1 marks a closed end.
// 0 with both ends stored, or -1 with nothing stored.
EMBMS_EXPORT int32_t ruvos_create_pipe(int64_t* read_end, int64_t* write_end);
// Closes both ends and sets both to -1 whatever happened; -1 when either
// close failed.
EMBMS_EXPORT int32_t ruvos_close_pipe(int64_t* read_end, int64_t* write_end);
// Platform read / write; the byte count or -1. A descriptor outside the
// platform's range gives last error 9.
EMBMS_EXPORT int64_t ruvos_pipe_read(int64_t descriptor, void* buffer, uint64_t count);
EMBMS_EXPORT int64_t ruvos_pipe_write(int64_t descriptor, const void* buffer, uint64_t count);

// Opens the named semaphore "/name" (or "name" when it starts with '/'); the
// platform sees at most 254 characters of it. With the layer's create flag
// (0x8) two further arguments follow: the layer mode (int) and the initial
// value (unsigned). Returns a handle allocated here, or PLATFORM_SEM_FAILED.
EMBMS_EXPORT ruvos_sem_t* ruvos_sem_open(const char* name, uint32_t flags, ...);
// Platform sem_close, then releases the handle whatever the result.
EMBMS_EXPORT int32_t ruvos_sem_close(ruvos_sem_t* sem);
// Null or empty name: last error 22, -1.
EMBMS_EXPORT int32_t ruvos_sem_unlink(const char* name);

namespace ruvos_pipe_internal {
constexpr size_t kSemaphoreNameSize = 255;
// The platform name of a named semaphore, silently cut to fit |out|.
void SemaphorePlatformName(const char* name, char (&out)[kSemaphoreNameSize]);
}  // namespace ruvos_pipe_internal

#endif  // OS_RUVOS_PIPE_H_
