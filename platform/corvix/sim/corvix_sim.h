// Control of the data-services utility stand-in, for tests and host programs.
//
// By default every lookup finds an endpoint (type 2, interface id 4). A test
// can make lookups find nothing, which leaves the caller's outputs untouched,
// and can read back the device names asked for. All calls are thread-safe:
// one internal mutex guards the settings and the call record.
#ifndef PLATFORM_CORVIX_SIM_H_
#define PLATFORM_CORVIX_SIM_H_

#include <cstddef>
#include <string>
#include <vector>

namespace sim {
namespace corvix {

constexpr int kDefaultEpType = 2;
constexpr int kDefaultIfaceId = 4;

// Lookups from now on find an endpoint with these values.
void SetFound(int ep_type, int iface_id);
// Lookups from now on find nothing: the outputs stay as the caller preset them.
void SetNotFound();
// Device names of every lookup since the last Reset, oldest first.
std::vector<std::string> Calls();
size_t CallCount();
// Back to the defaults (found, default values) and an empty call record.
void Reset();

}  // namespace corvix
}  // namespace sim

#endif  // PLATFORM_CORVIX_SIM_H_
