// brin::base::runnable: one unit of work posted to an event loop
// (io_service.h). It is always held in a brin::base::shared_ptr and runs once,
// on the loop's worker thread; get_name() is used only in the loop's report of
// a slow runnable. Implementations carry their own state and need no lock for
// it unless they share it with other threads.
//
// Runnables made with new come from block_pool (block_pool.h): a runnable is
// made on the posting thread and freed on the loop's worker, and the pool
// hands such blocks back to the posting thread instead of through the heap.
#ifndef RUNTIME_BASE_RUNNABLE_H_
#define RUNTIME_BASE_RUNNABLE_H_

#include <cstddef>
#include <string>

#include "os/ruvos_export.h"
#include "runtime/base/block_pool.h"

namespace brin {
namespace base {

class EMBMS_EXPORT runnable {
 public:
  virtual void execute() = 0;
  virtual std::string get_name() = 0;
  virtual ~runnable() {}

  static void* operator new(std::size_t size) { return block_pool::allocate(size); }
  // Sized: a runnable deleted through this base passes its own class's size.
  static void operator delete(void* p, std::size_t size) { block_pool::release(p, size); }
};

}  // namespace base
}  // namespace brin

#endif  // RUNTIME_BASE_RUNNABLE_H_
