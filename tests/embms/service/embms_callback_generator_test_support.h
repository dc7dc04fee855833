// Test support for the callback generator and the response receiver: the
// generator's private steps and fields (EmbmsCallbackGeneratorTestPeer), with
// the recording host callbacks and the test loop of tests/support.
#ifndef TESTS_EMBMS_SERVICE_EMBMS_CALLBACK_GENERATOR_TEST_SUPPORT_H_
#define TESTS_EMBMS_SERVICE_EMBMS_CALLBACK_GENERATOR_TEST_SUPPORT_H_

#include <cstddef>
#include <string>

#include "embms/service/embms_callback_generator.h"
#include "embms/service/embms_service_interface.h"
#include "runtime/base/service_event.h"
#include "tests/support/recording_callback.h"
#include "tests/support/test_loop.h"
#include "tests/support/wait_until.h"

namespace tavo {

// The generator's private steps and fields, for tests. Call the steps on the
// generator's loop (TestLoop::Run); the state setter is locked and may run
// anywhere.
class EmbmsCallbackGeneratorTestPeer {
 public:
  static void SetState(EmbmsCallbackGenerator& g, embms_service_status_enum state) {
    g.setState(state);
  }
  static bool NasEmbmsEnabled(const EmbmsCallbackGenerator& g) { return g.nasEmbmsEnabled; }
  static void SetNasEmbmsEnabled(EmbmsCallbackGenerator& g, bool value) {
    g.nasEmbmsEnabled = value;
  }
  static size_t RegisteredIndications(const EmbmsCallbackGenerator& g) {
    return g.registeredIndications.size();
  }
  static size_t BoundSubscriptions(const EmbmsCallbackGenerator& g) {
    return g.boundSubscriptions.size();
  }
  static std::string InterfaceName(const EmbmsCallbackGenerator& g) { return g.interfaceName; }
  static void SendNASDisableEmbms(EmbmsCallbackGenerator& g) { g.sendNASDisableEmbms(); }
  static void BindMuxDataPort(EmbmsCallbackGenerator& g, bool initialAttempt) {
    g.bindMuxDataPort(initialAttempt);
  }
};

}  // namespace tavo

#endif  // TESTS_EMBMS_SERVICE_EMBMS_CALLBACK_GENERATOR_TEST_SUPPORT_H_
