// tavo::ZelCciTransport: the modem transport over the modem control-message
// client library. It keeps one library client per modem service (NAS and DSD;
// a WDS client is provided for but never brought up), learns from one service
// notifier per service when a service comes up or goes down, creates and
// releases the clients on the process-wide "ZEL_CCI_TRANSPORT" loop, declares
// the link up once NAS and DSD both have a client and down whenever one is
// released or cannot be made, sends requests synchronously on the caller's
// thread, and frames every response and indication for the receiver.
//
// Threads:
// - Construction, open, sends and a connection reset: "MESSAGE_SENDER"; open
//   also on the timer manager's loop (reconnect); close and unregistration on
//   the host's thread (reset).
// - Notifier, indication and error callbacks: the client library's threads.
//   They only resolve their transport under the registry lock, frame, post
//   and mark.
// - Client creation and release: "ZEL_CCI_TRANSPORT" (and the closing thread,
//   inside shutdownAndCleanup).
//
// Locks, in this order: the process-wide registry lock
// _lockTolbinCallbackAccess, then the base's connection lock, then
// _heldIndicationLock, then the base's receive-queue and state locks
// (zel_transport_base.h). The registry lock guards the registry
// of connected instances, the set of live instances, the instance that
// notifications go to, the process-wide notifiers and the mark of the posted
// handler under way; every library callback holds it while it delivers. The
// connection lock guards currentServiceStatus and every creation and release
// of a client (the shutdown mark is checked under it). _heldIndicationLock
// guards the send-in-flight mark and the indications held behind it: an
// indication that arrives while a synchronous send is in flight is held and
// posted right after that send's answer, so the receiver sees it after the
// answer, and the library's thread never waits for the send (a library that
// hands answers over on its indication thread would otherwise time out every
// send that meets an indication). The indication callbacks take neither the
// connection lock nor the state lock. The client handles are
// atomics: they are written under the connection lock and read by the
// callbacks under the registry lock.
//
// Lifetime: the "ZEL_CCI_TRANSPORT" loop is made by the first construction and
// runs until the process ends; the registry, its lock and the OS-parameter
// blocks live as long. A transport leaves the registry and the live set in its
// destructor, which also waits for a posted handler of its own that is under
// way; events posted to an instance that is gone are dropped.
#ifndef EMBMS_MODEM_ZEL_CCI_TRANSPORT_H_
#define EMBMS_MODEM_ZEL_CCI_TRANSPORT_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "embms/modem/zel_transport_base.h"
#include "embms/modem/zel_transport_interface.h"
#include "os/ruvos_thread_annotations.h"
#include "runtime/base/io_service.h"
#include "runtime/base/mutex.h"
#include "runtime/base/shared_ptr.h"
#include "zel_client.h"
#include "zel_idl.h"

namespace tavo {

class ZelMessage;

// Configuration of the client-library transport: one value (0 means 128),
// which nothing reads.
struct ZelCciConfigInfo {
  uint32_t value = 0;
};

// Client OS-parameter blocks handed to client creation (process-wide, zero
// at load; never read by the transport).
extern zel_client_os_params nasOsParams;
extern zel_client_os_params dsdOsParams;
extern zel_client_os_params wdsOsParams;

class ZelCciTransport : public ZelTransportBase {
 public:
  // Service bits of currentServiceStatus.
  static constexpr uint8_t kNasServiceBit = 0x01;
  static constexpr uint8_t kWdsServiceBit = 0x02;
  static constexpr uint8_t kDsdServiceBit = 0x04;
  // Timeouts of a synchronous send and of a client creation, in ms.
  static constexpr unsigned int kSendTimeoutMs = 2000;
  static constexpr unsigned int kClientInitTimeoutMs = 2000;
  static constexpr int kClientInstanceId = 0xffff;

  // Configured constructor (the factory's): idle, shut down, no client; the
  // process-wide loop is made on first use and notifications go to this
  // instance.
  explicit ZelCciTransport(const ZelCciConfigInfo& config);
  // Default constructor: configValue 128 and the shutdown mark cleared.
  ZelCciTransport();
  // Leaves the registry and the live set and waits for a posted handler of
  // this instance under way; closes nothing (the owner closes first).
  ~ZelCciTransport() override;

  // ---- Connection (registry lock, then the base) ----
  int initConnection() override;
  int closeConnection() override;
  // Synchronous send of one request on the caller's thread; the framed
  // response goes to the receiver. 0, -1 or -2 (zel_transport_interface.h).
  int validateAndSendZelMessage(brin::base::shared_ptr<ZelMessage> message) override;
  void handleConnectionMonitorTimerEvent(const unsigned int& timerId) override;
  // Registers the NAS and DSD notifiers (once per process; a connect after
  // the first asks for the clients itself). False when shut down or a service
  // object is missing.
  bool connectToServer() override;
  // Leaves the registry, releases the NAS and DSD clients, then the base's
  // clean-up.
  void shutdownAndCleanup() override;
  void execute() override;
  void printConnectivityInfo() override;

