// The whole stack on the simulators, as a host sees it: a fixture that resets
// every simulator, gives the timer manager the host's loop (once per
// process), creates the service with the recording host callbacks of
// tests/support and brings it to ready. Tests run on the gtest thread; the
// library calls back on its own threads. EMBMS_TEST_LOG=1 in the environment
// echoes the library's log lines to stderr.
#ifndef TESTS_INTEGRATION_STACK_FIXTURE_H_
#define TESTS_INTEGRATION_STACK_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "embms/service/embms_service.h"
#include "embms/service/embms_service_interface.h"
#include "runtime/base/shared_ptr.h"
#include "tests/support/recording_callback.h"
#include "tests/support/simulated_stack.h"
#include "tests/support/wait_until.h"

namespace embms_integration {

using embms_test::HostCall;
using embms_test::kLongWait;
using embms_test::RecordingCallback;
using std::chrono::milliseconds;

constexpr uint64_t kTmgi1 = 0x000001130062ull;
constexpr uint64_t kTmgi2 = 0x000002130062ull;

class StackTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Factory, registerCallback and, with |wait_ready|, the link-up sequence.
  void Start(bool wait_ready = true);
  // embms_test::WaitServiceReady: a link-up that ended after |from| has left
  // the service ready.
  bool WaitReady(size_t from);
  // The status and radio notifications since |from|, as "radio:1" / "status:5".
  std::vector<std::string> LinkNotifications(size_t from) const;
  // embms_test::HostBarrier over |roads|.
  bool Barrier(unsigned roads = embms_test::kModemRoad);
  // enable() answered with code 0; returns false (and fails) otherwise.
  bool Enable();
  bool Activate(uint64_t tmgi);
  void ResetService();

  // The call was made on the test's thread.
  bool OnTestThread(const HostCall& call) const { return call.thread == test_thread_; }

  RecordingCallback& cb() { return *callbacks_; }
  tavo::EmbmsServiceInterface& svc() { return *service_; }
  tavo::EmbmsService& service() { return *static_cast<tavo::EmbmsService*>(service_.get()); }

  const std::thread::id test_thread_ = std::this_thread::get_id();
  brin::base::shared_ptr<RecordingCallback> callbacks_;
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> service_;
  bool reset_done_ = false;
};

using embms_test::ReadySequence;

}  // namespace embms_integration

#endif  // TESTS_INTEGRATION_STACK_FIXTURE_H_
