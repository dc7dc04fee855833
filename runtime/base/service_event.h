// Service events: the posted call of one member handler of a target object
// with one copied argument. tavo::post builds a tavo::service_event, wraps it
// in a brin::base::handler_wrapper (a runnable) and posts it to the target's
// event loop through brin::base::ioservice_post; the handler later runs on
// that loop's worker thread with a const reference to the event's own copy of
// the argument. The poster never waits and learns nothing of the outcome.
//
// Threads: tavo::post may be called from any thread, for any loop, at any
// time; it takes no lock of its own (only each shared pointer's count lock and
// the loop's queue lock). Handlers that one target receives through one loop
// run one at a time, in posting order; the machinery does not lock the target.
// _active is an atomic so that it may be cleared from any thread.
//
// Cost: the event and the wrapper are each built in one heap block with their
// count and lock (make_shared).
//
// Lifetime: the event holds its target as a raw, unowned pointer. Nothing here
// keeps the target alive: whoever owns a loop and the targets posted to it
// must keep every target alive until its queued events have run or the loop
// has been stopped (a stopped loop never runs them, and releases them when it
// is destroyed without touching the target). The argument is owned: the event
// keeps its copy (for a shared pointer, one more reference) until the wrapper
// is released after the batch in which the handler ran.
#ifndef RUNTIME_BASE_SERVICE_EVENT_H_
#define RUNTIME_BASE_SERVICE_EVENT_H_

#include <atomic>
#include <string>

#include "runtime/base/io_service.h"
#include "runtime/base/runnable.h"
#include "runtime/base/shared_ptr.h"

namespace tavo {

template <typename T, typename A>
class service_event;

// A is given const-qualified: service_event<T, A const>.
template <typename T, typename A>
class service_event<T, A const> {
 public:
  typedef void (T::*function_ptr)(A const&);

  service_event(T* target, A const& arg, function_ptr fn)
      : _target(target), _arg(arg), _fn(fn), _active(true) {}

  T* target() const { return _target; }
  A const& arg() const { return _arg; }
  function_ptr fn() const { return _fn; }
  bool active() const { return _active.load(std::memory_order_acquire); }
  void set_active(bool active) { _active.store(active, std::memory_order_release); }

  // Calls the handler on the target with the event's copy of the argument
  // when the event is active.
  void dispatch() const {
    if (active()) (_target->*_fn)(_arg);
  }

  service_event(const service_event&) = delete;
  service_event& operator=(const service_event&) = delete;

 private:
  T* const _target;  // not owned
  A const _arg;
  function_ptr const _fn;
  std::atomic<bool> _active;
};

}  // namespace tavo

namespace brin {
namespace base {

// Runnable that carries one service event (E is the event's shared pointer).
template <typename E>
class handler_wrapper : public virtual runnable {
 public:
  explicit handler_wrapper(E& event) : _event(event) {}
  void execute() override {
    if (_event) _event->dispatch();
  }
  std::string get_name() override { return "ff_service_event"; }
  ~handler_wrapper() override {}

 private:
  E _event;
};

// Wraps |event| into a runnable and hands it to |loop|, whose queue then holds
// the only reference. An empty |loop| posts nothing; a stopped loop drops the
// runnable, which is then released at once.
template <typename L, typename E>
void ioservice_post(L& loop, E& event) {
  if (!loop) return;
  loop->post_handover(make_shared_as<runnable, handler_wrapper<E>>(event));
}

}  // namespace base
}  // namespace brin

namespace tavo {

// Posts a call of target->*fn(copy of arg) to |loop| and returns the event.
template <typename T, typename A>
brin::base::shared_ptr<service_event<T, A const>> post(
    typename service_event<T, A const>::function_ptr fn, A const& arg, T* target,
    brin::base::shared_ptr<brin::base::io_service>& loop) {
  brin::base::shared_ptr<service_event<T, A const>> event =
      brin::base::make_shared<service_event<T, A const>>(target, arg, fn);
  brin::base::ioservice_post(loop, event);
  return event;
}

}  // namespace tavo

#endif  // RUNTIME_BASE_SERVICE_EVENT_H_
