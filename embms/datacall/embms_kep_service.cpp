// Phase-1 stubs of the data-call service; the implementation follows.
#include "embms/datacall/embms_kep_service.h"

#include "embms/service/embms_callback_generator.h"

namespace tavo {

KepEventCbDispatcherService KepService::_kepEventCbDispatcherService;
brin::base::mutex KepService::_lockDataAccess;
brin::base::mutex KepService::_tranxIdLock;
int32_t KepService::tranxId = 0;
std::mutex KepService::_instanceLock;
std::condition_variable KepService::_instanceTornDown;
brin::base::shared_ptr<KepService>& KepService::p_kepInstance =
    *new brin::base::shared_ptr<KepService>();
int KepService::_instancesAlive = 0;
brin::base::mutex KepService::_initLock;
KepLibState KepService::_kepLibState = KEP_LIB_STATE_NONE;
brin::base::shared_ptr<brin::base::io_service> KepService::_pendingStartLoop;

KepEventCbDispatcherService::KepEventCbDispatcherService() {}
KepEventCbDispatcherService::~KepEventCbDispatcherService() {}
void KepEventCbDispatcherService::postToEventQueue(brin::base::shared_ptr<KepEventCbData> data) {
  (void)data;
}
void KepEventCbDispatcherService::startIoService() {}
void KepEventCbDispatcherService::dispatchEvent(const brin::base::shared_ptr<KepEventCbData>& data) {
  (void)data;
}
void KepEventCbDispatcherService::cleanUp() {}

brin::base::shared_ptr<KepService> KepService::getKepInstance(bool restartMode) {
  (void)restartMode;
  return brin::base::shared_ptr<KepService>();
}
brin::base::shared_ptr<KepService> KepService::getExistingKepInstance() {
  return brin::base::shared_ptr<KepService>();
}
void KepService::releaseKepInstance() {}

KepService::KepService(bool restartMode) : _dataSrvcHandle(nullptr) { (void)restartMode; }
KepService::~KepService() {}

void KepService::registerCallback(brin::base::shared_ptr<EmbmsCallbackGenerator> callbackGenerator,
                                  brin::base::shared_ptr<brin::base::io_service> clientService) {
  (void)callbackGenerator;
  (void)clientService;
}

bool KepService::kepNetLibInit(bool restartMode) {
  (void)restartMode;
  return false;
}
void KepService::kepNetLibInitCb(void* userData) { (void)userData; }
bool KepService::kepNetLibRelease() { return false; }
void KepService::terminateConnection() {}

void KepService::kepNetEventCbEnqueue(kep_data_srvc_hndl handle, void* userData,
                                      kep_net_evt_t event, const evt_info_s* info) {
  (void)handle;
  (void)userData;
  (void)event;
  (void)info;
}
void KepService::kepNetEventCbDispatch(brin::base::shared_ptr<KepEventCbData> data) { (void)data; }
void KepService::kepNetEventCbHandler(brin::base::shared_ptr<KepEventCbData> data) { (void)data; }
void KepService::processKepNetEvent(const brin::base::shared_ptr<KepEventCbData>& data) {
  (void)data;
}

bool KepService::kepEmbmsEnable() { return false; }
bool KepService::kepNetGetSvcHandle() { return false; }
bool KepService::kepNetEmbmsEnable() { return false; }
void KepService::kepNetReleaseSvcHandle() {}
void KepService::kepEmbmsDisable() {}

int KepService::getTransactionId() { return 0; }
void KepService::kepEmbmsTmgiActivate(const brin::base::shared_ptr<ActivateTmgi>& request) {
  (void)request;
}
void KepService::kepEmbmsTmgiDeactivate(const brin::base::shared_ptr<DeactivateTmgi>& request) {
  (void)request;
}
void KepService::kepEmbmsTmgiActivateDeactivate(
    const brin::base::shared_ptr<ActDeactTmgi>& request) {
  (void)request;
}
void KepService::kepHandleTmgiActivated(const brin::base::shared_ptr<KepEventCbData>& data) {
  (void)data;
}
void KepService::kepHandleTmgiDeactivated(const brin::base::shared_ptr<KepEventCbData>& data) {
  (void)data;
}
void KepService::kepHandleTmgiActivatedDeactivated(
    const brin::base::shared_ptr<KepEventCbData>& data) {
  (void)data;
}
uint32_t KepService::translateActivateStatusCode(uint32_t status) {
  (void)status;
  return 0;
}
uint32_t KepService::translateDeactivateStatusCode(uint32_t status) {
  (void)status;
  return 0;
}
uint32_t KepService::translateActDeactExtendedErrorCode(uint32_t code) {
  (void)code;
  return 0;
}

void KepService::kepHandleTmgiListChangedInd(const brin::base::shared_ptr<KepEventCbData>& data) {
  (void)data;
}
void KepService::kepHandleTmgiListChanged(const uint8_t* block, size_t size, bool isResponse) {
  (void)block;
  (void)size;
  (void)isResponse;
}
void KepService::postOOS(const brin::base::shared_ptr<OosNotification>& notification) {
  (void)notification;
}
void KepService::kepHandleSaiListChanged(const brin::base::shared_ptr<KepEventCbData>& data) {
  (void)data;
}
void KepService::kepHandleContentDescriptionControl(
    const brin::base::shared_ptr<KepEventCbData>& data) {
  (void)data;
}
void KepService::kepHandleTmgiServiceInterested(
    const brin::base::shared_ptr<KepEventCbData>& data) {
  (void)data;
}
void KepService::kepEmbmsGetTuneawayInfoResp(const brin::base::shared_ptr<KepEventCbData>& data) {
  (void)data;
}
void KepService::kepEmbmsGetTuneawayInfoReq(uint32_t txId) { (void)txId; }
void KepService::kepEmbmsContentDescUpdate(
    const brin::base::shared_ptr<ContentDescriptionUpdateReq>& request) {
  (void)request;
}
void KepService::kepEmbmsSvcInterestList(
    const brin::base::shared_ptr<GetInterestedTmgiListResp>& request) {
  (void)request;
}
void KepService::kepEmbmsGetAvailableTmgi() {}
void KepService::kepEmbmsGetActiveTmgi() {}

KepLibState KepService::getKepLibState() { return KEP_LIB_STATE_NONE; }

bool KepService::postToCurrentInstance(const brin::base::shared_ptr<KepEventCbData>& data) {
  (void)data;
  return false;
}
bool KepService::libInitialised() { return false; }
void KepService::postEnableFailure() {}
int KepService::nextFreeTransactionId() { return 0; }

}  // namespace tavo
