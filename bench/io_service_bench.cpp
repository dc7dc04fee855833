// Event loop: post-to-execute latency into an idle loop; posts per second
// from 1, 4 and 8 producers, counted as runnables executed with the drain
// inside the timed region, for brin::base::io_service_single_threaded with
// throttling off (S = 0), for the service-event road (tavo::post), for Asio's
// io_context::post of the same work and for a plain mutex + condition
// variable queue (the floor); a throttled case whose handlers take real time,
// with the duty cycle it achieves; and the heap allocations each post makes.
//
// Run with repetitions and read the medians, e.g.
//   embms_bench --benchmark_filter=Posts --benchmark_repetitions=9
//               --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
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

// ------------------------------------------------------ allocation counting

// Every C++ heap allocation of the benchmark binary, and every aligned_alloc,
// goes through these; they count only while g_count_allocations is set, so the timed cases are not
// slowed by a shared counter.
namespace {
std::atomic<bool> g_count_allocations{false};
std::atomic<uint64_t> g_allocations{0};

void* counted_alloc(std::size_t size) {
  if (g_count_allocations.load(std::memory_order_relaxed)) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  void* p = counted_alloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = counted_alloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_alloc(size);
}
// Asio takes its handler memory from aligned_alloc directly; glibc's
// __libc_memalign serves it here so that it is counted too.
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  if (g_count_allocations.load(std::memory_order_relaxed)) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  return __libc_memalign(alignment, size);
}

