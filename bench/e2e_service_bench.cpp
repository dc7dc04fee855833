// End-to-end benchmarks of a ready service on the simulators: request-to-
// callback latency beside the floor of the same chain of loops, the CPU a
// request costs on each loop it crosses, idle wake-ups of the whole process,
// footprint and its growth, and sustained request rates until the loops'
// duty cycle throttles.
//
// How the figures are taken:
// - Floor: an empty runnable posted through a chain of as many loops as the
//   request crosses (each relays to the next, the last stamps the time). One
//   floor sample is taken beside each request sample, on the same thread and
//   with the same pacing, so both percentiles come from the same stretch of
//   time on a machine whose wake-up cost changes from minute to minute.
// - Answers: while a case runs, the host's callbacks keep only a small record
//   of the answers it times (kind, time, code, key), and every answer is paired
//   with its own request: activations by TMGI, signal strength by the sequence
//   number that the modem stand-in's responder writes into the answer's first
//   TMGI. Only accepted requests count (a refused call is reported, not
//   timed); failed answers are reported and kept out of the latencies.
// - CPU: thread CPU time of each loop the request crosses over the run,
//   divided by the requests (cpu_<loop>_us). The loops are found from one
//   request captured at DEBUG before the run (the Android log stand-in
//   records the thread of each line). cpu_floor_loop_us is what one hop of
//   the floor costs a loop (its wake-up and its post to the next): the part
//   of each cpu_<loop>_us that is not the request's own work. The latency
//   cases run at DEBUG (the service's default, arg 6) and at INFO (arg 5).
// - The simulators journal every call (with copies of the payloads) on the
//   library's threads; the journals are cleared after each sample, and every
//   512 sends in the sustained case, so that they stay short. The interface
//   library stand-in records nothing while a case runs (see LeanScope). The platform
//   log stand-in drops the lines (no capture while measuring): the figures
//   are the library's own work, without the platform log's formatting.
//
// One service for the whole binary (the modem transport and the data-call
// service are process-wide): main() builds the stack, runs the benchmarks and
// resets it. Latencies are reported as counters (p50_us, p99_us, floor_p50_us,
// floor_p99_us and the ratios), measured with manual timing.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "android_log_sim.h"
#include "diag_sim.h"
#include "embms/service/embms_service.h"
#include "embms/service/embms_service_interface.h"
#include "examples/embms_host/host_callbacks.h"
#include "examples/embms_host/host_loop.h"
#include "kep_sim.h"
#include "nas_responses_v01.h"
#include "runtime/base/io_service.h"
#include "runtime/base/runnable.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/timer_manager.h"
#include "runtime/logging/logger.h"
#include "runtime/logging/logger_repository.h"
#include "time_pelt_sim.h"
#include "zel_client_sim.h"
#include "zel_idl_sim.h"

namespace {

using embms_host::Call;
using embms_host::HostCallbacks;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint64_t kTmgi = 0x000001130062ull;
constexpr milliseconds kWait{20000};
constexpr uint32_t kNasService = 3;
constexpr uint32_t kNasGetEmbmsSigExt = 0x81;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void SetServiceLogLevel(int level) {
  brin::logging::get_logger(brin::logging::kServiceLoggerName, level);
}

// ---------------------------------------------------------------------------
// The host's callbacks: the recorder of the host program, plus lean records
// of the answers a case times.
// ---------------------------------------------------------------------------
enum class Kind { kSignal, kActivate, kDeactivate, kEnable, kDisable, kRadio };

struct Answer {
  Kind kind;
  Clock::time_point at;
  int64_t code;
  uint64_t key;  // TMGI, or the signal answer's sequence number; 0 otherwise
};

// Threads: the answers arrive on the library's "CALLBACK" loop (or on the
// requesting thread for an answer given at once); the waits run on the bench
// thread. _mu guards _answers and _target; _lean is read on every answer.
class BenchCallbacks : public HostCallbacks {
 public:
  // While lean, the answers below are kept only as Answer records (no text,
  // no copies of their lists) and the host recorder does not see them.
  void SetLean(bool lean) { _lean.store(lean); }

