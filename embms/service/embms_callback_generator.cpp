// Phase-1 stub: every member with a trivial body.
#include "embms/service/embms_callback_generator.h"

#include "embms/service/embms_callback_records.h"
#include "embms/messages/zel_message_header.h"

namespace tavo {

EmbmsCallbackGenerator::EmbmsCallbackGenerator(
    brin::base::shared_ptr<EmbmsServiceCallbackInterface> callback, EmbmsService* service,
    std::string interfaceName)
    : logger(brin::logging::log_interface_adapter::get_logger_from_repository(
          brin::logging::kServiceLoggerName, brin::logging::LEVEL_KEEP)),
      callback(callback),
      embmsService(service),
      state(TRANSPORT_IDLE),
      interfaceName(interfaceName),
      nasEmbmsEnabled(false) {}

EmbmsCallbackGenerator::~EmbmsCallbackGenerator() {}

embms_service_status_enum EmbmsCallbackGenerator::getState() { return TRANSPORT_IDLE; }
void EmbmsCallbackGenerator::handleTransportStatus(const brin::base::shared_ptr<TransportStatus>& /*status*/) {}
void EmbmsCallbackGenerator::handleNasIndicationRegisterResponse(const brin::base::shared_ptr<IndicationRegisterResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleDsdIndicationRegisterResponse(const brin::base::shared_ptr<IndicationRegisterResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleWdsIndicationRegisterResponse(const brin::base::shared_ptr<IndicationRegisterResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleCurrentSubsInd(const brin::base::shared_ptr<CurrentDdsInd>& /*indication*/) {}
void EmbmsCallbackGenerator::handleNasBindSubResponse(const brin::base::shared_ptr<NasBindSubResp>& /*response*/) {}
void EmbmsCallbackGenerator::handleWdsBindSubResponse(const brin::base::shared_ptr<WdsBindSubResp>& /*response*/) {}
void EmbmsCallbackGenerator::handleNasConfigEmbmsResponse(const brin::base::shared_ptr<NasConfigEmbmsResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleNasEmbmsStatusIndication(const brin::base::shared_ptr<NasEmbmsStatusIndication>& /*indication*/) {}
void EmbmsCallbackGenerator::handleEnableResponse(const brin::base::shared_ptr<EnableResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleDisableResponse(const brin::base::shared_ptr<DisableResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleSignalStrengthResponse(const brin::base::shared_ptr<SignalStrengthResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleTimeResponse(const brin::base::shared_ptr<TimeResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleE911Response(const brin::base::shared_ptr<E911StateResp>& /*response*/) {}
void EmbmsCallbackGenerator::handleE911Ind(const brin::base::shared_ptr<E911StateResp>& /*indication*/) {}
void EmbmsCallbackGenerator::handleNasServCellSibResp(const brin::base::shared_ptr<NasServCellSibResp>& /*response*/) {}
void EmbmsCallbackGenerator::handleNasServCellSibInd(const brin::base::shared_ptr<NasServCellSibInd>& /*indication*/) {}
void EmbmsCallbackGenerator::handleCurrentRatInd(const brin::base::shared_ptr<CurrentRAT>& /*indication*/) {}
void EmbmsCallbackGenerator::handleBroadcastCoverageNotification(const brin::base::shared_ptr<BroadcastCoverageNotification>& /*notification*/) {}
void EmbmsCallbackGenerator::handleCellGlobalIdNotification(const brin::base::shared_ptr<CellGlobalIdNotification>& /*notification*/) {}
void EmbmsCallbackGenerator::handleActivateTmgiResponse(const brin::base::shared_ptr<ActivateTmgiResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleDeactivateTmgiResponse(const brin::base::shared_ptr<DeactivateTmgiResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleActDeactTmgiResponse(const brin::base::shared_ptr<ActDeactTmgiResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleActiveTmgiListNotification(const brin::base::shared_ptr<ActiveTmgiListNotification>& /*notification*/) {}
void EmbmsCallbackGenerator::handleAvailableTmgiListNotification(const brin::base::shared_ptr<AvailableTmgiListNotification>& /*notification*/) {}
void EmbmsCallbackGenerator::handleOosNotification(const brin::base::shared_ptr<OosNotification>& /*notification*/) {}
void EmbmsCallbackGenerator::handleSaiNotification(const brin::base::shared_ptr<SaiNotification>& /*notification*/) {}
void EmbmsCallbackGenerator::handleWdsContentDescControlInd(const brin::base::shared_ptr<WdsContentDescControlInd>& /*indication*/) {}
void EmbmsCallbackGenerator::handleWdsEmbmsSvcInterestInd(const brin::base::shared_ptr<WdsEmbmsSvcInterestInd>& /*indication*/) {}
void EmbmsCallbackGenerator::handleTuneawayInfoResp(const brin::base::shared_ptr<TuneawayInfoResp>& /*response*/) {}
void EmbmsCallbackGenerator::handleRadioStateNotification(const brin::base::shared_ptr<RadioStateNotification>& /*notification*/) {}
void EmbmsCallbackGenerator::handleWdsStartNetworkInterfaceResponse(const brin::base::shared_ptr<WdsStartNetworkInterfaceResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleWdsStopNetworkInterfaceResponse(const brin::base::shared_ptr<WdsStopNetworkInterfaceResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleWdsPktSrvcStatusIndication(const brin::base::shared_ptr<WdsPktSrvcStatusInd>& /*indication*/) {}
void EmbmsCallbackGenerator::handleWdsBindMuxDataPortResponse(const brin::base::shared_ptr<WdsBindMuxDataPortResponse>& /*response*/) {}
void EmbmsCallbackGenerator::handleWdsContentDescUpdateResp(const brin::base::shared_ptr<WdsContentDescUpdateResp>& /*response*/) {}
void EmbmsCallbackGenerator::handleWdsEmbmsSvcIntrestInfoResp(const brin::base::shared_ptr<WdsEmbmsSvcInterestInfoResp>& /*response*/) {}
void EmbmsCallbackGenerator::setState(embms_service_status_enum /*newState*/) {}
void EmbmsCallbackGenerator::indicationRegistrationCompleted(uint8_t /*service*/) {}
void EmbmsCallbackGenerator::subsBindingCompleted(uint8_t /*service*/) {}
void EmbmsCallbackGenerator::bindMuxDataPort(bool /*initialAttempt*/) {}
void EmbmsCallbackGenerator::sendNASDisableEmbms() {}
void EmbmsCallbackGenerator::wdsEnableFailure(const char* /*failureText*/, const char* /*disableText*/) {}

}  // namespace tavo