void* operator new(std::size_t size, std::align_val_t align) {
  const std::size_t alignment = static_cast<std::size_t>(align);
  void* p = aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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

// Optional pinning, for steadier figures on a machine whose cores differ in
// distance: EMBMS_BENCH_CPUS="w,p1,p2,..." puts the loop's worker on CPU w
// and producer i on CPU p(i) (cycling through the list). Unset: no pinning.
std::vector<int> pin_list() {
  static const std::vector<int> cpus = [] {
    std::vector<int> list;
    const char* text = std::getenv("EMBMS_BENCH_CPUS");
    while (text != nullptr && *text != '\0') {
      char* end = nullptr;
      const long cpu = std::strtol(text, &end, 10);
      if (end == text) break;
      list.push_back(static_cast<int>(cpu));
      text = *end == ',' ? end + 1 : end;
    }
    return list;
  }();
  return cpus;
}

void pin_this_thread(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// Pins the calling producer |index| when pinning is asked for.
void pin_producer(int index) {
  const std::vector<int> cpus = pin_list();
  if (cpus.size() < 2) return;
  pin_this_thread(cpus[1 + static_cast<size_t>(index) % (cpus.size() - 1)]);
}

// Runs |fn| on the worker of |loop| and waits for it.
template <typename Loop>
void run_on_worker(Loop& loop, std::function<void()> fn) {
  std::atomic<bool> done{false};
  loop.post([&done, fn] {
    fn();
    done.store(true);
  });
  while (!done.load()) std::this_thread::yield();
}

template <typename Loop>
void pin_worker(Loop& loop) {
  const std::vector<int> cpus = pin_list();
  if (cpus.empty()) return;
  const int cpu = cpus[0];
  run_on_worker(loop, [cpu] { pin_this_thread(cpu); });
}

// Executed work of the running case; written by the loop's worker only.
std::atomic<uint64_t> g_executed{0};

void count_one() { g_executed.fetch_add(1, std::memory_order_relaxed); }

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
  void post() { post(&count_one); }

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

// ------------------------------------------------------------ brin loops

class fn_runnable : public brin::base::runnable {
 public:
  explicit fn_runnable(std::function<void()> fn) : _fn(std::move(fn)) {}
  void execute() override { _fn(); }
  std::string get_name() override { return "bench"; }

 private:
  std::function<void()> _fn;
};

// A host's own runnable: made with new and handed over in a shared pointer.
class counting_runnable : public brin::base::runnable {
 public:
  void execute() override { count_one(); }
  std::string get_name() override { return "counting_runnable"; }
};

struct brin_loop {
  explicit brin_loop(unsigned long run_ms = 30, unsigned long sleep_ms = 0)
      : loop(new brin::base::io_service_single_threaded(1)) {
    loop->set_cycle_times(run_ms, sleep_ms);
    loop->start();
  }
  ~brin_loop() { loop->stop(); }
  void post(std::function<void()> fn) {
    brin::base::shared_ptr<brin::base::runnable> r(new fn_runnable(std::move(fn)));
    loop->post(r);
  }
  void post() {
    brin::base::shared_ptr<brin::base::runnable> r(new counting_runnable());
    loop->post(r);
  }
  brin::base::shared_ptr<brin::base::io_service> loop;
};

// The road every call of the library takes: tavo::post of a member handler
// with a shared record (event + wrapper: two shared objects per post).
struct counting_target {
  void handle(const brin::base::shared_ptr<int>&) { count_one(); }
  void handle_std(const std::shared_ptr<int>&) { count_one(); }
};

struct service_event_loop {
  service_event_loop() : record(new int(1)) {}
  void post() { tavo::post(&counting_target::handle, record, &target, inner.loop); }
  void post(std::function<void()> fn) { inner.post(std::move(fn)); }
  brin_loop inner;
  counting_target target;
  brin::base::shared_ptr<int> record;
};

#if defined(EMBMS_BENCH_HAVE_ASIO)
struct asio_loop {
  asio_loop() : guard(asio::make_work_guard(ctx)), worker([this] { ctx.run(); }) {}
  ~asio_loop() {
    guard.reset();
    worker.join();
  }
  void post(std::function<void()> fn) { asio::post(ctx, std::move(fn)); }
  void post() { asio::post(ctx, [] { count_one(); }); }
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::thread worker;
};

// Asio's counterpart of the service-event road: a member handler called with
// a copy of a shared record.
struct asio_event_loop {
  asio_event_loop() : record(std::make_shared<int>(1)) {}
  void post() {
    counting_target* t = &target;
    asio::post(inner.ctx, [t, r = record] { t->handle_std(r); });
  }
  void post(std::function<void()> fn) { inner.post(std::move(fn)); }
  asio_loop inner;
  counting_target target;
  std::shared_ptr<int> record;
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
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ns"] = static_cast<double>(samples[samples.size() / 2]);
  state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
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

// One run: |producers| threads post kPostsPerRun units in all into one fresh
// loop; the clock starts when they are released and stops when the worker has
// executed the last unit. A window of unexecuted work bounds the queue.
constexpr uint64_t kPostsPerRun = 400000;
constexpr uint64_t kWindow = 1 << 16;
constexpr uint64_t kWindowCheck = 64;

template <typename Loop>
int64_t timed_run(Loop& loop, int producers, uint64_t per_producer) {
  std::atomic<uint64_t> posted{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  pin_worker(loop);
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      pin_producer(p);
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) {
      }
      for (uint64_t i = 1; i <= per_producer; ++i) {
        loop.post();
        if (i % kWindowCheck == 0) {
          const uint64_t sent = posted.fetch_add(kWindowCheck, std::memory_order_relaxed);
          while (sent > g_executed.load(std::memory_order_relaxed) + kWindow) {
            std::this_thread::yield();
          }
        }
      }
    });
  }
  while (ready.load() < producers) std::this_thread::yield();
  const uint64_t total = per_producer * static_cast<uint64_t>(producers);
  const int64_t start = now_ns();
  go.store(true, std::memory_order_release);
  // Polled gently: the waiting thread must not take a core from the case.
  while (g_executed.load(std::memory_order_acquire) < total) {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  const int64_t elapsed = now_ns() - start;
  for (std::thread& t : threads) t.join();
  return elapsed;
}

template <typename Loop>
void posts_per_second(benchmark::State& state) {
  init_os_once();
  const int producers = static_cast<int>(state.range(0));
  const uint64_t per_producer = kPostsPerRun / static_cast<uint64_t>(producers);
  double seconds = 0;
  uint64_t executed = 0;
  for (auto _ : state) {
    g_executed.store(0);
    auto loop = std::make_unique<Loop>();
    const int64_t ns = timed_run(*loop, producers, per_producer);
    executed += g_executed.load();
    seconds += static_cast<double>(ns) / 1e9;
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
  }
  state.counters["Mposts_per_s"] = static_cast<double>(executed) / seconds / 1e6;
}

#define EMBMS_POSTS_BENCH(name, type)                                                          \
  void name(benchmark::State& state) { posts_per_second<type>(state); }                      \
  BENCHMARK(name)->Arg(1)->Arg(4)->Arg(8)->ArgName("producers")->UseManualTime()->Iterations(3)

EMBMS_POSTS_BENCH(BM_Posts_Brin_S0, brin_loop);
EMBMS_POSTS_BENCH(BM_Posts_ServiceEvent_S0, service_event_loop);
EMBMS_POSTS_BENCH(BM_Posts_Floor, floor_queue);
#if defined(EMBMS_BENCH_HAVE_ASIO)
EMBMS_POSTS_BENCH(BM_Posts_Asio, asio_loop);
EMBMS_POSTS_BENCH(BM_Posts_AsioServiceEvent, asio_event_loop);
#endif

// ---------------------------------------------------- allocations per post

// Heap allocations on every thread during the posting and the execution of
// kAllocationPosts units from one producer, per post.
constexpr uint64_t kAllocationPosts = 100000;

template <typename Loop>
void allocations_per_post(benchmark::State& state) {
  init_os_once();
  uint64_t allocations = 0;
  uint64_t posts = 0;
  for (auto _ : state) {
    g_executed.store(0);
    auto loop = std::make_unique<Loop>();
    g_allocations.store(0);
    g_count_allocations.store(true);
    const int64_t ns = timed_run(*loop, 1, kAllocationPosts);
    g_count_allocations.store(false);
    allocations += g_allocations.load();
    posts += kAllocationPosts;
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
  }
  state.counters["allocs_per_post"] =
      static_cast<double>(allocations) / static_cast<double>(posts);
}

#define EMBMS_ALLOCS_BENCH(name, type)                                        \
  void name(benchmark::State& state) { allocations_per_post<type>(state); } \
  BENCHMARK(name)->UseManualTime()->Iterations(1)

EMBMS_ALLOCS_BENCH(BM_Allocations_Brin, brin_loop);
EMBMS_ALLOCS_BENCH(BM_Allocations_ServiceEvent, service_event_loop);
#if defined(EMBMS_BENCH_HAVE_ASIO)
EMBMS_ALLOCS_BENCH(BM_Allocations_Asio, asio_loop);
EMBMS_ALLOCS_BENCH(BM_Allocations_AsioServiceEvent, asio_event_loop);
#endif

// -------------------------------------------------------- throttled loop

// Handlers that each take kHandlerNs of real work, all queued at once, so the
// duty cycle has to throttle: the loop may run R ms and then sleeps S ms. The
// achieved duty cycle is the handlers' busy time over the elapsed time, to be
// compared with R / (R + S).
constexpr int64_t kHandlerNs = 50000;
constexpr int kThrottledHandlers = 4000;

void throttled(benchmark::State& state, unsigned long run_ms, unsigned long sleep_ms) {
  init_os_once();
  double busy = 0;
  double elapsed = 0;
  std::atomic<int64_t> busy_ns{0};
  for (auto _ : state) {
    g_executed.store(0);
    busy_ns.store(0);
    brin_loop loop(run_ms, sleep_ms);
    const int64_t start = now_ns();
    for (int i = 0; i < kThrottledHandlers; ++i) {
      loop.post([&busy_ns] {
        const int64_t begin = now_ns();
        spin_for_ns(kHandlerNs);
        busy_ns.fetch_add(now_ns() - begin, std::memory_order_relaxed);
        count_one();
      });
    }
    while (g_executed.load(std::memory_order_acquire) < static_cast<uint64_t>(kThrottledHandlers)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const int64_t ns = now_ns() - start;
    busy += static_cast<double>(busy_ns.load());
    elapsed += static_cast<double>(ns);
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
  }
  state.counters["duty_cycle"] = busy / elapsed;
  state.counters["duty_cycle_asked"] =
      static_cast<double>(run_ms) / static_cast<double>(run_ms + sleep_ms);
  state.counters["handlers_per_s"] =
      static_cast<double>(kThrottledHandlers) * static_cast<double>(state.iterations()) /
      (elapsed / 1e9);
}

void BM_Throttled_Brin_30_90(benchmark::State& state) { throttled(state, 30, 90); }
BENCHMARK(BM_Throttled_Brin_30_90)->UseManualTime()->Iterations(1);

void BM_Throttled_Brin_980_10(benchmark::State& state) { throttled(state, 980, 10); }
BENCHMARK(BM_Throttled_Brin_980_10)->UseManualTime()->Iterations(1);

}  // namespace
