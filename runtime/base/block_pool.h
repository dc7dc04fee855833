// brin::base::block_pool: recycled heap blocks for the shared pointer's count
// blocks (shared_count.h), and with them the objects the runtime builds in
// those blocks (runnables, service events and their wrappers).
//
// A post makes its blocks on the posting thread and the loop's worker frees
// them, so a plain allocator hands every block across threads. Here each
// thread keeps freed blocks in a small cache of its own, per size class of 64
// bytes up to 256; a cache that grows past two batches of 64 hands one batch
// to a process-wide stock under a lock, and a thread whose cache is empty
// takes a batch from that stock before it asks the heap. So a steady stream of
// posts from one thread to another reuses the same blocks and takes the
// stock's lock once per 64 blocks. Larger blocks go to the heap directly. In
// AddressSanitizer builds every block goes to the heap, so that a use after
// free is still caught.
//
// Threads: allocate() and release() may be called from any thread; a block
// may be released on another thread than the one that allocated it. The
// thread caches are thread_local; the stock is guarded by its own platform
// mutex. A thread's cache goes back to the stock when the thread ends; the
// stock is never freed (blocks in it stay reachable), and holds at most 256
// batches per class: beyond that, batches are freed to the heap.
#ifndef RUNTIME_BASE_BLOCK_POOL_H_
#define RUNTIME_BASE_BLOCK_POOL_H_

#include <cstddef>

#include "os/ruvos_export.h"

namespace brin {
namespace base {
namespace block_pool {

// A block of at least |size| bytes, aligned for any object.
EMBMS_EXPORT void* allocate(std::size_t size);
// Gives back a block of allocate(|size|); |size| must be the same.
EMBMS_EXPORT void release(void* block, std::size_t size);

}  // namespace block_pool
}  // namespace base
}  // namespace brin

#endif  // RUNTIME_BASE_BLOCK_POOL_H_
