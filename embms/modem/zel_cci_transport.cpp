// The modem transport over the modem control-message client library.
#include "embms/modem/zel_cci_transport.h"

#include <android/log.h>

#include <cstring>
#include <vector>

#include "dsd_service_v01.h"
#include "embms/messages/message_utils.h"
#include "embms/messages/zel_message_header.h"
#include "embms/modem/zel_message_receiver.h"
#include "nas_service_v01.h"
#include "runtime/base/service_event.h"
#include "runtime/logging/logger.h"
#include "wds_service_v01.h"

// Every line of this transport starts with "LUMO_SERVER", with no separator.
#define CCI_LOG(level, message) BRIN_LOG(_logger, level, "LUMO_SERVER" << message)
// Lines of the static callbacks, through the repository's logger.
#define CCI_STATIC_LOG(level, message) \
  BRIN_LOG(brin::logging::service_logger(), level, "LUMO_SERVER" << message)
// Android log lines of the notifier callbacks.
#define CCI_ANDROID_LOG(text) __android_log_print(ANDROID_LOG_ERROR, kAndroidLogTag, "%s", text)

namespace tavo {

namespace {

// Tag of the Android log lines that the notifier callbacks write. Other lines go through the
// logger and get the same text from the macros instead.
constexpr char kAndroidLogTag[] = "LUMO_SERVER";
constexpr char kPlatformName[] = "ZEL-Transport-Platform-Linux";

// Service-object getter arguments: IDL major version, minor version, tool
// version.
constexpr int32_t kIdlMajor = 1;
// The NAS and DSD values are used twice: in connectToServer for the notifier and in zelCciNasInit
// or zelCciDsdInit for the client. Sharing the constants keeps both on the same interface version;
// the WDS value serves only zelCciWdsInit.
constexpr int32_t kNasIdlMinor = 0x141;
constexpr int32_t kDsdIdlMinor = 0x4D;
constexpr int32_t kWdsIdlMinor = 0xDE;
constexpr int32_t kIdlTool = 6;

// These four values are the same in every frame that writeFrameHeader builds. The transaction id
// therefore cannot pair an answer with its request; the pairing comes from the synchronous send,
// which knows the message id it asked for.
constexpr uint8_t kFrameInterfaceType = 1;
constexpr uint8_t kFrameControl = 0x80;
constexpr uint8_t kFrameClientId = 1;
constexpr uint16_t kFrameTransactionId = 1;

}  // namespace

// Handed to the library by address when a client is made. Static storage means they outlast every
// client and every transport instance, and also that all instances share them.
zel_client_os_params nasOsParams = {};
zel_client_os_params dsdOsParams = {};
zel_client_os_params wdsOsParams = {};

// The process-wide objects are made at load and never destroyed: library
// callbacks and the transport loop may still reach them while the process
// exits.
brin::base::mutex& ZelCciTransport::_lockTolbinCallbackAccess = *new brin::base::mutex();
brin::base::shared_ptr<brin::base::io_service>& ZelCciTransport::_zelCciTransportThread =
    *new brin::base::shared_ptr<brin::base::io_service>();
// The instance that service notifications are sent to: the one constructed last. Not owned; its
// destructor resets it, and both sides hold _lockTolbinCallbackAccess while touching it.
ZelCciTransport* ZelCciTransport::_zelCciTransport = nullptr;
// Instances that accept indication and error callbacks, from connectToServer until
// shutdownAndCleanup. This is narrower than _liveZelCciTransports, which holds an instance from
// its constructor to its destructor. A closed transport can thus still run posted handlers while
// its client callbacks are dropped.
std::set<ZelCciTransport*>& ZelCciTransport::_zelCciCallbackReceivers =
    *new std::set<ZelCciTransport*>();
zel_client_os_params ZelCciTransport::nasNotifierOsParams = {};
zel_client_os_params ZelCciTransport::dsdNotifierOsParams = {};
zel_client_os_params ZelCciTransport::wdsNotifierOsParams = {};
std::set<ZelCciTransport*>& ZelCciTransport::_liveZelCciTransports =
    *new std::set<ZelCciTransport*>();
// The notifiers belong to the process and not to one transport. Once set they stay for later
// connects, and registerNotifier leaves a non-null one alone.
zel_client_struct* ZelCciTransport::_nasNotifier = nullptr;
zel_client_struct* ZelCciTransport::_dsdNotifier = nullptr;
// The instance whose posted handler is running now, or null. One slot is enough because posted
// handlers run one after the other on the single-threaded loop. Guarded by
// _lockTolbinCallbackAccess, like the condition variable that announces its reset.
ZelCciTransport* ZelCciTransport::_postedHandlerTarget = nullptr;
std::condition_variable_any& ZelCciTransport::_postedHandlerDone =
    *new std::condition_variable_any();
// Posted calls name this object as their target instead of the transport. It is never destroyed,
// so a call still queued when its transport is deleted has a valid object to run on and can find
// out that the transport is gone.
ZelCciTransport::LoopDispatcher& ZelCciTransport::_loopDispatcher =
    *new ZelCciTransport::LoopDispatcher();

// ---------------------------------------------------------------- lifetime

ZelCciTransport::ZelCciTransport(const ZelCciConfigInfo& config)
    : ZelTransportBase(kDefaultBufferSize),
      connectionValid(false),
      nasUserHandle(nullptr),
      wdsUserHandle(nullptr),
      dsdUserHandle(nullptr),
      configValue(config.value == 0 ? 128 : config.value),
      currentServiceStatus(0),
      _sendInFlight(false) {
  CCI_LOG(brin::logging::LEVEL_DEBUG, "ZelCciTransport constructor with config");
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  // One loop for the life of the process: a loop must never be destroyed
  // while its worker runs, and later instances share it.
  if (!_zelCciTransportThread) {
    // The loop is created under the registry lock, so two instances constructed at the same time
    // cannot both see a null pointer and start two loops. Two loops would break the rule that one
    // posted handler runs at a time.
    _zelCciTransportThread = brin::base::shared_ptr<brin::base::io_service>(
        new brin::base::io_service_single_threaded(1));
    _zelCciTransportThread->set_name("ZEL_CCI_TRANSPORT");
    _zelCciTransportThread->start();
  }
  // From here posted handlers can find this instance, and service notifications go to it instead
  // of to an earlier one. The earlier instance stays live and keeps its own clients.
  _liveZelCciTransports.insert(this);
  _zelCciTransport = this;
}

ZelCciTransport::ZelCciTransport()
    : ZelTransportBase(kDefaultBufferSize),
      connectionValid(false),
      nasUserHandle(nullptr),
      wdsUserHandle(nullptr),
      dsdUserHandle(nullptr),
      configValue(128),
      currentServiceStatus(0),
      _sendInFlight(false) {
  CCI_LOG(brin::logging::LEVEL_DEBUG, "ZelCciTransport constructor");
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  _liveZelCciTransports.insert(this);
  _zelCciTransport = this;
  _shutdown.store(false);
  if (!_zelCciTransportThread) {
    _zelCciTransportThread = brin::base::shared_ptr<brin::base::io_service>(
        new brin::base::io_service_single_threaded(1));
    _zelCciTransportThread->set_name("ZEL_CCI_TRANSPORT");
    _zelCciTransportThread->start();
  }
}

ZelCciTransport::~ZelCciTransport() {
  CCI_LOG(brin::logging::LEVEL_DEBUG, "ZelCciTransport destructor");
  // Leave every process-wide table, so that no callback, no notification and
  // no posted event reaches this instance any more, then wait for a posted
  // handler of this instance that is under way.
  _lockTolbinCallbackAccess.lock();
  _liveZelCciTransports.erase(this);
  _zelCciCallbackReceivers.erase(this);
  // A newer instance may have taken this place already. Clearing it without the test would cut
  // that instance off from service notifications.
  if (_zelCciTransport == this) _zelCciTransport = nullptr;
  while (_postedHandlerTarget == this) _postedHandlerDone.wait(_lockTolbinCallbackAccess);
  _lockTolbinCallbackAccess.unlock();
}

// ---------------------------------------------------------------- posting

void ZelCciTransport::postToTransportLoop(ZelCciTransport* target, PostedHandler handler) {
  const PostedCall call{target, handler, 0};
  tavo::post(&LoopDispatcher::run, call, &_loopDispatcher, _zelCciTransportThread);
}

// Runs one posted call on the loop. The liveness test and the marking of the target happen under
// one hold of the registry lock, which leaves the destructor two cases: it erased the instance
// first and the call is dropped, or the call was marked first and the destructor waits for it. A
// handler must therefore not delete its own transport, because that wait ends only after the
// handler has returned.
void ZelCciTransport::LoopDispatcher::run(const PostedCall& call) {
  {
    brin::base::scope_lock registry(_lockTolbinCallbackAccess);
    if (_liveZelCciTransports.count(call.transport) == 0) {
      // Uses the static log macro because the member logger belongs to an instance that no longer
      // exists. The pointer itself serves as a lookup key and is not followed.
      CCI_STATIC_LOG(brin::logging::LEVEL_DEBUG,
                     "Dropping a service event for a transport that is gone");
      return;
    }
    _postedHandlerTarget = call.transport;
  }
  (call.transport->*call.handler)(call.value);
  // The registry lock is not held while the handler runs. An init handler can wait for the modem
  // up to its timeout, and library callbacks need this same lock. It is taken again here to clear
  // the mark and wake a destructor that waits for it.
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  _postedHandlerTarget = nullptr;
  _postedHandlerDone.notify_all();
}

// ---------------------------------------------------------------- connection

int ZelCciTransport::initConnection() {
  // The lock is held through the whole base call, so notifications and client callbacks, which
  // take it too, wait until the set-up step is over.
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  CCI_LOG(brin::logging::LEVEL_DEBUG, "initConnection");
  return ZelTransportBase::initConnection();
}

int ZelCciTransport::closeConnection() {
  // Marked before any lock, so that a client creation under way sees it.
  _shutdown.store(true);
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  CCI_LOG(brin::logging::LEVEL_DEBUG, "closeConnection");
  return ZelTransportBase::closeConnection();
}

bool ZelCciTransport::registerNotifier(zel_idl_service_object* serviceObject,
                                       zel_client_os_params* osParams,
                                       zel_client_notify_cb callback,
                                       zel_client_struct** notifier, const char* serviceName,
                                       ZelCciTransport* transport) {
  // True is returned only when a new notifier was made and registered. False covers both an
  // existing notifier and a failure, so a caller that must tell these apart has to look at the
  // pointer before the call, as connectToServer does.
  if (*notifier != nullptr) return false;
  zel_client_struct* handle = nullptr;
  int rc = zel_client_notifier_init(serviceObject, osParams, &handle);
  if (rc != 0) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR, "connectToServer: " << serviceName
                                                   << " zel_client_notifier_init failed: " << rc);
    return false;
  }
  // The transport goes along as user data, but the NAS and DSD callbacks do not use it. The
  // notifier can outlive this instance, so they look up the current transport in _zelCciTransport
  // instead.
  rc = zel_client_register_notify_cb(handle, callback, transport);
  if (rc != 0) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "connectToServer: " << serviceName
                                       << " zel_client_register_notify_cb failed: " << rc);
    // Not kept: the next connect makes a new one.
    zel_client_release(handle);
    return false;
  }
  *notifier = handle;
  return true;
}

