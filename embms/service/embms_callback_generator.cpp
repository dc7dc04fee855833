#include "embms/service/embms_callback_generator.h"

#include <list>
#include <utility>

#include "embms/datacall/embms_kep_service.h"
#include "embms/messages/zel_message_header.h"
#include "embms/service/embms_callback_records.h"
#include "embms/service/embms_service.h"

namespace tavo {
namespace {

using brin::base::scope_lock;
using brin::base::shared_ptr;
using brin::logging::LEVEL_DEBUG;
using brin::logging::LEVEL_ERROR;
using brin::logging::LEVEL_INFO;

// The host receives its lists as std::list of its own element types.
template <typename Out, typename In>
std::list<Out> listOf(const std::vector<In>& values) {
  // The range constructor keeps the order and converts each element to Out, so the record's
  // integer type may differ from the host's. An empty vector gives an empty list.
  return std::list<Out>(values.begin(), values.end());
}

// Carries the code alone: for a failure handleEnableResponse does not read the interface name or
// index and gives the host an empty name and index 0.
shared_ptr<EnableResponse> failedEnableResponse() {
  shared_ptr<EnableResponse> response(new EnableResponse());
  response->code = EMBMS_RESPONSE_FAILURE;
  return response;
}

shared_ptr<DisableResponse> disableResponseWith(embms_response_code_enum code) {
  shared_ptr<DisableResponse> response(new DisableResponse());
  response->code = code;
  return response;
}

}  // namespace

// The service is held as a plain pointer and not deleted here, so it has to outlive the generator.
// The callback is shared.
EmbmsCallbackGenerator::EmbmsCallbackGenerator(shared_ptr<EmbmsServiceCallbackInterface> callback,
                                               EmbmsService* service, std::string interfaceName)
    : logger(brin::logging::service_logger()),
      callback(callback),
      embmsService(service),
      state(TRANSPORT_IDLE),
      interfaceName(std::move(interfaceName)),
      nasEmbmsEnabled(false) {}

EmbmsCallbackGenerator::~EmbmsCallbackGenerator() {}

embms_service_status_enum EmbmsCallbackGenerator::getState() {
  scope_lock lock(stateLock);
  return state;
}

// Also called with stateLock already held, as in handleTransportStatus and
// indicationRegistrationCompleted, so the lock has to stay recursive.
void EmbmsCallbackGenerator::setState(embms_service_status_enum newState) {
  scope_lock lock(stateLock);
  state = newState;
}

// ---- Link-up sequence ------------------------------------------------------

void EmbmsCallbackGenerator::handleTransportStatus(const shared_ptr<TransportStatus>& status) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleTransportStatus called");
  if (status->getState()) {
    BRIN_LOG(logger, LEVEL_INFO, "Connection is Up");
    setState(TRANSPORT_UP);
    waitingAfterTemporarySwitch = false;
    // Every link-up needs both registrations answered anew: an id kept from
    // an earlier link-up would let one service's answer count for both.
    registeredIndications.clear();
    embmsService->linkEstablished();
    embmsService->sendNASIndicationRegister();
    embmsService->sendDSDIndicationRegister();
    return;
  }
  scope_lock lock(stateLock);
  BRIN_LOG(logger, LEVEL_ERROR, "Connection is Down");
  if (state == TRANSPORT_DISCONNECTED) return;
  setState(TRANSPORT_DISCONNECTED);
  waitingAfterTemporarySwitch = false;
  if (embmsService->isClientInEmbmsEnabledState()) {
    callback->radioStateNotification(RADIO_UNAVAILABLE);
  }
  // An enable still in flight would never be answered: the connection-down
  // handling clears its mark and deletes the data-call service that was to
  // answer it. It fails here, as any enable that fails while the link is down
  // does (code 10, then RADIO_UNAVAILABLE).
  if (embmsService->isEmbmsEnablePending()) {
    BRIN_LOG(logger, LEVEL_ERROR, "Connection is Down while an enable is pending. Failing it.");
    shared_ptr<EnableResponse> failed(new EnableResponse());
    failed->code = EMBMS_RESPONSE_FAILURE;
    handleEnableResponse(failed);
    enableFailedAtLinkLoss = true;
  }
  embmsService->connectionDown();
  nasEmbmsEnabled = false;
  dataCall = kNoDataCall;  // went with the deleted data-call service
  callback->serviceStatusNotification(state);
}

void EmbmsCallbackGenerator::handleNasIndicationRegisterResponse(
    const shared_ptr<IndicationRegisterResponse>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasIndicationRegisterResponse called");
  if (response->code == EMBMS_RESPONSE_SUCCESS) {
    indicationRegistrationCompleted(kServiceNas);
    return;
  }
  BRIN_LOG(logger, LEVEL_ERROR,
           "handleNasIndicationRegisterResponse: NAS Indication Registration has failed.");
  // Without a reset the number of registered services would not reach two and the link-up would
  // stay waiting.
  embmsService->connectionSetupFailure();
}

