// tavo::EmbmsCallbackGenerator: the one consumer of every typed answer record.
//
// The response decoder (ZelMessageReceiver), the modem link's sender and the
// data-call service (KepService) post records to its handlers on the
// "CALLBACK" loop. The generator turns each record into calls on the host's
// callback object and on the service core (EmbmsService, which also runs its
// handlers on "CALLBACK"), keeps the link status the host sees, and drives the
// link-up sequence (indication registration, current data subscription,
// subscription binding) and the completion of eMBMS enable and disable.
//
// Threads: the constructor runs on the host thread inside
// EmbmsService::registerCallback; every handler and every private step runs
// on the single worker thread of "CALLBACK", one at a time, in posting order.
// getState() may be called from any thread.
//
// Locks: stateLock (recursive) guards `state` only. The link-down path and
// indicationRegistrationCompleted hold it from start to end and re-enter it
// through setState; while it is held they call into EmbmsService, which takes
// the service's own lock, and the link-down path also calls the host. Lock
// order: stateLock first, then the service's lock; never the reverse. The
// maps and nasEmbmsEnabled are touched on "CALLBACK" only and need no lock.
//
// Lifetime: held in brin::base::shared_ptr by the service, the receiver, the
// sender and the data-call service. The embmsService pointer is not owned.
#ifndef EMBMS_SERVICE_EMBMS_CALLBACK_GENERATOR_H_
#define EMBMS_SERVICE_EMBMS_CALLBACK_GENERATOR_H_

#include <cstdint>
#include <map>
#include <string>

#include "embms/service/embms_service_interface.h"
#include "os/ruvos_thread_annotations.h"
#include "runtime/base/mutex.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"

namespace tavo {

class EmbmsService;
class TransportStatus;
struct IndicationRegisterResponse;
struct NasBindSubResp;
struct WdsBindSubResp;
struct CurrentDdsInd;
struct NasConfigEmbmsResponse;
struct NasEmbmsStatusIndication;
struct EnableResponse;
struct DisableResponse;
struct SignalStrengthResponse;
struct TimeResponse;
struct E911StateResp;
struct NasServCellSibResp;
struct NasServCellSibInd;
struct CurrentRAT;
struct BroadcastCoverageNotification;
struct CellGlobalIdNotification;
struct ActivateTmgiResponse;
struct DeactivateTmgiResponse;
struct ActDeactTmgiResponse;
struct ActiveTmgiListNotification;
struct AvailableTmgiListNotification;
struct OosNotification;
struct SaiNotification;
struct WdsContentDescControlInd;
struct WdsEmbmsSvcInterestInd;
struct TuneawayInfoResp;
struct RadioStateNotification;
struct WdsStartNetworkInterfaceResponse;
struct WdsStopNetworkInterfaceResponse;
struct WdsPktSrvcStatusInd;
struct WdsBindMuxDataPortResponse;
struct WdsContentDescUpdateResp;
struct WdsEmbmsSvcInterestInfoResp;

class EmbmsCallbackGenerator {
 public:
  // Modem service ids used as keys of the two maps (frame header values).
  static constexpr uint8_t kServiceWds = 1;
  static constexpr uint8_t kServiceNas = 3;
  static constexpr uint8_t kServiceDsd = 16;

  // Host thread. |callback| is never null (registerCallback refuses null).
  EmbmsCallbackGenerator(brin::base::shared_ptr<EmbmsServiceCallbackInterface> callback,
                         EmbmsService* service, std::string interfaceName);
  ~EmbmsCallbackGenerator();

  EmbmsCallbackGenerator(const EmbmsCallbackGenerator&) = delete;
  EmbmsCallbackGenerator& operator=(const EmbmsCallbackGenerator&) = delete;

  // The link status, read under stateLock; any thread.
  embms_service_status_enum getState();

  // ---- Link-up sequence ("CALLBACK") ----
  void handleTransportStatus(const brin::base::shared_ptr<TransportStatus>& status);
  void handleNasIndicationRegisterResponse(
      const brin::base::shared_ptr<IndicationRegisterResponse>& response);
  void handleDsdIndicationRegisterResponse(
      const brin::base::shared_ptr<IndicationRegisterResponse>& response);
  void handleWdsIndicationRegisterResponse(
      const brin::base::shared_ptr<IndicationRegisterResponse>& response);
  void handleCurrentSubsInd(const brin::base::shared_ptr<CurrentDdsInd>& indication);
  void handleNasBindSubResponse(const brin::base::shared_ptr<NasBindSubResp>& response);
  void handleWdsBindSubResponse(const brin::base::shared_ptr<WdsBindSubResp>& response);

  // ---- Enable and disable ("CALLBACK") ----
  void handleNasConfigEmbmsResponse(const brin::base::shared_ptr<NasConfigEmbmsResponse>& response);
  void handleNasEmbmsStatusIndication(
      const brin::base::shared_ptr<NasEmbmsStatusIndication>& indication);
  // Posted by the data-call service; also called directly by the handlers.
  void handleEnableResponse(const brin::base::shared_ptr<EnableResponse>& response);
  // Called directly by the handlers only.
  void handleDisableResponse(const brin::base::shared_ptr<DisableResponse>& response);

