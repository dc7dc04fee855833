// brin::base::shared_ptr<T>: the runtime's reference-counted owning pointer.
//
// Every object that crosses a thread or a subsystem travels in one. All copies
// of one pointer share a heap count cell and a heap recursive brin::base::mutex
// that guards it; the copy that drops the last reference deletes the object
// (through T*, so a class shared through a base pointer needs a virtual
// destructor), then the lock, then the cell, on the releasing thread and after
// the lock has been released. No atomics are used: every change of the count
// happens under the shared lock.
//
// Threads: different copies of one object may be copied, assigned, reset and
// dropped concurrently from any thread. One and the same pointer instance is
// not protected: it must not be assigned, swapped or reset while another
// thread uses that instance. The lock guards the count only; access to the
// object itself is not synchronised.
//
// Guarding: `count` is guarded by `*lock`; `count`, `lock` and `ptr` belong to
// the instance and are changed only by its owner.
//
// A new shared object whose lock cannot be created (its platform mutex fails
// to initialise) is treated like a failed allocation of the count cell: the
// failure is printed and the process is terminated, so that a count is never
// changed without mutual exclusion.
#ifndef RUNTIME_BASE_SHARED_PTR_H_
#define RUNTIME_BASE_SHARED_PTR_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "os/ruvos_error.h"
#include "runtime/base/mutex.h"

namespace brin {
namespace base {

// Count cell and lock shared by all copies of one pointer; does the counting.
class shared_ptr_base {
 public:
  // Number of live pointers sharing the object, read under the lock; 0 for a
  // null pointer.
  uint64_t use_count() const {
    if (lock == nullptr) return 0;
    scope_lock guard(*lock);
    return *count;
  }

 protected:
  shared_ptr_base() : count(nullptr), lock(nullptr) {}
  // Copies the cell and the lock; adds no reference.
  shared_ptr_base(const shared_ptr_base& other) : count(other.count), lock(other.lock) {}
  shared_ptr_base& operator=(const shared_ptr_base&) = delete;
  ~shared_ptr_base() = default;

  // Creates the lock (a default, recursive mutex) and then a count cell
  // holding the creator's reference (1); no other copy can see the cell yet,
  // so the first reference takes no lock. Terminates the process when the
  // lock has no platform mutex.
  void init() {
    lock = new mutex();
    if (!lock->valid()) lock_creation_failed();
    count = new uint64_t(1);
  }

  // Adds one reference under the lock; no effect on a null pointer.
  void addRef() {
    if (lock == nullptr) return;
    scope_lock guard(*lock);
    ++*count;
  }

  // Removes one reference and returns the count left (0 for a null pointer).
  // Frees nothing.
  uint64_t releaseRef() {
    if (lock == nullptr) return 0;
    lock->lock();
    if (*count > 0) --*count;
    const uint64_t left = *count;
    lock->unlock();
    return left;
  }

  // Frees the lock, then the count cell; both fields end null.
  void destroyPtr() {
    delete lock;
    delete count;
    lock = nullptr;
    count = nullptr;
  }

  // Exchanges the cell and the lock; takes no lock.
  void swap(shared_ptr_base& other) {
    std::swap(count, other.count);
    std::swap(lock, other.lock);
  }

 private:
  [[noreturn]] static void lock_creation_failed() {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOGGER,
                  "shared_ptr_base::init Error: lock of a new shared object could not be "
                  "created, terminating");
    std::abort();
  }

  uint64_t* count;
  mutex* lock;
};

template <typename T>
class shared_ptr : public shared_ptr_base {
 public:
  typedef T element_type;

  // Null pointer: owns nothing, allocates nothing, takes no lock.
  shared_ptr() : ptr(nullptr) {}
  shared_ptr(std::nullptr_t) : ptr(nullptr) {}  // NOLINT: a null literal is a null pointer.

  // Takes ownership of |p| with a count of 1; a null |p| gives a null pointer.
  explicit shared_ptr(T* p) : ptr(p) { adopt(); }

