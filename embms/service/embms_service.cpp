// Phase-1 stubs of tavo::EmbmsService.
#include "embms/service/embms_service.h"

#include "embms/modem/zel_message_receiver.h"
#include "embms/modem/zel_message_sender.h"
#include "embms/modem/zel_transport_interface.h"
#include "embms/service/embms_callback_generator.h"

namespace tavo {

const char* const kEmbmsServiceVersion = "00.04.22";

brin::base::shared_ptr<EmbmsServiceInterface> createEmbmsService(EmbmsServiceConfigInfo config,
                                                                 ZelIpConfigInfo ipConfig) {
  return brin::base::shared_ptr<EmbmsServiceInterface>(new EmbmsService(config, ipConfig));
}

EmbmsService::EmbmsService(EmbmsServiceConfigInfo config, ZelIpConfigInfo ipConfig)
    : logger(nullptr),
      serviceState(SERVICE_STATE_INIT),
      registrationClaimed(false),
      callbackRegistered(false),
      configInfo(config),
      ipConfigInfo(ipConfig),
      muxId(-1),
      packetDataHandle(0),
      packetDataHandleValid(false),
      embmsEnablePending(false),
      embmsDisablePending(false),
      embmsEnabled(false),
      cachedInterfaceIndex(0),
      boundSubscription(EMBMS_SUBS_NONE),
      tornDown(false) {}

EmbmsService::~EmbmsService() {}

int EmbmsService::registerCallback(brin::base::shared_ptr<EmbmsServiceCallbackInterface>) {
  return 0;
}
int EmbmsService::enable() { return 0; }
int EmbmsService::disable() { return 0; }
int EmbmsService::activateTmgi(unsigned long long, int, std::list<uint32_t>, std::list<uint32_t>,
                               std::list<EmbmsServiceIpPort>) {
  return 0;
}
int EmbmsService::deactivateTmgi(unsigned long long) { return 0; }
int EmbmsService::getAvailableTMGIList() { return 0; }
int EmbmsService::getActiveLogPacketIDs(std::list<int>) { return 0; }
int EmbmsService::deliverLogPacket(int, std::string) { return 0; }
int EmbmsService::getSignalStrength() { return 0; }
int EmbmsService::getTime() { return 0; }
std::string EmbmsService::getVersion() { return kEmbmsServiceVersion; }
int EmbmsService::getActiveTMGIList() { return 0; }
int EmbmsService::getCoverageState() { return 0; }
int EmbmsService::actDeactTMGI(unsigned long long, int, std::list<uint32_t>, std::list<uint32_t>,
                               unsigned long long, std::list<EmbmsServiceIpPort>) {
  return 0;
}
int EmbmsService::contentDescription(unsigned long long, int, int*, int*) { return 0; }
void EmbmsService::getE911State() {}
int EmbmsService::getPLMNListRequest() { return 0; }
int EmbmsService::getInterestedTMGIListResponse(std::list<unsigned long long>) { return 0; }
int EmbmsService::getCurrentRat() { return 0; }
int EmbmsService::getTuneawayInfoReq(uint32_t) { return 0; }

int EmbmsService::registerCallback_unit_test_only(
    brin::base::shared_ptr<EmbmsServiceCallbackInterface>,
    brin::base::shared_ptr<ZelTransportInterface>) {
  return 0;
}
void EmbmsService::reset() {}

void EmbmsService::setState(embms_service_states_enum) {}
embms_service_states_enum EmbmsService::getState() const { return serviceState.load(); }
void EmbmsService::linkEstablished() {}
bool EmbmsService::isEmbmsEnablePending() const { return false; }
bool EmbmsService::isEmbmsDisablePending() const { return false; }
bool EmbmsService::isClientInEmbmsEnabledState() const { return false; }
void EmbmsService::setEmbmsEnablePending(bool) {}
void EmbmsService::setEmbmsDisablePending(bool) {}
void EmbmsService::setEmbmsEnabled(bool) {}
void EmbmsService::setEnableResponseParams(const std::string&, int) {}
void EmbmsService::setPacketDataInterfaceHandle(unsigned long, bool) {}
std::string EmbmsService::getNetworkInterfaceName() const { return std::string(); }

void EmbmsService::sendNASIndicationRegister() {}
void EmbmsService::sendDSDIndicationRegister() {}
void EmbmsService::sendGetCurrentDdsReq() {}
void EmbmsService::sendNasBindSubReq(embms_dsd_bind_subscription_enum) {}
void EmbmsService::resetSenderConnection() {}
void EmbmsService::handleCurrentSubsInd(embms_dsd_bind_subscription_enum,
                                        embms_dds_switch_type_enum) {}
void EmbmsService::handleAllSubsBindingComleted() {}
void EmbmsService::connectionUp() {}
void EmbmsService::connectionDown() {}
void EmbmsService::connectionSetupFailure() {}
void EmbmsService::embmsInterfaceError() {}
void EmbmsService::sendNASEnableEmbms() {}
void EmbmsService::sendNASDisableEmbms() {}
int EmbmsService::getSib16Time() { return 0; }
void EmbmsService::sendWDSIndicationRegister() {}
void EmbmsService::sendWdsBindSubReq(embms_dsd_bind_subscription_enum) {}
bool EmbmsService::sendBindMuxDataPort(bool) { return false; }
void EmbmsService::sendWDSStartNwIface() {}
void EmbmsService::sendWDSStopNwIface() {}
void EmbmsService::sendGetSaiListQueryReq() {}

void EmbmsService::handleTimeResponse(const embms_response_code_enum&, const long long&,
                                      const bool&, const bool&, const int&, const long&) {}
void EmbmsService::handleE911Response(bool) {}
void EmbmsService::handleE911Ind(bool) {}
void EmbmsService::handleNasServCellSibResp(embms_response_code_enum, unsigned short) {}
void EmbmsService::handleNasServCellSibInd(unsigned char, uint64_t, std::string) {}

int EmbmsService::registerPipeline(const char*,
                                   const brin::base::shared_ptr<EmbmsServiceCallbackInterface>&,
                                   const brin::base::shared_ptr<ZelTransportInterface>*) {
  return 0;
}
int EmbmsService::checkGate() const { return 0; }
void EmbmsService::teardown() {}
bool EmbmsService::onOwnLoopThread() const { return false; }

}  // namespace tavo
