// brin::base::shared_ptr<T>: the runtime's reference-counted owning pointer.
//
// Every object that crosses a thread or a subsystem travels in one. All copies
// of one pointer share a count cell and the recursive lock that guards it,
// both in one heap block (shared_count.h); the copy that drops the last
// reference deletes the object (through T*, so a class shared through a base
// pointer needs a virtual destructor), then the lock, then the cell, on the
// releasing thread and after the lock has been released. No atomics are
// used: every change of the count happens under the shared lock. Moving a
// pointer hands its reference over without touching the count. make_shared
// builds the object in the same block, so such an object costs one heap
// block in all.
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
#include <new>
#include <type_traits>
#include <utility>

#include "os/ruvos_error.h"
#include "runtime/base/mutex.h"
#include "runtime/base/shared_count.h"

namespace brin {
namespace base {

// Count cell and lock shared by all copies of one pointer; does the counting.
// Both live in one shared_count block (shared_count.h); `count` points at the
// block's first member, so it also names the block.
class shared_ptr_base {
 public:
  // Number of live pointers sharing the object, read under the lock; 0 for a
  // null pointer.
  uint64_t use_count() const {
    if (lock == nullptr) return 0;
    inline_lock guard(*lock);
    return *count;
  }

 protected:
  shared_ptr_base() : count(nullptr), lock(nullptr) {}
  // Copies the cell and the lock; adds no reference.
  shared_ptr_base(const shared_ptr_base& other) : count(other.count), lock(other.lock) {}
  // Takes over the creator's reference of a new block.
  explicit shared_ptr_base(shared_count* block) : count(&block->count), lock(&block->lock) {}
  shared_ptr_base& operator=(const shared_ptr_base&) = delete;
  ~shared_ptr_base() = default;

  // Creates the block: the lock (recursive) and a count cell holding the
  // creator's reference (1); no other copy can see the cell yet, so the first
  // reference takes no lock. Terminates the process when the lock cannot be
  // created.
  void init() {
    shared_count* block = shared_count::create(0, 1);
    count = &block->count;
    lock = &block->lock;
  }