void EmbmsCallbackGenerator::handleDsdIndicationRegisterResponse(
    const shared_ptr<IndicationRegisterResponse>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleDsdIndicationRegisterResponse called");
  if (response->code == EMBMS_RESPONSE_SUCCESS) {
    indicationRegistrationCompleted(kServiceDsd);
    return;
  }
  BRIN_LOG(logger, LEVEL_ERROR,
           "handleDsdIndicationRegisterResponse: DSD Indication Registration has failed.");
  embmsService->connectionSetupFailure();
}

void EmbmsCallbackGenerator::handleWdsIndicationRegisterResponse(
    const shared_ptr<IndicationRegisterResponse>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleWdsIndicationRegisterResponse called");
  if (response->code == EMBMS_RESPONSE_SUCCESS) {
    // WDS counts like the other two, since the step that follows looks at how many different
    // services have answered, not at which. handleTransportStatus itself asks for NAS and DSD.
    indicationRegistrationCompleted(kServiceWds);
    return;
  }
  BRIN_LOG(logger, LEVEL_ERROR,
           "handleWdsIndicationRegisterResponse: WDS Indication Registration has failed.");
  embmsService->connectionSetupFailure();
}

void EmbmsCallbackGenerator::indicationRegistrationCompleted(uint8_t service) {
  scope_lock lock(stateLock);
  // Keyed by service, so a repeated answer does not raise the count. NAS moves the state to
  // TRANSPORT_REGISTERING with size 1, a second NAS answer leaves size 1 and the wait goes on, and
  // DSD makes it 2 and moves to TRANSPORT_WAIT_FOR_DDS.
  registeredIndications.emplace(service, true);
  // The subscription is asked for once per link-up, when the second service
  // answers. A registration answer that arrives later (a duplicate after a
  // quick down/up, sent for an earlier link-up) must not ask again: its extra
  // subscription answer would take the "unchanged subscription" path and drop
  // a ready service back to waiting.
  bool askForSubscription = false;
  switch (state) {
    case TRANSPORT_UP:
      BRIN_LOG(logger, LEVEL_DEBUG, "Setting State TRANSPORT_REGISTERING");
      setState(TRANSPORT_REGISTERING);
      break;
    case TRANSPORT_REGISTERING:
      BRIN_LOG(logger, LEVEL_DEBUG,
               "Total Indication Received so far :" << registeredIndications.size());
      if (registeredIndications.size() == 2) {
        setState(TRANSPORT_WAIT_FOR_DDS);
        askForSubscription = true;
      } else {
        BRIN_LOG(logger, LEVEL_DEBUG, "Waiting for other indication to come.");
      }
      break;
    // An answer after the second one lands here: it is recorded in the map, but neither moves the
    // state nor asks again.
    default:
      BRIN_LOG(logger, LEVEL_ERROR,
               "indicationRegistrationCompleted: Cannot change state. Invalid state transition. "
               "Current State: "
                   << state);
      break;
  }
  // Sent once the new state is stored, since handleCurrentSubsInd ignores a subscription that
  // arrives while the state is still TRANSPORT_REGISTERING.
  if (askForSubscription) {
    BRIN_LOG(logger, LEVEL_DEBUG, "tansport status is TRANSPORT_WAIT_FOR_DDS");
    embmsService->sendGetCurrentDdsReq();
  }
}

void EmbmsCallbackGenerator::handleCurrentSubsInd(const shared_ptr<CurrentDdsInd>& indication) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleCurrentSubsInd called");
  const embms_service_status_enum current = getState();
  if (indication->code != EMBMS_RESPONSE_SUCCESS) {
    // An answer to the current-subscription query that could not be decoded:
    // nothing else would move the link-up on, so reset like a failed step.
    if (current == TRANSPORT_WAIT_FOR_DDS) {
      BRIN_LOG(logger, LEVEL_ERROR,
               "handleCurrentSubsInd: Current DDS answer could not be decoded. Resetting the "
               "connection.");
      embmsService->connectionSetupFailure();
    } else {
      BRIN_LOG(logger, LEVEL_ERROR,
               "handleCurrentSubsInd: undecodable Current DDS answer dropped. Current State: "
                   << current);
    }
    return;
  }
  const bool permanent = indication->ddsSwitchType == EMBMS_DDS_SWITCH_PERMANENT;
  switch (current) {
    case TRANSPORT_WAIT_FOR_DDS:
    case TRANSPORT_BINDING_SUBS:
      waitingAfterTemporarySwitch = false;
      setState(TRANSPORT_BINDING_SUBS);
      embmsService->handleCurrentSubsInd(indication->subscription, indication->ddsSwitchType);
      break;
    case TRANSPORT_CONNECTED:
    case TRANSPORT_RECONNECTED:
      if (permanent && indication->subscription == embmsService->getBoundSubscription()) {
        const embms_service_states_enum serviceState = embmsService->getState();
        // Back on the bound subscription after a temporary switch: the binding
        // still holds, so the service is ready again as after a binding, with
        // the eMBMS marks as they are. Without this it would wait for good.
        if (waitingAfterTemporarySwitch && serviceState == SERVICE_STATE_LINK_ESTABLISHED) {
          waitingAfterTemporarySwitch = false;
          BRIN_LOG(logger, LEVEL_INFO,
                   "handleCurrentSubsInd: back on the bound subscription "
                       << static_cast<uint32_t>(indication->subscription)
                       << " after a temporary switch. Service is ready again.");
          embmsService->setState(SERVICE_STATE_READY);
          callback->serviceStatusNotification(TRANSPORT_CONNECTED);
          callback->radioStateNotification(RADIO_AVAILABLE);
          break;
        }
        // The bound subscription reported again while ready: nothing changed.
        if (serviceState == SERVICE_STATE_READY) {
          waitingAfterTemporarySwitch = false;
          BRIN_LOG(logger, LEVEL_DEBUG,
                   "handleCurrentSubsInd: the bound subscription "
                       << static_cast<uint32_t>(indication->subscription)
                       << " reported again while ready. Nothing to do.");
          break;
        }
      }
      waitingAfterTemporarySwitch = !permanent;
      embmsService->handleCurrentSubsInd(indication->subscription, indication->ddsSwitchType);
      break;
    default:
      BRIN_LOG(logger, LEVEL_DEBUG, "Not expeted in this State : Current State: " << current);
      break;
  }
}