  void ClearAnswers() {
    std::lock_guard<std::mutex> lock(_mu);
    _answers.clear();
  }
  size_t AnswerCount() const {
    std::lock_guard<std::mutex> lock(_mu);
    return _answers.size();
  }
  std::vector<Answer> Answers() const {
    std::lock_guard<std::mutex> lock(_mu);
    return _answers;
  }
  // Waits until |count| answers are kept. Each answer costs the waiter one
  // comparison: it is woken only once the count is reached.
  bool WaitAnswerCount(size_t count, Clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(_mu);
    _target = count;
    const bool reached =
        _changed.wait_until(lock, deadline, [&] { return _answers.size() >= count; });
    _target = SIZE_MAX;
    return reached;
  }
  // Waits for the first answer of |kind| (with |key|, unless |any_key|) at
  // index |from| or later; the answers a case waits for are few, so the
  // scan covers only what arrived since |from|.
  bool WaitAnswer(Kind kind, uint64_t key, bool any_key, size_t from, Answer* out) const {
    const Clock::time_point deadline = Clock::now() + kWait;
    size_t next = from;
    std::unique_lock<std::mutex> lock(_mu);
    while (true) {
      for (; next < _answers.size(); ++next) {
        const Answer& a = _answers[next];
        if (a.kind == kind && (any_key || a.key == key)) {
          *out = a;
          return true;
        }
      }
      _target = next + 1;
      if (!_changed.wait_until(lock, deadline, [&] { return _answers.size() > next; })) {
        _target = SIZE_MAX;
        return false;
      }
    }
  }

  void signalStrengthResponse(tavo::embms_response_code_enum code, std::list<int> entryIdList,
                              std::list<float> firstValueList, std::list<float> secondValueList,
                              std::list<int> tmgiCountList,
                              std::list<unsigned long long> tmgiList) override {
    if (!Keep(Kind::kSignal, code, tmgiList.empty() ? ~0ull : tmgiList.front())) {
      HostCallbacks::signalStrengthResponse(code, std::move(entryIdList),
                                            std::move(firstValueList), std::move(secondValueList),
                                            std::move(tmgiCountList), std::move(tmgiList));
    }
  }
  void activateTmgiResponse(uint32_t status, unsigned long long tmgi) override {
    if (!Keep(Kind::kActivate, status, tmgi)) HostCallbacks::activateTmgiResponse(status, tmgi);
  }
  void deactivateTmgiResponse(uint32_t status, unsigned long long tmgi) override {
    if (!Keep(Kind::kDeactivate, status, tmgi)) {
      HostCallbacks::deactivateTmgiResponse(status, tmgi);
    }
  }
  void enableResponse(tavo::embms_response_code_enum code, const std::string& interfaceName,
                      uint32_t interfaceIndex) override {
    if (!Keep(Kind::kEnable, code, 0)) {
      HostCallbacks::enableResponse(code, interfaceName, interfaceIndex);
    }
  }
  void disableResponse(tavo::embms_response_code_enum code) override {
    if (!Keep(Kind::kDisable, code, 0)) HostCallbacks::disableResponse(code);
  }
  void radioStateNotification(uint32_t state) override {
    if (!Keep(Kind::kRadio, state, 0)) HostCallbacks::radioStateNotification(state);
  }

 private:
  bool Keep(Kind kind, int64_t code, uint64_t key) {
    if (!_lean.load()) return false;
    const Clock::time_point at = Clock::now();
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(_mu);
      _answers.push_back(Answer{kind, at, code, key});
      wake = _answers.size() >= _target;
    }
    if (wake) _changed.notify_all();
    return true;
  }

  std::atomic<bool> _lean{false};
  mutable std::mutex _mu;
  mutable std::condition_variable _changed;
  std::vector<Answer> _answers;      // guarded by _mu
  mutable size_t _target = SIZE_MAX; // guarded by _mu: wake the waiter at this count
};

