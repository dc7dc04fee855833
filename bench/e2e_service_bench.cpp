// End-to-end benchmarks of a ready service on the simulators: request-to-
// callback latency next to the hop floor of the same run, idle wake-ups of
// the whole process, footprint and its growth, and sustained request rates
// until the loops' duty cycle throttles.
//
// One service for the whole binary (the modem transport and the data-call
// service are process-wide): main() builds the stack, runs the benchmarks and
// resets it. Latencies are reported as counters (p50_us, p99_us, floor_p50_us,
// floor_p99_us, and the ratios to the floor), measured with manual timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "diag_sim.h"
#include "embms/service/embms_service.h"
#include "embms/service/embms_service_interface.h"
#include "examples/embms_host/host_callbacks.h"
#include "examples/embms_host/host_loop.h"
#include "kep_sim.h"
#include "runtime/base/io_service.h"
#include "runtime/base/runnable.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/timer_manager.h"
#include "time_pelt_sim.h"
#include "zel_client_sim.h"

namespace {

using embms_host::Call;
using embms_host::HostCallbacks;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint64_t kTmgi = 0x000001130062ull;
constexpr milliseconds kWait{20000};

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// ---------------------------------------------------------------------------
// The stack
// ---------------------------------------------------------------------------
struct Stack {
  brin::base::shared_ptr<brin::base::io_service> timer_loop;
  brin::base::shared_ptr<HostCallbacks> cb;
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> service;

  tavo::EmbmsServiceInterface& svc() { return *service; }

  bool Start() {
    sim::zel_client::Reset();
    sim::kep::Reset();
    sim::diag::Reset();
    sim::time_pelt::Reset();
    timer_loop = brin::base::shared_ptr<brin::base::io_service>(new embms_host::HostLoop());
    timer_loop->start();
    brin::base::timer_manager::initialize(timer_loop);
    cb = brin::base::shared_ptr<HostCallbacks>(new HostCallbacks());
    cb->NameThisThread("main");
    tavo::EmbmsServiceConfigInfo config{1, "rmnet_embms"};
    service = tavo::createEmbmsService(config, tavo::ZelIpConfigInfo{});
    brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> callback(cb);
    if (svc().registerCallback(callback) != 0) return false;
    return WaitReady(0) && Enable();
  }

  bool WaitReady(size_t from) {
    return cb->WaitForCount("serviceStatusNotification", from, 2, kWait,
                            [](const Call& c) { return c.value == tavo::TRANSPORT_CONNECTED; });
  }

  bool Enable() {
    const size_t from = cb->Size();
    svc().enable();
    Call got;
    return cb->WaitFor("enableResponse", from, kWait, &got) && got.value == 0 &&
           cb->WaitFor("radioStateNotification", from, kWait);
  }

  // One loss and return of NAS; false when the service did not come back.
  bool Flap() {
    const size_t from = cb->Size();
    sim::zel_client::Bounce(sim::zel_client::kNas);
    return cb->WaitFor("serviceStatusNotification", from,
                       [](const Call& c) { return c.value == tavo::TRANSPORT_DISCONNECTED; },
                       kWait) &&
           WaitReady(from);
  }

  void Stop() {
    static_cast<tavo::EmbmsService*>(service.get())->reset();
    service.reset();
    cb.reset();
  }
};

Stack* g_stack = nullptr;

// ---------------------------------------------------------------------------
// The hop floor: idle post-to-execute latency of the runtime's event loop.
// ---------------------------------------------------------------------------
class Stamp : public brin::base::runnable {
 public:
  Stamp(std::mutex* mu, std::condition_variable* cv, Clock::time_point* at, bool* done)
      : _mu(mu), _cv(cv), _at(at), _done(done) {}
  void execute() override {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(*_mu);
    *_at = now;
    *_done = true;
    _cv->notify_one();
  }
  std::string get_name() override { return "Stamp"; }