// Registers for service notifications and asks for clients, but makes none itself. The clients
// come from handlers on the transport loop, and link up is reported once NAS and DSD both have
// one. True therefore means that the connection was started, not that it can send. A failed
// notifier registration is logged and does not change the result, whereas a missing service object
// gives false.
bool ZelCciTransport::connectToServer() {
  CCI_LOG(brin::logging::LEVEL_DEBUG,
          "connectToServer: Running Platform Configuration : " << kPlatformName);
  CCI_LOG(brin::logging::LEVEL_DEBUG, "connectToServer: Connecting to ZEL services");
  if (_shutdown.load()) {
    CCI_LOG(brin::logging::LEVEL_DEBUG, "Received shutdown notification");
    return false;
  }
  // Done before any client of this connect exists, because the callback wrappers drop what comes
  // for an unregistered instance and the first indications would be lost.
  addZelCciCallbackReceiver(this);

  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  zel_idl_service_object* nasService =
      nas_get_service_object_internal_v01(kIdlMajor, kNasIdlMinor, kIdlTool);
  if (nasService == nullptr) {
    CCI_LOG(brin::logging::LEVEL_ERROR, "connectToServer - Failed to get NAS service object");
    return false;
  }
  // Must be read before registerNotifier, which may set the pointer. On a first connect it is
  // false, and the new notifier brings the service-up event. On a reconnect it is true, and the
  // init is posted below. Read afterwards, it would be true in both cases and request the client
  // twice.
  const bool hadNasNotifier = _nasNotifier != nullptr;
  registerNotifier(nasService, &nasNotifierOsParams, &ZelCciTransport::zel_nas_lumo_notify_cb,
                   &_nasNotifier, "NAS", this);

  zel_idl_service_object* dsdService =
      dsd_get_service_object_internal_v01(kIdlMajor, kDsdIdlMinor, kIdlTool);
  if (dsdService == nullptr) {
    CCI_LOG(brin::logging::LEVEL_ERROR, "connectToServer - Failed to get DSD service object");
    return false;
  }
  const bool hadDsdNotifier = _dsdNotifier != nullptr;
  registerNotifier(dsdService, &dsdNotifierOsParams, &ZelCciTransport::zel_dsd_lumo_notify_cb,
                   &_dsdNotifier, "DSD", this);

  // A notifier registered by an earlier connect reports nothing new for a
  // service that stayed up, so ask for that service's client here; a new
  // notifier reports the service up by itself.
  if (hadNasNotifier) postToTransportLoop(this, &ZelCciTransport::zelCciNasInit);
  // Both requests are posted only after the two service objects were found, so a connect that
  // fails on DSD has not asked for a NAS client either. If a client already exists, the handler
  // returns without doing anything.
  if (hadDsdNotifier) postToTransportLoop(this, &ZelCciTransport::zelCciDsdInit);

  CCI_LOG(brin::logging::LEVEL_DEBUG, "connectToServer - Done !!");
  return true;
}