// ---------------------------------------------------------------------------
// The modem stand-in's signal-strength answer, numbered: the default answer
// (one entry with two TMGIs) whose first TMGI is the request's sequence
// number, counted from the last ResetSignalSequence().
// ---------------------------------------------------------------------------
std::atomic<uint64_t> g_signal_sequence{0};

void ResetSignalSequence() { g_signal_sequence.store(0); }

void NumberSignalAnswers() {
  const sim::zel_client::ModemState modem = sim::zel_client::DefaultModemState();
  const sim::zel_client::SignalEntry entry = modem.signal_entries.empty()
                                                 ? sim::zel_client::SignalEntry{}
                                                 : modem.signal_entries.front();
  const int16_t trace_id = modem.trace_id;
  sim::zel_client::SetResponder(
      kNasService, kNasGetEmbmsSigExt, [entry, trace_id](const sim::zel_client::Request&) {
        nas_get_embms_sig_ext_resp_msg_v01 resp{};
        resp.trace_id_valid = 1;
        resp.trace_id = trace_id;
        resp.sig_list_valid = 1;
        resp.sig_list_len = 1;
        nas_embms_sig_entry_v01& out = resp.sig_list[0];
        out.id = entry.id;
        out.first_value = entry.first_value;
        out.second_value = entry.second_value;
        // The first TMGI carries the sequence number; the rest are the
        // modem's own.
        const size_t count =
            std::min<size_t>(std::max<size_t>(entry.tmgis.size(), 1), NAS_EMBMS_TMGI_LIST_MAX_V01);
        out.tmgi_list_len = static_cast<uint32_t>(count);
        const uint64_t sequence = g_signal_sequence.fetch_add(1);
        for (size_t j = 0; j < count; ++j) {
          const uint64_t tmgi = j == 0 ? sequence : entry.tmgis[j];
          for (int b = 0; b < 6; ++b) {
            out.tmgi_list[j].tmgi[b] = static_cast<uint8_t>(tmgi >> (8 * (5 - b)));
          }
        }
        return sim::zel_client::Reply::Record(
            sim::zel_client::EncodeResponse(kNasService, kNasGetEmbmsSigExt, resp));
      });
}

// ---------------------------------------------------------------------------
// The stack
// ---------------------------------------------------------------------------
struct Stack {
  brin::base::shared_ptr<brin::base::io_service> timer_loop;
  brin::base::shared_ptr<BenchCallbacks> cb;
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> service;

  tavo::EmbmsServiceInterface& svc() { return *service; }

  bool Start() {
    sim::zel_client::Reset();
    sim::kep::Reset();
    sim::diag::Reset();
    sim::time_pelt::Reset();
    NumberSignalAnswers();
    timer_loop = brin::base::shared_ptr<brin::base::io_service>(new embms_host::HostLoop());
    timer_loop->start();
    brin::base::timer_manager::initialize(timer_loop);
    cb = brin::base::shared_ptr<BenchCallbacks>(new BenchCallbacks());
    cb->NameThisThread("main");
    tavo::EmbmsServiceConfigInfo config{1, "rmnet_embms"};
    service = tavo::createEmbmsService(config, tavo::ZelIpConfigInfo{});
    brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> callback(cb);
    const int registered = svc().registerCallback(callback);
    if (registered != 0) {
      fprintf(stderr, "e2e bench: registerCallback returned %d\n", registered);
      return false;
    }
    if (!WaitReady(0)) {
      fprintf(stderr, "e2e bench: not ready (TRANSPORT_CONNECTED twice) within %lld ms\n",
              static_cast<long long>(kWait.count()));
      return false;
    }
    return Enable();
  }

  bool WaitReady(size_t from) {
    return cb->WaitForCount("serviceStatusNotification", from, 2, kWait,
                            [](const Call& c) { return c.value == tavo::TRANSPORT_CONNECTED; });
  }

