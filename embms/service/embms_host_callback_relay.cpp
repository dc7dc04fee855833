/*
 * Passes each callback on to the host while a stack object decides whether the service must be
 * kept alive meanwhile. Each forwarding method first builds a CallHold, then calls the host, and
 * the hold's destructor runs after the host has returned. On a service loop the hold carries a
 * counted reference, which it gives back through releaseAfterCallback; on other threads it is
 * empty. The hold must therefore stay the first local of each method, ahead of the host call.
 * Arguments taken by value are moved on, those taken by reference are passed through.
 */
#include "embms/service/embms_host_callback_relay.h"

#include <utility>

#include "embms/service/embms_service.h"

namespace tavo {
namespace {

// The service's reference for the length of one host call (empty when the
// call is not made on one of its loops).
class CallHold {
 public:
  // Taken before the host runs, because afterwards the host may already have dropped the last
  // handle of its own.
  explicit CallHold(EmbmsService* service) : held(service->holdForCallback()) {}
  // Runs when the forwarding method ends. The reference is moved out, not copied: a copy would
  // keep the count above one and hide that this was the last handle.
  ~CallHold() { EmbmsService::releaseAfterCallback(std::move(held)); }

  // A copied hold would be a second reference to give back, which would upset the test for the
  // last handle.
  CallHold(const CallHold&) = delete;
  CallHold& operator=(const CallHold&) = delete;

