#include "tests/support/simulated_stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "embms/datacall/embms_kep_service.h"
#include "kep_sim.h"
#include "tests/embms/modem/zel_transport_test_support.h"
#include "zel_client_sim.h"

namespace embms_test {
namespace {

namespace zsim = sim::zel_client;

// A link-up ended after the last loss in |seen|: the service's RADIO_AVAILABLE
// and the callback generator's closing TRANSPORT_CONNECTED right after it (or
// TRANSPORT_RECONNECTED and RADIO_AVAILABLE, with eMBMS still enabled). Both
// pairs are made in one step on "CALLBACK", so nothing comes between them;
// radio notifications of the host's own enables and disables may follow.
bool LinkUpEnded(const std::vector<std::string>& seen) {
  const auto last_loss = std::find(seen.rbegin(), seen.rend(), "status:6").base();
  for (auto it = last_loss; it != seen.end() && it + 1 != seen.end(); ++it) {
    if ((*it == "radio:0" && *(it + 1) == "status:5") ||
        (*it == "status:7" && *(it + 1) == "radio:0")) {
      return true;
    }
  }
  return false;
}

bool ServiceReady(const RecordingCallback& host, size_t from, const tavo::EmbmsService& service) {
  return LinkUpEnded(LinkNotifications(host, from)) &&
         service.getState() == tavo::SERVICE_STATE_READY &&
         tavo::KepService::getKepLibState() == tavo::KEP_LIB_STATE_INITIALISED;
}

// The thread the link notifications come on ("CALLBACK"); none before the
// first.
std::thread::id CallbackThread(const RecordingCallback& host) {
  std::thread::id thread;
  host.ForEach(0, [&](const HostCall& call) {
    if (call.name == "serviceStatusNotification") thread = call.thread;
  });
  return thread;
}

// The modem road's markers answered at index |from| or later:
// e911StateNotification on |callback_thread|. A host thread's own
// getE911State is answered from the cache on that host thread and is no
// marker.
size_t ModemMarkers(const RecordingCallback& host, size_t from, std::thread::id callback_thread) {
  size_t n = 0;
  host.ForEach(from, [&](const HostCall& call) {
    n += call.name == "e911StateNotification" &&
         (callback_thread == std::thread::id() || call.thread == callback_thread);
  });
  return n;
}

enum class Marker { kAnswered, kNoClient, kUnanswered, kOvertaken };

// Sends the modem road's marker, the modem's current emergency mode (no
// change for the library), behind every report the modem simulator had
// queued and every link change the transport loop had queued, and waits for
// its answer, or, with |statuses_from|, for a status notification after that
// index (a loss may drop the marker with the client it went to).
Marker SendModemMarker(const RecordingCallback& host, size_t statuses_from = SIZE_MAX) {
  if (!zsim::Drain(kLongWait) || !tavo::ZelCciTransportTestPeer::DrainTransportLoop() ||
      !zsim::Drain(kLongWait)) {
    return Marker::kUnanswered;
  }
  const std::thread::id callback_thread = CallbackThread(host);
  const size_t from = host.Count();
  const size_t statuses =
      statuses_from == SIZE_MAX ? 0 : host.Count("serviceStatusNotification", statuses_from);
  if (zsim::InjectEmergencyMode(zsim::GetModemState().emergency_mode) == 0) {
    return Marker::kNoClient;
  }
  Marker marker = Marker::kUnanswered;
  WaitUntil([&] {
    if (ModemMarkers(host, from, callback_thread) > 0) {
      marker = Marker::kAnswered;
    } else if (statuses_from != SIZE_MAX &&
               host.Count("serviceStatusNotification", statuses_from) != statuses) {
      marker = Marker::kOvertaken;
    }
    return marker != Marker::kUnanswered;
  });
  return marker;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += item + " ";
  return out;
}

}  // namespace

bool RestoreModem() {
  static std::once_flag first;
  bool reset = false;
  bool ok = true;
  std::call_once(first, [&] {
    reset = true;
    ok = zsim::Reset();
  });
  if (reset) {
    EXPECT_TRUE(ok) << "modem simulator reset";
    return ok;
  }
  if (!zsim::Drain(kLongWait)) {
    ADD_FAILURE() << "modem simulator not drained";
    return false;
  }
  zsim::ClearFailures();
  zsim::UseDefaultResponders();
  zsim::SetAnswersOnDeliveryThread(false);
  for (uint32_t service : {zsim::kNas, zsim::kDsd, zsim::kWds}) zsim::SetServiceUp(service, true);
  zsim::SetModemState(zsim::DefaultModemState());
  if (!zsim::Drain(kLongWait)) {
    ADD_FAILURE() << "modem simulator not drained";
    return false;
  }
  zsim::ClearJournal();
  return true;
}

std::vector<std::string> LinkNotifications(const RecordingCallback& host, size_t from) {
  std::vector<std::string> out;
  host.ForEach(from, [&](const HostCall& call) {
    if (call.name == "serviceStatusNotification") {
      out.push_back("status:" + std::to_string(call.value));
    } else if (call.name == "radioStateNotification") {
      out.push_back("radio:" + std::to_string(call.value));
    }
  });
  return out;
}

bool LinkUpEnded(const RecordingCallback& host, size_t from) {
  return LinkUpEnded(LinkNotifications(host, from));
}

std::vector<std::string> ReadySequence() {
  return {"radio:1", "status:4", "status:5", "radio:0", "status:5"};
}

bool WaitServiceReady(const RecordingCallback& host, size_t from,
                      const tavo::EmbmsService& service) {
  const auto deadline = std::chrono::steady_clock::now() + kLongWait;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  while (std::chrono::steady_clock::now() < deadline) {
    if (!WaitUntil([&] { return ServiceReady(host, from, service); }, left())) break;
    // A loss the modem reported before this point may still be on its way
    // to the generator: probe the road its reports take.
    const size_t statuses = host.Count("serviceStatusNotification", from);
    const Marker marker = SendModemMarker(host, from);
    if (marker == Marker::kUnanswered) break;
    if (marker == Marker::kOvertaken) continue;
    if (marker == Marker::kNoClient) {
      // No NAS client while the service still reads ready: a loss is under
      // way and its report has not reached the host yet. Wait for it.
      WaitUntil(
          [&] {
            return host.Count("serviceStatusNotification", from) != statuses ||
                   !ServiceReady(host, from, service);
          },
          left());
      continue;
    }
    if (host.Count("serviceStatusNotification", from) == statuses &&
        ServiceReady(host, from, service)) {
      return true;
    }
  }
  ADD_FAILURE() << "service not ready (state " << service.getState() << ", data-call library "
                << tavo::KepService::getKepLibState() << "); link notifications since the start: "
                << Joined(LinkNotifications(host, from));
  return false;
}

bool HostBarrier(const RecordingCallback& host, unsigned roads) {
  if (!zsim::Drain(kLongWait) || !sim::kep::Drain(kLongWait)) {
    ADD_FAILURE() << "simulators not drained";
    return false;
  }
  if ((roads & kModemRoad) != 0) {
    const Marker marker = SendModemMarker(host);
    if (marker != Marker::kAnswered) {
      ADD_FAILURE() << (marker == Marker::kNoClient ? "barrier: no NAS client to carry the marker"
                                                    : "barrier: the modem marker was not answered");
      return false;
    }
  }
  if ((roads & kDataCallRoad) != 0) {
    const size_t before = host.Count("interestedTmgiListRequest");
    if (!sim::kep::InjectEvent(sim::kep::NewestHandle(), KEP_NET_TMGI_SERVICE_INTERESTED,
                               sim::kep::MakeSvcInterestInfo(1, 4242))) {
      ADD_FAILURE() << "barrier: no data-call handle to carry the marker";
      return false;
    }
    if (!host.WaitForCount("interestedTmgiListRequest", before + 1)) {
      ADD_FAILURE() << "barrier: the data-call marker was not answered";
      return false;
    }
  }
  return true;
}

}  // namespace embms_test