void EmbmsCallbackGenerator::handleNasBindSubResponse(const shared_ptr<NasBindSubResp>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasBindSubResponse called resp : " << response->code);
  if (response->code == EMBMS_RESPONSE_SUCCESS) {
    subsBindingCompleted(kServiceNas);
    return;
  }
  BRIN_LOG(logger, LEVEL_ERROR, "handleNasBindSubResponse: NAS Subscription Binding has failed.");
  // The link-up cannot get past TRANSPORT_BINDING_SUBS without a successful binding, so a failure
  // starts the connection over.
  embmsService->connectionSetupFailure();
}

void EmbmsCallbackGenerator::handleWdsBindSubResponse(const shared_ptr<WdsBindSubResp>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleWdsBindSubResponse called resp : " << response->code);
  if (response->code == 0) {
    subsBindingCompleted(kServiceWds);
    return;
  }
  BRIN_LOG(logger, LEVEL_ERROR, "handleWdsBindSubResponse: WDS Subscription Binding has failed.");
  embmsService->connectionSetupFailure();
}

void EmbmsCallbackGenerator::subsBindingCompleted(uint8_t service) {
  BRIN_LOG(logger, LEVEL_DEBUG, "subsBindingCompleted called");
  embms_service_status_enum current = getState();
  if (current == TRANSPORT_CONNECTED || current == TRANSPORT_RECONNECTED) {
    // A binding answer in a connected state belongs to a new binding made without a link loss.
    // Going back one step and emptying the map lets it complete like the first binding, and the
    // host is notified again.
    setState(TRANSPORT_BINDING_SUBS);
    boundSubscriptions.clear();
  }
  boundSubscriptions.emplace(service, true);
  current = getState();
  // One bound service is enough. With NAS alone the size is 1 and the link becomes connected; a
  // second, different service makes it 2 and the state stays as it is.
  if (boundSubscriptions.size() != 1) {
    BRIN_LOG(logger, LEVEL_DEBUG, "Waiting for other Bind Subs response");
  } else if (current != TRANSPORT_BINDING_SUBS) {
    BRIN_LOG(logger, LEVEL_DEBUG, "Not expeted in this State : Current State: " << current);
  } else {
    setState(TRANSPORT_CONNECTED);
    embmsService->handleAllSubsBindingComleted();
  }
  // The state is read again after the service has handled the binding, so the host is told of a
  // connection only if it still stands.
  if (getState() != TRANSPORT_CONNECTED) return;
  waitingAfterTemporarySwitch = false;
  BRIN_LOG(logger, LEVEL_DEBUG, "transport status is TRANSPORT_CONNECTED");
  embmsService->connectionUp();
  // eMBMS still marked enabled at this point means that the host's enable outlived the
  // interruption. It then gets TRANSPORT_RECONNECTED and RADIO_AVAILABLE; otherwise it gets
  // TRANSPORT_CONNECTED alone and has to enable first.
  if (embmsService->isClientInEmbmsEnabledState()) {
    BRIN_LOG(logger, LEVEL_DEBUG, "Setting tansport status to TRANSPORT_RECONNECTED");
    setState(TRANSPORT_RECONNECTED);
  }
  current = getState();
  callback->serviceStatusNotification(current);
  if (current == TRANSPORT_RECONNECTED) {
    BRIN_LOG(logger, LEVEL_DEBUG, "Sending RADIO_AVAILABLE Notification");
    callback->radioStateNotification(RADIO_AVAILABLE);
  }
}

