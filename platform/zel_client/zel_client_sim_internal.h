// Internals shared by the simulator's source units: the default responder set
// and the cached service objects. Not part of the control API.
//
// Every function here is thread-safe; none holds a simulator lock while it
// calls a responder or the interface-description stand-in.
#ifndef PLATFORM_ZEL_CLIENT_ZEL_CLIENT_SIM_INTERNAL_H_
#define PLATFORM_ZEL_CLIENT_ZEL_CLIENT_SIM_INTERNAL_H_

#include <cstdint>
#include <functional>

#include "zel_client_sim.h"
#include "zel_idl.h"

namespace sim {
namespace zel_client {
namespace internal {

// The service objects of WDS, NAS and DSD, fetched once when the simulator is
// loaded (so that forcing a getter to fail later does not hit the simulator's
// own encoding). Null for any other service.
zel_idl_service_object* ServiceObject(uint32_t service);

// The default answer to |request| (zel_client_default_responders.cpp).
Reply DefaultReply(const Request& request);

// Changes the modem state in one step under the simulator's lock (what a
// request or an injected indication changes); |update| must not call back
// into the simulator.
void UpdateModemState(const std::function<void(ModemState&)>& update);

// Writes one line to the Android log under the simulator's tag.
void LogError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace internal
}  // namespace zel_client
}  // namespace sim

#endif  // PLATFORM_ZEL_CLIENT_ZEL_CLIENT_SIM_INTERNAL_H_
