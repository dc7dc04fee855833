// The end-to-end flood, run as a program of its own by the flood case of the
// end-to-end benchmark (e2e_flood_bench.cpp), so that its peak RSS is its own
// and its service is the only one in the process. A careless host on a ready,
// enabled service: first a burst of one bound's worth of signal-strength
// queries from one thread; then eight host threads call requests with no
// pause (signal strength, a TMGI activation and the active-TMGI list in turn)
// for 10 s; then NAS bounces with no gap while they go on; once the service
// is ready again (or after a cap) they stop, and one result line is printed:
// the footprint when ready and the peak RSS, the requests accepted (0),
// refused (1) and turned away while not ready (4), the answers per second
// during the flood, the times from the bounce to the host's
// TRANSPORT_DISCONNECTED and back to TRANSPORT_CONNECTED, and the burst.
//
// Settings, in the environment:
//   EMBMS_E2E_FLOOD_SECONDS     flood before the bounce (default 10)
//   EMBMS_E2E_FLOOD_THREADS     host threads (default 8)
//   EMBMS_E2E_FLOOD_READY_CAP_S how long the bounce may take to recover
//                               before the flood stops anyway (default 30)
// A library with no bound grows without limit meanwhile: keep the cap short,
// or run under `prlimit --as=<bytes>` (a program that runs out of memory is
// reported by the benchmark as an error).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "embms/service/embms_service.h"
#include "embms/service/embms_service_interface.h"
#include "kep_sim.h"
#include "runtime/base/io_service.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/timer_manager.h"
#include "zel_client_sim.h"
#include "zel_idl_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kResultPrefix[] = "EMBMS_FLOOD_RESULT";
constexpr uint64_t kTmgi = 0x000001130062ull;
constexpr size_t kBurst = tavo::EmbmsService::kMaxHostRequestsInFlight;

double EnvNumber(const char* name, double fallback) {
  const char* value = getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return atof(value);
}

// "VmRSS" or "VmHWM" of this process, in kB.
long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') {
      return atol(line.c_str() + n + 1);
    }
  }
  return -1;
}

// Counts answers and keeps the link notifications; cheap on "CALLBACK".
class FloodCallbacks : public tavo::EmbmsServiceCallbackInterface {
 public:
  std::atomic<uint64_t> answers{0};
  std::atomic<uint64_t> signalAnswers{0};

  // Waits for a status notification |status| at or after index |from|; its
  // time goes to |at|.
  bool WaitStatus(size_t from, tavo::embms_service_status_enum status, Clock::duration timeout,
                  Clock::time_point* at = nullptr, size_t* index = nullptr) {
    std::unique_lock<std::mutex> lock(mu_);
    size_t i = from;
    const bool seen = changed_.wait_for(lock, timeout, [&] {
      for (; i < statuses_.size(); ++i) {
        if (statuses_[i].first == status) return true;
      }
      return false;
    });
    if (seen && at != nullptr) *at = statuses_[i].second;
    if (seen && index != nullptr) *index = i;
    return seen;
  }
  size_t StatusCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_.size();
  }
  bool WaitEnabled(Clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return enabled_; });
  }

  void activeTmgiListNotification(std::list<unsigned long long>) override { ++answers; }
  void availableTmgiListNotification(std::list<unsigned long long>) override { ++answers; }
  void oosNotification(uint32_t, std::list<unsigned long long>) override {}
  void broadcastCoverageNotification(uint32_t) override {}
  void serviceStatusNotification(tavo::embms_service_status_enum status) override {
    std::lock_guard<std::mutex> lock(mu_);
    statuses_.emplace_back(status, Clock::now());
    changed_.notify_all();
  }
  void cellGlobalIdNotification(std::string, std::string, std::string) override {}
  void radioStateNotification(uint32_t) override {}
  void saiNotification(std::list<uint32_t>, std::list<uint32_t>, std::list<uint32_t>) override {}
  void enableResponse(tavo::embms_response_code_enum code, const std::string&,
                      uint32_t) override {
    std::lock_guard<std::mutex> lock(mu_);
    enabled_ = enabled_ || code == tavo::EMBMS_RESPONSE_SUCCESS;
    changed_.notify_all();
  }
  void disableResponse(tavo::embms_response_code_enum) override {}
  void activateTmgiResponse(uint32_t, unsigned long long) override { ++answers; }
  void deactivateTmgiResponse(uint32_t, unsigned long long) override { ++answers; }
  void activeLogPacketIDsResponse(std::list<int>) override {}
  void signalStrengthResponse(tavo::embms_response_code_enum, std::list<int>, std::list<float>,
                              std::list<float>, std::list<int>,
                              std::list<unsigned long long>) override {
    ++answers;
    ++signalAnswers;
  }
  void timeResponse(const tavo::embms_response_code_enum&, const long long&, const bool&,
                    const bool&, const int&, const long&) override {}
  void contentDescriptionControlNotification(unsigned long long, int32_t, int32_t) override {}
  void sibNotification(std::list<std::string>, std::list<std::string>) override {}
  void interestedTmgiListRequest() override {}
  void e911StateNotification(bool) override {}
  void currentRatNotification(uint32_t) override {}
  void tuneawayInfoResponse(uint32_t, std::list<tavo::embms_tuneaway_data_info>) override {}

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::pair<tavo::embms_service_status_enum, Clock::time_point>> statuses_;
  bool enabled_ = false;
};