  // Says on stderr why when it fails.
  bool Enable() {
    const size_t from = cb->Size();
    const int result = svc().enable();
    if (result != 0) {
      fprintf(stderr, "e2e bench: enable() returned %d\n", result);
      return false;
    }
    Call got;
    if (!cb->WaitFor("enableResponse", from, kWait, &got)) {
      fprintf(stderr, "e2e bench: no enableResponse within %lld ms\n",
              static_cast<long long>(kWait.count()));
      return false;
    }
    if (got.value != 0) {
      fprintf(stderr, "e2e bench: enableResponse(%s)\n", got.args.c_str());
      return false;
    }
    if (!cb->WaitFor("radioStateNotification", from, kWait)) {
      fprintf(stderr, "e2e bench: no radioStateNotification after the enable within %lld ms\n",
              static_cast<long long>(kWait.count()));
      return false;
    }
    return true;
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

// Drops what the host and the simulators record of every call, so that a
// case neither pays for nor measures the records of the cases before it.
// The simulators journal every call they get (with copies of the payloads),
// on the library's threads; cleared after each sample, so that a journal
// growing through a case does not charge fresh heap pages to the loops.
void ForgetSimJournals() {
  sim::zel_client::ClearJournal();
  sim::zel_idl::ClearCalls();
  sim::kep::ClearJournal();
  sim::android_log::Clear();
}

void ForgetRecords(Stack& s) {
  s.cb->Forget();
  s.cb->ClearAnswers();
  ForgetSimJournals();
}

// Lean answers for the length of one case, and no record of the interface
// library stand-in's calls: it would copy every record it encodes or decodes
// (2.4 kB for a signal-strength answer) into a list under one lock shared by
// the sender and the receiver, work a device's library does not do.
class LeanScope {
 public:
  explicit LeanScope(Stack& s) : _s(s) {
    ForgetRecords(s);
    s.cb->SetLean(true);
    sim::zel_idl::SetRecording(false);
  }
  ~LeanScope() {
    sim::zel_idl::SetRecording(true);
    _s.cb->SetLean(false);
    _s.cb->ClearAnswers();
  }

 private:
  Stack& _s;
};

// ---------------------------------------------------------------------------
// The floor: a chain of loops like the library's (30/90 ms duty cycle), an
// empty runnable relayed from the first to the last.
// ---------------------------------------------------------------------------
class FloorChain {
 public:
  explicit FloorChain(int loops) : _workers(static_cast<size_t>(loops)) {
    for (int i = 0; i < loops; ++i) {
      brin::base::shared_ptr<brin::base::io_service> loop(
          new brin::base::io_service_single_threaded(1));
      loop->set_name("FLOOR");
      loop->start();
      _loops.push_back(loop);
    }
  }
  ~FloorChain() {
    for (auto& loop : _loops) loop->stop();
  }
  int size() const { return static_cast<int>(_loops.size()); }

  // Thread CPU time of all the chain's loops, in microseconds; 0 for a loop
  // that has not run a hop yet.
  double CpuUs() const {
    double us = 0;
    for (const std::atomic<pthread_t>& worker : _workers) {
      clockid_t clock;
      timespec t{};
      const pthread_t id = worker.load();
      if (id == pthread_t{} || pthread_getcpuclockid(id, &clock) != 0 ||
          clock_gettime(clock, &t) != 0) {
        continue;
      }
      us += static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
    }
    return us;
  }

  // Post to the first loop until the last one ran, in microseconds.
  double Sample() {
    {
      std::lock_guard<std::mutex> lock(_mu);
      _done = false;
    }
    const Clock::time_point posted = Clock::now();
    Relay(0);
    std::unique_lock<std::mutex> lock(_mu);
    _cv.wait(lock, [&] { return _done; });
    return Us(_at - posted);
  }

 private:
  class Hop : public brin::base::runnable {
   public:
    Hop(FloorChain* chain, size_t index) : _chain(chain), _index(index) {}
    void execute() override { _chain->Arrived(_index); }
    std::string get_name() override { return "FloorHop"; }

   private:
    FloorChain* _chain;
    size_t _index;
  };

  void Relay(size_t index) {
    brin::base::shared_ptr<brin::base::runnable> hop(new Hop(this, index));
    _loops[index]->post(hop);
  }
  void Arrived(size_t index) {
    if (_workers[index].load() == pthread_t{}) _workers[index].store(pthread_self());
    if (index + 1 < _loops.size()) {
      Relay(index + 1);
      return;
    }
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(_mu);
      _at = now;
      _done = true;
    }
    _cv.notify_one();
  }

  std::vector<brin::base::shared_ptr<brin::base::io_service>> _loops;
  std::vector<std::atomic<pthread_t>> _workers;  // each loop's worker, once it ran a hop
  std::mutex _mu;
  std::condition_variable _cv;
  bool _done = false;      // guarded by _mu
  Clock::time_point _at;   // guarded by _mu
};

// ---------------------------------------------------------------------------
// CPU per loop
// ---------------------------------------------------------------------------
// Which captured line names which thread: the thread that wrote most lines
// with the needle.
struct Marker {
  const char* name;
  const char* needle;
};
constexpr Marker kMarkers[] = {
    {"sender", "zel_message_sender.cpp:"},            // "MESSAGE_SENDER"
    {"receiver", "zel_message_receiver.cpp:"},        // "MESSAGE_RECEIVER"
    {"callback", "embms_callback_generator.cpp:"},    // "CALLBACK"
    {"kep_dispatcher", "kepNetEventCbHandler"},       // "KEP_NET_CALLBACK_DISPATCHER_SERVICE"
    {"kep_callback", "processKepNetEvent: Received"}, // "KEP_CALLBACK_SERVICE"
    {"modem_sim", "zelCciNasIndCbWrap"},               // modem stand-in's indication thread
    {"datacall_sim", "kepNetEventCbEnqueue"},          // data-call stand-in's delivery thread
};

struct LoopThread {
  std::string name;
  clockid_t clock;
};

// The threads that one request (run by |request|, at DEBUG, log captured)
// crosses. Their thread ids stay valid while the case runs: no case tears a
// loop down while it measures.
std::vector<LoopThread> FindLoops(const std::function<bool()>& request) {
  SetServiceLogLevel(brin::logging::LEVEL_DEBUG);
  sim::android_log::Clear();
  sim::android_log::SetCapture(true);
  const bool answered = request();
  sim::android_log::SetCapture(false);
  const std::vector<sim::android_log::Line> lines = sim::android_log::Lines();
  sim::android_log::Clear();
  std::vector<LoopThread> found;
  if (!answered) return found;
  for (const Marker& m : kMarkers) {
    std::map<uint64_t, int> counts;
    for (const auto& line : lines) {
      const bool exact = std::string(m.needle) == "kepNetEventCbHandler";
      if (exact ? line.text == m.needle : line.text.find(m.needle) != std::string::npos) {
        ++counts[line.thread];
      }
    }
    uint64_t best = 0;
    int most = 0;
    for (const auto& c : counts) {
      if (c.second > most) {
        best = c.first;
        most = c.second;
      }
    }
    clockid_t clock;
    if (most > 0 && pthread_getcpuclockid(static_cast<pthread_t>(best), &clock) == 0) {
      found.push_back(LoopThread{m.name, clock});
    }
  }
  return found;
}

std::vector<double> CpuNow(const std::vector<LoopThread>& loops) {
  std::vector<double> us;
  for (const LoopThread& l : loops) {
    timespec t{};
    clock_gettime(l.clock, &t);
    us.push_back(static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3);
  }
  return us;
}

// cpu_<loop>_us per request, and the rate the busiest loop allows under the
// default duty cycle (30 ms of work in each 120 ms).
void ReportCpu(benchmark::State& state, const std::vector<LoopThread>& loops,
               const std::vector<double>& before, size_t requests) {
  if (requests == 0) return;
  const std::vector<double> after = CpuNow(loops);
  double busiest = 0;
  for (size_t i = 0; i < loops.size(); ++i) {
    const double per = (after[i] - before[i]) / static_cast<double>(requests);
    state.counters["cpu_" + loops[i].name + "_us"] = per;
    if (loops[i].name == "sender" || loops[i].name == "receiver" ||
        loops[i].name == "callback") {
      busiest = std::max(busiest, per);
    }
  }
  if (busiest > 0) state.counters["duty_ceiling_per_s"] = 0.25e6 / busiest;
}

// ---------------------------------------------------------------------------
// Request-to-callback latency, beside the chain's floor
// ---------------------------------------------------------------------------
struct Outcome {
  bool accepted = false;  // the call returned 0
  bool answered = false;  // its answer arrived
  bool ok = false;        // and reported success
  Clock::time_point at;   // when the answer arrived
};

struct LatencyRun {
  std::vector<double> lat;
  std::vector<double> floor;
  int refused = 0;
  int failed = 0;
};

void ReportLatency(benchmark::State& state, const LatencyRun& run, int loops) {
  const double p50 = Percentile(run.lat, 0.5);
  const double p99 = Percentile(run.lat, 0.99);
  const double f50 = Percentile(run.floor, 0.5);
  const double f99 = Percentile(run.floor, 0.99);
  state.counters["loops"] = loops;
  state.counters["samples"] = static_cast<double>(run.lat.size());
  state.counters["refused"] = run.refused;
  state.counters["failed"] = run.failed;
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["floor_p50_us"] = f50;
  state.counters["floor_p99_us"] = f99;
  state.counters["p50_ratio"] = f50 > 0 ? p50 / f50 : 0;
  state.counters["p99_ratio"] = f99 > 0 ? p99 / f99 : 0;
}

// Runs |request| once per iteration (after a warm-up that finds the loops),
// each sample followed by one floor sample through |loops| loops.
void RunLatency(benchmark::State& state, int loops, const std::function<Outcome()>& request,
                const std::function<void()>& after_each) {
  Stack& s = *g_stack;
  const int level = static_cast<int>(state.range(0));
  LeanScope lean(s);
  FloorChain chain(loops);
  const std::vector<LoopThread> threads = FindLoops([&] {
    const Outcome o = request();
    after_each();
    return o.ok;
  });
  chain.Sample();  // every floor loop has run once, so its thread is known
  SetServiceLogLevel(level);
  LatencyRun run;
  size_t accepted = 0;
  const std::vector<double> cpu0 = CpuNow(threads);
  const double floor_cpu0 = chain.CpuUs();
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const Outcome o = request();
    if (!o.accepted) {
      ++run.refused;
    } else {
      ++accepted;
      if (!o.answered) {
        state.SkipWithError("an accepted request was not answered");
        break;
      }
      if (o.ok) {
        run.lat.push_back(Us(o.at - t0));
      } else {
        ++run.failed;
      }
    }
    const Clock::time_point end = o.answered ? o.at : Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - t0).count());
    after_each();
    ForgetSimJournals();
    run.floor.push_back(chain.Sample());
  }
  ReportCpu(state, threads, cpu0, accepted);
  if (!run.floor.empty()) {
    // What one hop of the floor costs a loop: the wake-up and the post on.
    state.counters["cpu_floor_loop_us"] =
        (chain.CpuUs() - floor_cpu0) / static_cast<double>(run.floor.size() * loops);
  }
  ReportLatency(state, run, loops);
  SetServiceLogLevel(brin::logging::LEVEL_DEBUG);
}

