// The modem transport as the message sender sees it: tavo::ZelTransportInterface
// (open and close the connection, register one state listener and one
// incoming-message queue, send one request), tavo::ZelTransportStateListener
// (told of link up and link down), the link states, the link-down reasons and
// the results of the transport's operations.
//
// Threads: the interface itself holds nothing. A transport is driven from the
// sender's "MESSAGE_SENDER" loop, the timer manager's loop (reconnect) and the
// host's thread (reset); what each implementation locks is said in its own
// header (zel_transport_base.h). A listener is called synchronously on the
// thread that changed the link state, with the transport's state lock held:
// it must only post and arm timers, never call back into the transport.
#ifndef EMBMS_MODEM_ZEL_TRANSPORT_INTERFACE_H_
#define EMBMS_MODEM_ZEL_TRANSPORT_INTERFACE_H_

#include <cstdint>

#include "runtime/base/io_service.h"
#include "runtime/base/shared_ptr.h"

namespace tavo {

class ZelMessage;
class ZelMessageReceiver;

// Link state of a transport. Only link up and link down are told to the
// state listener.
enum zel_transport_state_enum : uint32_t {
  ZEL_STATE_IDLE = 0,             // built, or closed
  ZEL_STATE_LINK_CONNECTING = 1,  // an open is under way
  ZEL_STATE_LINK_UP = 2,          // usable: told as handleStateConnected()
  ZEL_STATE_LINK_DOWN = 3,        // lost: told as handleStateDisconnected(reason)
};

// Reason handed to the listener with a link-down report.
enum zel_transport_error_enum : int32_t {
  ZEL_TRANSPORT_ERROR_NONE = 0,
  ZEL_TRANSPORT_ERROR_SERVICE = -8,  // the client library reported a service error
};

// Results of initConnection, closeConnection, sendZelMessage and
// validateAndSendZelMessage.
enum : int {
  // initConnection: the link is up on return. send: the message was taken (or
  // dropped as empty or too short). closeConnection always gives it.
  ZEL_TRANSPORT_SUCCESS = 0,
  // initConnection: the link is not up on return. send: link not up, no
  // client for the service, or the library refused the send.
  ZEL_TRANSPORT_FAILURE = -1,
  // send: no message, or a service the transport does not serve.
  ZEL_TRANSPORT_INVALID_PARAMS = -2,
  // initConnection on a transport that is not idle.
  ZEL_TRANSPORT_NOT_IDLE = -3,
};

// Told by a transport of link up and link down. Every operation has an empty
// body, so an implementer overrides only what it needs.
class ZelTransportStateListener {
 public:
  virtual ~ZelTransportStateListener() {}
  virtual void handleStateConnected() {}
  virtual void handleStateDisconnected(zel_transport_error_enum error) { (void)error; }
};

// The abstract modem transport, owned through a
// brin::base::shared_ptr<ZelTransportInterface> that the sender holds.
class ZelTransportInterface {
 public:
  virtual ~ZelTransportInterface() {}

  // Opens the connection from the idle state: ZEL_TRANSPORT_SUCCESS,
  // ZEL_TRANSPORT_FAILURE or ZEL_TRANSPORT_NOT_IDLE.
  virtual int initConnection() = 0;
  // Tears the connection down and ends idle; always ZEL_TRANSPORT_SUCCESS.
  virtual int closeConnection() = 0;
  // The receiver every received frame and service-down report is posted to,
  // and the loop they are posted on. Replaces a pair registered before.
  virtual void registerIncomingZelMessageQueue(
      brin::base::shared_ptr<ZelMessageReceiver> receiver,
      brin::base::shared_ptr<brin::base::io_service> ioService) = 0;
  virtual void unregisterIncomingZelMessageQueue() = 0;
  // The one listener of link up and link down. Replaces one registered before.
  virtual void registerStateListener(
      brin::base::shared_ptr<ZelTransportStateListener> listener) = 0;
  virtual void unregisterStateListener() = 0;
  // Sends one framed request; the response reaches the registered receiver.
  virtual int sendZelMessage(brin::base::shared_ptr<ZelMessage> message) = 0;
  virtual bool isConnected() const = 0;
};

}  // namespace tavo

#endif  // EMBMS_MODEM_ZEL_TRANSPORT_INTERFACE_H_