// ---- Enable and disable ----------------------------------------------------

void EmbmsCallbackGenerator::handleNasConfigEmbmsResponse(
    const shared_ptr<NasConfigEmbmsResponse>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasConfigEmbmsResponse called");
  // A success answers nobody yet. The enable goes on when the NAS status indication reports eMBMS
  // on, and ends when the data call answers; a disable ends with the indication that eMBMS is off.
  if (embmsService->isEmbmsEnablePending()) {
    // Cleared so that the next "enabled" indication passes its !nasEmbmsEnabled test and starts
    // the data call. It also keeps handleEnableResponse from asking NAS to turn off what this
    // failed request did not turn on.
    nasEmbmsEnabled = false;
    if (response->code == EMBMS_RESPONSE_SUCCESS) {
      BRIN_LOG(logger, LEVEL_DEBUG,
               "handleNasConfigEmbmsResponse: NAS Config has succeeded for Enable embms.");
      return;
    }
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleNasConfigEmbmsResponse: NAS Config has failed for Enable embms.");
    handleEnableResponse(failedEnableResponse());
    return;
  }
  if (embmsService->isEmbmsDisablePending()) {
    if (response->code == EMBMS_RESPONSE_SUCCESS) {
      BRIN_LOG(logger, LEVEL_DEBUG,
               "handleNasConfigEmbmsResponse: NAS Config has succeeded for Disable embms.");
      return;
    }
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleNasConfigEmbmsResponse: NAS Config has failed for Disable embms.");
    // The enabled mark survives a failed disable, so the host can ask again.
    handleDisableResponse(disableResponseWith(EMBMS_RESPONSE_FAILURE));
    return;
  }
  BRIN_LOG(logger, LEVEL_DEBUG,
           "handleNasConfigEmbmsResponse: Ignoring a redundant NAS Config response message !!"
               << " Response Code: " << response->code
               << ", Enable Pending: " << embmsService->isEmbmsEnablePending()
               << ", Disable Pending: " << embmsService->isEmbmsDisablePending()
               << ", Embms Enabled: " << embmsService->isClientInEmbmsEnabledState());
}

void EmbmsCallbackGenerator::handleNasEmbmsStatusIndication(
    const shared_ptr<NasEmbmsStatusIndication>& indication) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasEmbmsStatusIndication called");
  if (indication->enabled && embmsService->isEmbmsEnablePending() && !nasEmbmsEnabled) {
    BRIN_LOG(logger, LEVEL_DEBUG, "handleNasEmbmsStatusIndication: NAS Embms is enabled.");
    nasEmbmsEnabled = true;
    // Only the instance bound to this generator can answer the enable; one
    // made here would post its answer to nobody and leave the enable pending.
    shared_ptr<KepService> kep = KepService::getExistingKepInstance();
    if (!kep) {
      BRIN_LOG(logger, LEVEL_ERROR,
               "handleNasEmbmsStatusIndication: no data-call service. Failing the enable.");
      handleEnableResponse(failedEnableResponse());
      return;
    }
    // The numbers skip kNoDataCall and kReleasedDataCall.
    lastDataCall = lastDataCall >= kReleasedDataCall - 1 ? 1 : lastDataCall + 1;
    dataCall = lastDataCall;
    dataCallAnswered = false;
    kep->kepEmbmsEnable(dataCall);
    return;
  }
  if (!indication->enabled && embmsService->isEmbmsDisablePending()) {
    BRIN_LOG(logger, LEVEL_DEBUG, "handleNasEmbmsStatusIndication: Embms disable completed.");
    nasEmbmsEnabled = false;
    shared_ptr<DisableResponse> response = disableResponseWith(EMBMS_RESPONSE_SUCCESS);
    releaseDataCall();
    if (embmsService->isEmbmsEnablePending()) {
      // An enable overtaken by this disable: its data call went with the
      // released handle and will never answer, so it ends here, failed.
      BRIN_LOG(logger, LEVEL_ERROR,
               "handleNasEmbmsStatusIndication: Embms disabled while an enable is pending. "
               "Failing the enable.");
      handleEnableResponse(failedEnableResponse());
    }
    handleDisableResponse(response);
    return;
  }
  if (!indication->enabled && embmsService->isClientInEmbmsEnabledState()) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleNasEmbmsStatusIndication: EMBMS Failure. NAS Embms has been disabled "
             "unexpectedly.");
    nasEmbmsEnabled = false;
    embmsService->embmsInterfaceError();
    releaseDataCall();
    return;
  }
  BRIN_LOG(logger, LEVEL_DEBUG,
           "handleNasEmbmsStatusIndication: Ignoring a redundant or unexpected Embms Status "
           "indication message !!"
               << " Embms Status: " << indication->enabled
               << ", Enable Pending: " << embmsService->isEmbmsEnablePending()
               << ", Disable Pending: " << embmsService->isEmbmsDisablePending()
               << ", Embms Enabled: " << embmsService->isClientInEmbmsEnabledState()
               << ", NAS Embms Enabled: " << nasEmbmsEnabled);
}