void ZelCciTransport::shutdownAndCleanup() {
  // The release methods called below take _connectionLock again on the same thread, so it has to
  // be a recursive lock. Holding it here also makes the clean-up wait for a synchronous send or a
  // client creation that is under way.
  brin::base::scope_lock connection(_connectionLock);
  CCI_LOG(brin::logging::LEVEL_DEBUG, "shutdownAndCleanup: Cleaning up connection artifacts");
  // Set before the releases because they report link down on their own unless this flag is set.
  // With it, the closing is left to the base clean-up at the end instead of being announced once
  // for each service.
  _shutdown.store(true);
  currentServiceStatus = 0;
  // Taken out before the clients are released, so indications and errors that arrive during the
  // release are dropped by the wrappers. The call also waits for a callback that is still running,
  // since the wrappers hold the registry lock throughout.
  removeZelCciCallbackReceiver(this);
  zelCciNasRelease(0);
  zelCciDsdRelease(0);
  connectionValid = false;
  nasUserHandle.store(nullptr);
  wdsUserHandle.store(nullptr);
  dsdUserHandle.store(nullptr);
  ZelTransportBase::shutdownAndCleanup();
}

void ZelCciTransport::handleConnectionMonitorTimerEvent(const unsigned int& timerId) {
  CCI_LOG(brin::logging::LEVEL_TRACE, "handleConnectionMonitorTimerEvent");
  ZelTransportBase::handleConnectionMonitorTimerEvent(timerId);
}

// Returns at once. Answers come back from the synchronous send and indications from library
// callbacks, so there is nothing for a receiver thread to read.
void ZelCciTransport::execute() {
  CCI_LOG(brin::logging::LEVEL_DEBUG,
          "Receiver thread is not needed for TOLBIN support...exiting");
  CCI_LOG(brin::logging::LEVEL_DEBUG, "Receiver thread has exited");
}

void ZelCciTransport::printConnectivityInfo() {
  // The handles are cast to void pointers so that they are printed as addresses. Each is loaded
  // separately and without _connectionLock, so the line can mix values from before and after a
  // change.
  CCI_LOG(brin::logging::LEVEL_DEBUG,
          "Connection Valid : " << (connectionValid ? "True" : "False")
                                << ", NAS user handle : " << static_cast<void*>(nasUserHandle.load())
                                << ", WDS user handle : " << static_cast<void*>(wdsUserHandle.load())
                                << ", DSD user handle : "
                                << static_cast<void*>(dsdUserHandle.load()));
}

// ---------------------------------------------------------------- send

void ZelCciTransport::writeFrameHeader(uint8_t* out, uint8_t serviceType, uint8_t ctrlFlags,
                                       uint32_t msgId, uint32_t payloadLength) {
  out[kZelFrameInterfaceTypeOffset] = kFrameInterfaceType;
  write16BitsInLittleEndian(reinterpret_cast<char*>(out + kZelFrameLengthOffset),
                            static_cast<uint16_t>(payloadLength + kZelFrameLengthOverhead));
  out[kZelFrameControlOffset] = kFrameControl;
  out[kZelFrameServiceTypeOffset] = serviceType;
  out[kZelFrameClientIdOffset] = kFrameClientId;
  out[kZelFrameCtrlFlagsOffset] = ctrlFlags;
  write16BitsInLittleEndian(reinterpret_cast<char*>(out + kZelFrameTransactionIdOffset),
                            kFrameTransactionId);
  write16BitsInLittleEndian(reinterpret_cast<char*>(out + kZelFrameMessageIdOffset),
                            static_cast<uint16_t>(msgId));
  write16BitsInLittleEndian(reinterpret_cast<char*>(out + kZelFramePayloadLengthOffset),
                            static_cast<uint16_t>(payloadLength));
}

