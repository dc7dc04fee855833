// The service on the platform simulators, as the end-to-end and integration
// tests drive it:
// - RestoreModem: the simulated modem back to its defaults between tests;
// - LinkNotifications / ReadySequence / WaitServiceReady: the link as the
//   host hears it, and the one wait for a link-up to have ended in the ready
//   state;
// - HostBarrier: the probe that stands for "nothing more arrives": a marker
//   goes the road the simulators' reports take and is answered on
//   "CALLBACK" behind everything they delivered before it.
// Called from the test thread, never from a callback or a simulator thread
// (they wait for the simulators' delivery threads). Every wait ends at the
// one deadline, kLongWait, and only fails there.
#ifndef TESTS_SUPPORT_SIMULATED_STACK_H_
#define TESTS_SUPPORT_SIMULATED_STACK_H_

#include <cstddef>
#include <string>
#include <vector>

#include "embms/service/embms_service.h"
#include "tests/support/recording_callback.h"

namespace embms_test {

// The modem as a device's is across host services: reset on the first call
// of the process (the modem link's service notifiers stay registered with
// the client library for the life of the process, and a later reset would
// forget them), afterwards put back: every queued report delivered, no
// forced failure, every responder the default one, answers handed over on
// the sending thread, every service up, the default modem state, an empty
// journal. False (with a failure added) when
// the simulator cannot be drained.
bool RestoreModem();

// The status and radio notifications from index |from| on, as "status:5" /
// "radio:0".
std::vector<std::string> LinkNotifications(const RecordingCallback& host, size_t from);

// True when a link-up that ended after index |from| shows in the link
// notifications (the generator's closing state after the last
// TRANSPORT_DISCONNECTED since |from|); does not wait.
bool LinkUpEnded(const RecordingCallback& host, size_t from);

// The notifications of a completed link-up, in the order the service core
// and the callback generator make them: the binding (radio unavailable,
// binding), ready (connected, radio available), then the generator's
// closing connected state.
std::vector<std::string> ReadySequence();

// Waits until a link-up that ended after index |from| has left the service
// ready: after the last TRANSPORT_DISCONNECTED since |from|, the link
// notifications hold the generator's closing TRANSPORT_CONNECTED right after
// RADIO_AVAILABLE (or TRANSPORT_RECONNECTED and RADIO_AVAILABLE), the service
// state is READY and the data-call library's start has completed; and all of
// it still holds, with no further status notification, once every report the
// modem simulator had queued has reached the host (the modem road's
// barrier). A further loss in between restarts the wait. Adds a failure
// naming the link notifications seen when the deadline passes.
bool WaitServiceReady(const RecordingCallback& host, size_t from,
                      const tavo::EmbmsService& service);

// The roads a HostBarrier probes.
enum BarrierRoad : unsigned {
  // Modem client library → transport → "MESSAGE_RECEIVER" → "CALLBACK": an
  // emergency-mode indication with the modem's current mode, sent once the
  // transport loop ("ZEL_CCI_TRANSPORT") has run what it had queued (its
  // link changes take the same road), answered with e911StateNotification
  // on "CALLBACK" (a host thread's getE911State, answered from the cache on
  // that thread, is no marker). Needs a live NAS client. The service then
  // holds the emergency state in its cache.
  kModemRoad = 1,
  // Data-call library → the data-call service's loops → "CALLBACK": a
  // service-interest event on the newest data-call handle, answered with
  // interestedTmgiListRequest. Needs an enabled data call.
  kDataCallRoad = 2,
};

// Drains both simulators, then sends a marker down each road in |roads| and
// waits for its answer: every report delivered before it, and every answer
// the library made of them on that road, has then reached the host. The
// markers' answers are recorded like any call. False (with a failure added)
// when a road cannot be probed or a marker is not answered.
bool HostBarrier(const RecordingCallback& host, unsigned roads = kModemRoad);

}  // namespace embms_test

#endif  // TESTS_SUPPORT_SIMULATED_STACK_H_