// getSignalStrength -> signalStrengthResponse: host -> "MESSAGE_SENDER" (the
// NAS send and its answer are synchronous there) -> "MESSAGE_RECEIVER" ->
// "CALLBACK": 3 loops.
void BM_E2eSignalStrengthLatency(benchmark::State& state) {
  Stack& s = *g_stack;
  RunLatency(
      state, 3,
      [&s] {
        Outcome o;
        const size_t from = s.cb->AnswerCount();
        const uint64_t seq = g_signal_sequence.load();
        o.accepted = s.svc().getSignalStrength() == 0;
        if (!o.accepted) return o;
        Answer a{};
        o.answered = s.cb->WaitAnswer(Kind::kSignal, seq, false, from, &a);
        o.ok = o.answered && a.code == 0;
        o.at = a.at;
        return o;
      },
      [] {});
}
BENCHMARK(BM_E2eSignalStrengthLatency)
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond)
    ->Arg(brin::logging::LEVEL_DEBUG)
    ->Arg(brin::logging::LEVEL_INFO);

// activateTmgi -> activateTmgiResponse: host -> "MESSAGE_SENDER" (the
// data-call request) -> the data-call stand-in's delivery thread ->
// "KEP_NET_CALLBACK_DISPATCHER_SERVICE" -> "KEP_CALLBACK_SERVICE" ->
// "CALLBACK": 5 loops. A deactivation (not timed) follows each one; the CPU
// figures are per activation and deactivation.
void BM_E2eActivateTmgiLatency(benchmark::State& state) {
  Stack& s = *g_stack;
  RunLatency(
      state, 5,
      [&s] {
        Outcome o;
        const size_t from = s.cb->AnswerCount();
        o.accepted = s.svc().activateTmgi(kTmgi, 1, {}, {}, {}) == 0;
        if (!o.accepted) return o;
        Answer a{};
        o.answered = s.cb->WaitAnswer(Kind::kActivate, kTmgi, false, from, &a);
        o.ok = o.answered && a.code == 0;
        o.at = a.at;
        return o;
      },
      [&s] {
        const size_t from = s.cb->AnswerCount();
        Answer a{};
        if (s.svc().deactivateTmgi(kTmgi) == 0) {
          s.cb->WaitAnswer(Kind::kDeactivate, kTmgi, false, from, &a);
        }
      });
}
BENCHMARK(BM_E2eActivateTmgiLatency)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond)
    ->Arg(brin::logging::LEVEL_DEBUG)
    ->Arg(brin::logging::LEVEL_INFO);

