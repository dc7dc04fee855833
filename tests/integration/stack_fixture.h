// The whole stack on the simulators, as a host sees it: a fixture that resets
// every simulator, gives the timer manager the host's loop (once per
// process), creates the service with a recording callback object and brings
// it to ready. Tests run on the gtest thread ("main" in the records); the
// library calls back on its own threads. EMBMS_TEST_LOG=1 in the environment
// echoes the library's log lines to stderr.
#ifndef TESTS_INTEGRATION_STACK_FIXTURE_H_
#define TESTS_INTEGRATION_STACK_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "embms/service/embms_service.h"
#include "embms/service/embms_service_interface.h"
#include "examples/embms_host/host_callbacks.h"
#include "runtime/base/shared_ptr.h"

namespace embms_integration {

using embms_host::Call;
using embms_host::HostCallbacks;
using std::chrono::milliseconds;

constexpr uint64_t kTmgi1 = 0x000001130062ull;
constexpr uint64_t kTmgi2 = 0x000002130062ull;
// Generous bounds for a failing test only; passing tests never wait them out.
constexpr milliseconds kWait{20000};
// How long "nothing more arrives" is watched.
constexpr milliseconds kQuiet{300};
// The pause after the last notification of a link-up that ends it.
constexpr milliseconds kSettle{10};

class StackTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Factory, registerCallback and, with |wait_ready|, the link-up sequence.
  void Start(bool wait_ready = true);
  // Waits for the end of a link-up that started after |from|: the last
  // status notification since then is TRANSPORT_CONNECTED or _RECONNECTED.
  bool WaitReady(size_t from);
  // The status and radio notifications since |from|, as "radio:1" / "status:5".
  std::vector<std::string> LinkNotifications(size_t from) const;
  // enable() answered with code 0; returns false (and fails) otherwise.
  bool Enable();
  bool Activate(uint64_t tmgi);
  void ResetService();

  HostCallbacks& cb() { return *callbacks_; }
  tavo::EmbmsServiceInterface& svc() { return *service_; }
  tavo::EmbmsService& service() { return *static_cast<tavo::EmbmsService*>(service_.get()); }

  brin::base::shared_ptr<HostCallbacks> callbacks_;
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> service_;
  bool reset_done_ = false;
};

// The notifications a completed link-up sends, in the order the callback
// generator and the service make them: binding, then ready, then the
// generator's connected state.
std::vector<std::string> ReadySequence();

}  // namespace embms_integration

#endif  // TESTS_INTEGRATION_STACK_FIXTURE_H_
