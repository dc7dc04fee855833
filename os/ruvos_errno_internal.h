// Internal helper of the OS layer (not exported): keeps the caller's errno
// across clean-up work (freeing a wrapper, closing a helper stream) done after
// the call whose errno the caller is meant to see. Lives on the stack of the
// calling thread; errno is thread-local, so no lock is involved.
#ifndef OS_RUVOS_ERRNO_INTERNAL_H_
#define OS_RUVOS_ERRNO_INTERNAL_H_

#include <cerrno>

namespace ruvos_internal {

// Saves errno on construction and puts it back on destruction.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  const int saved_;
};

}  // namespace ruvos_internal

#endif  // OS_RUVOS_ERRNO_INTERNAL_H_
