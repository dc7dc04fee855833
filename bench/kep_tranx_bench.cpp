// Data-call TMGI activations: the cost of one kepEmbmsTmgiActivate on an
// enabled data-call service over the simulator, which takes a transaction
// identifier, records the transaction and calls the library. _free: the
// identifiers after the counter are free (a fresh instance every 16384
// activations, outside the timing); _all_pending: every identifier is
// pending (the library answers none), so each activation evicts the oldest
// transaction and takes its identifier. The two should cost about the same.
#include <benchmark/benchmark.h>

#include <chrono>
#include <list>
#include <thread>

#include "embms/datacall/embms_kep_service.h"
#include "embms/messages/activate_tmgi.h"
#include "kep_sim.h"
#include "os/ruvos_lib.h"
#include "runtime/base/shared_ptr.h"

namespace {

using tavo::KepService;

constexpr int kIdentifiers = 32767;
constexpr int kFreshEvery = 16384;

// A started, enabled instance whose activations the simulator never
// answers; null when the library did not start.
brin::base::shared_ptr<KepService> FreshInstance() {
  static const bool initialised = [] {
    ruvos_lib_init();
    return true;
  }();
  (void)initialised;
  KepService::releaseKepInstance();
  sim::kep::Reset();
  sim::kep::TmgiAnswer silent;
  silent.send_event = false;
  sim::kep::SetActivateAnswer(sim::kep::kAnyTmgi, silent);
  brin::base::shared_ptr<KepService> kep = KepService::getKepInstance(false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (KepService::getKepLibState() != tavo::KEP_LIB_STATE_INITIALISED) {
    if (std::chrono::steady_clock::now() > deadline) return brin::base::shared_ptr<KepService>();
    std::this_thread::yield();
  }
  if (!kep->kepNetGetSvcHandle()) return brin::base::shared_ptr<KepService>();
  return kep;
}

brin::base::shared_ptr<tavo::ActivateTmgi> Activation(unsigned long long tmgi) {
  return brin::base::shared_ptr<tavo::ActivateTmgi>(
      new tavo::ActivateTmgi(tmgi, 1, std::list<uint32_t>(), std::list<uint32_t>(),
                             std::list<tavo::EmbmsServiceIpPort>()));
}

void activate(benchmark::State& state, bool allPending) {
  brin::base::shared_ptr<KepService> kep = FreshInstance();
  if (!kep) {
    state.SkipWithError("the data-call library did not start");
    return;
  }
  const brin::base::shared_ptr<tavo::ActivateTmgi> request = Activation(0x000001130062ull);
  if (allPending) {
    for (int i = 0; i < kIdentifiers; ++i) kep->kepEmbmsTmgiActivate(request);
    sim::kep::ClearJournal();
  }
  int64_t sinceFresh = 0;
  for (auto _ : state) {
    kep->kepEmbmsTmgiActivate(request);
    if (++sinceFresh == kFreshEvery) {
      state.PauseTiming();
      sinceFresh = 0;
      sim::kep::ClearJournal();
      if (!allPending) {
        kep.reset();
        kep = FreshInstance();
        if (!kep) {
          state.SkipWithError("the data-call library did not start");
          break;
        }
      }
      state.ResumeTiming();
    }
  }
  kep.reset();
  KepService::releaseKepInstance();
  sim::kep::Reset();
}

void BM_KepActivate_free(benchmark::State& state) { activate(state, false); }
void BM_KepActivate_all_pending(benchmark::State& state) { activate(state, true); }

BENCHMARK(BM_KepActivate_free);
BENCHMARK(BM_KepActivate_all_pending);

}  // namespace
