/*
 * Runs a virtual execute() on an OS-layer thread and forwards signals, joins and attribute changes
 * to that layer. The constructor prepares an attribute block, the setters edit it, and start()
 * consumes it, so priority and name must be set before start(). The new thread enters through
 * run(), which calls back into the object; the object must therefore outlive execute().
 */
#include "runtime/base/thread.h"

#include <cstring>
#include <ctime>

#include "os/ruvos_signal.h"

namespace brin {
namespace base {

thread::thread() : _handle(0), _attr(nullptr), _start_error(RUVOS_SUCCESS) { init_thread(); }

thread::~thread() {
  if (_attr != nullptr) ruvos_thread_attr_destroy(&_attr);
  _task.reset();
}

void thread::init_thread() {
  // On failure _attr stays null, which the setters and the destructor test before touching it.
  if (ruvos_thread_attr_init(&_attr) != RUVOS_SUCCESS) {
    _attr = nullptr;
    return;
  }
  ruvos_thread_attr_setpriority(&_attr, kDefaultPriority);
  ruvos_thread_attr_setmode(&_attr, RUVOS_THREAD_MODE_SUSPENDED);
}

void thread::execute() {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "thread::execute.");
  if (_task) _task->execute();
}

// start() passes this as a thread*, so the cast back is exact, and the virtual call reaches a
// derived class's execute().
void* thread::run(void* arg) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "thread::RUN .");
  static_cast<thread*>(arg)->execute();
  return nullptr;
}

void thread::start() {
  const ruvos_error_type rc = ruvos_thread_create(&_handle, &_attr, &thread::run, this);
  if (rc != RUVOS_SUCCESS) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "thread::start Error while creating thread. %d",
                  static_cast<int>(rc));
    _start_error.store(rc, std::memory_order_release);
    return;
  }
  // Stored before the resume signal, so the new thread cannot read the error of an earlier failed
  // start().
  _start_error.store(RUVOS_SUCCESS, std::memory_order_release);
  ruvos_signal_set(_handle, kResumeSignal);
}

void thread::resume() { ruvos_signal_set(_handle, kResumeSignal); }

uint64_t thread::suspend() { return ruvos_signal_wait(kResumeSignal); }

ruvos_error_type thread::join(void** result) { return ruvos_thread_join(_handle, result); }

void thread::yield() {
  const struct timespec one_ns = {0, 1};
  nanosleep(&one_ns, nullptr);
}

void thread::signal(unsigned long mask) { ruvos_signal_set(_handle, mask); }

uint64_t thread::get_signals() { return ruvos_get_signals(_handle); }

uint64_t thread::wait(unsigned long mask) { return ruvos_signal_wait(mask); }

void thread::set_thread_priority(ruvos_thread_priority_t priority) {
  if (_attr == nullptr || priority > RUVOS_THREAD_PRIORITY_MAX) return;
  ruvos_thread_attr_setpriority(&_attr, priority);
}

void thread::set_thread_name(const char* name) {
  if (_attr == nullptr || name == nullptr || name[0] == '\0') return;
  // One byte is kept for the terminator: a 200-character name is cut to its first 127.
  const size_t length = strnlen(name, RUVOS_THREAD_NAME_SIZE - 1);
  memcpy(_attr->name, name, length);
  _attr->name[length] = '\0';
}

}  // namespace base
}  // namespace brin
