// Link state machine, locks and receive path of the modem transport base.
#include "embms/modem/zel_transport_base.h"

#include "embms/messages/zel_message_header.h"
#include "embms/modem/zel_message_receiver.h"

namespace tavo {

ZelTransportBase::ZelTransportBase(unsigned int bufferSize)
    : _logger(nullptr),
      _state(ZEL_STATE_IDLE),
      _hostLittleEndian(true),
      _responseBuffer(bufferSize == 0 ? kDefaultBufferSize : bufferSize, 0),
      _threadLaunched(false),
      _terminateRequested(false),
      _shutdown(true),
      _lastError(ZEL_TRANSPORT_ERROR_NONE) {}

ZelTransportBase::~ZelTransportBase() {}

int ZelTransportBase::initConnection() { return ZEL_TRANSPORT_FAILURE; }
int ZelTransportBase::closeConnection() { return ZEL_TRANSPORT_SUCCESS; }
void ZelTransportBase::registerIncomingZelMessageQueue(
    brin::base::shared_ptr<ZelMessageReceiver>, brin::base::shared_ptr<brin::base::io_service>) {}
void ZelTransportBase::unregisterIncomingZelMessageQueue() {}
void ZelTransportBase::registerStateListener(brin::base::shared_ptr<ZelTransportStateListener>) {}
void ZelTransportBase::unregisterStateListener() {}
int ZelTransportBase::sendZelMessage(brin::base::shared_ptr<ZelMessage>) { return 0; }
bool ZelTransportBase::isConnected() const { return false; }
int ZelTransportBase::validateAndSendZelMessage(brin::base::shared_ptr<ZelMessage>) { return 0; }
void ZelTransportBase::setStateAndDispatchToListener(zel_transport_state_enum) {}
void ZelTransportBase::terminateConnection() {}
void ZelTransportBase::handleConnectionMonitorTimerEvent(const unsigned int&) {}
void ZelTransportBase::scheduleConnectionMonitorTimerEvent() {}
void ZelTransportBase::setupRemoteLink() {}
bool ZelTransportBase::connectToServer() { return false; }
void ZelTransportBase::shutdownAndCleanup() {}
bool ZelTransportBase::launchDataReceiver() { return false; }
void ZelTransportBase::execute() {}
void ZelTransportBase::handleZelMessage(const char*, unsigned long) {}
uint16_t ZelTransportBase::getZelMessageLengthFromHeader(char*) { return 0; }
void ZelTransportBase::printConnectivityInfo() {}
void ZelTransportBase::write16BitsInLittleEndian(char*, unsigned short) {}

}  // namespace tavo