// enable -> enableResponse: host -> "MESSAGE_SENDER" (NAS configuration) ->
// the modem stand-in's indication thread (the NAS status indication) ->
// "MESSAGE_RECEIVER" -> "CALLBACK" (data-call enable) -> the data-call
// stand-in's delivery thread -> "KEP_NET_CALLBACK_DISPATCHER_SERVICE" ->
// "KEP_CALLBACK_SERVICE" -> "CALLBACK": 8 loops. The radio notification ends
// the enable; a disable (not timed) follows each one; the CPU figures are per
// enable and disable.
void BM_E2eEnableLatency(benchmark::State& state) {
  Stack& s = *g_stack;
  {
    const size_t off = s.cb->Size();
    s.svc().disable();
    s.cb->WaitFor("disableResponse", off, kWait);
  }
  RunLatency(
      state, 8,
      [&s] {
        Outcome o;
        const size_t from = s.cb->AnswerCount();
        o.accepted = s.svc().enable() == 0;
        if (!o.accepted) return o;
        Answer a{};
        o.answered = s.cb->WaitAnswer(Kind::kEnable, 0, true, from, &a);
        o.ok = o.answered && a.code == 0;
        o.at = a.at;
        Answer radio{};
        if (o.ok) s.cb->WaitAnswer(Kind::kRadio, 0, true, from, &radio);
        return o;
      },
      [&s] {
        const size_t from = s.cb->AnswerCount();
        Answer a{};
        if (s.svc().disable() == 0) s.cb->WaitAnswer(Kind::kDisable, 0, true, from, &a);
      });
  s.Enable();
}
BENCHMARK(BM_E2eEnableLatency)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond)
    ->Arg(brin::logging::LEVEL_DEBUG)
    ->Arg(brin::logging::LEVEL_INFO);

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
    ForgetRecords(s);
    state.counters["ready_rss_kb"] = RssKb();
    // Requests: 1,000 to warm up, then 10,000. The host's own records are
    // dropped as it goes, so that only the library's memory counts.
    for (int i = 0; i < 1000; ++i) RequestCycle(s);
    ForgetRecords(s);
    const double before_requests = RssKb();
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < 10000; ++i) {
      if (!RequestCycle(s)) {
        state.SkipWithError("request cycle lost an answer");
        return;
      }
      ForgetRecords(s);
    }
    state.counters["request_cycles_per_s"] =
        10000 / std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["growth_10k_requests_kb"] = RssKb() - before_requests;
    // Link flaps: 100 to warm up, then 1,000.
    for (int i = 0; i < 100; ++i) s.Flap();
    ForgetRecords(s);
    const double before_flaps = RssKb();
    const Clock::time_point f0 = Clock::now();
    for (int i = 0; i < 1000; ++i) {
      if (!s.Flap()) {
        state.SkipWithError("the service did not come back after a flap");
        return;
      }
      ForgetRecords(s);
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
// Sustained requests: getSignalStrength offered at a steady rate for 1 s,
// from 1,000/s upwards, at DEBUG; answers per second and latency at each
// rate, and the CPU per request of the three loops. The knee shows where the
// duty cycle (30 ms run / 90 ms sleep) throttles the busiest loop. Each
// answer is paired with its own request by its sequence number.
// ---------------------------------------------------------------------------
void BM_E2eSustainedRequests(benchmark::State& state) {
  Stack& s = *g_stack;
  const double offered = static_cast<double>(state.range(0));
  for (auto _ : state) {
    LeanScope lean(s);
    const std::vector<LoopThread> threads = FindLoops([&s] {
      const size_t from = s.cb->AnswerCount();
      Answer a{};
      return s.svc().getSignalStrength() == 0 &&
             s.cb->WaitAnswer(Kind::kSignal, 0, true, from, &a);
    });
    s.cb->ClearAnswers();
    ResetSignalSequence();
    const auto period = std::chrono::duration<double>(1.0 / offered);
    std::vector<Clock::time_point> sent_at;  // by sequence number: accepted requests only
    sent_at.reserve(static_cast<size_t>(offered) + 1);
    int calls = 0;
    int refused = 0;
    const std::vector<double> cpu0 = CpuNow(threads);
    const Clock::time_point t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(1)) {
      const Clock::time_point due =
          t0 + std::chrono::duration_cast<Clock::duration>(period * calls);
      while (Clock::now() < due) {
      }
      ++calls;
      // Keeps the simulators' journals short (see ForgetSimJournals); the
      // sends due meanwhile go out right after it.
      if (calls % 512 == 0) ForgetSimJournals();
      const Clock::time_point at = Clock::now();
      if (s.svc().getSignalStrength() == 0) {
        sent_at.push_back(at);
      } else {
        ++refused;
      }
    }
    const size_t accepted = sent_at.size();
    s.cb->WaitAnswerCount(accepted, Clock::now() + std::chrono::seconds(60));
    ReportCpu(state, threads, cpu0, accepted);
    // The modem numbers the requests it gets in the order the sender's loop
    // sends them, which is the order they were accepted in; a request lost
    // before the modem would shift the numbers after it, so the count is
    // reported beside the pairing.
    state.counters["reached_modem"] = static_cast<double>(g_signal_sequence.load());
    const std::vector<Answer> answers = s.cb->Answers();
    std::vector<bool> seen(accepted, false);
    std::vector<double> lat;
    lat.reserve(answers.size());
    int failed = 0;
    int unpaired = 0;
    size_t answered = 0;
    Clock::time_point last = t0;
    for (const Answer& a : answers) {
      if (a.kind != Kind::kSignal) continue;
      if (a.key >= accepted || seen[a.key]) {
        ++unpaired;  // no such request, or a second answer to it
        continue;
      }
      seen[a.key] = true;
      ++answered;
      last = std::max(last, a.at);
      if (a.code != 0) {
        ++failed;
        continue;
      }
      lat.push_back(Us(a.at - sent_at[a.key]));
    }
    const double span = answered == 0 ? 1 : std::chrono::duration<double>(last - t0).count();
    state.SetIterationTime(span);
    state.counters["offered_per_s"] = offered;
    state.counters["accepted"] = static_cast<double>(accepted);
    state.counters["refused"] = refused;
    state.counters["answered_per_s"] = static_cast<double>(answered) / span;
    state.counters["lost"] = static_cast<double>(accepted - answered);
    state.counters["failed"] = failed;
    state.counters["unpaired"] = unpaired;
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
    ->Arg(15000)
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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stack.Stop();
  return 0;
}
