/*
 * Carries pipe descriptors as 64-bit values and named semaphores as heap cells holding the
 * platform's pointer. The pipe functions narrow each descriptor with a range check before it
 * reaches the platform. Opening and unlinking a semaphore share one name conversion, so the same
 * name reaches the same semaphore in both. A cell lives from ruvos_sem_open to ruvos_sem_close,
 * whereas the semaphore's name lasts until it is unlinked.
 */
#include "os/ruvos_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <new>

#include "os/ruvos_errno_internal.h"
#include "os/ruvos_error.h"
#include "os/ruvos_shm.h"

const uint32_t PLATFORM_SEM_VALUE_MAX = 0x7FFFFFFF;
ruvos_sem_t* const PLATFORM_SEM_FAILED = nullptr;

namespace {

constexpr uint32_t kLayerCreate = 0x8;

int32_t FailInvalid() {
  ruvos_setlasterror(RUVOS_EINVAL);
  return -1;
}

// A widened descriptor back in the platform's range, or false (last error 9).
bool ToPlatformDescriptor(int64_t descriptor, int* platform) {
  // Without this check a plain cast could hit an unrelated descriptor: 4294967297 would be cut to
  // 1, which is standard output.
  if (descriptor < std::numeric_limits<int>::min() ||
      descriptor > std::numeric_limits<int>::max()) {
    ruvos_setlasterror(RUVOS_EBADF);
    return false;
  }
  *platform = static_cast<int>(descriptor);
  return true;
}

bool CloseEnd(int64_t descriptor) {
  int platform = -1;
  if (!ToPlatformDescriptor(descriptor, &platform)) return false;
  return close(platform) == 0;
}

}  // namespace

namespace ruvos_pipe_internal {

// Gives "/lock" for both "lock" and "/lock". The added slash takes one of the 254 usable
// characters, so a name without one keeps its first 253; longer names that agree that far share
// one semaphore.
void SemaphorePlatformName(const char* name, char (&out)[kSemaphoreNameSize]) {
  if (name[0] == '/') {
    std::snprintf(out, sizeof(out), "%s", name);
  } else {
    std::snprintf(out, sizeof(out), "/%s", name);
  }
}

}  // namespace ruvos_pipe_internal

int32_t ruvos_create_pipe(int64_t* read_end, int64_t* write_end) {
  if (read_end == nullptr || write_end == nullptr) return FailInvalid();
  int ends[2];
  if (pipe(ends) != 0) return -1;
  *read_end = ends[0];
  *write_end = ends[1];
  return 0;
}

// Calling this again on ends already set to -1 returns -1, since the platform refuses to close
// descriptor -1.
int32_t ruvos_close_pipe(int64_t* read_end, int64_t* write_end) {
  if (read_end == nullptr || write_end == nullptr) return FailInvalid();
  const bool read_closed = CloseEnd(*read_end);
  // The second close may overwrite errno, so the first result is saved and put back below if only
  // the read end failed. When both fail, the write end's error is the one left.
  const int read_errno = errno;
  const bool write_closed = CloseEnd(*write_end);
  *read_end = -1;
  *write_end = -1;
  if (!read_closed && write_closed) errno = read_errno;
  return (read_closed && write_closed) ? 0 : -1;
}

// As with the platform's read, the count may be smaller than asked for, and 0 for a nonzero count
// means that every write end is closed.
int64_t ruvos_pipe_read(int64_t descriptor, void* buffer, uint64_t count) {
  if (buffer == nullptr) return FailInvalid();
  int platform = -1;
  if (!ToPlatformDescriptor(descriptor, &platform)) return -1;
  return read(platform, buffer, static_cast<size_t>(count));
}

int64_t ruvos_pipe_write(int64_t descriptor, const void* buffer, uint64_t count) {
  if (buffer == nullptr) return FailInvalid();
  int platform = -1;
  if (!ToPlatformDescriptor(descriptor, &platform)) return -1;
  return write(platform, buffer, static_cast<size_t>(count));
}

ruvos_sem_t* ruvos_sem_open(const char* name, uint32_t flags, ...) {
  if (name == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return PLATFORM_SEM_FAILED;
  }
  // Allocated before sem_open, so running out of memory cannot leave an opened semaphore without
  // an owner.
  auto* cell = new (std::nothrow) ruvos_sem_t(nullptr);
  if (cell == nullptr) {
    ruvos_setlasterror(RUVOS_ENOMEM);
    return PLATFORM_SEM_FAILED;
  }
  char platform_name[ruvos_pipe_internal::kSemaphoreNameSize];
  ruvos_pipe_internal::SemaphorePlatformName(name, platform_name);

  int layer_mode = 0;
  unsigned int value = 0;
  // The two extra arguments may be read only when the caller passed them. Otherwise mode and value
  // stay 0, and sem_open ignores them when it is not creating.
  if (flags & kLayerCreate) {
    va_list arguments;
    va_start(arguments, flags);
    layer_mode = va_arg(arguments, int);
    value = va_arg(arguments, unsigned int);
    va_end(arguments);
  }
  const int platform_flags = static_cast<int>(ruvos_util_flag_to_platform(flags));
  const mode_t platform_mode = static_cast<mode_t>(ruvos_util_mode_to_platform(layer_mode));
  sem_t* opened = sem_open(platform_name, platform_flags, platform_mode, value);
  if (opened == SEM_FAILED) {
    // Stands ahead of the delete so that sem_open's error number, not one left by freeing memory,
    // reaches the caller.
    const ruvos_internal::ErrnoKeeper keep_errno;
    delete cell;
    return PLATFORM_SEM_FAILED;
  }
  *cell = opened;
  return cell;
}

// Takes only handles from ruvos_sem_open, because the cell itself is deleted.
int32_t ruvos_sem_close(ruvos_sem_t* sem) {
  if (sem == nullptr || *sem == nullptr) return FailInvalid();
  const int result = sem_close(*sem);
  const ruvos_internal::ErrnoKeeper keep_errno;
  delete sem;
  return result == 0 ? 0 : -1;
}

// An empty name would otherwise turn into a bare "/". Processes that already have the semaphore
// open can go on using it after the unlink.
int32_t ruvos_sem_unlink(const char* name) {
  if (name == nullptr || name[0] == '\0') return FailInvalid();
  char platform_name[ruvos_pipe_internal::kSemaphoreNameSize];
  ruvos_pipe_internal::SemaphorePlatformName(name, platform_name);
  return sem_unlink(platform_name) == 0 ? 0 : -1;
}
