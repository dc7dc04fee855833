// tavo::HostRequestStage: the bounded road by which the host's requests reach
// the sender on the "MESSAGE_SENDER" loop.
//
// A host request that passed the request gate takes a place here (reserve)
// and is then staged (submit): it counts as in flight from the reservation
// until the sender's handler for it has returned. With |capacity| requests in
// flight, reserve refuses and the caller posts nothing. The staged requests do
// not sit in the loop's own queue: one pump runnable is queued on the loop
// while requests are staged, and each time it runs it hands the oldest staged
// request to the sender and queues itself again behind whatever else was
// posted meanwhile. So the link's own work, posted straight to the loop,
// waits behind at most one host request, never behind the host's backlog,
// while the host's requests keep their order among themselves.
//
// Threads: reserve, submit and inFlight on any thread; the pump on the
// "MESSAGE_SENDER" loop; close on the host's thread, after the loop stopped.
// |lock| guards the staged requests, the pump's queued mark and the closed
// mark; it is never held while the pump is posted or a request runs.
#ifndef EMBMS_SERVICE_HOST_REQUEST_STAGE_H_
#define EMBMS_SERVICE_HOST_REQUEST_STAGE_H_

#include <atomic>
#include <cstddef>
#include <deque>

#include "os/ruvos_thread_annotations.h"
#include "runtime/base/io_service.h"
#include "runtime/base/mutex.h"
#include "runtime/base/runnable.h"
#include "runtime/base/shared_ptr.h"

namespace tavo {

class HostRequestStage {
 public:
  // Stages for |loop| with at most |capacity| requests in flight.
  HostRequestStage(brin::base::shared_ptr<brin::base::io_service> loop, size_t capacity);
  ~HostRequestStage();

  HostRequestStage(const HostRequestStage&) = delete;
  HostRequestStage& operator=(const HostRequestStage&) = delete;

  // Takes one place; false, with nothing taken, when |capacity| requests are
  // in flight.
  bool reserve();
  // After a successful reserve: stages |request| behind the host requests
  // staged before it. Once closed the request is dropped and its place freed.
  void submit(brin::base::shared_ptr<brin::base::runnable>&& request) LOCKS_EXCLUDED(lock);
  // Drops every staged request and frees its place; returns how many. The
  // request the pump is running, if any, still ends as usual.
  size_t dropStaged() LOCKS_EXCLUDED(lock);
  // Drops every staged request; later submits are dropped. Called once the
  // loop no longer runs (a stopped loop drops the pump).
  void close() LOCKS_EXCLUDED(lock);

  // Requests reserved and not yet handled. Once it reads 0 with nothing
  // reserved since, the stage is idle: the pump no longer touches it.
  size_t inFlight() const { return inFlightCount.load(std::memory_order_acquire); }
  size_t capacity() const { return maxInFlight; }

 private:
  class Pump;

  // On the loop: runs the oldest staged request and queues the pump again
  // when more are staged.
  void pump() LOCKS_EXCLUDED(lock);

  const brin::base::shared_ptr<brin::base::io_service> loop;
  const size_t maxInFlight;
  std::atomic<size_t> inFlightCount;
  brin::base::shared_ptr<brin::base::runnable> pumpRunnable;  // set once, by the constructor
  brin::base::mutex lock;
  std::deque<brin::base::shared_ptr<brin::base::runnable>> staged GUARDED_BY(lock);
  bool pumpQueued GUARDED_BY(lock);
  bool closed GUARDED_BY(lock);
};

}  // namespace tavo

#endif  // EMBMS_SERVICE_HOST_REQUEST_STAGE_H_