// Sends one request and waits for the answer, which goes to the receiver through handleZelMessage
// and not to the caller. _connectionLock is held all the way: the release methods take it too, so
// the handle stays valid during the call, and only one send at a time uses _responseBuffer.
// SUCCESS means that no connection error occurred. It is also returned for a frame that is dropped
// as too short and for an answer that is empty or too long.
int ZelCciTransport::validateAndSendZelMessage(brin::base::shared_ptr<ZelMessage> message) {
  brin::base::scope_lock connection(_connectionLock);
  CCI_LOG(brin::logging::LEVEL_DEBUG, "validateAndSendZelMessage");
  // Tested before the message itself, so even a null message gives FAILURE and not INVALID_PARAMS
  // while the link is down.
  if (_state.load() != ZEL_STATE_LINK_UP) {
    CCI_LOG(brin::logging::LEVEL_DEBUG, "validateAndSendZelMessage: Not Connected");
    return ZEL_TRANSPORT_FAILURE;
  }
  if (!message) {
    CCI_LOG(brin::logging::LEVEL_DEBUG, "validateAndSendZelMessage: Invalid Params");
    return ZEL_TRANSPORT_INVALID_PARAMS;
  }
  const uint32_t length = message->getBufferLength();
  if (length < kZelFrameHeaderSize || message->getBuffer() == nullptr) {
    CCI_LOG(brin::logging::LEVEL_DEBUG,
            "validateAndSendZelMessage: Invalid Header. Dropping message of size: " << length);
    return ZEL_TRANSPORT_SUCCESS;
  }
  // A header that is already attached is trusted as it is; otherwise the frame is parsed once and
  // the result stays with the message. The length test above has to come first, because the 13
  // header bytes must exist before they are read.
  if (message->getHeader() == nullptr) message->setHeader(message_utils::parseZelHeaders(message));
  const uint64_t serviceType = message->getHeader()->getServiceType();
  const uint32_t msgId = static_cast<uint32_t>(message->getHeader()->getMsgType());

  zel_client_struct* handle = nullptr;
  switch (serviceType) {
    case kZelServiceNas:
      handle = nasUserHandle.load();
      break;
    case kZelServiceWds:
      handle = wdsUserHandle.load();
      break;
    case kZelServiceDsd:
      handle = dsdUserHandle.load();
      break;
    default:
      CCI_LOG(brin::logging::LEVEL_DEBUG, "validateAndSendZelMessage: Unsupported message type : "
                                              << serviceType << ". Dropping message !");
      return ZEL_TRANSPORT_INVALID_PARAMS;
  }
  // Link up guarantees a NAS and a DSD client but not a WDS one, since isAllServiceInitSuccess
  // does not look at WDS. A WDS request can therefore end here on a link that is up.
  if (handle == nullptr) {
    CCI_LOG(brin::logging::LEVEL_ERROR, "validateAndSendZelMessage: No client for service : "
                                            << serviceType << ". Dropping message !");
    return ZEL_TRANSPORT_FAILURE;
  }

  // The response payload goes after the room for its frame header.
  const unsigned int capacity =
      static_cast<unsigned int>(_responseBuffer.size() - kZelFrameHeaderSize);
  unsigned int received = 0;
  {
    brin::base::scope_lock held(_heldIndicationLock);
    // From here on, arriving indications are queued. The flag has to be set before the library
    // call, because an indication can arrive while the call is still waiting. Every way out after
    // this point has to call releaseHeldIndications, or indications would stay in the queue.
    _sendInFlight = true;
  }
  // The library gets the message id as an argument and only the payload as data, so the frame
  // header stays inside the process. A frame of 20 bytes sends 7, and one of exactly 13 bytes
  // sends an empty payload.
  const int rc = zel_client_send_raw_msg_sync(
      handle, msgId, message->getBuffer() + kZelFrameHeaderSize, length - kZelFrameHeaderSize,
      _responseBuffer.data() + kZelFrameHeaderSize, capacity, &received, kSendTimeoutMs);
  if (rc != 0) {
    CCI_LOG(brin::logging::LEVEL_DEBUG, "Failed to send ZEL message. Connection Error : " << rc);
    terminateConnection();
    // Held indications are passed on even though the send failed; they arrived independently of
    // its answer. This also turns direct delivery back on for the next ones.
    releaseHeldIndications();
    return ZEL_TRANSPORT_FAILURE;
  }
  if (received == 0) {
    CCI_LOG(brin::logging::LEVEL_DEBUG, "Received an empty response for request : " << msgId);
  } else if (received > capacity) {
    CCI_LOG(brin::logging::LEVEL_ERROR,
            "Received a response with an invalid length for request : "
                << msgId << ", Max internal response buffer length : " << capacity
                << ", Actual response length : " << received);
  } else {
    // The answer comes without a frame, so one is built around it from the request's service type
    // and message id. The receiver then sees the same layout as for indications and tells the two
    // apart by the control flag.
    writeFrameHeader(_responseBuffer.data(), static_cast<uint8_t>(serviceType),
                     static_cast<uint8_t>(kZelCtrlFlagResponse), msgId, received);
    handleZelMessage(reinterpret_cast<const char*>(_responseBuffer.data()),
                     received + kZelFrameHeaderSize);
  }
  // Comes after the answer was handed over. The other way round, follow-up indications would reach
  // the receiver ahead of the answer they belong to.
  releaseHeldIndications();
  CCI_LOG(brin::logging::LEVEL_DEBUG,
          "validateAndSendZelMessage - ZEL Message sent SUCCESSFULLY  msgId - " << msgId);
  return ZEL_TRANSPORT_SUCCESS;
}

// Hands over the queued frames in arrival order, then lets indications pass directly again. The
// lock covers the loop and the flag together: an indication arriving meanwhile waits at the lock,
// finds the flag cleared and is handed over last. Clearing the flag outside the lock would let it
// overtake the queued ones.
void ZelCciTransport::releaseHeldIndications() {
  brin::base::scope_lock held(_heldIndicationLock);
  for (const std::vector<uint8_t>& frame : _heldIndications) {
    handleZelMessage(reinterpret_cast<const char*>(frame.data()), frame.size());
  }
  _heldIndications.clear();
  _sendInFlight = false;
}

// ---------------------------------------------------------------- notifiers

void ZelCciTransport::handleNotifierEvent(zel_client_notify_event_type event, PostedHandler init,
                                          PostedHandler release, const char* downText,
                                          const char* upText) {
  if (event != ZEL_CLIENT_SERVICE_DOWN && event != ZEL_CLIENT_SERVICE_UP) return;
  CCI_ANDROID_LOG(event == ZEL_CLIENT_SERVICE_DOWN ? downText : upText);
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  ZelCciTransport* target = _zelCciTransport;
  if (target == nullptr) {
    CCI_STATIC_LOG(brin::logging::LEVEL_DEBUG, "No transport for the service notification");
    return;
  }
  if (event == ZEL_CLIENT_SERVICE_DOWN) {
    // The down report goes out before the release is posted, so that every
    // link report the release and later bring-ups cause follows it.
    target->sendServiceDownMessage();
    postToTransportLoop(target, release);
  } else {
    postToTransportLoop(target, init);
  }
}

void ZelCciTransport::zel_nas_lumo_notify_cb(zel_client_struct* notifier,
                                             zel_idl_service_object* serviceObject,
                                             zel_client_notify_event_type event, void* userData) {
  (void)notifier;
  (void)serviceObject;
  (void)userData;
  CCI_ANDROID_LOG("zel_nas_lumo_notify_cb called SUCCESSFULLY ");
  handleNotifierEvent(event, &ZelCciTransport::zelCciNasInit, &ZelCciTransport::zelCciNasRelease,
                      "ZEL-NAS service is DOWN ", "ZEL-NAS service is UP ");
}

void ZelCciTransport::zel_dsd_lumo_notify_cb(zel_client_struct* notifier,
                                             zel_idl_service_object* serviceObject,
                                             zel_client_notify_event_type event, void* userData) {
  (void)notifier;
  (void)serviceObject;
  (void)userData;
  CCI_ANDROID_LOG("zel_dsd_lumo_notify_cb called SUCCESSFULLY ");
  handleNotifierEvent(event, &ZelCciTransport::zelCciDsdInit, &ZelCciTransport::zelCciDsdRelease,
                      "ZEL-DSD service DOWN ", "ZEL-DSD service is UP ");
}

void ZelCciTransport::zel_wds_lumo_notify_cb(zel_client_struct* notifier,
                                             zel_idl_service_object* serviceObject,
                                             zel_client_notify_event_type event, void* userData) {
  (void)notifier;
  (void)serviceObject;
  CCI_ANDROID_LOG("zel_wds_lumo_notify_cb called SUCCESSFULLY ");
  if (event == ZEL_CLIENT_SERVICE_DOWN) {
    CCI_ANDROID_LOG("ZEL-WDS service DOWN ");
    brin::base::scope_lock registry(_lockTolbinCallbackAccess);
    // The user data may point to an instance that has been deleted since, so it is looked up in
    // the live set before it is used. On a down event this callback reports the loss but posts no
    // release, unlike the NAS and DSD ones.
    ZelCciTransport* instance = static_cast<ZelCciTransport*>(userData);
    if (_liveZelCciTransports.count(instance) != 0) instance->sendServiceDownMessage();
  } else if (event == ZEL_CLIENT_SERVICE_UP) {
    CCI_ANDROID_LOG("ZEL-WDS service is UP ");
    brin::base::scope_lock registry(_lockTolbinCallbackAccess);
    // Service up goes to the current transport and not to the one in the user data, so that the
    // client is made for the newest instance.
    if (_zelCciTransport != nullptr) {
      postToTransportLoop(_zelCciTransport, &ZelCciTransport::zelCciWdsInit);
    }
  }
}

