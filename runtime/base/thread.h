// brin::base::thread: the runtime's object wrapper around one OS-layer thread
// (os/ruvos_thread.h) and that thread's signal words (os/ruvos_signal.h).
//
// A derived class overrides execute(); start() runs it on a new OS-layer
// thread that is created suspended and released at once through bit 31 of its
// signal word, so execute() never runs before _handle holds the handle and
// sees everything the owner set up before start(). The event loop
// (io_service_single_threaded) and the modem link's transport derive from it.
//
// Threads: start(), join(), set_thread_priority(), set_thread_name() and
// destruction belong to the owning thread; signal(), resume() and
// get_signals() may come from any thread (the OS layer serialises them);
// suspend() and wait() act on the calling thread's own signal word. The class
// holds no lock of its own. The only field written after start() is
// _start_error (an atomic), so that any thread may ask whether the worker
// exists. The destructor neither stops nor joins the thread: the owner joins
// first.
#ifndef RUNTIME_BASE_THREAD_H_
#define RUNTIME_BASE_THREAD_H_

#include <atomic>

#include "os/ruvos_error.h"
#include "os/ruvos_thread.h"
#include "runtime/base/runnable.h"
#include "runtime/base/shared_ptr.h"

namespace brin {
namespace base {

class thread {
 public:
  static constexpr ruvos_thread_priority_t kDefaultPriority = 3;
  static constexpr uint64_t kResumeSignal = 0x80000000u;

  thread();
  virtual ~thread();

  // Base body: logs "thread::execute." and runs _task when it holds one.
  virtual void execute();

  // Entry function handed to the OS layer; |arg| is the thread object.
  static void* run(void* arg);

  // Creates the attribute block (priority 3, start suspended).
  void init_thread();

  // Creates the OS-layer thread suspended and releases it. A creation that
  // the OS layer refuses is logged ("thread::start Error while creating
  // thread. %d", mask 8) and remembered: start_failed() turns true and no
  // signal is sent.
  void start();
  // True once start() was called and the OS layer refused the thread.
  bool start_failed() const { return _start_error.load(std::memory_order_acquire) != 0; }
  // The OS layer's code of the last start(): 0 when it succeeded or was never
  // called.
  ruvos_error_type start_error() const { return _start_error.load(std::memory_order_acquire); }

  void resume();
  // Blocks the calling thread until bit 31 is set on it; returns the bits.
  uint64_t suspend();
  // ruvos_thread_join of the thread: 0, or 22 for a thread never started or
  // already joined.
  ruvos_error_type join(void** result);
  // Sleeps one nanosecond.
  void yield();
  void signal(unsigned long mask);
  uint64_t get_signals();
  // Waits on the calling thread's own signal word.
  uint64_t wait(unsigned long mask);
  // 0..5; larger values are ignored. Reaches the thread only before start().
  void set_thread_priority(ruvos_thread_priority_t priority);
  // Null or empty names are ignored; kept in the attribute block (127 chars).
  void set_thread_name(const char* name);

  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;

 protected:
  ruvos_thread_t _handle;
  ruvos_thread_attr_t _attr;
  shared_ptr<runnable> _task;

 private:
  std::atomic<ruvos_error_type> _start_error;
};

}  // namespace base
}  // namespace brin

#endif  // RUNTIME_BASE_THREAD_H_
