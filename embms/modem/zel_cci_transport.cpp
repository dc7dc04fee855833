// The modem transport over the modem control-message client library.
#include "embms/modem/zel_cci_transport.h"

#include "embms/messages/zel_message_header.h"
#include "embms/modem/zel_message_receiver.h"

namespace tavo {

zel_client_os_params nasOsParams = {};
zel_client_os_params dsdOsParams = {};
zel_client_os_params wdsOsParams = {};

brin::base::mutex& ZelCciTransport::_lockTolbinCallbackAccess = *new brin::base::mutex();
brin::base::shared_ptr<brin::base::io_service>& ZelCciTransport::_zelCciTransportThread =
    *new brin::base::shared_ptr<brin::base::io_service>();
ZelCciTransport* ZelCciTransport::_zelCciTransport = nullptr;
std::set<ZelCciTransport*>& ZelCciTransport::_zelCciCallbackReceivers =
    *new std::set<ZelCciTransport*>();
zel_client_os_params ZelCciTransport::nasNotifierOsParams = {};
zel_client_os_params ZelCciTransport::dsdNotifierOsParams = {};
zel_client_os_params ZelCciTransport::wdsNotifierOsParams = {};
std::set<ZelCciTransport*>& ZelCciTransport::_liveZelCciTransports =
    *new std::set<ZelCciTransport*>();
zel_client_struct* ZelCciTransport::_nasNotifier = nullptr;
zel_client_struct* ZelCciTransport::_dsdNotifier = nullptr;
ZelCciTransport* ZelCciTransport::_postedHandlerTarget = nullptr;
std::condition_variable_any& ZelCciTransport::_postedHandlerDone =
    *new std::condition_variable_any();

ZelCciTransport::ZelCciTransport(const ZelCciConfigInfo& config)
    : ZelTransportBase(kDefaultBufferSize),
      connectionValid(false),
      nasUserHandle(nullptr),
      wdsUserHandle(nullptr),
      dsdUserHandle(nullptr),
      configValue(config.value == 0 ? 128 : config.value),
      currentServiceStatus(0) {}

ZelCciTransport::ZelCciTransport()
    : ZelTransportBase(kDefaultBufferSize),
      connectionValid(false),
      nasUserHandle(nullptr),
      wdsUserHandle(nullptr),
      dsdUserHandle(nullptr),
      configValue(128),
      currentServiceStatus(0) {}

ZelCciTransport::~ZelCciTransport() {}

int ZelCciTransport::initConnection() { return ZEL_TRANSPORT_FAILURE; }
int ZelCciTransport::closeConnection() { return ZEL_TRANSPORT_SUCCESS; }
int ZelCciTransport::validateAndSendZelMessage(brin::base::shared_ptr<ZelMessage>) {
  return ZEL_TRANSPORT_FAILURE;
}
void ZelCciTransport::handleConnectionMonitorTimerEvent(const unsigned int&) {}
bool ZelCciTransport::connectToServer() { return false; }
void ZelCciTransport::shutdownAndCleanup() {}
void ZelCciTransport::execute() {}
void ZelCciTransport::printConnectivityInfo() {}

void ZelCciTransport::zel_nas_lumo_notify_cb(zel_client_struct*, zel_idl_service_object*,
                                             zel_client_notify_event_type, void*) {}
void ZelCciTransport::zel_dsd_lumo_notify_cb(zel_client_struct*, zel_idl_service_object*,
                                             zel_client_notify_event_type, void*) {}
void ZelCciTransport::zel_wds_lumo_notify_cb(zel_client_struct*, zel_idl_service_object*,
                                             zel_client_notify_event_type, void*) {}
void ZelCciTransport::zelCciNasInit(const int&) {}
void ZelCciTransport::zelCciDsdInit(const int&) {}
void ZelCciTransport::zelCciWdsInit(const int&) {}
void ZelCciTransport::zelCciNasRelease(const int&) {}
void ZelCciTransport::zelCciDsdRelease(const int&) {}
void ZelCciTransport::zelCciWdsRelease() {}
void ZelCciTransport::checkAndSendTransportStatusInd(unsigned char) {}
bool ZelCciTransport::isAllServiceInitSuccess() { return false; }
void ZelCciTransport::sendServiceDownMessage() {}
bool ZelCciTransport::addZelCciCallbackReceiver(ZelCciTransport*) { return false; }
bool ZelCciTransport::removeZelCciCallbackReceiver(ZelCciTransport*) { return false; }
void ZelCciTransport::zelCciNasIndCbWrap(zel_client_struct*, unsigned int, void*, unsigned int,
                                         void*) {}
void ZelCciTransport::zelCciDsdIndCbWrap(zel_client_struct*, unsigned int, void*, unsigned int,
                                         void*) {}
void ZelCciTransport::zelCciWdsIndCbWrap(zel_client_struct*, unsigned int, void*, unsigned int,
                                         void*) {}
void ZelCciTransport::zelCciNasErrorCbWrap(zel_client_struct*, int, void*) {}
void ZelCciTransport::zelCciDsdErrorCbWrap(zel_client_struct*, int, void*) {}
void ZelCciTransport::zelCciWdsErrorCbWrap(zel_client_struct*, int, void*) {}
void ZelCciTransport::zelCciNasIndCb(zel_client_struct*, unsigned int, void*, unsigned int,
                                     void*) {}
void ZelCciTransport::zelCciDsdIndCb(zel_client_struct*, unsigned int, void*, unsigned int,
                                     void*) {}
void ZelCciTransport::zelCciWdsIndCb(zel_client_struct*, unsigned int, void*, unsigned int,
                                     void*) {}
void ZelCciTransport::zelCciHandleIndication(void*, unsigned int, unsigned int, std::string,
                                             uint8_t) {}
void ZelCciTransport::zelCciHandleServiceError(zel_client_struct*, int, void*) {}
void ZelCciTransport::zel_nas_lumo_error_notify_cb(zel_client_struct*, int, void*) {}
void ZelCciTransport::zel_dsd_lumo_error_notify_cb(zel_client_struct*, int, void*) {}
void ZelCciTransport::zel_wds_lumo_error_notify_cb(zel_client_struct*, int, void*) {}

bool ZelCciTransport::beginPostedHandler() { return false; }
void ZelCciTransport::endPostedHandler() {}
ZelCciTransport* ZelCciTransport::notificationTarget() { return nullptr; }
void ZelCciTransport::postToTransportLoop(ZelCciTransport*,
                                          void (ZelCciTransport::*)(const int&)) {}
bool ZelCciTransport::registerNotifier(zel_idl_service_object*, zel_client_os_params*,
                                       zel_client_notify_cb, zel_client_struct**, const char*,
                                       ZelCciTransport*) {
  return false;
}

brin::base::shared_ptr<ZelTransportInterface> createZelCciTransport(
    const ZelCciConfigInfo& config) {
  return brin::base::shared_ptr<ZelTransportInterface>(new ZelCciTransport(config));
}

}  // namespace tavo