// Writes a log line and changes nothing. The error callbacks that end the connection are the
// wrappers registered for each client, such as zelCciNasErrorCbWrap.
void ZelCciTransport::zel_nas_lumo_error_notify_cb(zel_client_struct*, int, void*) {
  CCI_ANDROID_LOG("zel_nas_lumo_error_notify_cb called SUCCESSFULLY ");
}

void ZelCciTransport::zel_dsd_lumo_error_notify_cb(zel_client_struct*, int, void*) {
  CCI_ANDROID_LOG("zel_dsd_lumo_error_notify_cb called SUCCESSFULLY ");
}

void ZelCciTransport::zel_wds_lumo_error_notify_cb(zel_client_struct*, int, void*) {
  CCI_ANDROID_LOG("zel_wds_lumo_error_notify_cb called SUCCESSFULLY ");
}

// ---------------------------------------------------------------- clients

void ZelCciTransport::zelCciNasInit(const int& dummy) {
  (void)dummy;
  brin::base::scope_lock connection(_connectionLock);
  if (nasUserHandle.load() != nullptr) {
    CCI_LOG(brin::logging::LEVEL_DEBUG, "NAS service already initialized");
    return;
  }
  // A closed transport stays idle (and so can be reopened): no client, no
  // state change.
  if (_shutdown.load()) {
    CCI_LOG(brin::logging::LEVEL_DEBUG, "Received shutdown notification");
    return;
  }
  zel_idl_service_object* service =
      nas_get_service_object_internal_v01(kIdlMajor, kNasIdlMinor, kIdlTool);
  if (service == nullptr) {
    CCI_LOG(brin::logging::LEVEL_ERROR, "Failed to get NAS service object");
  } else {
    zel_client_struct* handle = nullptr;
    // Can block up to its timeout with _connectionLock held, so sends and releases wait meanwhile.
    // closeConnection sets _shutdown without that lock, which is why the flag is tested again as
    // soon as the call returns.
    int rc = zel_client_init_instance(service, kClientInstanceId, &ZelCciTransport::zelCciNasIndCbWrap,
                                      this, &nasOsParams, kClientInitTimeoutMs, &handle);
    if (rc != 0) {
      CCI_LOG(brin::logging::LEVEL_ERROR,
              "Failed to initialize NAS service instance. Error Code: " << rc);
      nasUserHandle.store(nullptr);
    } else if (_shutdown.load()) {
      // Closed while the client was being made: give it back at once.
      CCI_LOG(brin::logging::LEVEL_DEBUG, "Received shutdown notification");
      zel_client_release(handle);
      return;
    } else {
      // Stored before the error callback is registered. zelCciHandleServiceError drops errors
      // whose handle is not one of the stored ones, so an error reported right after the
      // registration would otherwise be ignored.
      nasUserHandle.store(handle);
      rc = zel_client_register_error_cb(handle, &ZelCciTransport::zelCciNasErrorCbWrap, this);
      if (rc != 0) {
        CCI_LOG(brin::logging::LEVEL_ERROR,
                "Failed to register error callback for NAS service. Error Code: " << rc);
      } else {
        CCI_LOG(brin::logging::LEVEL_DEBUG, "NAS service initialization succeeded :  NAS handle: "
                                                << static_cast<void*>(handle));
        // Returns directly afterwards, because the lines behind this block report link down and
        // are meant for the failure paths.
        checkAndSendTransportStatusInd(kNasServiceBit);
        return;
      }
    }
  }
  CCI_LOG(brin::logging::LEVEL_DEBUG, " calling ZEL_STATE_LINK_DOWN");
  setStateAndDispatchToListener(ZEL_STATE_LINK_DOWN);
}

void ZelCciTransport::zelCciDsdInit(const int& dummy) {
  (void)dummy;
  brin::base::scope_lock connection(_connectionLock);
  if (dsdUserHandle.load() != nullptr) {
    CCI_LOG(brin::logging::LEVEL_DEBUG, "DSD service already initialized");
    return;
  }
  if (_shutdown.load()) {
    CCI_LOG(brin::logging::LEVEL_DEBUG, "Received shutdown notification");
    return;
  }
  zel_idl_service_object* service =
      dsd_get_service_object_internal_v01(kIdlMajor, kDsdIdlMinor, kIdlTool);
  if (service == nullptr) {
    CCI_LOG(brin::logging::LEVEL_ERROR, "Failed to get DSD service object");
  } else {
    // The structure is shared by the whole process, so this puts it back to zeros whatever an
    // earlier attempt left in it.
    std::memset(&dsdOsParams, 0, sizeof(dsdOsParams));
    zel_client_struct* handle = nullptr;
    int rc = zel_client_init_instance(service, kClientInstanceId, &ZelCciTransport::zelCciDsdIndCbWrap,
                                      this, &dsdOsParams, kClientInitTimeoutMs, &handle);
    if (rc != 0) {
      CCI_LOG(brin::logging::LEVEL_ERROR,
              "Failed to initialize DSD service instance. Error Code: " << rc);
      dsdUserHandle.store(nullptr);
    } else if (_shutdown.load()) {
      CCI_LOG(brin::logging::LEVEL_DEBUG, "Received shutdown notification");
      zel_client_release(handle);
      return;
    } else {
      // As with NAS, the handle must be in place before errors can be reported for it. From here
      // on, indications also pass the handle test in zelCciDsdIndCb.
      dsdUserHandle.store(handle);
      rc = zel_client_register_error_cb(handle, &ZelCciTransport::zelCciDsdErrorCbWrap, this);
      if (rc != 0) {
        CCI_LOG(brin::logging::LEVEL_ERROR,
                "Failed to register error callback for DSD service. Error Code: " << rc);
      } else {
        CCI_LOG(brin::logging::LEVEL_DEBUG, "DSD service initialization succeeded : DSD Handle : "
                                                << static_cast<void*>(handle));
        checkAndSendTransportStatusInd(kDsdServiceBit);
        return;
      }
    }
  }
  CCI_LOG(brin::logging::LEVEL_DEBUG, " set ZEL_STATE_LINK_DOWN ");
  setStateAndDispatchToListener(ZEL_STATE_LINK_DOWN);
}