  // Adds one reference under the lock; no effect on a null pointer.
  void addRef() {
    if (lock == nullptr) return;
    inline_lock guard(*lock);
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

  // Adds one reference unless the count is 0, that is unless the last
  // release is under way; true when one was added, false for a null pointer.
  // The count cell must still exist (see unowned_ptr).
  bool addRefIfLive() const {
    if (lock == nullptr) return false;
    inline_lock guard(*lock);
    if (*count == 0) return false;
    ++*count;
    return true;
  }

  // Removes one reference unless it is the only one left; true when one was
  // removed. Frees nothing.
  bool releaseRefUnlessLast() {
    if (lock == nullptr) return false;
    inline_lock guard(*lock);
    if (*count <= 1) return false;
    --*count;
    return true;
  }

  // Forgets the cell and the lock without touching the count.
  void forget() {
    count = nullptr;
    lock = nullptr;
  }

  // Starts fetching the count block for writing (no effect when null).
  void prefetch_count() const {
    if (count != nullptr) __builtin_prefetch(count, 1);
  }

  // True when the object was built inside the block (make_shared).
  bool object_in_block() const { return block()->holds_object; }

  // Frees the lock, then the count cell; both fields end null.
  void destroyPtr() {
    shared_count::destroy(block());
    lock = nullptr;
    count = nullptr;
  }

  // Exchanges the cell and the lock; takes no lock.
  void swap(shared_ptr_base& other) {
    std::swap(count, other.count);
    std::swap(lock, other.lock);
  }

  // Takes over |other|'s cell and lock, leaving it without; takes no lock.
  void take(shared_ptr_base& other) {
    count = other.count;
    lock = other.lock;
    other.count = nullptr;
    other.lock = nullptr;
  }

 private:
  shared_count* block() const { return reinterpret_cast<shared_count*>(count); }

  uint64_t* count;
  inline_mutex* lock;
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

  // Moves the reference: the count does not change and no lock is taken;
  // |other| ends null.
  shared_ptr(shared_ptr&& other) noexcept : ptr(other.ptr) {
    take(other);
    other.ptr = nullptr;
  }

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

  shared_ptr& operator=(shared_ptr&& other) noexcept {
    shared_ptr moved(std::move(other));
    swap(moved);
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

  // Drops the reference this pointer holds unless it is the last one. True
  // when it was dropped (this pointer ends null) or when the pointer was
  // null; false, with nothing changed, when this pointer holds the only
  // reference left. The test and the drop are one step under the shared
  // lock, so this never deletes the object: the holder of the last
  // reference decides where that happens.
  bool reset_unless_last() {
    if (ptr == nullptr) return true;
    if (!releaseRefUnlessLast()) return false;
    forget();
    ptr = nullptr;
    return true;
  }

  T* get() const { return ptr; }
  // A hint for a thread about to use a pointer made on another core: starts
  // fetching the object's first bytes and the count block. Changes nothing.
  void prefetch() const {
    if (ptr != nullptr) __builtin_prefetch(ptr);
    prefetch_count();
  }
  T* operator->() const { return ptr; }
  T& operator*() const { return *ptr; }
  bool operator!() const { return ptr == nullptr; }
  // Truth test: 1 when the pointer holds an object.
  operator unsigned char() const { return ptr != nullptr ? 1 : 0; }  // NOLINT

 private:
  template <typename U>
  friend class shared_ptr;
  template <typename U>
  friend class unowned_ptr;
  template <typename B, typename U, typename... Args>
  friend shared_ptr<B> make_shared_as(Args&&... args);

  // Takes over a reference that was added to |cell| for |p|.
  shared_ptr(T* p, const shared_ptr_base& cell) : shared_ptr_base(cell), ptr(p) {}

  // Takes over the creator's reference of |block|, in which |p| was built.
  shared_ptr(T* p, shared_count* block) : shared_ptr_base(block), ptr(p) {}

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
    if (object_in_block()) {
      object->~T();  // virtual where T's destructor is: the whole object goes
    } else {
      delete object;
    }
    shared_ptr_base::destroyPtr();
  }

  T* ptr;
};

// brin::base::unowned_ptr<T>: names an object that brin::base::shared_ptr
// copies own, without holding a reference of its own; lock() hands out a
// new owning pointer while any reference is left. It is meant for an
// object's handle on itself, which an owning pointer would make a cycle.
//
// The count cell goes away with the object, so lock() may be called only
// while the object exists: from the object's own methods, or from a thread
// that its destructor waits for before it returns. Once the last reference
// has been dropped (the object is being destroyed), lock() gives an empty
// pointer. An unowned_ptr changes no count; copies are plain copies.
// Threads: lock() may be called from any thread; assignment belongs to the
// owner of the instance.
template <typename T>
class unowned_ptr : private shared_ptr_base {
 public:
  unowned_ptr() : ptr(nullptr) {}
  explicit unowned_ptr(const shared_ptr<T>& owner) : shared_ptr_base(owner), ptr(owner.get()) {}
  unowned_ptr(const unowned_ptr& other) : shared_ptr_base(other), ptr(other.ptr) {}
  unowned_ptr& operator=(const unowned_ptr& other) {
    unowned_ptr copy(other);
    shared_ptr_base::swap(copy);
    std::swap(ptr, copy.ptr);
    return *this;
  }
  ~unowned_ptr() { forget(); }

  // A new reference to the object, or an empty pointer once its last
  // reference is gone (or when this names nothing).
  shared_ptr<T> lock() const {
    if (ptr == nullptr || !addRefIfLive()) return shared_ptr<T>();
    return shared_ptr<T>(ptr, *this);
  }

 private:
  T* ptr;
};

// A new U built in one heap block with its count and lock, shared as a T
// (U itself, or a base of it with a virtual destructor). Terminates the
// process, as a new shared_ptr does, when the lock cannot be created.
template <typename T, typename U, typename... Args>
shared_ptr<T> make_shared_as(Args&&... args) {
  static_assert(shared_ptr<T>::template deletes_through_base<U>(),
                "an object shared as a base is destroyed through it: the base needs a virtual "
                "destructor");
  static_assert(alignof(U) <= alignof(std::max_align_t), "over-aligned shared objects");
  shared_count* block = shared_count::create(sizeof(U), alignof(U));
  U* object = ::new (block->object_storage(alignof(U))) U(std::forward<Args>(args)...);
  return shared_ptr<T>(static_cast<T*>(object), block);
}

template <typename T, typename... Args>
shared_ptr<T> make_shared(Args&&... args) {
  return make_shared_as<T, T>(std::forward<Args>(args)...);
}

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