void EmbmsCallbackGenerator::releaseDataCall() {
  // Only an existing instance can hold a data service handle.
  shared_ptr<KepService> kep = KepService::getExistingKepInstance();
  if (kep) kep->kepEmbmsDisable();
  dataCall = kNoDataCall;
}

void EmbmsCallbackGenerator::handleEnableResponse(const shared_ptr<EnableResponse>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleEnableResponse called");
  // The enable this answer belongs to was already failed at the link loss.
  if (enableFailedAtLinkLoss && !embmsService->isEmbmsEnablePending()) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleEnableResponse: the enable was failed at the link loss, dropping its answer "
             "with code "
                 << response->code);
    return;
  }
  enableFailedAtLinkLoss = false;
  if (dropStaleDataCallAnswer(*response)) return;
  const bool enablePending = embmsService->isEmbmsEnablePending();
  if (!enablePending && dropUnawaitedEnableResponse(*response)) return;
  dataCallAnswered = true;
  embms_response_code_enum code = EMBMS_RESPONSE_SUCCESS;
  std::string name;
  uint32_t index = 0;
  if (response->code != EMBMS_RESPONSE_SUCCESS) {
    embmsService->setEmbmsEnablePending(false);
    const bool linkDown = getState() == TRANSPORT_DISCONNECTED;
    code = linkDown ? EMBMS_RESPONSE_TRANSPORT_DOWN : response->code;
    embmsService->disableForService();
    // NAS turned eMBMS on for this enable and only the data call failed: the
    // modem's eMBMS goes off again, quietly (no disable is pending, so no
    // disableResponse follows), before the host can ask anew.
    if (enablePending && nasEmbmsEnabled && !linkDown && !embmsService->isEmbmsDisablePending()) {
      BRIN_LOG(logger, LEVEL_ERROR,
               "handleEnableResponse: the data-call enable has failed. Invoking NAS to Disable "
               "Embms.");
      sendNASDisableEmbms();
    }
  } else {
    name = response->interfaceName;
    index = response->interfaceIndex;
    interfaceName = name;
    BRIN_LOG(logger, LEVEL_DEBUG,
             "handleEnableResponse: interfaceName: " << name << ", interfaceIndex: " << index);
    // The service counts as enabled before the host hears of it, so a
    // disable() from inside enableResponse, or from another host thread at
    // that moment, finds eMBMS enabled and reaches the modem. The enabled
    // mark is set before the pending mark is cleared: no moment shows neither.
    embmsService->setEnableResponseParams(name, static_cast<int>(index));
    embmsService->setEmbmsEnabled(true);
    embmsService->setEmbmsEnablePending(false);
  }
  BRIN_LOG(logger, LEVEL_DEBUG, "Sending enableResponse ");
  callback->enableResponse(code, name, index);
  if (code == EMBMS_RESPONSE_TRANSPORT_DOWN) {
    BRIN_LOG(logger, LEVEL_DEBUG, "Sending radioStateNotification: RADIO_UNAVAILABLE");
    callback->radioStateNotification(RADIO_UNAVAILABLE);
  } else if (code == EMBMS_RESPONSE_SUCCESS) {
    BRIN_LOG(logger, LEVEL_DEBUG, "Sending radioStateNotification: RADIO_AVAILABLE");
    callback->radioStateNotification(RADIO_AVAILABLE);
  }
}

// True means that the answer ends here. With eMBMS enabled, a failure gives false and goes on to
// the host, while a success is dropped and its data call kept, being the one in use. With eMBMS
// off, either code is dropped and the data call released.
bool EmbmsCallbackGenerator::dropUnawaitedEnableResponse(const EnableResponse& response) {
  const bool enabled = embmsService->isClientInEmbmsEnabledState();
  // A failure while eMBMS is enabled is the enabled data call going down:
  // the host hears of it and a disable follows.
  if (response.code != EMBMS_RESPONSE_SUCCESS && enabled) return false;
  if (enabled) {
    // A repeated call-up of the data call in use.
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleEnableResponse: no enable is pending and eMBMS is enabled. Dropping a "
             "data-call answer with code "
                 << response.code);
    return true;
  }
  // The enable it answers has ended already (failed, or overtaken by a
  // disable): the host has had its answer, and the modem's eMBMS is off or
  // going off. A data call that came up for it is released.
  BRIN_LOG(logger, LEVEL_ERROR,
           "handleEnableResponse: no enable is pending. Dropping a late data-call answer with "
           "code "
               << response.code << " and releasing its data call.");
  releaseDataCall();
  return true;
}