 private:
  std::mutex* _mu;
  std::condition_variable* _cv;
  Clock::time_point* _at;
  bool* _done;
};

struct Floor {
  double p50_us = 0;
  double p99_us = 0;
};

// Posts one runnable at a time to an idle loop (a 1 ms pause between) and
// measures post to execute.
Floor MeasureHopFloor(int samples) {
  brin::base::shared_ptr<brin::base::io_service> loop(new brin::base::io_service_single_threaded(1));
  loop->set_name("FLOOR");
  loop->start();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<double> lat;
  for (int i = 0; i < samples; ++i) {
    Clock::time_point at;
    bool done = false;
    brin::base::shared_ptr<brin::base::runnable> r(new Stamp(&mu, &cv, &at, &done));
    const Clock::time_point posted = Clock::now();
    loop->post(r);
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
    lat.push_back(Us(at - posted));
    lock.unlock();
    std::this_thread::sleep_for(milliseconds(1));
  }
  loop->stop();
  return Floor{Percentile(lat, 0.5), Percentile(lat, 0.99)};
}

Floor& HopFloor() {
  static Floor floor = MeasureHopFloor(2000);
  return floor;
}

void ReportLatency(benchmark::State& state, const std::vector<double>& lat, int hops) {
  const Floor& f = HopFloor();
  const double p50 = Percentile(lat, 0.5);
  const double p99 = Percentile(lat, 0.99);
  state.counters["hops"] = hops;
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["floor_p50_us"] = hops * f.p50_us;
  state.counters["floor_p99_us"] = hops * f.p99_us;
  state.counters["p50_ratio"] = f.p50_us > 0 ? p50 / (hops * f.p50_us) : 0;
  state.counters["p99_ratio"] = f.p99_us > 0 ? p99 / (hops * f.p99_us) : 0;
}

void BM_HopFloor(benchmark::State& state) {
  for (auto _ : state) {
    const Floor f = MeasureHopFloor(500);
    state.SetIterationTime(f.p50_us / 1e6);
    state.counters["p50_us"] = f.p50_us;
    state.counters["p99_us"] = f.p99_us;
  }
}
BENCHMARK(BM_HopFloor)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Request-to-callback latency
// ---------------------------------------------------------------------------
// getSignalStrength -> signalStrengthResponse: host -> "MESSAGE_SENDER" (the
// NAS send is synchronous there) -> "MESSAGE_RECEIVER" -> "CALLBACK": 3 hops.
void BM_E2eSignalStrengthLatency(benchmark::State& state) {
  Stack& s = *g_stack;
  std::vector<double> lat;
  for (auto _ : state) {
    const size_t from = s.cb->Size();
    const Clock::time_point t0 = Clock::now();
    s.svc().getSignalStrength();
    Call got;
    if (!s.cb->WaitFor("signalStrengthResponse", from, kWait, &got)) {
      state.SkipWithError("no signalStrengthResponse");
      break;
    }
    lat.push_back(Us(got.at - t0));
    state.SetIterationTime(std::chrono::duration<double>(got.at - t0).count());
  }
  ReportLatency(state, lat, 3);
}
BENCHMARK(BM_E2eSignalStrengthLatency)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

// activateTmgi -> activateTmgiResponse: host -> "MESSAGE_SENDER" (the data-call
// request) -> the library's event -> "KEP_NET_CALLBACK_DISPATCHER_SERVICE" ->
// "KEP_CALLBACK_SERVICE" -> "CALLBACK": 4 loop hops (the simulator's own
// delivery thread comes on top).
void BM_E2eActivateTmgiLatency(benchmark::State& state) {
  Stack& s = *g_stack;
  std::vector<double> lat;
  for (auto _ : state) {
    const size_t from = s.cb->Size();
    const Clock::time_point t0 = Clock::now();
    s.svc().activateTmgi(kTmgi, 1, {}, {}, {});
    Call got;
    if (!s.cb->WaitFor("activateTmgiResponse", from, kWait, &got)) {
      state.SkipWithError("no activateTmgiResponse");
      break;
    }
    lat.push_back(Us(got.at - t0));
    state.SetIterationTime(std::chrono::duration<double>(got.at - t0).count());
    const size_t deact = s.cb->Size();
    s.svc().deactivateTmgi(kTmgi);
    s.cb->WaitFor("deactivateTmgiResponse", deact, kWait);
  }
  ReportLatency(state, lat, 4);
}
BENCHMARK(BM_E2eActivateTmgiLatency)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// enable -> enableResponse: host -> "MESSAGE_SENDER" (NAS configuration) ->
// the NAS status indication -> "MESSAGE_RECEIVER" -> "CALLBACK" (data-call
// enable) -> "KEP_NET_CALLBACK_DISPATCHER_SERVICE" -> "KEP_CALLBACK_SERVICE"
// -> "CALLBACK": 6 loop hops. A disable (not timed) follows each enable.
void BM_E2eEnableLatency(benchmark::State& state) {
  Stack& s = *g_stack;
  std::vector<double> lat;
  const size_t off = s.cb->Size();
  s.svc().disable();
  s.cb->WaitFor("disableResponse", off, kWait);
  for (auto _ : state) {
    const size_t from = s.cb->Size();
    const Clock::time_point t0 = Clock::now();
    s.svc().enable();
    Call got;
    if (!s.cb->WaitFor("enableResponse", from, kWait, &got) || got.value != 0) {
      state.SkipWithError("no successful enableResponse");
      break;
    }
    lat.push_back(Us(got.at - t0));
    state.SetIterationTime(std::chrono::duration<double>(got.at - t0).count());
    // The radio notification ends the enable; then the disable.
    s.cb->WaitFor("radioStateNotification", from, kWait);
    const size_t dis = s.cb->Size();
    s.svc().disable();
    s.cb->WaitFor("disableResponse", dis, kWait);
  }
  ReportLatency(state, lat, 6);
  s.Enable();
}
BENCHMARK(BM_E2eEnableLatency)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Idle cost: context switches of every thread of the process over 10 s.
// ---------------------------------------------------------------------------
struct TaskSwitches {
  std::string comm;
  long long switches = 0;
};

std::vector<std::pair<int, TaskSwitches>> ReadTasks() {
  std::vector<std::pair<int, TaskSwitches>> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream status(base + "/status");
    TaskSwitches t;
    std::string line;
    while (std::getline(status, line)) {
      long long v = 0;
      if (sscanf(line.c_str(), "voluntary_ctxt_switches: %lld", &v) == 1) t.switches += v;
      if (sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %lld", &v) == 1) t.switches += v;
    }
    std::ifstream comm(base + "/comm");
    std::getline(comm, t.comm);
    out.emplace_back(atoi(e->d_name), t);
  }
  closedir(dir);
  return out;
}

void BM_E2eIdleWakeups(benchmark::State& state) {
  for (auto _ : state) {
    const auto before = ReadTasks();
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto after = ReadTasks();
    long long total = 0;
    long long busiest = 0;
    int busy_threads = 0;
    const int self = static_cast<int>(gettid());
    for (const auto& a : after) {
      if (a.first == self) continue;  // this thread only slept
      long long b = 0;
      for (const auto& x : before) {
        if (x.first == a.first) b = x.second.switches;
      }
      const long long d = a.second.switches - b;
      total += d;
      busiest = std::max(busiest, d);
      busy_threads += d > 0 ? 1 : 0;
    }
    state.SetIterationTime(seconds);
    state.counters["threads"] = static_cast<double>(after.size());
    state.counters["threads_woken"] = busy_threads;
    state.counters["wakeups_per_s"] = static_cast<double>(total) / seconds;
    state.counters["busiest_thread_per_s"] = static_cast<double>(busiest) / seconds;
  }
}
BENCHMARK(BM_E2eIdleWakeups)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// ---------------------------------------------------------------------------
// Footprint
// ---------------------------------------------------------------------------
double RssKb() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0;
  long long resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

bool RequestCycle(Stack& s) {
  const size_t from = s.cb->Size();
  s.svc().getSignalStrength();
  s.svc().activateTmgi(kTmgi, 1, {}, {}, {});
  s.svc().getActiveTMGIList();
  return s.cb->WaitFor("signalStrengthResponse", from, kWait) &&
         s.cb->WaitFor("activateTmgiResponse", from, kWait) &&
         s.cb->WaitFor("activeTmgiListNotification", from, kWait);
}

void BM_E2eFootprint(benchmark::State& state) {
  Stack& s = *g_stack;
  for (auto _ : state) {
    state.counters["ready_rss_kb"] = RssKb();
    // Requests: 1,000 to warm up, then 10,000.
    for (int i = 0; i < 1000; ++i) RequestCycle(s);
    const double before_requests = RssKb();
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < 10000; ++i) {
      if (!RequestCycle(s)) {
        state.SkipWithError("request cycle lost an answer");
        return;
      }
    }
    state.counters["request_cycles_per_s"] =
        10000 / std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["growth_10k_requests_kb"] = RssKb() - before_requests;
    // Link flaps: 100 to warm up, then 1,000.
    for (int i = 0; i < 100; ++i) s.Flap();
    const double before_flaps = RssKb();
    const Clock::time_point f0 = Clock::now();
    for (int i = 0; i < 1000; ++i) {
      if (!s.Flap()) {
        state.SkipWithError("the service did not come back after a flap");
        return;
      }
    }
    state.counters["flap_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - f0).count() / 1000;
    state.counters["growth_1k_flaps_kb"] = RssKb() - before_flaps;
    s.Enable();
    state.SetIterationTime(1);
  }
}
BENCHMARK(BM_E2eFootprint)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// ---------------------------------------------------------------------------
// Sustained requests: offered rates from 1,000/s upwards, 1 s each; answers
// per second and latency at each rate. The knee shows where the duty cycle
// (30 ms run / 90 ms sleep by default) throttles the loops, and its cost.
// ---------------------------------------------------------------------------
void BM_E2eSustainedRequests(benchmark::State& state) {
  Stack& s = *g_stack;
  const double offered = static_cast<double>(state.range(0));
  for (auto _ : state) {
    s.cb->WaitQuiet(milliseconds(200), kWait);
    const size_t from = s.cb->Size();
    const Clock::time_point t0 = Clock::now();
    const auto period = std::chrono::duration<double>(1.0 / offered);
    int sent = 0;
    std::vector<Clock::time_point> sent_at;
    sent_at.reserve(static_cast<size_t>(offered) + 1);
    while (Clock::now() - t0 < std::chrono::seconds(1)) {
      const Clock::time_point due =
          t0 + std::chrono::duration_cast<Clock::duration>(period * sent);
      while (Clock::now() < due) {
      }
      sent_at.push_back(Clock::now());
      s.svc().getSignalStrength();
      ++sent;
    }
    const bool all = s.cb->WaitForCount("signalStrengthResponse", from,
                                        static_cast<size_t>(sent), std::chrono::seconds(60));
    const std::vector<Call> answers = s.cb->Calls("signalStrengthResponse", from);
    std::vector<double> lat;
    for (size_t i = 0; i < answers.size() && i < sent_at.size(); ++i) {
      lat.push_back(Us(answers[i].at - sent_at[i]));
    }
    const double span = answers.empty()
                            ? 1
                            : std::chrono::duration<double>(answers.back().at - t0).count();
    state.SetIterationTime(span);
    state.counters["offered_per_s"] = offered;
    state.counters["sent"] = sent;
    state.counters["answered_per_s"] = static_cast<double>(answers.size()) / span;
    state.counters["lost"] = all ? 0 : sent - static_cast<double>(answers.size());
    state.counters["p50_us"] = Percentile(lat, 0.5);
    state.counters["p99_us"] = Percentile(lat, 0.99);
  }
}
BENCHMARK(BM_E2eSustainedRequests)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(50000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Stack stack;
  if (!stack.Start()) {
    fprintf(stderr, "e2e bench: the service did not become ready and enabled\n");
    return 1;
  }
  g_stack = &stack;
  HopFloor();  // measured once, before the loaded runs
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stack.Stop();
  return 0;
}