struct HostCounts {
  uint64_t accepted = 0;
  uint64_t refused = 0;
  uint64_t notReady = 0;
  uint64_t other = 0;
};

// The whole flood; one result line on stdout. Returns the exit status.
int RunFlood() {
  const double floodSeconds = EnvNumber("EMBMS_E2E_FLOOD_SECONDS", 10);
  const double readyCapSeconds = EnvNumber("EMBMS_E2E_FLOOD_READY_CAP_S", 30);
  const int hostThreads = static_cast<int>(EnvNumber("EMBMS_E2E_FLOOD_THREADS", 8));
  const auto wait = std::chrono::seconds(20);

  brin::base::shared_ptr<brin::base::io_service> timerLoop(
      new brin::base::io_service_single_threaded(1));
  timerLoop->start();
  brin::base::timer_manager::initialize(timerLoop);
  brin::base::shared_ptr<FloodCallbacks> cb(new FloodCallbacks());
  tavo::EmbmsServiceConfigInfo config{1, "rmnet_embms"};
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> service =
      tavo::createEmbmsService(config, tavo::ZelIpConfigInfo{});
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> callback(cb);
  if (service->registerCallback(callback) != 0 ||
      !cb->WaitStatus(0, tavo::TRANSPORT_CONNECTED, wait) || service->enable() != 0 ||
      !cb->WaitEnabled(wait)) {
    fprintf(stderr, "flood: the service did not become ready and enabled\n");
    return 1;
  }

  // What the simulators journal of every call is dropped as it goes, so that
  // the RSS shows the library's memory.
  std::atomic<bool> done{false};
  // Signal-strength queries accepted and not yet answered, at most.
  std::atomic<int64_t> signalAccepted{0};
  std::atomic<int64_t> signalOutstandingMax{0};
  std::atomic<long> peakSampleKb{0};
  std::thread housekeeping([&] {
    while (!done.load()) {
      sim::zel_client::ClearJournal();
      sim::zel_idl::ClearCalls();
      sim::kep::ClearJournal();
      const long rss = StatusKb("VmRSS");
      if (rss > peakSampleKb.load()) peakSampleKb = rss;
      const int64_t outstanding =
          signalAccepted.load() - static_cast<int64_t>(cb->signalAnswers.load());
      if (outstanding > signalOutstandingMax.load()) signalOutstandingMax = outstanding;
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  std::this_thread::sleep_for(milliseconds(200));
  const long readyKb = StatusKb("VmRSS");

  // A burst of one bound's worth of signal-strength queries from one thread
  // (each is answered once): the time until the last accepted one is
  // answered.
  const uint64_t burstFrom = cb->signalAnswers.load();
  const Clock::time_point burstStart = Clock::now();
  uint64_t burstAccepted = 0;
  for (size_t n = 0; n < kBurst; ++n) {
    if (service->getSignalStrength() == tavo::EMBMS_RESULT_SUCCESS) {
      ++burstAccepted;
      ++signalAccepted;
    }
  }
  const Clock::time_point burstDeadline = Clock::now() + wait;
  while (cb->signalAnswers.load() - burstFrom < burstAccepted && Clock::now() < burstDeadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  const double burstMs =
      cb->signalAnswers.load() - burstFrom >= burstAccepted
          ? std::chrono::duration<double, std::milli>(Clock::now() - burstStart).count()
          : -1;
  const long burstPeakKb = StatusKb("VmHWM");

  std::atomic<bool> stop{false};
  std::vector<HostCounts> counts(static_cast<size_t>(hostThreads));
  std::vector<std::thread> hosts;
  for (int t = 0; t < hostThreads; ++t) {
    hosts.emplace_back([&, t] {
      HostCounts& c = counts[t];
      for (uint64_t n = t; !stop.load(std::memory_order_relaxed); ++n) {
        int result = 0;
        switch (n % 3) {
          case 0:
            result = service->getSignalStrength();
            if (result == tavo::EMBMS_RESULT_SUCCESS) ++signalAccepted;
            break;
          case 1:
            result = service->activateTmgi(kTmgi, 1, {}, {}, {});
            break;
          default:
            result = service->getActiveTMGIList();
            break;
        }
        if (result == tavo::EMBMS_RESULT_SUCCESS) {
          ++c.accepted;
        } else if (result == tavo::EMBMS_RESULT_FAILURE) {
          ++c.refused;
        } else if (result == tavo::EMBMS_RESULT_NOT_READY) {
          ++c.notReady;
        } else {
          ++c.other;
        }
      }
    });
  }

  const Clock::time_point floodStart = Clock::now();
  const uint64_t answersAtStart = cb->answers.load();
  std::this_thread::sleep_until(floodStart + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(floodSeconds)));
  const uint64_t answersInFlood = cb->answers.load() - answersAtStart;
  const double floodSpan = std::chrono::duration<double>(Clock::now() - floodStart).count();

  const size_t statusesBefore = cb->StatusCount();
  const Clock::time_point bounce = Clock::now();
  sim::zel_client::Bounce(sim::zel_client::kNas);
  const auto cap = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(readyCapSeconds));
  size_t downAt = 0;
  Clock::time_point downTime;
  Clock::time_point readyTime;
  const bool down = cb->WaitStatus(statusesBefore, tavo::TRANSPORT_DISCONNECTED, cap, &downTime,
                                   &downAt);
  const bool ready =
      down && cb->WaitStatus(downAt, tavo::TRANSPORT_CONNECTED, cap - (Clock::now() - bounce),
                             &readyTime);
  stop = true;
  for (std::thread& h : hosts) h.join();
  const long hwmKb = StatusKb("VmHWM");
  done = true;
  housekeeping.join();

  HostCounts total;
  for (const HostCounts& c : counts) {
    total.accepted += c.accepted;
    total.refused += c.refused;
    total.notReady += c.notReady;
    total.other += c.other;
  }
  const double downMs =
      down ? std::chrono::duration<double, std::milli>(downTime - bounce).count() : -1;
  const double readyMs =
      ready ? std::chrono::duration<double, std::milli>(readyTime - bounce).count() : -1;
  printf("%s ready_rss_kb=%ld peak_rss_kb=%ld peak_sampled_kb=%ld accepted=%llu refused=%llu "
         "not_ready=%llu other=%llu answers_in_flood=%llu flood_s=%.3f answered_per_s=%.0f "
         "bounce_to_down_ms=%.1f bounce_to_ready_ms=%.1f ready_cap_s=%.0f burst=%zu burst_accepted=%llu burst_ms=%.1f burst_peak_rss_kb=%ld signal_outstanding_max=%lld\n",
         kResultPrefix, readyKb, hwmKb, peakSampleKb.load(),
         static_cast<unsigned long long>(total.accepted),
         static_cast<unsigned long long>(total.refused),
         static_cast<unsigned long long>(total.notReady),
         static_cast<unsigned long long>(total.other),
         static_cast<unsigned long long>(answersInFlood), floodSpan,
         static_cast<double>(answersInFlood) / floodSpan, downMs, readyMs, readyCapSeconds, kBurst,
         static_cast<unsigned long long>(burstAccepted), burstMs, burstPeakKb,
         static_cast<long long>(signalOutstandingMax.load()));
  fflush(stdout);
  // The program ends here: a library with no bound would first work off its
  // whole backlog in the teardown.
  return 0;
}

}  // namespace

int main() { return RunFlood(); }