bool EmbmsCallbackGenerator::dropStaleDataCallAnswer(const EnableResponse& response) {
  if (response.dataCall == kNoDataCall) return false;
  if (response.dataCall != dataCall) {
    // Its handle is gone: nothing to release, and the enable it answered,
    // if any, has been answered already.
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleEnableResponse: dropping an answer with code "
                 << response.code << " of data call " << response.dataCall
                 << ", which has been released. Current data call: " << dataCall);
    return true;
  }
  if (!dataCallAnswered || !embmsService->isEmbmsEnablePending()) return false;
  // The data call failed for an earlier enable, which has had its answer; the
  // pending enable has not started a data call of its own yet.
  BRIN_LOG(logger, LEVEL_ERROR,
           "handleEnableResponse: dropping an answer with code "
               << response.code << " of data call " << response.dataCall
               << ", whose enable has ended, and releasing its data call.");
  releaseDataCall();
  return true;
}

void EmbmsCallbackGenerator::handleDisableResponse(const shared_ptr<DisableResponse>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleDisableResponse");
  // The pending mark goes for either result, the enabled mark for a success. Both are settled
  // before the host is called, so a new request from inside disableResponse sees the final marks.
  embmsService->setEmbmsDisablePending(false);
  if (response->code == EMBMS_RESPONSE_SUCCESS) embmsService->setEmbmsEnabled(false);
  callback->disableResponse(response->code);
}

void EmbmsCallbackGenerator::sendNASDisableEmbms() {
  // The mark follows the request, not the modem's answer, so the "enabled" indication of a later
  // enable is not mistaken for a repeated one.
  nasEmbmsEnabled = false;
  embmsService->sendNASDisableEmbms();
}

// ---- Forwarding --------------------------------------------------------------

void EmbmsCallbackGenerator::handleSignalStrengthResponse(
    const shared_ptr<SignalStrengthResponse>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleSignalStrengthResponse called");
  // Each vector is copied into a list of its own, so the host's lists do not refer back to the
  // record.
  callback->signalStrengthResponse(response->code, listOf<int>(response->entryIdList),
                                   listOf<float>(response->firstSignalValueList),
                                   listOf<float>(response->secondSignalValueList),
                                   listOf<int>(response->tmgiCountList),
                                   listOf<unsigned long long>(response->tmgiList));  // NOLINT
}

void EmbmsCallbackGenerator::handleTimeResponse(const shared_ptr<TimeResponse>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleTimeResponse called");
  // The time goes to the service; this class makes no host call for it.
  embmsService->handleTimeResponse(response->code, response->timeMseconds, response->timeInfoValid,
                                   response->dayLightSaving, response->leapSeconds,
                                   response->localTimeOffset);
}

void EmbmsCallbackGenerator::handleE911Response(const shared_ptr<E911StateResp>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleE911Response called");
  embmsService->handleE911Response(response->emergencyMode);
}

void EmbmsCallbackGenerator::handleE911Ind(const shared_ptr<E911StateResp>& indication) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleE911Ind called");
  // The same record type as the response, but a separate service method, so the service can tell a
  // reported change from the answer to a query.
  embmsService->handleE911Ind(indication->emergencyMode);
}

void EmbmsCallbackGenerator::handleNasServCellSibResp(
    const shared_ptr<NasServCellSibResp>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasServCellSibResp called");
  embmsService->handleNasServCellSibResp(response->code, response->totalSize);
}

void EmbmsCallbackGenerator::handleNasServCellSibInd(
    const shared_ptr<NasServCellSibInd>& indication) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasServCellSibInd called");
  // The packet length is passed beside the string and not taken from the string's size.
  embmsService->handleNasServCellSibInd(indication->sequence, indication->sibPktLen,
                                        std::string(indication->sibPkt));
}

void EmbmsCallbackGenerator::handleCurrentRatInd(const shared_ptr<CurrentRAT>& indication) {
  BRIN_LOG(
      logger, LEVEL_DEBUG,
      "handleCurrentRatInd called : currentRat : " << static_cast<int32_t>(indication->currentRat));
  // The cast above serves the log alone; the host gets the enum value unchanged.
  callback->currentRatNotification(indication->currentRat);
}

void EmbmsCallbackGenerator::handleBroadcastCoverageNotification(
    const shared_ptr<BroadcastCoverageNotification>& notification) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleBroadcastCoverageNotification called");
  callback->broadcastCoverageNotification(notification->coverageState);
}

void EmbmsCallbackGenerator::handleCellGlobalIdNotification(
    const shared_ptr<CellGlobalIdNotification>& notification) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleCellGlobalIdNotification called");
  callback->cellGlobalIdNotification(std::string(notification->mcc), std::string(notification->mnc),
                                     std::string(notification->cellId));
}

void EmbmsCallbackGenerator::handleActivateTmgiResponse(
    const shared_ptr<ActivateTmgiResponse>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleActivateTmgiResponse called");
  // Failures are passed on as well, with the TMGI beside the status so that the host can match the
  // answer to its request.
  callback->activateTmgiResponse(response->status, response->tmgi);
}

