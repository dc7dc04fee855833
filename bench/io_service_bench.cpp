// Event loop: post-to-execute latency into an idle loop and posts per second
// from 1, 4 and 8 producers, for brin::base::io_service_single_threaded with
// throttling off (S = 0) and at the default 30/90 duty cycle, against
// a plain mutex + condition variable queue (the floor) and Asio's
// io_context::post.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/ruvos_error.h"
#include "os/ruvos_lib.h"
#include "runtime/base/io_service.h"
#include "runtime/base/runnable.h"
#include "runtime/base/service_event.h"
#include "runtime/base/shared_ptr.h"

#if defined(EMBMS_BENCH_HAVE_ASIO)
#include <asio.hpp>
#endif

namespace {

using Clock = std::chrono::steady_clock;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void init_os_once() {
  static const bool done = [] {
    ruvos_lib_init();
    ruvos_dbg_set_mask(16);  // as the service sets it: loop traces off
    return true;
  }();
  (void)done;
}

void spin_for_ns(int64_t ns) {
  const int64_t end = now_ns() + ns;
  while (now_ns() < end) {
  }
}

void report_percentiles(benchmark::State& state, std::vector<int64_t>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ns"] = static_cast<double>(samples[samples.size() / 2]);
  state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
}

// ------------------------------------------------------------- the floor

// The simplest correct cross-thread queue: one mutex, one condition variable,
// a deque of callables swapped out by the worker in one go.
class floor_queue {
 public:
  floor_queue() : _worker([this] { run(); }) {}
  ~floor_queue() {
    {
      std::lock_guard<std::mutex> lock(_m);
      _stop = true;
    }
    _cv.notify_one();
    _worker.join();
  }
  void post(std::function<void()> fn) {
    bool was_empty;
    {
      std::lock_guard<std::mutex> lock(_m);
      was_empty = _queue.empty();
      _queue.push_back(std::move(fn));
    }
    if (was_empty) _cv.notify_one();
  }

 private:
  void run() {
    std::deque<std::function<void()>> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(_m);
        _cv.wait(lock, [this] { return _stop || !_queue.empty(); });
        if (_stop) return;
        batch.swap(_queue);
      }
      for (auto& fn : batch) fn();
      batch.clear();
    }
  }

  std::mutex _m;
  std::condition_variable _cv;
  std::deque<std::function<void()>> _queue;
  bool _stop = false;
  std::thread _worker;
};

// ------------------------------------------------------------ brin loop

class fn_runnable : public brin::base::runnable {
 public:
  explicit fn_runnable(std::function<void()> fn) : _fn(std::move(fn)) {}
  void execute() override { _fn(); }
  std::string get_name() override { return "bench"; }

 private:
  std::function<void()> _fn;
};

struct brin_loop {
  brin_loop(unsigned long run_ms, unsigned long sleep_ms)
      : loop(new brin::base::io_service_single_threaded(1)) {
    loop->set_cycle_times(run_ms, sleep_ms);
    loop->start();
  }
  ~brin_loop() { loop->stop(); }
  void post(std::function<void()> fn) {
    brin::base::shared_ptr<brin::base::runnable> r(new fn_runnable(std::move(fn)));
    loop->post(r);
  }
  brin::base::shared_ptr<brin::base::io_service> loop;
};

#if defined(EMBMS_BENCH_HAVE_ASIO)
struct asio_loop {
  asio_loop() : guard(asio::make_work_guard(ctx)), worker([this] { ctx.run(); }) {}
  ~asio_loop() {
    guard.reset();
    worker.join();
  }
  void post(std::function<void()> fn) { asio::post(ctx, std::move(fn)); }
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::thread worker;
};
#endif

// ----------------------------------------------------- idle-loop latency

// One post at a time into a loop whose worker is asleep: time from just
// before post() to the start of the work on the worker.
template <typename Loop>
void idle_latency(benchmark::State& state, Loop& loop) {
  std::vector<int64_t> samples;
  samples.reserve(1 << 16);
  std::atomic<int64_t> ran_at{0};
  for (auto _ : state) {
    ran_at.store(0, std::memory_order_relaxed);
    const int64_t posted_at = now_ns();
    loop.post([&ran_at] { ran_at.store(now_ns(), std::memory_order_release); });
    int64_t t;
    while ((t = ran_at.load(std::memory_order_acquire)) == 0) {
    }
    samples.push_back(t - posted_at);
    spin_for_ns(50000);  // let the worker go back to sleep
  }
  report_percentiles(state, samples);
}

