// The modem message sender: set-up, link listener, reconnect timer, reset and
// the request handlers.
#include "embms/modem/zel_message_sender.h"

#include "embms/messages/init_message_sender.h"
#include "embms/messages/zel_message_header.h"
#include "embms/modem/zel_message_receiver.h"
#include "embms/service/embms_callback_generator.h"

namespace tavo {

ZelMessageSender::ZelMessageSender(
    brin::base::shared_ptr<ZelMessageReceiver> messageReceiver,
    brin::base::shared_ptr<brin::base::io_service> receiverIoService,
    brin::base::shared_ptr<EmbmsCallbackGenerator> callbackGenerator,
    brin::base::shared_ptr<brin::base::io_service> callbackIoService,
    EmbmsServiceConfigInfo embmsServiceConfigInfo, ZelIpConfigInfo zelIpConfigInfo)
    : _logger(nullptr),
      _messageReceiver(messageReceiver),
      _receiverIoService(receiverIoService),
      _callbackGenerator(callbackGenerator),
      _callbackIoService(callbackIoService),
      _embmsServiceConfigInfo(embmsServiceConfigInfo),
      _zelIpConfigInfo(zelIpConfigInfo),
      _transportReconnectTimerId(0),
      _transportReconnectTimerPending(false),
      _resetDone(false) {}

ZelMessageSender::ZelMessageSender(brin::base::shared_ptr<ZelTransportInterface> transport)
    : _logger(nullptr),
      _transport(transport),
      _embmsServiceConfigInfo(),
      _zelIpConfigInfo(),
      _transportReconnectTimerId(0),
      _transportReconnectTimerPending(false),
      _resetDone(false) {}

ZelMessageSender::~ZelMessageSender() {}

void ZelMessageSender::handle_timer_event(unsigned long) {}
void ZelMessageSender::handleInitMessageSender(const brin::base::shared_ptr<InitMessageSender>&) {}
void ZelMessageSender::handleResetConnection(const brin::base::shared_ptr<InitMessageSender>&) {}
void ZelMessageSender::reset() {}
void ZelMessageSender::handleTransportConnected() {}
void ZelMessageSender::handleTransportDisconnected() {}
void ZelMessageSender::scheduleTransportReconnectTimer() {}

void ZelMessageSender::handleEnable(const brin::base::shared_ptr<Enable>&) {}
void ZelMessageSender::handleDisable(const brin::base::shared_ptr<Disable>&) {}
void ZelMessageSender::handleGetSignalStrength(const brin::base::shared_ptr<GetSignalStrength>&) {}
void ZelMessageSender::handleGetCoverageState(const brin::base::shared_ptr<GetCoverageState>&) {}
void ZelMessageSender::handleGetSysInfoReq(const brin::base::shared_ptr<NasGetSysInfoReq>&) {}
void ZelMessageSender::handleGetTime(const brin::base::shared_ptr<GetTime>&) {}
void ZelMessageSender::handleGetE911(const brin::base::shared_ptr<GetE911>&) {}
void ZelMessageSender::handleGetPlmnReq(const brin::base::shared_ptr<GetPlmn>&) {}
void ZelMessageSender::handleNasIndicationRegister(
    const brin::base::shared_ptr<NasIndicationRegister>&) {}
void ZelMessageSender::handleDsdIndicationRegister(
    const brin::base::shared_ptr<DsdIndicationRegister>&) {}
void ZelMessageSender::handleGetCurrentDdsReq(const brin::base::shared_ptr<GetCurrentDdsReq>&) {}
void ZelMessageSender::handleSendNasBindSubReq(const brin::base::shared_ptr<NasBindSubReq>&) {}
void ZelMessageSender::handleWdsIndicationRegister(
    const brin::base::shared_ptr<WdsIndicationRegister>&) {}
void ZelMessageSender::handleSendWdsBindSubReq(const brin::base::shared_ptr<WdsBindSubReq>&) {}
void ZelMessageSender::handleWdsStartNwInterface(
    const brin::base::shared_ptr<WdsStartNwInterface>&) {}
void ZelMessageSender::handleWdsStopNwInterface(
    const brin::base::shared_ptr<WdsStopNwInterface>&) {}
void ZelMessageSender::handleWdsBindMuxDataPort(
    const brin::base::shared_ptr<WdsBindMuxDataPort>&) {}
void ZelMessageSender::handleGetSaiListQueryReq(const brin::base::shared_ptr<GetSaiListQuery>&) {}

void ZelMessageSender::handleActivateTmgi(const brin::base::shared_ptr<ActivateTmgi>&) {}
void ZelMessageSender::handleDeactivateTmgi(const brin::base::shared_ptr<DeactivateTmgi>&) {}
void ZelMessageSender::handleActDeactTmgi(const brin::base::shared_ptr<ActDeactTmgi>&) {}
void ZelMessageSender::handleGetActiveTmgi(const brin::base::shared_ptr<GetActiveTmgi>&) {}
void ZelMessageSender::handleGetAvailableTmgi(const brin::base::shared_ptr<GetAvailableTmgi>&) {}
void ZelMessageSender::handleContentDescriptionUpdateReq(
    const brin::base::shared_ptr<ContentDescriptionUpdateReq>&) {}
void ZelMessageSender::handleGetInterestedTmgiListResp(
    const brin::base::shared_ptr<GetInterestedTmgiListResp>&) {}

void ZelMessageSender::sendMessage(brin::base::shared_ptr<ZelMessage>) {}

void ZelMessageSender::postLinkStatus(bool) {}
void ZelMessageSender::postTransportFailure() {}
brin::base::shared_ptr<ZelTransportInterface> ZelMessageSender::transport() {
  return brin::base::shared_ptr<ZelTransportInterface>();
}

}  // namespace tavo

ZelTransportListener::ZelTransportListener(tavo::ZelMessageSender* messageSender)
    : _logger(nullptr), _messageSender(messageSender) {}
ZelTransportListener::~ZelTransportListener() {}
void ZelTransportListener::handleStateConnected() {}
void ZelTransportListener::handleStateDisconnected(tavo::zel_transport_error_enum) {}
