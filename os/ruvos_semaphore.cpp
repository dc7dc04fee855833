#include "os/ruvos_semaphore.h"

#include <errno.h>
#include <limits.h>
#include <time.h>

#include <new>

#include "os/ruvos_errno_internal.h"
#include "os/ruvos_error.h"

namespace {

// A cell pointer that names a semaphore; sets last error 22 otherwise.
bool Usable(const ruvos_sem_t* sem) {
  if (sem == nullptr || *sem == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return false;
  }
  return true;
}

}  // namespace

int ruvos_sem_init(ruvos_sem_t* sem, uint64_t shared, uint64_t value) {
  if (sem == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return -1;
  }
  if (value > static_cast<uint64_t>(SEM_VALUE_MAX)) {
    // Would be cut to 32 bits on the way to the platform.
    *sem = nullptr;
    ruvos_setlasterror(RUVOS_EINVAL);
    return -1;
  }
  sem_t* platform = new (std::nothrow) sem_t;
  if (platform == nullptr) {
    *sem = nullptr;
    ruvos_setlasterror(RUVOS_ENOMEM);
    return -1;
  }
  if (sem_init(platform, shared != 0 ? 1 : 0, static_cast<unsigned int>(value)) != 0) {
    const ruvos_internal::ErrnoKeeper keep_errno;
    delete platform;
    *sem = nullptr;
    return -1;
  }
  *sem = platform;
  return 0;
}

int ruvos_sem_destroy(ruvos_sem_t* sem) {
  if (!Usable(sem)) return -1;
  const int rc = sem_destroy(*sem);
  const ruvos_internal::ErrnoKeeper keep_errno;
  delete *sem;
  *sem = nullptr;
  return rc == 0 ? 0 : -1;
}

int ruvos_sem_post(ruvos_sem_t* sem) {
  if (!Usable(sem)) return -1;
  return sem_post(*sem) == 0 ? 0 : -1;
}

int ruvos_sem_wait(ruvos_sem_t* sem) {
  if (!Usable(sem)) return -1;
  for (;;) {
    if (sem_wait(*sem) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int ruvos_sem_trywait(ruvos_sem_t* sem) {
  if (!Usable(sem)) return -1;
  return sem_trywait(*sem) == 0 ? 0 : -1;
}

int ruvos_sem_timedwait(ruvos_sem_t* sem) {
  if (!Usable(sem)) return -1;
  for (;;) {
    // The platform measures the deadline on its real-time clock, so the
    // deadline is taken from that clock: neither the simulated offset nor the
    // network time may stretch or cancel the one-second wait.
    struct timespec deadline = {0, 0};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    if (sem_timedwait(*sem, &deadline) == 0) return 0;
    if (errno == EINTR) continue;
    return errno == ETIMEDOUT ? 1 : -1;
  }
}

int ruvos_sem_getvalue(ruvos_sem_t* sem, int* value) {
  if (!Usable(sem) || value == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return -1;
  }
  return sem_getvalue(*sem, value) == 0 ? 0 : -1;
}
