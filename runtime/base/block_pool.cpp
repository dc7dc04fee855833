#include "runtime/base/block_pool.h"

#include <pthread.h>

#include <cstdint>
#include <new>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIN_BLOCK_POOL_OFF 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRIN_BLOCK_POOL_OFF 1
#endif

namespace brin {
namespace base {
namespace block_pool {

#if defined(BRIN_BLOCK_POOL_OFF)

void* allocate(std::size_t size) { return ::operator new(size); }
void release(void* block, std::size_t) { ::operator delete(block); }

#else

namespace {

constexpr std::size_t kClassBytes = 64;
constexpr std::size_t kClasses = 4;  // 64, 128, 192, 256 bytes
constexpr uint32_t kBatch = 64;
constexpr std::size_t kMaxStockBatches = 256;

struct free_block {
  free_block* next;
};

struct batch {
  free_block* head;
  uint32_t count;
};

// Size class of |size|, or kClasses when the heap serves it directly.
std::size_t class_of(std::size_t size) {
  return size == 0 ? 0 : (size - 1) / kClassBytes;
}
std::size_t class_bytes(std::size_t cls) { return (cls + 1) * kClassBytes; }

void free_chain(free_block* head) {
  while (head != nullptr) {
    free_block* next = head->next;
    ::operator delete(static_cast<void*>(head));
    head = next;
  }
}

// The process-wide stock of full batches. Never destroyed: thread caches come
// back here at thread exit, also during process exit.
class stock {
 public:
  static stock& get() {
    static stock* const instance = new stock();
    return *instance;
  }

  bool take(std::size_t cls, batch* out) {
    pthread_mutex_lock(&_mutex);
    std::vector<batch>& batches = _batches[cls];
    const bool found = !batches.empty();
    if (found) {
      *out = batches.back();
      batches.pop_back();
    }
    pthread_mutex_unlock(&_mutex);
    return found;
  }

  void give(std::size_t cls, const batch& b) {
    pthread_mutex_lock(&_mutex);
    std::vector<batch>& batches = _batches[cls];
    const bool keep = batches.size() < kMaxStockBatches;
    if (keep) batches.push_back(b);
    pthread_mutex_unlock(&_mutex);
    if (!keep) free_chain(b.head);
  }

 private:
  stock() {
    for (std::vector<batch>& batches : _batches) batches.reserve(kMaxStockBatches);
  }
  pthread_mutex_t _mutex = PTHREAD_MUTEX_INITIALIZER;
  std::vector<batch> _batches[kClasses];
};

// One thread's freed blocks, per class.
class thread_cache {
 public:
  ~thread_cache() {
    for (std::size_t cls = 0; cls < kClasses; ++cls) {
      if (_heads[cls] != nullptr) stock::get().give(cls, {_heads[cls], _counts[cls]});
      _heads[cls] = nullptr;
      _counts[cls] = 0;
    }
  }

  void* pop(std::size_t cls) {
    if (_heads[cls] == nullptr) {
      batch b;
      if (!stock::get().take(cls, &b)) return nullptr;
      _heads[cls] = b.head;
      _counts[cls] = b.count;
    }
    free_block* block = _heads[cls];
    free_block* next = block->next;
    _heads[cls] = next;
    --_counts[cls];
    // Blocks usually come back from another thread's cache: fetch the next
    // one for writing now, so the next allocation does not wait for it.
    if (next != nullptr) {
      for (std::size_t line = 0; line < class_bytes(cls); line += kClassBytes) {
        __builtin_prefetch(reinterpret_cast<char*>(next) + line, 1);
      }
    }
    return block;
  }

  void push(void* p, std::size_t cls) {
    free_block* block = static_cast<free_block*>(p);
    block->next = _heads[cls];
    _heads[cls] = block;
    if (++_counts[cls] < 2 * kBatch) return;
    // Hand the oldest kBatch blocks over, keep the most recent ones warm.
    free_block* last_kept = _heads[cls];
    for (uint32_t i = 1; i < _counts[cls] - kBatch; ++i) last_kept = last_kept->next;
    batch handed = {last_kept->next, kBatch};
    last_kept->next = nullptr;
    _counts[cls] -= kBatch;
    stock::get().give(cls, handed);
  }

 private:
  free_block* _heads[kClasses] = {};
  uint32_t _counts[kClasses] = {};
};

thread_local thread_cache tls_cache;

}  // namespace

void* allocate(std::size_t size) {
  const std::size_t cls = class_of(size);
  if (cls >= kClasses) return ::operator new(size);
  void* block = tls_cache.pop(cls);
  return block != nullptr ? block : ::operator new(class_bytes(cls));
}

void release(void* block, std::size_t size) {
  const std::size_t cls = class_of(size);
  if (cls >= kClasses) {
    ::operator delete(block);
    return;
  }
  tls_cache.push(block, cls);
}

#endif  // BRIN_BLOCK_POOL_OFF

}  // namespace block_pool
}  // namespace base
}  // namespace brin