// Same steps as the NAS and DSD inits, but the WDS client is not needed for link up. A failure
// here still reports link down, even when NAS and DSD both have a client.
void ZelCciTransport::zelCciWdsInit(const int& dummy) {
  (void)dummy;
  brin::base::scope_lock connection(_connectionLock);
  CCI_LOG(brin::logging::LEVEL_DEBUG, " zelCciWdsInit");
  if (wdsUserHandle.load() != nullptr) {
    CCI_LOG(brin::logging::LEVEL_DEBUG, "WDS service already initialized");
    return;
  }
  CCI_LOG(brin::logging::LEVEL_DEBUG, " WDS not initialized");
  if (_shutdown.load()) {
    CCI_LOG(brin::logging::LEVEL_DEBUG, "Received shutdown notification");
    return;
  }
  zel_idl_service_object* service =
      wds_get_service_object_internal_v01(kIdlMajor, kWdsIdlMinor, kIdlTool);
  if (service == nullptr) {
    CCI_LOG(brin::logging::LEVEL_ERROR, "Failed to get WDS service object");
  } else {
    CCI_LOG(brin::logging::LEVEL_DEBUG, " wds_get_service_object_v01 successful");
    zel_client_struct* handle = nullptr;
    int rc = zel_client_init_instance(service, kClientInstanceId, &ZelCciTransport::zelCciWdsIndCbWrap,
                                      this, &wdsOsParams, kClientInitTimeoutMs, &handle);
    if (rc != 0) {
      CCI_LOG(brin::logging::LEVEL_ERROR,
              "Failed to initialize WDS service instance. Error Code: " << rc);
      wdsUserHandle.store(nullptr);
    } else if (_shutdown.load()) {
      CCI_LOG(brin::logging::LEVEL_DEBUG, "Received shutdown notification");
      zel_client_release(handle);
      return;
    } else {
      CCI_LOG(brin::logging::LEVEL_DEBUG, " zel_client_init_instance successful");
      // Stored first so that WDS requests, indications and errors find a matching handle as soon
      // as the client can produce them.
      wdsUserHandle.store(handle);
      rc = zel_client_register_error_cb(handle, &ZelCciTransport::zelCciWdsErrorCbWrap, this);
      if (rc != 0) {
        CCI_LOG(brin::logging::LEVEL_ERROR,
                "Failed to register error callback for WDS service. Error Code: " << rc);
      } else {
        CCI_LOG(brin::logging::LEVEL_DEBUG, " zel_client_register_error_cb successful");
        CCI_LOG(brin::logging::LEVEL_DEBUG, "WDS service initialization succeeded. WDS Handle: "
                                                << static_cast<void*>(handle));
        // Adds the WDS bit. If NAS and DSD are already up, this sets the state to link up again;
        // if not, it changes nothing but the bit.
        checkAndSendTransportStatusInd(kWdsServiceBit);
        return;
      }
    }
  }
  CCI_LOG(brin::logging::LEVEL_DEBUG, " setting ZEL_STATE_LINK_DOWN");
  setStateAndDispatchToListener(ZEL_STATE_LINK_DOWN);
}

// Gives the NAS client back after a service loss, on the loop, or during clean-up, called
// directly. The status bit is cleared even when there was no client, so the link cannot count as
// complete until a new init succeeds. The DSD bit stays: if only NAS was lost, one successful
// zelCciNasInit is enough for link up again.
void ZelCciTransport::zelCciNasRelease(const int& dummy) {
  brin::base::scope_lock connection(_connectionLock);
  CCI_LOG(brin::logging::LEVEL_DEBUG, "zelCciNasRelease : " << dummy);
  currentServiceStatus = static_cast<uint8_t>(currentServiceStatus & ~kNasServiceBit);
  // Exchanging in one step means that the handle is released once even if the method is called
  // again. It also makes the indication and error handlers refuse callbacks for the old client
  // from this moment, before the library has released it.
  zel_client_struct* handle = nasUserHandle.exchange(nullptr);
  if (handle != nullptr) {
    const int rc = zel_client_release(handle);
    if (rc != 0) {
      CCI_LOG(brin::logging::LEVEL_ERROR, "Failed to release NAS user handle. Error Code: " << rc);
    }
  }
  // A closed transport stays idle; a close under way reports link down from
  // its own clean-up.
  if (!_shutdown.load()) setStateAndDispatchToListener(ZEL_STATE_LINK_DOWN);
}

void ZelCciTransport::zelCciDsdRelease(const int& dummy) {
  brin::base::scope_lock connection(_connectionLock);
  CCI_LOG(brin::logging::LEVEL_DEBUG, "zelCciDsdRelease : dummy : " << dummy);
  currentServiceStatus = static_cast<uint8_t>(currentServiceStatus & ~kDsdServiceBit);
  // The handle is taken away before the library call, so a late DSD callback no longer matches
  // while the release is in progress.
  zel_client_struct* handle = dsdUserHandle.exchange(nullptr);
  if (handle != nullptr) {
    const int rc = zel_client_release(handle);
    if (rc != 0) {
      CCI_LOG(brin::logging::LEVEL_ERROR, "Failed to release DSD user handle. Error Code: " << rc);
    }
  }
  if (!_shutdown.load()) setStateAndDispatchToListener(ZEL_STATE_LINK_DOWN);
}

// Releases only the client. Unlike the NAS and DSD releases it neither touches the status bits nor
// reports link down, since the link does not depend on WDS.
void ZelCciTransport::zelCciWdsRelease() {
  brin::base::scope_lock connection(_connectionLock);
  CCI_LOG(brin::logging::LEVEL_DEBUG, "zelCciWdsRelease");
  zel_client_struct* handle = wdsUserHandle.exchange(nullptr);
  if (handle == nullptr) return;
  const int rc = zel_client_release(handle);
  if (rc != 0) {
    CCI_LOG(brin::logging::LEVEL_ERROR, "Failed to release WDS user handle. Error Code: " << rc);
  }
}

void ZelCciTransport::checkAndSendTransportStatusInd(unsigned char serviceBit) {
  brin::base::scope_lock connection(_connectionLock);
  CCI_LOG(brin::logging::LEVEL_DEBUG, " checkAndSendTransportStatusInd received for service : "
                                          << static_cast<unsigned int>(serviceBit));
  CCI_LOG(brin::logging::LEVEL_DEBUG, " checkAndSendTransportStatusInd currentServiceStatus : "
                                          << static_cast<unsigned int>(currentServiceStatus));
  // The log line above shows the status before this bit is added. The bits build up across
  // separate init calls, so NAS and DSD can come up in either order and the second one reports
  // link up.
  currentServiceStatus = static_cast<uint8_t>(currentServiceStatus | serviceBit);
  if (isAllServiceInitSuccess()) {
    CCI_LOG(brin::logging::LEVEL_DEBUG,
            " ALL service init are successful..., Sending LINK UP indication");
    setStateAndDispatchToListener(ZEL_STATE_LINK_UP);
  }
}

