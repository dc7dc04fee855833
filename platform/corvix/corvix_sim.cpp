// In-process stand-in of the data-services utility library.
#include "corvix.h"

#include <mutex>
#include <string>
#include <vector>

#include "corvix_sim.h"

namespace {

struct State {
  std::mutex mu;
  bool found = true;
  int ep_type = sim::corvix::kDefaultEpType;
  int iface_id = sim::corvix::kDefaultIfaceId;
  std::vector<std::string> calls;
};

State& GetState() {
  static State* state = new State();
  return *state;
}

}  // namespace

extern "C" int corvix_get_epid(const char* dev_name, int* ep_type, int* iface_id) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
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
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.found = true;
  s.ep_type = ep_type;
  s.iface_id = iface_id;
}

void SetNotFound() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.found = false;
}

std::vector<std::string> Calls() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.calls;
}

size_t CallCount() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.calls.size();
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