void BM_IdleLatency_Brin(benchmark::State& state) {
  init_os_once();
  brin_loop loop(30, 0);
  idle_latency(state, loop);
}
BENCHMARK(BM_IdleLatency_Brin)->UseRealTime()->Iterations(20000);

void BM_IdleLatency_Floor(benchmark::State& state) {
  floor_queue loop;
  idle_latency(state, loop);
}
BENCHMARK(BM_IdleLatency_Floor)->UseRealTime()->Iterations(20000);

// ------------------------------------------------------ posts per second

// Every producer posts one trivial unit per iteration; a window of unexecuted
// work bounds the queue, so the rate is what the loop takes in and runs.
constexpr uint64_t kWindow = 1 << 16;
std::atomic<uint64_t> g_posted{0};
std::atomic<uint64_t> g_executed{0};

// |slot| is filled by thread 0 before the timed loop; the loop's start
// barrier publishes it to the other producers.
template <typename Loop>
void throughput(benchmark::State& state, Loop* const& slot) {
  uint64_t mine = 0;
  for (auto _ : state) {
    const uint64_t posted = g_posted.fetch_add(1, std::memory_order_relaxed) + 1;
    slot->post([] { g_executed.fetch_add(1, std::memory_order_relaxed); });
    if ((++mine & 255) == 0) {
      while (posted > g_executed.load(std::memory_order_relaxed) + kWindow) std::this_thread::yield();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// One loop per benchmark run, shared by its producer threads; thread 0 makes
// it, drains it and destroys it.
template <typename Loop, typename Make>
void run_shared(benchmark::State& state, Loop*& slot, Make make) {
  if (state.thread_index() == 0) {
    g_posted = 0;
    g_executed = 0;
    slot = make();
  }
  throughput(state, slot);
  if (state.thread_index() == 0) {
    while (g_executed.load() < g_posted.load()) std::this_thread::yield();
    delete slot;
    slot = nullptr;
  }
}

// The road every call of the library takes: tavo::post of a member handler
// with a shared record (event + wrapper: two shared objects per post).
struct counting_target {
  void handle(const brin::base::shared_ptr<int>&) {
    g_executed.fetch_add(1, std::memory_order_relaxed);
  }
};

struct service_event_loop {
  service_event_loop() : inner(30, 0), record(new int(1)) {}
  void post(std::function<void()>) {
    tavo::post(&counting_target::handle, record, &target, inner.loop);
  }
  brin_loop inner;
  counting_target target;
  brin::base::shared_ptr<int> record;
};

brin_loop* g_brin = nullptr;
service_event_loop* g_events = nullptr;

void BM_Posts_ServiceEvent_S0(benchmark::State& state) {
  init_os_once();
  run_shared(state, g_events, [] { return new service_event_loop(); });
}
BENCHMARK(BM_Posts_ServiceEvent_S0)->Threads(1)->UseRealTime();
floor_queue* g_floor = nullptr;

void BM_Posts_Brin_S0(benchmark::State& state) {
  init_os_once();
  run_shared(state, g_brin, [] { return new brin_loop(30, 0); });
}
BENCHMARK(BM_Posts_Brin_S0)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_Posts_Brin_30_90(benchmark::State& state) {
  init_os_once();
  run_shared(state, g_brin, [] { return new brin_loop(30, 90); });
}
BENCHMARK(BM_Posts_Brin_30_90)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_Posts_Floor(benchmark::State& state) {
  run_shared(state, g_floor, [] { return new floor_queue(); });
}
BENCHMARK(BM_Posts_Floor)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

#if defined(EMBMS_BENCH_HAVE_ASIO)
asio_loop* g_asio = nullptr;

void BM_Posts_Asio(benchmark::State& state) {
  run_shared(state, g_asio, [] { return new asio_loop(); });
}
BENCHMARK(BM_Posts_Asio)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
#endif

}  // namespace
