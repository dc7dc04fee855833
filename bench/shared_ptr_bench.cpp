// Copy and release of one shared object: brin::base::shared_ptr (a mutex per
// object) against std::shared_ptr (atomic counts), on one thread and on eight
// threads sharing one object.
#include <benchmark/benchmark.h>

#include <memory>

#include "runtime/base/shared_ptr.h"

namespace {

struct Payload {
  virtual ~Payload() {}
  int value = 7;
};

brin::base::shared_ptr<Payload>& BrinShared() {
  static brin::base::shared_ptr<Payload> shared(new Payload);
  return shared;
}

std::shared_ptr<Payload>& StdShared() {
  static std::shared_ptr<Payload> shared = std::make_shared<Payload>();
  return shared;
}

void BM_BrinSharedPtrCopyRelease(benchmark::State& state) {
  // Each thread copies from its own copy of the one shared object.
  brin::base::shared_ptr<Payload> mine(BrinShared());
  for (auto _ : state) {
    brin::base::shared_ptr<Payload> copy(mine);
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_BrinSharedPtrCopyRelease)->Threads(1)->Threads(8)->UseRealTime();

void BM_StdSharedPtrCopyRelease(benchmark::State& state) {
  std::shared_ptr<Payload> mine(StdShared());
  for (auto _ : state) {
    std::shared_ptr<Payload> copy(mine);
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_StdSharedPtrCopyRelease)->Threads(1)->Threads(8)->UseRealTime();

// Creation and last release: the count cell, the lock and its platform mutex
// are allocated and freed with every object.
void BM_BrinSharedPtrCreateDestroy(benchmark::State& state) {
  for (auto _ : state) {
    brin::base::shared_ptr<Payload> p(new Payload);
    benchmark::DoNotOptimize(p.get());
  }
}
BENCHMARK(BM_BrinSharedPtrCreateDestroy);

void BM_StdSharedPtrCreateDestroy(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_ptr<Payload> p(new Payload);
    benchmark::DoNotOptimize(p.get());
  }
}
BENCHMARK(BM_StdSharedPtrCreateDestroy);

}  // namespace