bool ZelCciTransport::isAllServiceInitSuccess() {
  brin::base::scope_lock connection(_connectionLock);
  // Both bits must be set, hence the comparison with the whole mask: a test for non-zero would
  // accept NAS alone. A WDS bit is masked out and neither helps nor hinders.
  const uint8_t required = kNasServiceBit | kDsdServiceBit;
  return (currentServiceStatus & required) == required;
}

// Tells the receiver that the link is down without changing _state; for NAS and DSD the release
// posted afterwards does that. The lock keeps the receiver and its loop in place between the test
// and the post. When either is absent, the report is dropped.
void ZelCciTransport::sendServiceDownMessage() {
  brin::base::shared_ptr<TransportStatus> status(new TransportStatus(false));
  brin::base::scope_lock queue(_receiveQueueLock);
  if (!_messageReceiver || !_receiverIoService) return;
  tavo::post(&ZelMessageReceiver::handleTransportStatus, status, _messageReceiver.get(),
             _receiverIoService);
}

// ---------------------------------------------------------------- registry

bool ZelCciTransport::addZelCciCallbackReceiver(ZelCciTransport* instance) {
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  CCI_STATIC_LOG(brin::logging::LEVEL_DEBUG, "addZelCciCallbackReceiver");
  if (instance == nullptr) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "addZelCciCallbackReceiver: Missing instance reference. Cannot register "
                   "callback receiver");
    return false;
  }
  // The receivers form a set, so connecting again without a close adds no second entry, and one
  // removal is enough. True is returned for an instance that was already there as well.
  _zelCciCallbackReceivers.insert(instance);
  CCI_STATIC_LOG(brin::logging::LEVEL_DEBUG, "addZelCciCallbackReceiver: No:of callback receivers: "
                                                 << _zelCciCallbackReceivers.size());
  return true;
}

bool ZelCciTransport::removeZelCciCallbackReceiver(ZelCciTransport* instance) {
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  CCI_STATIC_LOG(brin::logging::LEVEL_DEBUG, "removeZelCciCallbackReceiver");
  if (instance == nullptr) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "removeZelCciCallbackReceiver: Missing instance reference. Cannot unregister "
                   "callback receiver");
    return false;
  }
  // False here means that the instance was not registered, for example on a second clean-up, and
  // is no error.
  const bool erased = _zelCciCallbackReceivers.erase(instance) != 0;
  CCI_STATIC_LOG(brin::logging::LEVEL_DEBUG,
                 "removeZelCciCallbackReceiver: No:of callback receivers: "
                     << _zelCciCallbackReceivers.size());
  return erased;
}

// ---------------------------------------------------------------- indications

void ZelCciTransport::zelCciNasIndCbWrap(zel_client_struct* userHandle, unsigned int msgId,
                                         void* indBuf, unsigned int indBufLen, void* indCbData) {
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  CCI_STATIC_LOG(brin::logging::LEVEL_DEBUG, "zelCciNasIndCbWrap: Received NAS indication callback");
  if (indCbData == nullptr) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "zelCciNasIndCbWrap: Missing instance reference in callback handler");
    return;
  }
  ZelCciTransport* instance = static_cast<ZelCciTransport*>(indCbData);
  if (_zelCciCallbackReceivers.count(instance) == 0) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "zelCciNasIndCbWrap: Callback receiver not found. Dropping indication message");
    return;
  }
  instance->zelCciNasIndCb(userHandle, msgId, indBuf, indBufLen, indCbData);
}

// Works like the NAS wrapper. NAS, DSD and WDS callbacks share one lock, so indications of
// different services are handled one after the other.
void ZelCciTransport::zelCciDsdIndCbWrap(zel_client_struct* userHandle, unsigned int msgId,
                                         void* indBuf, unsigned int indBufLen, void* indCbData) {
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  CCI_STATIC_LOG(brin::logging::LEVEL_DEBUG, "zelCciDsdIndCbWrap: Received DSD indication callback");
  if (indCbData == nullptr) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "zelCciDsdIndCbWrap: Missing instance reference in callback handler");
    return;
  }
  ZelCciTransport* instance = static_cast<ZelCciTransport*>(indCbData);
  if (_zelCciCallbackReceivers.count(instance) == 0) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "zelCciDsdIndCbWrap: Callback receiver not found. Dropping indication message");
    return;
  }
  instance->zelCciDsdIndCb(userHandle, msgId, indBuf, indBufLen, indCbData);
}

void ZelCciTransport::zelCciWdsIndCbWrap(zel_client_struct* userHandle, unsigned int msgId,
                                         void* indBuf, unsigned int indBufLen, void* indCbData) {
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  CCI_STATIC_LOG(brin::logging::LEVEL_DEBUG, "zelCciWdsIndCbWrap: Received WDS indication callback");
  if (indCbData == nullptr) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "zelCciWdsIndCbWrap: Missing instance reference in callback handler");
    return;
  }
  ZelCciTransport* instance = static_cast<ZelCciTransport*>(indCbData);
  if (_zelCciCallbackReceivers.count(instance) == 0) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "zelCciWdsIndCbWrap: Callback receiver not found. Dropping indication message");
    return;
  }
  instance->zelCciWdsIndCb(userHandle, msgId, indBuf, indBufLen, indCbData);
}

void ZelCciTransport::zelCciNasIndCb(zel_client_struct* userHandle, unsigned int msgId,
                                     void* indBuf, unsigned int indBufLen, void* indCbData) {
  (void)indCbData;
  CCI_LOG(brin::logging::LEVEL_DEBUG, "zelCciNasIndCb");
  // A client that was released or replaced can still have a callback on its way. Its handle
  // differs from the stored one, so its message is not taken for one of the current client.
  if (userHandle != nasUserHandle.load()) {
    CCI_LOG(brin::logging::LEVEL_ERROR,
            "Received NAS indication with an incorrect user handle. Dropping the message ! ");
    return;
  }
  zelCciHandleIndication(indBuf, indBufLen, msgId, "NAS", static_cast<uint8_t>(kZelServiceNas));
}

void ZelCciTransport::zelCciDsdIndCb(zel_client_struct* userHandle, unsigned int msgId,
                                     void* indBuf, unsigned int indBufLen, void* indCbData) {
  (void)indCbData;
  CCI_LOG(brin::logging::LEVEL_DEBUG, "zelCciDsdIndCb");
  if (userHandle != dsdUserHandle.load()) {
    CCI_LOG(brin::logging::LEVEL_ERROR,
            "Received DSD indication with an incorrect user handle. Dropping the message ! ");
    return;
  }
  zelCciHandleIndication(indBuf, indBufLen, msgId, "DSD", static_cast<uint8_t>(kZelServiceDsd));
}

void ZelCciTransport::zelCciWdsIndCb(zel_client_struct* userHandle, unsigned int msgId,
                                     void* indBuf, unsigned int indBufLen, void* indCbData) {
  (void)indCbData;
  CCI_LOG(brin::logging::LEVEL_DEBUG, "zelCciWdsIndCb");
  if (userHandle != wdsUserHandle.load()) {
    CCI_LOG(brin::logging::LEVEL_ERROR,
            "Received WDS indication with an incorrect user handle. Dropping the message ! ");
    return;
  }
  zelCciHandleIndication(indBuf, indBufLen, msgId, "WDS", static_cast<uint8_t>(kZelServiceWds));
}