  // ---- Service notifiers (library threads) ----
  static void zel_nas_lumo_notify_cb(zel_client_struct* notifier,
                                     zel_idl_service_object* serviceObject,
                                     zel_client_notify_event_type event, void* userData);
  static void zel_dsd_lumo_notify_cb(zel_client_struct* notifier,
                                     zel_idl_service_object* serviceObject,
                                     zel_client_notify_event_type event, void* userData);
  static void zel_wds_lumo_notify_cb(zel_client_struct* notifier,
                                     zel_idl_service_object* serviceObject,
                                     zel_client_notify_event_type event, void* userData);

  // ---- Client creation and release (posted to "ZEL_CCI_TRANSPORT") ----
  // The argument is not read.
  void zelCciNasInit(const int& dummy);
  void zelCciDsdInit(const int& dummy);
  void zelCciWdsInit(const int& dummy);
  // The argument is only logged.
  void zelCciNasRelease(const int& dummy);
  void zelCciDsdRelease(const int& dummy);
  void zelCciWdsRelease();
  // Adds |serviceBit| and declares the link up once NAS and DSD are both up.
  void checkAndSendTransportStatusInd(unsigned char serviceBit);
  bool isAllServiceInitSuccess();
  // Posts a TransportStatus holding false to the registered receiver.
  void sendServiceDownMessage();

  // ---- Registry of connected instances ----
  static bool addZelCciCallbackReceiver(ZelCciTransport* instance);
  static bool removeZelCciCallbackReceiver(ZelCciTransport* instance);

  // ---- Indication and error callbacks (library threads) ----
  static void zelCciNasIndCbWrap(zel_client_struct* userHandle, unsigned int msgId,
                                 void* indBuf, unsigned int indBufLen, void* indCbData);
  static void zelCciDsdIndCbWrap(zel_client_struct* userHandle, unsigned int msgId,
                                 void* indBuf, unsigned int indBufLen, void* indCbData);
  static void zelCciWdsIndCbWrap(zel_client_struct* userHandle, unsigned int msgId,
                                 void* indBuf, unsigned int indBufLen, void* indCbData);
  static void zelCciNasErrorCbWrap(zel_client_struct* userHandle, int error, void* errCbData);
  static void zelCciDsdErrorCbWrap(zel_client_struct* userHandle, int error, void* errCbData);
  static void zelCciWdsErrorCbWrap(zel_client_struct* userHandle, int error, void* errCbData);
  void zelCciNasIndCb(zel_client_struct* userHandle, unsigned int msgId, void* indBuf,
                      unsigned int indBufLen, void* indCbData);
  void zelCciDsdIndCb(zel_client_struct* userHandle, unsigned int msgId, void* indBuf,
                      unsigned int indBufLen, void* indCbData);
  void zelCciWdsIndCb(zel_client_struct* userHandle, unsigned int msgId, void* indBuf,
                      unsigned int indBufLen, void* indCbData);
  // Frames one indication (13-byte header + payload) and hands it to the
  // base's receive path. Indications longer than a frame can carry are
  // dropped.
  void zelCciHandleIndication(void* indBuf, unsigned int indBufLen, unsigned int msgId,
                              std::string serviceName, uint8_t serviceType);
  // Records a service error (-8) and requests termination when |userHandle|
  // is one of this instance's clients.
  void zelCciHandleServiceError(zel_client_struct* userHandle, int error, void* errCbData);
  // Error-notify callbacks: one Android log line each.
  static void zel_nas_lumo_error_notify_cb(zel_client_struct* userHandle, int error,
                                           void* userData);
  static void zel_dsd_lumo_error_notify_cb(zel_client_struct* userHandle, int error,
                                           void* userData);
  static void zel_wds_lumo_error_notify_cb(zel_client_struct* userHandle, int error,
                                           void* userData);