 private:
  // Typed as the interface because that is the type of the handle given to the host, so both share
  // one count.
  brin::base::shared_ptr<EmbmsServiceInterface> held;
};

}  // namespace

// Inside the initialisers |host| names the parameter, which is moved into the member of the same
// name.
EmbmsHostCallbackRelay::EmbmsHostCallbackRelay(
    brin::base::shared_ptr<EmbmsServiceCallbackInterface> host, EmbmsService* service)
    : host(std::move(host)), service(service) {}

EmbmsHostCallbackRelay::~EmbmsHostCallbackRelay() {}

void EmbmsHostCallbackRelay::activeTmgiListNotification(std::list<unsigned long long> tmgiList) {
  CallHold hold(service);
  // The list is this method's own copy, so moving it spares a second copy and leaves the caller's
  // list as it was.
  host->activeTmgiListNotification(std::move(tmgiList));
}

void EmbmsHostCallbackRelay::availableTmgiListNotification(
    std::list<unsigned long long> tmgiList) {
  CallHold hold(service);
  host->availableTmgiListNotification(std::move(tmgiList));
}

void EmbmsHostCallbackRelay::oosNotification(uint32_t reason,
                                             std::list<unsigned long long> tmgiList) {
  CallHold hold(service);
  host->oosNotification(reason, std::move(tmgiList));
}

void EmbmsHostCallbackRelay::broadcastCoverageNotification(uint32_t state) {
  CallHold hold(service);
  host->broadcastCoverageNotification(state);
}

void EmbmsHostCallbackRelay::serviceStatusNotification(embms_service_status_enum status) {
  CallHold hold(service);
  // EmbmsService::handleCurrentSubsInd makes two notifications in a row. If the host drops its
  // last handle in one of them, the teardown thread has to join the loop first, so the handler can
  // still finish.
  host->serviceStatusNotification(status);
}

void EmbmsHostCallbackRelay::cellGlobalIdNotification(std::string mcc, std::string mnc,
                                                      std::string cellId) {
  CallHold hold(service);
  host->cellGlobalIdNotification(std::move(mcc), std::move(mnc), std::move(cellId));
}

void EmbmsHostCallbackRelay::radioStateNotification(uint32_t state) {
  CallHold hold(service);
  host->radioStateNotification(state);
}

void EmbmsHostCallbackRelay::saiNotification(std::list<uint32_t> servingFrequencySaiList,
                                             std::list<uint32_t> saiCountPerFrequencyList,
                                             std::list<uint32_t> allFrequencySaiList) {
  CallHold hold(service);
  host->saiNotification(std::move(servingFrequencySaiList), std::move(saiCountPerFrequencyList),
                        std::move(allFrequencySaiList));
}

void EmbmsHostCallbackRelay::enableResponse(embms_response_code_enum code,
                                            const std::string& interfaceName,
                                            uint32_t interfaceIndex) {
  // EmbmsService::enable also calls this on the host's thread when eMBMS is already on. The hold
  // is then empty, and the host's own handle has to outlast the call.
  CallHold hold(service);
  host->enableResponse(code, interfaceName, interfaceIndex);
}

void EmbmsHostCallbackRelay::disableResponse(embms_response_code_enum code) {
  CallHold hold(service);
  host->disableResponse(code);
}

void EmbmsHostCallbackRelay::activateTmgiResponse(uint32_t status, unsigned long long tmgi) {
  CallHold hold(service);
  host->activateTmgiResponse(status, tmgi);
}

void EmbmsHostCallbackRelay::deactivateTmgiResponse(uint32_t status, unsigned long long tmgi) {
  CallHold hold(service);
  host->deactivateTmgiResponse(status, tmgi);
}

void EmbmsHostCallbackRelay::activeLogPacketIDsResponse(std::list<int> activeLogPacketIdList) {
  CallHold hold(service);
  // Answered on the thread that called EmbmsService::getActiveLogPacketIDs, so a host holding a
  // lock around that request still holds it here.
  host->activeLogPacketIDsResponse(std::move(activeLogPacketIdList));
}

void EmbmsHostCallbackRelay::signalStrengthResponse(
    embms_response_code_enum code, std::list<int> entryIdList, std::list<float> firstValueList,
    std::list<float> secondValueList, std::list<int> tmgiCountList,
    std::list<unsigned long long> tmgiList) {
  CallHold hold(service);
  host->signalStrengthResponse(code, std::move(entryIdList), std::move(firstValueList),
                               std::move(secondValueList), std::move(tmgiCountList),
                               std::move(tmgiList));
}

void EmbmsHostCallbackRelay::timeResponse(const embms_response_code_enum& code,
                                          const long long& timeMseconds,
                                          const bool& timeInfoValid, const bool& dayLightSaving,
                                          const int& leapSeconds, const long& localTimeOffset) {
  // EmbmsService::getTime calls this before it returns, with references to its own locals; they
  // are valid only during the call.
  CallHold hold(service);
  host->timeResponse(code, timeMseconds, timeInfoValid, dayLightSaving, leapSeconds,
                     localTimeOffset);
}

void EmbmsHostCallbackRelay::contentDescriptionControlNotification(unsigned long long tmgi,
                                                                   int32_t contentControl,
                                                                   int32_t statusControl) {
  CallHold hold(service);
  host->contentDescriptionControlNotification(tmgi, contentControl, statusControl);
}

void EmbmsHostCallbackRelay::sibNotification(std::list<std::string> mccList,
                                             std::list<std::string> mncList) {
  CallHold hold(service);
  host->sibNotification(std::move(mccList), std::move(mncList));
}

void EmbmsHostCallbackRelay::interestedTmgiListRequest() {
  CallHold hold(service);
  host->interestedTmgiListRequest();
}

void EmbmsHostCallbackRelay::unusedNotification1() {
  CallHold hold(service);
  host->unusedNotification1();
}

void EmbmsHostCallbackRelay::unusedNotification2() {
  CallHold hold(service);
  host->unusedNotification2();
}

void EmbmsHostCallbackRelay::e911StateNotification(bool emergencyMode) {
  CallHold hold(service);
  // Reached from a fresh modem answer as well as from the cached state in
  // EmbmsService::getE911State, so the calling thread can differ.
  host->e911StateNotification(emergencyMode);
}

void EmbmsHostCallbackRelay::currentRatNotification(uint32_t rat) {
  CallHold hold(service);
  host->currentRatNotification(rat);
}

void EmbmsHostCallbackRelay::tuneawayInfoResponse(
    uint32_t txId, std::list<embms_tuneaway_data_info> tuneawayInfoList) {
  CallHold hold(service);
  host->tuneawayInfoResponse(txId, std::move(tuneawayInfoList));
}

}  // namespace tavo