void EmbmsCallbackGenerator::handleDeactivateTmgiResponse(
    const shared_ptr<DeactivateTmgiResponse>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleDeactivateTmgiResponse called");
  callback->deactivateTmgiResponse(response->status, response->tmgi);
}

void EmbmsCallbackGenerator::handleActDeactTmgiResponse(
    const shared_ptr<ActDeactTmgiResponse>& /*response*/) {
  // The combined answer stops here: it is logged and the host is not called.
  BRIN_LOG(logger, LEVEL_DEBUG, "handleActDeactTmgiResponse called");
}

void EmbmsCallbackGenerator::handleActiveTmgiListNotification(
    const shared_ptr<ActiveTmgiListNotification>& notification) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleActiveTmgiListNotification called");
  // An empty list is passed on too, which tells the host that no TMGI is active.
  callback->activeTmgiListNotification(
      listOf<unsigned long long>(notification->tmgiList));  // NOLINT
}

void EmbmsCallbackGenerator::handleAvailableTmgiListNotification(
    const shared_ptr<AvailableTmgiListNotification>& notification) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleAvailableTmgiListNotification called");
  callback->availableTmgiListNotification(
      listOf<unsigned long long>(notification->tmgiList));  // NOLINT
}

void EmbmsCallbackGenerator::handleOosNotification(
    const shared_ptr<OosNotification>& notification) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleOosNotification called");
  callback->oosNotification(notification->reason,
                            listOf<unsigned long long>(notification->tmgiList));  // NOLINT
}

void EmbmsCallbackGenerator::handleSaiNotification(
    const shared_ptr<SaiNotification>& notification) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleSaiNotification called");
  callback->saiNotification(listOf<uint32_t>(notification->servingSaiList),
                            listOf<uint32_t>(notification->saiCountList),
                            listOf<uint32_t>(notification->saiList));
}

void EmbmsCallbackGenerator::handleWdsContentDescControlInd(
    const shared_ptr<WdsContentDescControlInd>& indication) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleWdsContentDescControlInd called");
  callback->contentDescriptionControlNotification(indication->tmgi, indication->contentControl,
                                                  indication->statusControl);
}

void EmbmsCallbackGenerator::handleWdsEmbmsSvcInterestInd(
    const shared_ptr<WdsEmbmsSvcInterestInd>& /*indication*/) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleWdsEmbmsSvcInterestInd called");
  // The arrival of the indication is the whole message: its content is not read, and the host is
  // asked for its list.
  callback->interestedTmgiListRequest();
}

void EmbmsCallbackGenerator::handleTuneawayInfoResp(const shared_ptr<TuneawayInfoResp>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleTuneawayInfoResp : txId : " << response->txId);
  // The txId is handed back unchanged, so the host can pair the answer with its request.
  callback->tuneawayInfoResponse(response->txId,
                                 listOf<embms_tuneaway_data_info>(response->tuneawayInfoList));
}

// ---- WDS data-interface path -----------------------------------------------

void EmbmsCallbackGenerator::handleRadioStateNotification(
    const shared_ptr<RadioStateNotification>& notification) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleRadioStateNotification called");
  // The radio state is passed straight on; the link state and the eMBMS marks are neither checked
  // nor changed.
  callback->radioStateNotification(notification->radioState);
}

// The enable is failed first, which clears its pending mark, and NAS is then asked to turn eMBMS
// off. With no disable pending, the "disabled" indication that follows brings the host no
// disableResponse. Each text is logged just before its step.
void EmbmsCallbackGenerator::wdsEnableFailure(const char* failureText, const char* disableText) {
  BRIN_LOG(logger, LEVEL_ERROR, failureText);
  handleEnableResponse(failedEnableResponse());
  BRIN_LOG(logger, LEVEL_ERROR, disableText);
  sendNASDisableEmbms();
}

void EmbmsCallbackGenerator::bindMuxDataPort(bool initialAttempt) {
  BRIN_LOG(logger, LEVEL_DEBUG, "bindMuxDataPort called");
  // True means that the wait for the binding answer goes on. Retries are not counted here: they
  // end when the service returns false, and the enable then fails.
  if (embmsService->sendBindMuxDataPort(initialAttempt)) {
    // Read after every accepted attempt, since the enable answer built later has to name the
    // interface of the last binding.
    interfaceName = embmsService->getNetworkInterfaceName();
    return;
  }
  wdsEnableFailure("bindMuxDataPort: EMBMS Enablement Failure. Unable to bind to MUX Data Port.",
                   "bindMuxDataPort: Invoking NAS to Disable Embms.");
}

void EmbmsCallbackGenerator::handleWdsBindMuxDataPortResponse(
    const shared_ptr<WdsBindMuxDataPortResponse>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleWdsBindMuxDataPortResponse called");
  if (response->code == 0) {
    // Second step of the WDS enable: port bound, now the interface is started. The host is still
    // waiting.
    embmsService->sendWDSStartNwIface();
    return;
  }
  BRIN_LOG(logger, LEVEL_ERROR,
           "handleWdsBindMuxDataPortResponse: WDS Mux Data Port Binding has failed. Trying "
           "again...");
  bindMuxDataPort(false);
}

