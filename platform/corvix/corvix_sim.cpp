// In-process stand-in of the data-services utility library.
#include "corvix.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "corvix_sim.h"
#include "platform/sim_support/sim_state.h"

namespace {

// Answers endpoint lookups from one process-wide State that test code sets beforehand. A lookup
// first records the device name, then either copies the configured pair into the caller's outputs
// or fails and leaves them alone. The control functions change or copy the same State under its
// mutex, so a setting applies to lookups that take the lock after it.
struct State {
  std::mutex mu;
  bool found = true;
  int ep_type = sim::corvix::kDefaultEpType;
  int iface_id = sim::corvix::kDefaultIfaceId;
  std::vector<std::string> calls;
};

State& GetState() { return sim::support::ProcessState<State>(); }

template <typename F>
auto Locked(F&& f) {
  return sim::support::Locked(GetState(), std::forward<F>(f));
}

}  // namespace

extern "C" int corvix_get_epid(const char* dev_name, int* ep_type, int* iface_id) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  // Recorded before the checks, so failed lookups count too; a null name is stored as an empty
  // string.
  s.calls.emplace_back(dev_name != nullptr ? dev_name : "");
  if (dev_name == nullptr || ep_type == nullptr || iface_id == nullptr || !s.found) {
    return -1;
  }
  *ep_type = s.ep_type;
  *iface_id = s.iface_id;
  return 0;
}

namespace sim {
namespace corvix {

void SetFound(int ep_type, int iface_id) {
  Locked([&](State& s) {
    s.found = true;
    s.ep_type = ep_type;
    s.iface_id = iface_id;
  });
}

void SetNotFound() {
  Locked([](State& s) { s.found = false; });
}

std::vector<std::string> Calls() {
  return Locked([](State& s) { return s.calls; });
}

size_t CallCount() {
  return Locked([](State& s) { return s.calls.size(); });
}

void Reset() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.found = true;
  s.ep_type = kDefaultEpType;
  s.iface_id = kDefaultIfaceId;
  s.calls.clear();
}

}  // namespace corvix
}  // namespace sim