  // ---- Process-wide members ----
  // The registry lock (recursive); made at load, never destroyed.
  static brin::base::mutex& _lockTolbinCallbackAccess;
  // The "ZEL_CCI_TRANSPORT" loop: made and started by the first construction
  // (under the registry lock), never replaced or stopped.
  static brin::base::shared_ptr<brin::base::io_service>& _zelCciTransportThread;
  // The instance notifications go to: the most recently constructed one that
  // is still alive; null when it is gone. Not owned.
  static ZelCciTransport* _zelCciTransport GUARDED_BY(_lockTolbinCallbackAccess);
  // Connected instances: indications and errors are delivered only to these.
  static std::set<ZelCciTransport*>& _zelCciCallbackReceivers
      GUARDED_BY(_lockTolbinCallbackAccess);
  // Notifier OS-parameter blocks (the WDS one is never passed).
  static zel_client_os_params nasNotifierOsParams;
  static zel_client_os_params dsdNotifierOsParams;
  static zel_client_os_params wdsNotifierOsParams;

 protected:
  bool connectionValid;  // never set; read by printConnectivityInfo only
  std::atomic<zel_client_struct*> nasUserHandle;  // written under _connectionLock
  std::atomic<zel_client_struct*> wdsUserHandle;  // written under _connectionLock
  std::atomic<zel_client_struct*> dsdUserHandle;  // written under _connectionLock
  uint32_t configValue;  // never read
  uint8_t currentServiceStatus GUARDED_BY(_connectionLock);

 private:
  friend class ZelCciTransportTestPeer;

  typedef void (ZelCciTransport::*PostedHandler)(const int&);
  // One call posted to the transport loop: |handler| with |value| on
  // |transport|. The event's target is the process-wide dispatcher, never the
  // transport, so an event that outlives its transport touches nothing.
  struct PostedCall {
    ZelCciTransport* transport;  // compared with the live set before any use
    PostedHandler handler;
    int value;
  };
  class LoopDispatcher {
   public:
    // "ZEL_CCI_TRANSPORT": runs the call while its transport is alive, with
    // the transport marked as under way (its destructor waits meanwhile).
    void run(const PostedCall& call);
  };
  // Posts |handler| with 0 for |target| to the transport loop; caller holds
  // the registry lock.
  static void postToTransportLoop(ZelCciTransport* target, PostedHandler handler)
      EXCLUSIVE_LOCKS_REQUIRED(_lockTolbinCallbackAccess);
  // The notifier callbacks of NAS and DSD: one body for both services.
  static void handleNotifierEvent(zel_client_notify_event_type event, PostedHandler init,
                                  PostedHandler release, const char* downText,
                                  const char* upText);
  // Posts the indications held during the send that just ended, in arrival
  // order, and clears the send-in-flight mark; the sending thread, after the
  // send's answer was handed on.
  void releaseHeldIndications() LOCKS_EXCLUDED(_heldIndicationLock);
  // Frame header of a response (|ctrlFlags| 2) or an indication (4) at |out|.
  void writeFrameHeader(uint8_t* out, uint8_t serviceType, uint8_t ctrlFlags, uint32_t msgId,
                        uint32_t payloadLength);
  // Registers one process-wide notifier for |serviceObject| when there is
  // none yet; true when a new one was registered (its up report follows).
  static bool registerNotifier(zel_idl_service_object* serviceObject,
                               zel_client_os_params* osParams, zel_client_notify_cb callback,
                               zel_client_struct** notifier, const char* serviceName,
                               ZelCciTransport* transport)
      EXCLUSIVE_LOCKS_REQUIRED(_lockTolbinCallbackAccess);

  brin::base::mutex _heldIndicationLock ACQUIRED_AFTER(_connectionLock)
      ACQUIRED_BEFORE(_receiveQueueLock);
  bool _sendInFlight GUARDED_BY(_heldIndicationLock);
  std::vector<std::vector<uint8_t>> _heldIndications GUARDED_BY(_heldIndicationLock);

  // Every constructed instance not yet destroyed.
  static std::set<ZelCciTransport*>& _liveZelCciTransports GUARDED_BY(_lockTolbinCallbackAccess);
  // The process-wide notifiers, registered once and reused.
  static zel_client_struct* _nasNotifier GUARDED_BY(_lockTolbinCallbackAccess);
  static zel_client_struct* _dsdNotifier GUARDED_BY(_lockTolbinCallbackAccess);
  // The instance whose posted handler runs on the transport loop, or null;
  // a destructor of that instance waits on _postedHandlerDone.
  static ZelCciTransport* _postedHandlerTarget GUARDED_BY(_lockTolbinCallbackAccess);
  static std::condition_variable_any& _postedHandlerDone;
  static LoopDispatcher& _loopDispatcher;
};

// The factory: a new configured transport in a new shared pointer (count 1);
// never empty.
brin::base::shared_ptr<ZelTransportInterface> createZelCciTransport(
    const ZelCciConfigInfo& config);

}  // namespace tavo

#endif  // EMBMS_MODEM_ZEL_CCI_TRANSPORT_H_