  // Takes ownership of an object of a derived class |U|; T must then have a
  // virtual destructor, since the last release deletes through T*.
  template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  explicit shared_ptr(U* p) : ptr(p) {
    static_assert(deletes_through_base<U>(),
                  "a shared_ptr<T> made from a U* deletes through T*: T needs a virtual destructor");
    adopt();
  }

  shared_ptr(const shared_ptr& other) : shared_ptr_base(other), ptr(other.ptr) { addRef(); }

  // Shares the object, the count cell and the lock of a pointer to a class
  // convertible to T (an implementation handed out as its interface): both
  // pointers count in one cell.
  template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  shared_ptr(const shared_ptr<U>& other)  // NOLINT: implicit like the raw conversion.
      : shared_ptr_base(other), ptr(other.ptr) {
    static_assert(deletes_through_base<U>(),
                  "converting shared_ptr<U> to shared_ptr<T> deletes through T*: T needs a "
                  "virtual destructor");
    addRef();
  }

  ~shared_ptr() { releaseRef(); }

  // Copy and swap: the new reference is taken before the old one is dropped,
  // so self-assignment and assignment between copies destroy nothing.
  shared_ptr& operator=(const shared_ptr& other) {
    shared_ptr copy(other);
    swap(copy);
    return *this;
  }

  template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  shared_ptr& operator=(const shared_ptr<U>& other) {
    shared_ptr copy(other);
    swap(copy);
    return *this;
  }

  // Exchanges object, cell and lock with |other|; takes no lock.
  void swap(shared_ptr& other) {
    std::swap(ptr, other.ptr);
    shared_ptr_base::swap(other);
  }

  // Makes this pointer null, then drops the reference it held.
  void reset() {
    shared_ptr empty;
    swap(empty);
  }

  T* get() const { return ptr; }
  T* operator->() const { return ptr; }
  T& operator*() const { return *ptr; }
  bool operator!() const { return ptr == nullptr; }
  // Truth test: 1 when the pointer holds an object.
  operator unsigned char() const { return ptr != nullptr ? 1 : 0; }  // NOLINT

 private:
  template <typename U>
  friend class shared_ptr;

  template <typename U>
  static constexpr bool deletes_through_base() {
    return std::is_same<std::remove_cv_t<U>, std::remove_cv_t<T>>::value ||
           std::has_virtual_destructor<T>::value;
  }

  void adopt() {
    if (ptr != nullptr) init();
  }

  // Drops one reference; the last one tears everything down after the lock
  // has been released. A pointer that was not the last keeps its fields.
  void releaseRef() {
    if (shared_ptr_base::releaseRef() == 0 && ptr != nullptr) destroyPtr();
  }

  // Deletes the object, then frees the lock and the cell; all fields end null.
  // Kept out of line: teardown is the cold path, and an inlined delete lets
  // the optimiser's use-after-free check follow paths on which the count
  // cannot have reached zero.
  __attribute__((noinline)) void destroyPtr() {
    static_assert(sizeof(T) > 0, "cannot delete an incomplete type");
    T* object = ptr;
    ptr = nullptr;
    delete object;
    shared_ptr_base::destroyPtr();
  }

  T* ptr;
};

template <typename T, typename U>
bool operator==(const shared_ptr<T>& a, const shared_ptr<U>& b) {
  return a.get() == b.get();
}
template <typename T, typename U>
bool operator!=(const shared_ptr<T>& a, const shared_ptr<U>& b) {
  return a.get() != b.get();
}
template <typename T>
bool operator==(const shared_ptr<T>& a, std::nullptr_t) {
  return a.get() == nullptr;
}
template <typename T>
bool operator!=(const shared_ptr<T>& a, std::nullptr_t) {
  return a.get() != nullptr;
}
template <typename T>
bool operator==(std::nullptr_t, const shared_ptr<T>& a) {
  return a.get() == nullptr;
}
template <typename T>
bool operator!=(std::nullptr_t, const shared_ptr<T>& a) {
  return a.get() != nullptr;
}

static_assert(sizeof(shared_ptr<int>) == 3 * sizeof(void*), "a shared_ptr is three words");

}  // namespace base
}  // namespace brin

#endif  // RUNTIME_BASE_SHARED_PTR_H_
