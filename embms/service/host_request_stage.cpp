// tavo::HostRequestStage: the in-flight count and the pump.
#include "embms/service/host_request_stage.h"

#include <string>
#include <utility>

namespace tavo {

// The runnable the stage keeps queued on its loop while requests are staged.
// It holds the stage by a plain pointer: the stage owns it, and the loop runs
// it only until it is stopped, which happens before the stage goes.
class HostRequestStage::Pump : public brin::base::runnable {
 public:
  explicit Pump(HostRequestStage* stage) : stage(stage) {}
  void execute() override { stage->pump(); }
  std::string get_name() override { return "HostRequestStage"; }

 private:
  HostRequestStage* const stage;
};

HostRequestStage::HostRequestStage(brin::base::shared_ptr<brin::base::io_service> loop,
                                   size_t capacity)
    : loop(loop),
      maxInFlight(capacity),
      inFlightCount(0),
      pumpRunnable(new Pump(this)),
      pumpQueued(false),
      closed(false) {}

HostRequestStage::~HostRequestStage() = default;

bool HostRequestStage::reserve() {
  size_t count = inFlightCount.load(std::memory_order_relaxed);
  do {
    if (count >= maxInFlight) return false;
  } while (!inFlightCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed));
  return true;
}

void HostRequestStage::submit(brin::base::shared_ptr<brin::base::runnable>&& request) {
  bool accepted = false;
  bool post = false;
  {
    brin::base::scope_lock guard(lock);
    if (!closed) {
      staged.push_back(std::move(request));
      accepted = true;
      post = !pumpQueued;
      pumpQueued = true;
    }
  }
  if (!accepted) {
    request.reset();
    inFlightCount.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  // Posted after the lock: the post wakes the sender, whose pump takes the
  // lock first thing; held here, the lock would put it back to sleep until
  // this thread came out of the wake-up and released it.
  if (post) loop->post(pumpRunnable);
}

void HostRequestStage::pump() {
  brin::base::shared_ptr<brin::base::runnable> next;
  {
    brin::base::scope_lock guard(lock);
    if (staged.empty()) {
      pumpQueued = false;
      return;
    }
    next = std::move(staged.front());
    staged.pop_front();
  }
  next->execute();
  next.reset();
  bool again;
  {
    brin::base::scope_lock guard(lock);
    again = !staged.empty();
    if (!again) pumpQueued = false;
  }
  // Behind what was posted to the loop while the request ran; still marked
  // queued, so no submit posts it meanwhile.
  if (again) loop->post(pumpRunnable);
  // Last: once nothing is in flight, the pump touches the stage no more.
  inFlightCount.fetch_sub(1, std::memory_order_acq_rel);
}

size_t HostRequestStage::dropStaged() {
  std::deque<brin::base::shared_ptr<brin::base::runnable>> dropped;
  {
    brin::base::scope_lock guard(lock);
    dropped.swap(staged);
  }
  inFlightCount.fetch_sub(dropped.size(), std::memory_order_acq_rel);
  return dropped.size();
}

void HostRequestStage::close() {
  {
    brin::base::scope_lock guard(lock);
    closed = true;
  }
  dropStaged();
}

}  // namespace tavo
