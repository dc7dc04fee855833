// Phase-1 stub: every member with a trivial body.
#include "embms/modem/zel_message_receiver.h"

#include "embms/messages/zel_message_header.h"
#include "embms/service/embms_callback_generator.h"

namespace tavo {

ZelMessageReceiver::ZelMessageReceiver(brin::base::shared_ptr<EmbmsCallbackGenerator> generator,
                                       brin::base::shared_ptr<brin::base::io_service> callbackLoop)
    : logger(brin::logging::log_interface_adapter::get_logger_from_repository(
          brin::logging::kServiceLoggerName, brin::logging::LEVEL_KEEP)),
      generator(generator),
      callbackLoop(callbackLoop) {}

ZelMessageReceiver::~ZelMessageReceiver() {}

void ZelMessageReceiver::handleZelMessage(const brin::base::shared_ptr<ZelMessage>& /*message*/) {}
void ZelMessageReceiver::handleTransportStatus(const brin::base::shared_ptr<TransportStatus>& /*status*/) {}
bool ZelMessageReceiver::handleWdsMessage(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasMessage(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleDsdMessage(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasResponseMessage(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasIndicationMessage(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleDsdResponseMessage(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleDsdIndicationMessage(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleWdsResponseMessage(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleWdsIndicationMessage(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasIndicationRegisterResp(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleDsdIndResisterResp(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasBindSubResp(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleDsdGetCurrentDDSResp(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleDsdCurrentDDSInd(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasConfigEmbmsResp(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasEmbmsStatusInd(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasSysInfoResp(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasSysInfoInd(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasSysInfoMessage(const void* /*record*/, bool /*isResponse*/) { return false; }
bool ZelMessageReceiver::handleNasSystemPreferenceResp(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasSystemPreferenceInd(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasGetEmbmsSigExtResp(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasGetLteSib16NetworkTimeResp(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasGetServCellSibResp(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }
bool ZelMessageReceiver::handleNasGetServCellSibInd(const brin::base::shared_ptr<ZelMessage>& /*message*/) { return false; }

}  // namespace tavo