void EmbmsCallbackGenerator::handleWdsStartNetworkInterfaceResponse(
    const shared_ptr<WdsStartNetworkInterfaceResponse>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleWdsStartNetworkInterfaceResponse called");
  // Code 3 goes back to the port binding; other non-zero codes end the enable. A 3 leads to
  // bindMuxDataPort(false), and a binding answer of 0 then starts the interface again.
  if (response->code == 3) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleWdsStartNetworkInterfaceResponse: WDS Start NW Interface has failed. "
             "Retrying Port Binding...");
    bindMuxDataPort(false);
    return;
  }
  if (response->code == 0) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleWdsStartNetworkInterfaceResponse: setting pktDataHandle to TRUE");
    // The enable is not answered yet; that happens when the packet service is reported as
    // connected.
    embmsService->setPacketDataInterfaceHandle(response->pktDataHandle, true);
    return;
  }
  wdsEnableFailure("handleWdsStartNetworkInterfaceResponse: WDS Start NW Interface has failed.",
                   "handleWdsStartNetworkInterfaceResponse: Invoking NAS to Disable Embms.");
}

void EmbmsCallbackGenerator::handleWdsStopNetworkInterfaceResponse(
    const shared_ptr<WdsStopNetworkInterfaceResponse>& response) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleWdsStopNetworkInterfaceResponse called");
  // The handle is given up before the code is looked at, so it is gone after a failed stop too.
  embmsService->setPacketDataInterfaceHandle(0, false);
  // A successful stop answers nobody here. The packet service going down leads to the NAS disable,
  // and the NAS indication that eMBMS is off then ends the host's disable.
  if (response->code == 0) return;
  BRIN_LOG(logger, LEVEL_ERROR,
           "handleWdsStopNetworkInterfaceResponse: WDS Stop NW Interface failed.");
  handleDisableResponse(disableResponseWith(EMBMS_RESPONSE_FAILURE));
}

void EmbmsCallbackGenerator::handleWdsPktSrvcStatusIndication(
    const shared_ptr<WdsPktSrvcStatusInd>& indication) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleWdsPktSrvcStatusIndication called");
  const bool connected = indication->pktSrvcStatus;
  // Last step of the WDS enable. The record is built here because the indication carries no
  // interface name, and it goes through handleEnableResponse so that the marks are set as for a
  // data-call answer.
  if (connected && embmsService->isEmbmsEnablePending()) {
    BRIN_LOG(logger, LEVEL_DEBUG, "handleWdsPktSrvcStatusIndication: Embms enable completed.");
    shared_ptr<EnableResponse> response(new EnableResponse());
    response->code = EMBMS_RESPONSE_SUCCESS;
    // The interface the last port binding named.
    response->interfaceName = interfaceName;
    handleEnableResponse(response);
    return;
  }
  if (!connected && embmsService->isEmbmsDisablePending()) {
    BRIN_LOG(logger, LEVEL_DEBUG,
             "handleWdsPktSrvcStatusIndication: Embms interface has been stopped successfully.");
    // The middle of a disable: the interface is down and NAS comes next. The pending mark stays
    // set for the indication that completes it.
    sendNASDisableEmbms();
    return;
  }
  if (!connected && embmsService->isClientInEmbmsEnabledState()) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleWdsPktSrvcStatusIndication: EMBMS Failure. Embms network interface has "
             "disconnected unexpectedly.");
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleWdsPktSrvcStatusIndication: Invoking NAS to Disable Embms.");
    // The enabled mark is left set, so the NAS "disabled" indication that follows is treated as an
    // unexpected loss and reaches embmsInterfaceError().
    sendNASDisableEmbms();
    return;
  }
  BRIN_LOG(logger, LEVEL_DEBUG,
           "handleWdsPktSrvcStatusIndication: Ignoring a redundant or unexpected Packet Service "
           "Status indication message !!"
               << " Packet Service Status: " << connected
               << ", Enable Pending: " << embmsService->isEmbmsEnablePending()
               << ", Disable Pending: " << embmsService->isEmbmsDisablePending()
               << ", Embms Enabled: " << embmsService->isClientInEmbmsEnabledState());
}

void EmbmsCallbackGenerator::handleWdsContentDescUpdateResp(
    const shared_ptr<WdsContentDescUpdateResp>& response) {
  // The code is logged and goes no further, so a failed update does not reach the host.
  BRIN_LOG(logger, LEVEL_DEBUG,
           "handleWdsContentDescUpdateResp called. Response: " << response->code);
}

void EmbmsCallbackGenerator::handleWdsEmbmsSvcIntrestInfoResp(
    const shared_ptr<WdsEmbmsSvcInterestInfoResp>& /*response*/) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleWdsEmbmsSvcIntrestInfoResp called");
}

}  // namespace tavo
