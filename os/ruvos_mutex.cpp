/*
 * Wraps platform mutexes and their attribute sets in heap blocks reached through nullable handles.
 * An attribute set is initialised, given a kind and passed to ruvos_mutex_init; it may be
 * destroyed straight afterwards, since the platform mutex does not depend on it once initialised.
 * One constant table translates kinds in both directions. Errors are returned directly, with
 * platform numbers converted on the way out.
 */
#include "os/ruvos_mutex.h"

#include <pthread.h>

#include <cstdlib>
#include <new>

struct ruvos_mutex_block {
  pthread_mutex_t mutex;
};

struct ruvos_mutex_attr_block {
  pthread_mutexattr_t attr;
};

namespace {

struct MutexKindRow {
  ruvos_mutex_type_t layer;
  int platform;
};

// Row order matters: ruvos_mutex_convert_to_platform uses the layer kind as the row index, so each
// row must stand at the position equal to its layer value.
constexpr MutexKindRow kMutexKinds[] = {
    {RUVOS_MUTEX_NORMAL, PTHREAD_MUTEX_NORMAL},
    {RUVOS_MUTEX_ERRORCHECK, PTHREAD_MUTEX_ERRORCHECK},
    {RUVOS_MUTEX_RECURSIVE, PTHREAD_MUTEX_RECURSIVE},
};
constexpr int kMutexKindCount = static_cast<int>(sizeof(kMutexKinds) / sizeof(kMutexKinds[0]));

// Row index for each platform kind 0..2; built from the table so that the
// platform's own numbering never leaks into the layer's.
struct PlatformIndex {
  int row[kMutexKindCount];
  // Inverts the table at compile time. With the Linux numbering, where recursive is 1 and
  // errorcheck is 2, row becomes {0, 2, 1}, so platform kind 1 leads to row 2,
  // RUVOS_MUTEX_RECURSIVE. A platform number outside 0..2 is left out, and an unclaimed slot stays
  // at row 0, the normal kind.
  constexpr PlatformIndex() : row() {
    for (int i = 0; i < kMutexKindCount; ++i) row[i] = 0;
    for (int i = 0; i < kMutexKindCount; ++i) {
      const int p = kMutexKinds[i].platform;
      if (p >= 0 && p < kMutexKindCount) row[p] = i;
    }
  }
};
constexpr PlatformIndex kPlatformIndex;

// Widens through int64_t so that the sign is kept: 16 stays 16, while -1 becomes the all-ones
// 64-bit value.
ruvos_error_type FromPlatformError(int rc) {
  return ruvos_error_convert_from_platform(static_cast<uint64_t>(static_cast<int64_t>(rc)));
}

}  // namespace

int ruvos_mutex_convert_to_platform(ruvos_mutex_type_t type) {
  if (type >= static_cast<ruvos_mutex_type_t>(kMutexKindCount)) return PTHREAD_MUTEX_NORMAL;
  return kMutexKinds[type].platform;
}

ruvos_mutex_type_t ruvos_mutex_convert_from_platform(int platform_type) {
  if (platform_type < 0 || platform_type >= kMutexKindCount) return RUVOS_MUTEX_NORMAL;
  return kMutexKinds[kPlatformIndex.row[platform_type]].layer;
}

// The handle is cleared before anything can fail, so after a failed call it is null and the other
// attribute functions reject it with RUVOS_EINVAL.
ruvos_error_type ruvos_mutex_attr_init(ruvos_mutex_attr_t* attr) {
  if (attr == nullptr) return RUVOS_EINVAL;
  *attr = nullptr;
  auto* block = new (std::nothrow) ruvos_mutex_attr_block;
  if (block == nullptr) return RUVOS_ENOMEM;
  const int rc = pthread_mutexattr_init(&block->attr);
  if (rc != 0) {
    delete block;
    return FromPlatformError(rc);
  }
  // Set explicitly because the platform may map its default kind to something other than normal.
  pthread_mutexattr_settype(&block->attr, PTHREAD_MUTEX_NORMAL);
  *attr = block;
  return RUVOS_SUCCESS;
}

