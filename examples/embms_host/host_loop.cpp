/*
 * Hands runnables from posting threads to one worker through _queue: post() appends and wakes,
 * run() sleeps until there is work or a stop. Stopping is final, and runnables still queued are
 * released without being run.
 */
#include "examples/embms_host/host_loop.h"

#include <utility>

namespace embms_host {

HostLoop::HostLoop(std::function<void()> on_thread_start)
    : _on_thread_start(std::move(on_thread_start)) {}

HostLoop::~HostLoop() { stop(); }

void HostLoop::post(brin::base::shared_ptr<brin::base::runnable>& r) {
  if (!r) return;
  {
    std::lock_guard<std::mutex> lock(_mu);
    if (_stopping) return;  // dropped, as a stopped library loop drops it
    _queue.push_back(r);
  }
  _wake.notify_one();
}

void HostLoop::start() {
  // Assigning to a joinable std::thread would terminate the process.
  if (_thread.joinable() || _stopped) return;
  _thread = std::thread([this] { run(); });
}

void HostLoop::stop() {
  {
    std::lock_guard<std::mutex> lock(_mu);
    // Set under _mu, or the worker could miss the notify between testing its predicate and
    // sleeping.
    _stopping = true;
  }
  _wake.notify_one();
  if (_thread.joinable()) _thread.join();
  _stopped = true;
  // Outlives the lock below, so a runnable whose destructor posts here cannot deadlock on _mu.
  std::deque<brin::base::shared_ptr<brin::base::runnable>> dropped;
  {
    std::lock_guard<std::mutex> lock(_mu);
    dropped.swap(_queue);
  }
}

bool HostLoop::stop_completed() { return _stopped; }

void HostLoop::run() {
  if (_on_thread_start) _on_thread_start();
  for (;;) {
    brin::base::shared_ptr<brin::base::runnable> next;
    {
      std::unique_lock<std::mutex> lock(_mu);
      _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
      // Tested before the queue: with three runnables waiting, a stop leaves all three unexecuted.
      if (_stopping) return;
      next = _queue.front();
      _queue.pop_front();
    }
    next->execute();  // no lock held: a runnable may post to this loop
  }
}

}  // namespace embms_host