  // ---- Forwarding to the host or the service ("CALLBACK") ----
  void handleSignalStrengthResponse(const brin::base::shared_ptr<SignalStrengthResponse>& response);
  void handleTimeResponse(const brin::base::shared_ptr<TimeResponse>& response);
  void handleE911Response(const brin::base::shared_ptr<E911StateResp>& response);
  void handleE911Ind(const brin::base::shared_ptr<E911StateResp>& indication);
  void handleNasServCellSibResp(const brin::base::shared_ptr<NasServCellSibResp>& response);
  void handleNasServCellSibInd(const brin::base::shared_ptr<NasServCellSibInd>& indication);
  void handleCurrentRatInd(const brin::base::shared_ptr<CurrentRAT>& indication);
  void handleBroadcastCoverageNotification(
      const brin::base::shared_ptr<BroadcastCoverageNotification>& notification);
  void handleCellGlobalIdNotification(
      const brin::base::shared_ptr<CellGlobalIdNotification>& notification);
  void handleActivateTmgiResponse(const brin::base::shared_ptr<ActivateTmgiResponse>& response);
  void handleDeactivateTmgiResponse(const brin::base::shared_ptr<DeactivateTmgiResponse>& response);
  void handleActDeactTmgiResponse(const brin::base::shared_ptr<ActDeactTmgiResponse>& response);
  void handleActiveTmgiListNotification(
      const brin::base::shared_ptr<ActiveTmgiListNotification>& notification);
  void handleAvailableTmgiListNotification(
      const brin::base::shared_ptr<AvailableTmgiListNotification>& notification);
  void handleOosNotification(const brin::base::shared_ptr<OosNotification>& notification);
  void handleSaiNotification(const brin::base::shared_ptr<SaiNotification>& notification);
  void handleWdsContentDescControlInd(
      const brin::base::shared_ptr<WdsContentDescControlInd>& indication);
  void handleWdsEmbmsSvcInterestInd(
      const brin::base::shared_ptr<WdsEmbmsSvcInterestInd>& indication);
  void handleTuneawayInfoResp(const brin::base::shared_ptr<TuneawayInfoResp>& response);

  // ---- WDS data-interface path ("CALLBACK"; nothing posts these) ----
  void handleRadioStateNotification(
      const brin::base::shared_ptr<RadioStateNotification>& notification);
  void handleWdsStartNetworkInterfaceResponse(
      const brin::base::shared_ptr<WdsStartNetworkInterfaceResponse>& response);
  void handleWdsStopNetworkInterfaceResponse(
      const brin::base::shared_ptr<WdsStopNetworkInterfaceResponse>& response);
  void handleWdsPktSrvcStatusIndication(
      const brin::base::shared_ptr<WdsPktSrvcStatusInd>& indication);
  void handleWdsBindMuxDataPortResponse(
      const brin::base::shared_ptr<WdsBindMuxDataPortResponse>& response);
  void handleWdsContentDescUpdateResp(
      const brin::base::shared_ptr<WdsContentDescUpdateResp>& response);
  void handleWdsEmbmsSvcIntrestInfoResp(
      const brin::base::shared_ptr<WdsEmbmsSvcInterestInfoResp>& response);

 private:
  friend class EmbmsCallbackGeneratorTestPeer;

  // Writes `state` under stateLock.
  // stateLock is recursive: callers may hold it.
  void setState(embms_service_status_enum newState);
  // Link-up steps, called by the answer handlers only.
  void indicationRegistrationCompleted(uint8_t service);
  void subsBindingCompleted(uint8_t service);
  // WDS path: asks the service for the next mux data port binding.
  void bindMuxDataPort(bool initialAttempt);
  // Clears nasEmbmsEnabled and has the service post a NAS Disable.
  void sendNASDisableEmbms();
  // Has an existing data-call service release its data service handle.
  void releaseDataCall();
  // A data-call enable answer that arrives while no enable is pending: true
  // when it must not reach the host (logged, its data call released).
  bool dropUnawaitedEnableResponse(const EnableResponse& response);
  // A data-call answer of a data call released or replaced since, or of one
  // whose enable has been answered while a later enable is pending: true
  // when it must not reach the host (logged).
  bool dropStaleDataCallAnswer(const EnableResponse& response);
  // The WDS path's enable failure: a failed enable answer, then a NAS disable.
  void wdsEnableFailure(const char* failureText, const char* disableText);

  brin::logging::logger_iface* logger;  // the repository's; not owned
  brin::base::shared_ptr<EmbmsServiceCallbackInterface> callback;
  EmbmsService* embmsService;  // not owned
  embms_service_status_enum state GUARDED_BY(stateLock);
  std::string interfaceName;  // "CALLBACK" only (after construction)
  brin::base::mutex stateLock;
  bool nasEmbmsEnabled;                           // "CALLBACK" only
  // Set when a link loss failed the enable in flight, cleared by the next
  // answer that finds an enable pending: until then an answer with no
  // enable pending is that enable's late data-call answer (it may come
  // after the link is back).
  bool enableFailedAtLinkLoss = false;            // "CALLBACK" only
  // Set when a temporary subscription switch reached the service after its
  // binding completed on this link-up; cleared by every permanent report, a
  // binding completion and every link report. While set, a permanent report
  // naming the bound subscription makes the service ready again.
  bool waitingAfterTemporarySwitch = false;       // "CALLBACK" only
  // The number of the last data-call enable started (kepEmbmsEnable) and
  // not released since, kNoDataCall when none; only its answers are taken.
  // dataCallAnswered: an answer of it has been taken, so it answers no later
  // enable. lastDataCall numbers the data-call enables.
  uint32_t dataCall = 0;                          // "CALLBACK" only
  bool dataCallAnswered = false;                  // "CALLBACK" only
  uint32_t lastDataCall = 0;                      // "CALLBACK" only
  std::map<uint8_t, bool> registeredIndications;  // "CALLBACK" only
  std::map<uint8_t, bool> boundSubscriptions;     // "CALLBACK" only
};

}  // namespace tavo

#endif  // EMBMS_SERVICE_EMBMS_CALLBACK_GENERATOR_H_