// Turns a library indication into a full frame and either queues it or passes it on. The wrappers
// call this with the registry lock held. The payload is copied, so the library's buffer is needed
// only until this returns. For 5 bytes the frame has 18, with the payload at bytes 13 to 17 and a
// length field of 17.
void ZelCciTransport::zelCciHandleIndication(void* indBuf, unsigned int indBufLen,
                                             unsigned int msgId, std::string serviceName,
                                             uint8_t serviceType) {
  CCI_LOG(brin::logging::LEVEL_DEBUG, "zelCciHandleIndication");
  if (indBuf == nullptr || indBufLen == 0) {
    CCI_LOG(brin::logging::LEVEL_ERROR, "Received an invalid " << serviceName
                                            << " indication of size : " << indBufLen);
    return;
  }
  // The 16-bit frame length (payload + 12) cannot describe a longer payload.
  if (indBufLen > kZelMaxPayloadLength) {
    CCI_LOG(brin::logging::LEVEL_ERROR, "Received an oversized " << serviceName
                                            << " indication of size : " << indBufLen
                                            << ". Dropping the message ! ");
    return;
  }
  CCI_LOG(brin::logging::LEVEL_DEBUG, "Received a " << serviceName
                                          << " indication of size : " << indBufLen);
  std::vector<uint8_t> frame(indBufLen + kZelFrameHeaderSize, 0);
  std::memcpy(frame.data() + kZelFrameHeaderSize, indBuf, indBufLen);
  writeFrameHeader(frame.data(), serviceType, static_cast<uint8_t>(kZelCtrlFlagIndication), msgId,
                   indBufLen);
  // During a synchronous send the indication waits for that send's answer
  // (releaseHeldIndications posts it), so the receiver never sees the
  // follow-up indications of an answer (the segments of a SIB, say) before
  // the answer that announces them. Posting under the same lock keeps every
  // indication in arrival order.
  brin::base::scope_lock held(_heldIndicationLock);
  if (_sendInFlight) {
    CCI_LOG(brin::logging::LEVEL_DEBUG,
            "Holding a " << serviceName << " indication until the answer of the send in flight");
    // The frame is moved into the queue, which avoids a second copy. It is empty afterwards, so
    // this branch has to return before the direct hand-over below.
    _heldIndications.push_back(std::move(frame));
    return;
  }
  // The frame is a local buffer and is freed when this method ends, so handleZelMessage must have
  // finished with the bytes, or copied them, by the time it returns.
  handleZelMessage(reinterpret_cast<const char*>(frame.data()), frame.size());
}

// ---------------------------------------------------------------- errors

void ZelCciTransport::zelCciNasErrorCbWrap(zel_client_struct* userHandle, int error,
                                           void* errCbData) {
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  CCI_STATIC_LOG(brin::logging::LEVEL_DEBUG, "zelCciNasErrorCbWrap: Received NAS error callback");
  if (errCbData == nullptr) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "zelCciNasErrorCbWrap: Missing instance reference in callback handler");
    return;
  }
  ZelCciTransport* instance = static_cast<ZelCciTransport*>(errCbData);
  if (_zelCciCallbackReceivers.count(instance) == 0) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "zelCciNasErrorCbWrap: Callback receiver not found. Dropping error notification");
    return;
  }
  instance->zelCciHandleServiceError(userHandle, error, errCbData);
}

void ZelCciTransport::zelCciDsdErrorCbWrap(zel_client_struct* userHandle, int error,
                                           void* errCbData) {
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  CCI_STATIC_LOG(brin::logging::LEVEL_DEBUG, "zelCciDsdErrorCbWrap: Received DSD error callback");
  if (errCbData == nullptr) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "zelCciDsdErrorCbWrap: Missing instance reference in callback handler");
    return;
  }
  ZelCciTransport* instance = static_cast<ZelCciTransport*>(errCbData);
  if (_zelCciCallbackReceivers.count(instance) == 0) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "zelCciDsdErrorCbWrap: Callback receiver not found. Dropping error notification");
    return;
  }
  instance->zelCciHandleServiceError(userHandle, error, errCbData);
}

void ZelCciTransport::zelCciWdsErrorCbWrap(zel_client_struct* userHandle, int error,
                                           void* errCbData) {
  brin::base::scope_lock registry(_lockTolbinCallbackAccess);
  CCI_STATIC_LOG(brin::logging::LEVEL_DEBUG, "zelCciWdsErrorCbWrap: Received WDS error callback");
  if (errCbData == nullptr) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "zelCciWdsErrorCbWrap: Missing instance reference in callback handler");
    return;
  }
  ZelCciTransport* instance = static_cast<ZelCciTransport*>(errCbData);
  if (_zelCciCallbackReceivers.count(instance) == 0) {
    CCI_STATIC_LOG(brin::logging::LEVEL_ERROR,
                   "zelCciWdsErrorCbWrap: Callback receiver not found. Dropping error notification");
    return;
  }
  instance->zelCciHandleServiceError(userHandle, error, errCbData);
}

// An error on any of the three clients ends the whole connection, WDS included. The error code is
// not used; what is kept is the general service error in _lastError.
void ZelCciTransport::zelCciHandleServiceError(zel_client_struct* userHandle, int error,
                                               void* errCbData) {
  (void)error;
  (void)errCbData;
  CCI_LOG(brin::logging::LEVEL_DEBUG, "zelCciHandleServiceError");
  // The null test is needed because a service without a client has a null handle stored. A
  // callback with a null handle would match it and end a working connection.
  if (userHandle != nullptr &&
      (userHandle == nasUserHandle.load() || userHandle == wdsUserHandle.load() ||
       userHandle == dsdUserHandle.load())) {
    CCI_LOG(brin::logging::LEVEL_DEBUG,
            "Received a Service Error notification. Requesting connection termination ! ");
    // Recorded before the termination starts, so that code reacting to it can already read the
    // cause.
    _lastError.store(ZEL_TRANSPORT_ERROR_SERVICE);
    terminateConnection();
    return;
  }
  CCI_LOG(brin::logging::LEVEL_ERROR,
          "Received a Service Error notification with an incorrect user handle. Dropping the "
          "notification ! ");
}

// ---------------------------------------------------------------- factory

brin::base::shared_ptr<ZelTransportInterface> createZelCciTransport(
    const ZelCciConfigInfo& config) {
  // The constructor starts the shared loop if needed but opens no connection. The new transport
  // becomes the target of service notifications at once, even while an older one is still in use.
  return brin::base::shared_ptr<ZelTransportInterface>(new ZelCciTransport(config));
}

}  // namespace tavo
