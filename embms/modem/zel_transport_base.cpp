// Link state machine, locks and receive path of the modem transport base.
#include "embms/modem/zel_transport_base.h"

#include <cstring>

#include "embms/messages/zel_message_header.h"
#include "embms/modem/zel_message_receiver.h"
#include "runtime/base/service_event.h"

// Every line of the base carries this prefix.
#define BASE_LOG(level, message) BRIN_LOG(_logger, level, "ZEL-Transport-Base: " << message)

namespace tavo {

// Drives a modem link through idle, connecting, up and down, and posts received frames to the
// registered receiver. initConnection stores connecting and runs setupRemoteLink, which clears the
// shutdown mark and calls the virtual connectToServer; a subclass reports link up through
// setStateAndDispatchToListener. A failed open, like a closeConnection on an open link, passes
// through link down and ends idle, from where the link can be opened again. Methods call one
// another with locks held, so a new call path has to keep the lock order given in the header.
ZelTransportBase::ZelTransportBase(unsigned int bufferSize)
    : _logger(brin::logging::service_logger()),
      _state(ZEL_STATE_IDLE),
      _hostLittleEndian(true),
      _responseBuffer(bufferSize == 0 ? kDefaultBufferSize : bufferSize, 0),
      _threadLaunched(false),
      _terminateRequested(false),
      _shutdown(true),
      _lastError(ZEL_TRANSPORT_ERROR_NONE) {
  BASE_LOG(brin::logging::LEVEL_DEBUG, "ZelTransportBase constructor");
}

ZelTransportBase::~ZelTransportBase() {
  BASE_LOG(brin::logging::LEVEL_DEBUG, "ZelTransportBase destructor");
}

// The result is the state found once setupRemoteLink returns, so a subclass has to report link up
// before its connectToServer returns. If that returns true with the state still at 1 (connecting),
// the caller gets -1, and a further call gets -3 until closeConnection has run.
int ZelTransportBase::initConnection() {
  brin::base::scope_lock connection(_connectionLock);
  BASE_LOG(brin::logging::LEVEL_DEBUG, "initConnection");
  // Link down (3) is not idle either: a reconnect has to close first.
  if (_state.load() != ZEL_STATE_IDLE) {
    BASE_LOG(brin::logging::LEVEL_DEBUG, "ZEL connection is already initialized");
    return ZEL_TRANSPORT_NOT_IDLE;
  }
  setStateAndDispatchToListener(ZEL_STATE_LINK_CONNECTING);
  setupRemoteLink();
  return _state.load() == ZEL_STATE_LINK_UP ? ZEL_TRANSPORT_SUCCESS : ZEL_TRANSPORT_FAILURE;
}

int ZelTransportBase::closeConnection() {
  // Set before waiting for the locks, so that an open or a receiver loop that reads the mark can
  // give up while this call still waits.
  _shutdown.store(true);
  brin::base::scope_lock connection(_connectionLock);
  brin::base::scope_lock queue(_receiveQueueLock);
  brin::base::scope_lock state(_stateLock);
  BASE_LOG(brin::logging::LEVEL_DEBUG, "closeConnection");
  // From link up the states run 2, 3, 0 and the listener hears the loss on the way. An idle
  // transport skips the cleanup, and the idle state stored again changes nothing.
  if (_state.load() != ZEL_STATE_IDLE) shutdownAndCleanup();
  setStateAndDispatchToListener(ZEL_STATE_IDLE);
  return ZEL_TRANSPORT_SUCCESS;
}

void ZelTransportBase::registerIncomingZelMessageQueue(
    brin::base::shared_ptr<ZelMessageReceiver> receiver,
    brin::base::shared_ptr<brin::base::io_service> ioService) {
  brin::base::scope_lock connection(_connectionLock);
  brin::base::scope_lock queue(_receiveQueueLock);
  BASE_LOG(brin::logging::LEVEL_DEBUG, "registerIncomingZelMessageQueue");
  _messageReceiver = receiver;
  _receiverIoService = ioService;
}

void ZelTransportBase::unregisterIncomingZelMessageQueue() {
  brin::base::scope_lock connection(_connectionLock);
  // Waits for a handleZelMessage under way; frames that come later find no receiver and are
  // dropped.
  brin::base::scope_lock queue(_receiveQueueLock);
  BASE_LOG(brin::logging::LEVEL_DEBUG, "unregisterIncomingZelMessageQueue");
  _messageReceiver.reset();
  _receiverIoService.reset();
}

void ZelTransportBase::registerStateListener(
    brin::base::shared_ptr<ZelTransportStateListener> listener) {
  brin::base::scope_lock connection(_connectionLock);
  brin::base::scope_lock state(_stateLock);
  BASE_LOG(brin::logging::LEVEL_DEBUG, "registerStateListener");
  _stateListener = listener;
}

void ZelTransportBase::unregisterStateListener() {
  brin::base::scope_lock connection(_connectionLock);
  // The state lock is held while a listener runs, so once this returns no other thread is still
  // inside a call to the old one.
  brin::base::scope_lock state(_stateLock);
  BASE_LOG(brin::logging::LEVEL_DEBUG, "unregisterStateListener");
  _stateListener.reset();
}

int ZelTransportBase::sendZelMessage(brin::base::shared_ptr<ZelMessage> message) {
  brin::base::scope_lock connection(_connectionLock);
  BASE_LOG(brin::logging::LEVEL_DEBUG, "sendZelMessage");
  // The connection lock is still held here, so a send in an override cannot overlap an open or a
  // close.
  return validateAndSendZelMessage(message);
}

bool ZelTransportBase::isConnected() const {
  BASE_LOG(brin::logging::LEVEL_DEBUG, "isConnected");
  return _state.load() == ZEL_STATE_LINK_UP;
}

int ZelTransportBase::validateAndSendZelMessage(brin::base::shared_ptr<ZelMessage> message) {
  brin::base::scope_lock connection(_connectionLock);
  BASE_LOG(brin::logging::LEVEL_DEBUG, "validateAndSendZelMessage");
  if (!message) {
    BASE_LOG(brin::logging::LEVEL_DEBUG, "validateAndSendZelMessage: Invalid Params");
    return ZEL_TRANSPORT_INVALID_PARAMS;
  }
  // An empty message is logged and still gives 0, so the caller does not take it for a failed
  // send.
  if (message->getBufferLength() == 0 || message->getBuffer() == nullptr) {
    BASE_LOG(brin::logging::LEVEL_DEBUG, "validateAndSendZelMessage: Dropping empty send request");
  }
  return ZEL_TRANSPORT_SUCCESS;
}

void ZelTransportBase::setStateAndDispatchToListener(zel_transport_state_enum state) {
  brin::base::scope_lock stateGuard(_stateLock);
  BASE_LOG(brin::logging::LEVEL_DEBUG, "setStateAndDispatchToListener");
  const zel_transport_state_enum old = _state.load();
  // A repeated link down stops here, so the listener hears of one loss once.
  if (state == old) return;
  BASE_LOG(brin::logging::LEVEL_DEBUG, "Changing State - from: " << static_cast<uint32_t>(old)
                                           << " to: " << static_cast<uint32_t>(state));
  // Stored before the listener runs, so isConnected() already gives the new answer during the
  // call.
  _state.store(state);
  if (!_stateListener) return;
  BASE_LOG(brin::logging::LEVEL_DEBUG, "Invoking handler for State Listener");
  if (state == ZEL_STATE_LINK_DOWN) {
    _stateListener->handleStateDisconnected(_lastError.load());
    // A reason such as -8 belongs to one loss; left in place it would be reported with the next
    // one too.
    _lastError.store(ZEL_TRANSPORT_ERROR_NONE);
  } else if (state == ZEL_STATE_LINK_UP) {
    _stateListener->handleStateConnected();
  } else {
    BASE_LOG(brin::logging::LEVEL_DEBUG, "State change not broadcast to listener");
  }
}

void ZelTransportBase::terminateConnection() {
  BASE_LOG(brin::logging::LEVEL_DEBUG, "terminateConnection");
  // Takes no lock and joins nothing; the close itself runs at the next connection monitor event.
  _terminateRequested.store(true);
}

void ZelTransportBase::handleConnectionMonitorTimerEvent(const unsigned int& timerId) {
  (void)timerId;
  BASE_LOG(brin::logging::LEVEL_TRACE, "handleConnectionMonitorTimerEvent");
  if (_terminateRequested.load()) closeConnection();
}

void ZelTransportBase::scheduleConnectionMonitorTimerEvent() {
  BASE_LOG(brin::logging::LEVEL_TRACE, "scheduleConnectionMonitorTimerEvent");
}

void ZelTransportBase::setupRemoteLink() {
  brin::base::scope_lock connection(_connectionLock);
  BASE_LOG(brin::logging::LEVEL_DEBUG, "setupRemoteLink: Setting up the remote link");
  _lastError.store(ZEL_TRANSPORT_ERROR_NONE);
  // The constructor and each close leave the mark set, and connectToServer and launchDataReceiver
  // refuse while it is, so it has to be cleared before connecting.
  _shutdown.store(false);
  if (connectToServer()) {
    BASE_LOG(brin::logging::LEVEL_DEBUG, "Connection is waiting for init...");
    return;
  }
  BASE_LOG(brin::logging::LEVEL_DEBUG, "Connection could not be established");
  // The listener hears of the failure here. The close below finds link down already stored, so the
  // states run 1, 3, 0 with one report.
  setStateAndDispatchToListener(ZEL_STATE_LINK_DOWN);
  // Ends idle; without it the next initConnection would return -3.
  closeConnection();
}

bool ZelTransportBase::connectToServer() {
  BASE_LOG(brin::logging::LEVEL_DEBUG, "connectToServer: Base implementation. Nothing to do !");
  // A closeConnection on another thread may have set the mark since setupRemoteLink cleared it.
  if (_shutdown.load()) {
    BASE_LOG(brin::logging::LEVEL_DEBUG, "Received shutdown notification");
    return false;
  }
  printConnectivityInfo();
  return true;
}

void ZelTransportBase::shutdownAndCleanup() {
  brin::base::scope_lock connection(_connectionLock);
  BASE_LOG(brin::logging::LEVEL_DEBUG, "shutdownAndCleanup: Cleaning up connection artifacts");
  // Set again because an open that held the connection lock may have cleared the mark after
  // closeConnection set it.
  _shutdown.store(true);
  if (_threadLaunched) {
    BASE_LOG(brin::logging::LEVEL_DEBUG, "waiting for thread join");
    // Waits with the caller's locks held, so an execute() override has to end on the shutdown mark
    // without needing one of them.
    join(nullptr);
  }
  _threadLaunched = false;
  // The request is served by this close and must not end the next connection.
  _terminateRequested.store(false);
  setStateAndDispatchToListener(ZEL_STATE_LINK_DOWN);
  // Covers the cases in which the dispatch above left the reason in place: no listener, or a link
  // already down.
  _lastError.store(ZEL_TRANSPORT_ERROR_NONE);
}

bool ZelTransportBase::launchDataReceiver() {
  brin::base::scope_lock connection(_connectionLock);
  BASE_LOG(brin::logging::LEVEL_DEBUG, "launchDataReceiver");
  if (_shutdown.load()) {
    BASE_LOG(brin::logging::LEVEL_DEBUG, "Received shutdown notification");
    return false;
  }
  BASE_LOG(brin::logging::LEVEL_DEBUG, "Launching receiver thread...");
  start();
  if (start_failed()) {
    // Marking a thread that does not exist would make the next close join
    // nothing (or a stale handle).
    BASE_LOG(brin::logging::LEVEL_ERROR,
             "launchDataReceiver: receiver thread could not be created. Error: "
                 << static_cast<int>(start_error()));
    return false;
  }
  _threadLaunched = true;
  return true;
}

void ZelTransportBase::execute() {
  BASE_LOG(brin::logging::LEVEL_DEBUG, "Base Class Thread Runner....nothing to do....exiting !");
  BASE_LOG(brin::logging::LEVEL_DEBUG, "Receiver thread has exited");
}

void ZelTransportBase::handleZelMessage(const char* data, unsigned long length) {
  brin::base::scope_lock queue(_receiveQueueLock);
  BASE_LOG(brin::logging::LEVEL_DEBUG,
           "handleZelMessage: Received a message. Posting to the Receiver Queue. Message size is "
           "(bytes): "
               << length);
  // The receiver and its loop are both needed to post; with either missing the frame is dropped
  // before it is copied.
  if (!_messageReceiver || !_receiverIoService) return;
  const uint32_t size = static_cast<uint32_t>(length);
  brin::base::shared_ptr<ZelMessage> message(
      new ZelMessage(reinterpret_cast<const uint8_t*>(data), size));
  tavo::post(&ZelMessageReceiver::handleZelMessage, message, _messageReceiver.get(),
             _receiverIoService);
}

uint16_t ZelTransportBase::getZelMessageLengthFromHeader(char* header) {
  BASE_LOG(brin::logging::LEVEL_DEBUG, "Extracting message length from header");
  // Going through uint8_t keeps bytes from 0x80 up positive where char is signed. Bytes 0x2C, 0x01
  // give 44 + 256 * 1 = 300 low byte first, and 1 + 256 * 44 = 11265 the other way. At least three
  // bytes must be readable at header.
  const uint8_t first = static_cast<uint8_t>(header[1]);
  const uint8_t second = static_cast<uint8_t>(header[2]);
  if (_hostLittleEndian) return static_cast<uint16_t>(first + 256u * second);
  return static_cast<uint16_t>(second + 256u * first);
}

void ZelTransportBase::printConnectivityInfo() {
  BASE_LOG(brin::logging::LEVEL_DEBUG,
           "printConnectivityInfo: Base Implementation. Nothing to print !");
}

// The counterpart of getZelMessageLengthFromHeader: 300 (0x012C) is written as 0x2C, 0x01 when the
// low byte goes first. Two bytes must be writable at out.
void ZelTransportBase::write16BitsInLittleEndian(char* out, unsigned short value) {
  const char low = static_cast<char>(value & 0xFFu);
  const char high = static_cast<char>((value >> 8) & 0xFFu);
  if (_hostLittleEndian) {
    out[0] = low;
    out[1] = high;
  } else {
    out[0] = high;
    out[1] = low;
  }
}

}  // namespace tavo
