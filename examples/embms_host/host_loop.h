// The host's own event loop, handed to brin::base::timer_manager::initialize:
// the library's timer manager arms timers and delivers the reconnect expiry
// on it. One worker thread runs the posted runnables one at a time, in
// posting order.
//
// Threads: post() from any thread, also before start(); start() and stop()
// from the owner's thread (stop() joins the worker, so never from a runnable).
// _mu guards _queue and _stopping; _thread is the owner's.
#ifndef EXAMPLES_EMBMS_HOST_HOST_LOOP_H_
#define EXAMPLES_EMBMS_HOST_HOST_LOOP_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/base/io_service.h"
#include "runtime/base/runnable.h"
#include "runtime/base/shared_ptr.h"

namespace embms_host {

class HostLoop : public brin::base::io_service {
 public:
  // |on_thread_start| runs first on the worker thread (to name it).
  explicit HostLoop(std::function<void()> on_thread_start = {});
  ~HostLoop() override;

  void post(brin::base::shared_ptr<brin::base::runnable>& r) override;
  void start() override;
  void stop() override;
  bool stop_completed() override;

  HostLoop(const HostLoop&) = delete;
  HostLoop& operator=(const HostLoop&) = delete;

 private:
  void run();

  std::function<void()> _on_thread_start;
  std::mutex _mu;
  std::condition_variable _wake;
  std::deque<brin::base::shared_ptr<brin::base::runnable>> _queue;  // guarded by _mu
  bool _stopping = false;                                           // guarded by _mu
  bool _stopped = false;                                            // owner's
  std::thread _thread;                                              // owner's
};

}  // namespace embms_host

#endif  // EXAMPLES_EMBMS_HOST_HOST_LOOP_H_
