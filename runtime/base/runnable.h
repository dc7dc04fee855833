// brin::base::runnable: one unit of work posted to an event loop
// (io_service.h). It is always held in a brin::base::shared_ptr and runs once,
// on the loop's worker thread; get_name() is used only in the loop's report of
// a slow runnable. Implementations carry their own state and need no lock for
// it unless they share it with other threads.
#ifndef RUNTIME_BASE_RUNNABLE_H_
#define RUNTIME_BASE_RUNNABLE_H_

#include <string>

namespace brin {
namespace base {

class runnable {
 public:
  virtual void execute() = 0;
  virtual std::string get_name() = 0;
  virtual ~runnable() {}
};

}  // namespace base
}  // namespace brin

#endif  // RUNTIME_BASE_RUNNABLE_H_
