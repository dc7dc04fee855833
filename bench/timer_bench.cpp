// Timers: arm-to-fire latency through the timer manager for a 0 ms, a 1 ms and
// a 10 ms arming, from schedule() on the benchmark thread to
// handle_timer_event on the manager's loop. The counters give the lateness
// beyond the armed delay: the earliest firing (negative would be early), p50
// and p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "os/ruvos_error.h"
#include "os/ruvos_lib.h"
#include "runtime/base/io_service.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/timer.h"
#include "runtime/base/timer_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The manager's loop lives to the end of the process, as a host's would.
void init_manager_once() {
  // Kept in a static so that the never-released loop handle stays reachable.
  static brin::base::shared_ptr<brin::base::io_service>* const loop = [] {
    ruvos_lib_init();
    ruvos_dbg_set_mask(16);
    auto* l = new brin::base::shared_ptr<brin::base::io_service>(
        new brin::base::io_service_single_threaded(1));
    (*l)->set_cycle_times(30, 0);
    (*l)->start();
    brin::base::timer_manager::initialize(*l);
    return l;
  }();
  (void)loop;
}

class stamp_callback : public brin::base::timer_callback {
 public:
  void handle_timer_event(unsigned long) override {
    fired_at.store(now_ns(), std::memory_order_release);
  }
  std::atomic<int64_t> fired_at{0};
};

void arm_to_fire(benchmark::State& state) {
  init_manager_once();
  const unsigned long msecs = static_cast<unsigned long>(state.range(0));
  brin::base::timer t;
  stamp_callback cb;
  std::vector<int64_t> samples;
  for (auto _ : state) {
    cb.fired_at.store(0, std::memory_order_relaxed);
    unsigned long id = 0;
    const int64_t armed_at = now_ns();
    t.schedule(&cb, id, 0, msecs);
    int64_t fired;
    while ((fired = cb.fired_at.load(std::memory_order_acquire)) == 0) {
    }
    samples.push_back(fired - armed_at - static_cast<int64_t>(msecs) * 1000000);
  }
  std::sort(samples.begin(), samples.end());
  state.counters["min_late_ns"] = static_cast<double>(samples.front());
  state.counters["p50_late_ns"] = static_cast<double>(samples[samples.size() / 2]);
  state.counters["p99_late_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
}
BENCHMARK(arm_to_fire)->Name("BM_TimerArmToFire_0ms")->Arg(0)->UseRealTime()->Iterations(5000);
BENCHMARK(arm_to_fire)->Name("BM_TimerArmToFire_1ms")->Arg(1)->UseRealTime()->Iterations(1000);
BENCHMARK(arm_to_fire)->Name("BM_TimerArmToFire_10ms")->Arg(10)->UseRealTime()->Iterations(200);

}  // namespace