// Stricter than the conversion function: a kind above 2 is refused here instead of turning into
// normal.
ruvos_error_type ruvos_mutex_attr_settype(ruvos_mutex_attr_t* attr, ruvos_mutex_type_t type) {
  if (attr == nullptr || *attr == nullptr ||
      type >= static_cast<ruvos_mutex_type_t>(kMutexKindCount)) {
    return RUVOS_EINVAL;
  }
  const int rc = pthread_mutexattr_settype(&(*attr)->attr, ruvos_mutex_convert_to_platform(type));
  return rc == 0 ? RUVOS_SUCCESS : FromPlatformError(rc);
}

ruvos_error_type ruvos_mutex_attr_gettype(ruvos_mutex_attr_t* attr, ruvos_mutex_type_t* type) {
  if (attr == nullptr || type == nullptr || *attr == nullptr) return RUVOS_EINVAL;
  int platform_type = 0;
  const int rc = pthread_mutexattr_gettype(&(*attr)->attr, &platform_type);
  if (rc != 0) return FromPlatformError(rc);
  *type = ruvos_mutex_convert_from_platform(platform_type);
  return RUVOS_SUCCESS;
}

ruvos_error_type ruvos_mutex_attr_destroy(ruvos_mutex_attr_t* attr) {
  if (attr == nullptr || *attr == nullptr) return RUVOS_EINVAL;
  pthread_mutexattr_destroy(&(*attr)->attr);
  delete *attr;
  *attr = nullptr;
  return RUVOS_SUCCESS;
}

// A null attr asks for the recursive default, but an attr pointing to a null handle is an error.
// When allocation fails *mutex keeps its old value, and when the platform call fails it becomes
// null, so go by the return value rather than by the handle.
ruvos_error_type ruvos_mutex_init(ruvos_mutex_t* mutex, ruvos_mutex_attr_t* attr) {
  if (mutex == nullptr) return RUVOS_EINVAL;
  if (attr != nullptr && *attr == nullptr) return RUVOS_EINVAL;

  pthread_mutexattr_t temporary;
  const pthread_mutexattr_t* platform_attr = nullptr;
  bool own_temporary = false;
  if (attr == nullptr) {
    const int rc = pthread_mutexattr_init(&temporary);
    if (rc != 0) return FromPlatformError(rc);
    own_temporary = true;
    pthread_mutexattr_settype(&temporary, PTHREAD_MUTEX_RECURSIVE);
    platform_attr = &temporary;
  } else {
    platform_attr = &(*attr)->attr;
  }

  ruvos_error_type result = RUVOS_SUCCESS;
  auto* block = new (std::nothrow) ruvos_mutex_block;
  if (block == nullptr) {
    result = RUVOS_ENOMEM;
  } else {
    const int rc = pthread_mutex_init(&block->mutex, platform_attr);
    if (rc != 0) {
      delete block;
      *mutex = nullptr;
      result = FromPlatformError(rc);
    } else {
      *mutex = block;
    }
  }
  // Only the local attribute set is destroyed here, on success and failure alike; the caller's set
  // remains the caller's to destroy.
  if (own_temporary) pthread_mutexattr_destroy(&temporary);
  return result;
}

// No thread may hold or wait for the mutex at this point, because its memory is released whatever
// the platform answers.
ruvos_error_type ruvos_mutex_destroy(ruvos_mutex_t* mutex) {
  if (mutex == nullptr || *mutex == nullptr) return RUVOS_EINVAL;
  const int rc = pthread_mutex_destroy(&(*mutex)->mutex);
  delete *mutex;
  *mutex = nullptr;
  return rc == 0 ? RUVOS_SUCCESS : FromPlatformError(rc);
}

// If the owning thread locks again, a normal mutex blocks forever, an errorcheck one returns an
// error, and a recursive one nests and then needs one unlock per lock.
ruvos_error_type ruvos_mutex_lock(ruvos_mutex_t* mutex) {
  if (mutex == nullptr || *mutex == nullptr) return RUVOS_EINVAL;
  const int rc = pthread_mutex_lock(&(*mutex)->mutex);
  return rc == 0 ? RUVOS_SUCCESS : FromPlatformError(rc);
}

ruvos_error_type ruvos_mutex_unlock(ruvos_mutex_t* mutex) {
  if (mutex == nullptr || *mutex == nullptr) return RUVOS_EINVAL;
  const int rc = pthread_mutex_unlock(&(*mutex)->mutex);
  return rc == 0 ? RUVOS_SUCCESS : FromPlatformError(rc);
}
