// tavo::ZelTransportBase: the base of every modem transport. It holds the link
// state machine and tells the registered state listener of link up and link
// down, keeps the one listener and the one incoming-message queue (the
// receiver and its loop), copies each received frame into a new
// tavo::ZelMessage posted to the receiver, and gives the skeleton of opening
// and closing a connection into which a subclass plugs its own link
// (connectToServer, shutdownAndCleanup, validateAndSendZelMessage). It also
// carries the pieces of a socket-style remote link (a receiver thread on the
// brin::base::thread base, the frame-length helpers, a connection monitor)
// that the client-library transport leaves aside.
//
// Threads: opened from "MESSAGE_SENDER" and the timer manager's loop, closed
// from "MESSAGE_SENDER" and the host's thread, sends from "MESSAGE_SENDER",
// state changes from whatever thread the subclass uses ("ZEL_CCI_TRANSPORT"),
// received frames from the modem client library's threads.
//
// Locks, all recursive, always taken in this order (after a subclass's own
// registry lock): _connectionLock, _receiveQueueLock, _stateLock.
// - _connectionLock serialises opening, closing, sending and the four
//   registrations; it guards _responseBuffer and _threadLaunched.
// - _receiveQueueLock guards _messageReceiver and _receiverIoService; the
//   receive path takes only this lock, so frames flow while a send or an open
//   holds the connection lock.
// - _stateLock guards _stateListener and every write of _state and
//   _lastError, and is held while the listener runs; a state change takes
//   only this lock.
// _state and _lastError are atomics, so that any thread may read them; the
// shutdown and termination marks are atomic flags that the subclass reads and
// sets without a lock.
#ifndef EMBMS_MODEM_ZEL_TRANSPORT_BASE_H_
#define EMBMS_MODEM_ZEL_TRANSPORT_BASE_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "embms/modem/zel_transport_interface.h"
#include "os/ruvos_thread_annotations.h"
#include "runtime/base/io_service.h"
#include "runtime/base/mutex.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/thread.h"
#include "runtime/logging/logger.h"

namespace tavo {

class ZelMessage;
class ZelMessageReceiver;

class ZelTransportBase : public ZelTransportInterface, public brin::base::thread {
 public:
  // Size of the response buffer when 0 is asked for.
  static constexpr unsigned int kDefaultBufferSize = 4096;

  // An idle, closed transport (shutdown mark set) with a zeroed response
  // buffer of |bufferSize| bytes (4096 when 0).
  explicit ZelTransportBase(unsigned int bufferSize);
  // Releases the base's members; neither closes the connection nor joins a
  // thread (the owner closes first).
  ~ZelTransportBase() override;

  // ---- ZelTransportInterface ----
  int initConnection() override;
  int closeConnection() override;
  void registerIncomingZelMessageQueue(
      brin::base::shared_ptr<ZelMessageReceiver> receiver,
      brin::base::shared_ptr<brin::base::io_service> ioService) override;
  void unregisterIncomingZelMessageQueue() override;
  void registerStateListener(brin::base::shared_ptr<ZelTransportStateListener> listener) override;
  void unregisterStateListener() override;
  int sendZelMessage(brin::base::shared_ptr<ZelMessage> message) override;
  bool isConnected() const override;

  // ---- Base operations ----
  // Checks the message and sends nothing: -2 for no message, 0 otherwise.
  virtual int validateAndSendZelMessage(brin::base::shared_ptr<ZelMessage> message);
  // The only way the state changes: stores |state| and tells the listener of
  // link up / link down (with _lastError, then cleared). Nothing for an
  // unchanged state.
  virtual void setStateAndDispatchToListener(zel_transport_state_enum state);
  // Sets the termination mark; nothing else.
  virtual void terminateConnection();
  // Closes the connection when the termination mark is set.
  virtual void handleConnectionMonitorTimerEvent(const unsigned int& timerId);
  // Logs only; arms nothing.
  virtual void scheduleConnectionMonitorTimerEvent();
  // Under the connection lock: clears the last error and the shutdown mark
  // and asks the subclass to connect; link down and a close when it cannot.
  virtual void setupRemoteLink();
  // False when the shutdown mark is set, else true.
  virtual bool connectToServer();
  // Shutdown mark, receiver thread joined if launched, link down, last error
  // cleared. Runs with the connection, receive-queue and state locks held.
  virtual void shutdownAndCleanup();
  // Starts the receiver thread unless the transport is shut down; true only
  // when the thread was created.
  virtual bool launchDataReceiver();
  // Receiver-thread body: does nothing.
  void execute() override;
  // Posts a copy of the |length| bytes at |data| (one whole frame) to the
  // registered receiver; dropped when none is registered.
  virtual void handleZelMessage(const char* data, unsigned long length);
  // Frame bytes 1 and 2 in the transport's byte order.
  virtual uint16_t getZelMessageLengthFromHeader(char* header);
  virtual void printConnectivityInfo();

  // Writes |value| at |out| in the transport's byte order.
  void write16BitsInLittleEndian(char* out, unsigned short value);

 protected:
  brin::logging::logger_iface* _logger;  // the repository's; not owned
  brin::base::shared_ptr<ZelTransportStateListener> _stateListener GUARDED_BY(_stateLock);
  brin::base::shared_ptr<ZelMessageReceiver> _messageReceiver GUARDED_BY(_receiveQueueLock);
  brin::base::shared_ptr<brin::base::io_service> _receiverIoService GUARDED_BY(_receiveQueueLock);
  std::atomic<zel_transport_state_enum> _state;  // written under _stateLock
  brin::base::mutex _connectionLock;
  brin::base::mutex _receiveQueueLock ACQUIRED_AFTER(_connectionLock);
  brin::base::mutex _stateLock ACQUIRED_AFTER(_receiveQueueLock);
  // Always set: 16-bit frame fields are written and read low byte first.
  bool _hostLittleEndian;
  std::vector<uint8_t> _responseBuffer GUARDED_BY(_connectionLock);
  bool _threadLaunched GUARDED_BY(_connectionLock);
  std::atomic<bool> _terminateRequested;
  std::atomic<bool> _shutdown;
  std::atomic<zel_transport_error_enum> _lastError;  // written under _stateLock or atomically

 private:
  friend class ZelTransportBaseTestPeer;
};

}  // namespace tavo

#endif  // EMBMS_MODEM_ZEL_TRANSPORT_BASE_H_
