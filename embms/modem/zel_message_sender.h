// tavo::ZelMessageSender: the one object through which the service core
// reaches the modem link. It creates the transport on its "MESSAGE_SENDER"
// loop, registers its transport listener (ZelTransportListener) and the
// receiver as the incoming-message queue, opens the connection, reports every
// link change to the callback generator, reopens a lost connection on a
// one-shot reconnect timer, and runs one handler per request: modem requests
// are encoded and sent through the transport, data-call requests are handed to
// the process-wide KepService.
//
// Threads:
// - "MESSAGE_SENDER": handleInitMessageSender, handleResetConnection, every
//   request handler and sendMessage.
// - The host's thread: the constructors, reset and destruction.
// - The timer manager's loop: handle_timer_event.
// - The thread that changes the transport's link state ("ZEL_CCI_TRANSPORT",
//   "MESSAGE_SENDER", the timer manager's loop) runs the listener and so
//   handleTransportConnected, handleTransportDisconnected and
//   scheduleTransportReconnectTimer, with the transport's state lock held.
//
// Link reports travel one road: every TransportStatus that follows a link
// change is posted to the receiver's handleTransportStatus on the
// "MESSAGE_RECEIVER" loop, the loop on which the transport posts its own
// service-down reports, so the generator sees them in the order the link
// changed.
//
// Locks, in this order: _teardownLock, then the transport's locks (and
// KepService's instance lock), then _lock.
// - _lock guards _transport, the reconnect mark and id, and _resetDone. It is
//   never held while calling into the transport, since the transport calls
//   the listener (which takes _lock) with its own locks held.
// - _teardownLock is held by reset for its whole teardown, by
//   handleInitMessageSender, by the reconnect expiry across its connect and by
//   the data-call handlers across their call into KepService, so none of them
//   acts after reset. The listener never takes it.
#ifndef EMBMS_MODEM_ZEL_MESSAGE_SENDER_H_
#define EMBMS_MODEM_ZEL_MESSAGE_SENDER_H_

#include <cstdint>
#include <functional>

#include "embms/modem/zel_transport_interface.h"
#include "embms/service/embms_service_interface.h"
#include "os/ruvos_thread_annotations.h"
#include "runtime/base/io_service.h"
#include "runtime/base/mutex.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/timer.h"
#include "runtime/logging/logger.h"

namespace tavo {

class EmbmsCallbackGenerator;
class KepService;
class ZelMessage;
class ZelMessageReceiver;

class ActDeactTmgi;
class ActivateTmgi;
class ContentDescriptionUpdateReq;
class DeactivateTmgi;
class Disable;
class DsdIndicationRegister;
class Enable;
class GetActiveTmgi;
class GetAvailableTmgi;
class GetCoverageState;
class GetCurrentDdsReq;
class GetE911;
class GetInterestedTmgiListResp;
class GetPlmn;
class GetSaiListQuery;
class GetSignalStrength;
class GetTime;
class InitMessageSender;
class NasBindSubReq;
class NasGetSysInfoReq;
class NasIndicationRegister;
class WdsBindMuxDataPort;
class WdsBindSubReq;
class WdsIndicationRegister;
class WdsStartNwInterface;
class WdsStopNwInterface;

class ZelMessageSender : public brin::base::timer_callback {
 public:
  // The service core's sender: the receiver with the "MESSAGE_RECEIVER" loop,
  // the generator with the "CALLBACK" loop, and both configuration records
  // (only the reconnect delay is read). No transport yet.
  ZelMessageSender(brin::base::shared_ptr<ZelMessageReceiver> messageReceiver,
                   brin::base::shared_ptr<brin::base::io_service> receiverIoService,
                   brin::base::shared_ptr<EmbmsCallbackGenerator> callbackGenerator,
                   brin::base::shared_ptr<brin::base::io_service> callbackIoService,
                   EmbmsServiceConfigInfo embmsServiceConfigInfo,
                   ZelIpConfigInfo zelIpConfigInfo);
  // A sender over a ready transport: no receiver, generator or loops, both
  // records empty (reconnect delay 0); nothing is registered with it.
  explicit ZelMessageSender(brin::base::shared_ptr<ZelTransportInterface> transport);

  // Reconnect expiry (timer manager's loop): reopens the connection while the
  // reconnect mark is set and reset has not run.
  void handle_timer_event(unsigned long timerId) override;
  // Closes nothing: the owner calls reset first.
  ~ZelMessageSender() override;

  // ---- Set-up, reset ("MESSAGE_SENDER" unless said) ----
  void handleInitMessageSender(const brin::base::shared_ptr<InitMessageSender>& request);
  void handleResetConnection(const brin::base::shared_ptr<InitMessageSender>& request);
  // Host thread: unregisters the listener and the queue, closes the
  // connection, cancels a pending reconnect. Afterwards nothing reopens the
  // connection and no data-call handler reaches KepService.
  void reset();

  // ---- Listener side (the thread that changed the link state) ----
  void handleTransportConnected();
  void handleTransportDisconnected();
  void scheduleTransportReconnectTimer();

  // ---- Modem request handlers ----
  void handleEnable(const brin::base::shared_ptr<Enable>& request);
  void handleDisable(const brin::base::shared_ptr<Disable>& request);
  void handleGetSignalStrength(const brin::base::shared_ptr<GetSignalStrength>& request);
  void handleGetCoverageState(const brin::base::shared_ptr<GetCoverageState>& request);
  void handleGetSysInfoReq(const brin::base::shared_ptr<NasGetSysInfoReq>& request);
  void handleGetTime(const brin::base::shared_ptr<GetTime>& request);
  void handleGetE911(const brin::base::shared_ptr<GetE911>& request);
  void handleGetPlmnReq(const brin::base::shared_ptr<GetPlmn>& request);
  void handleNasIndicationRegister(const brin::base::shared_ptr<NasIndicationRegister>& request);
  void handleDsdIndicationRegister(const brin::base::shared_ptr<DsdIndicationRegister>& request);
  void handleGetCurrentDdsReq(const brin::base::shared_ptr<GetCurrentDdsReq>& request);
  void handleSendNasBindSubReq(const brin::base::shared_ptr<NasBindSubReq>& request);
  void handleWdsIndicationRegister(const brin::base::shared_ptr<WdsIndicationRegister>& request);
  void handleSendWdsBindSubReq(const brin::base::shared_ptr<WdsBindSubReq>& request);
  void handleWdsStartNwInterface(const brin::base::shared_ptr<WdsStartNwInterface>& request);
  void handleWdsStopNwInterface(const brin::base::shared_ptr<WdsStopNwInterface>& request);
  void handleWdsBindMuxDataPort(const brin::base::shared_ptr<WdsBindMuxDataPort>& request);
  void handleGetSaiListQueryReq(const brin::base::shared_ptr<GetSaiListQuery>& request);

  // ---- Data-call request handlers ----
  void handleActivateTmgi(const brin::base::shared_ptr<ActivateTmgi>& request);
  void handleDeactivateTmgi(const brin::base::shared_ptr<DeactivateTmgi>& request);
  void handleActDeactTmgi(const brin::base::shared_ptr<ActDeactTmgi>& request);
  void handleGetActiveTmgi(const brin::base::shared_ptr<GetActiveTmgi>& request);
  void handleGetAvailableTmgi(const brin::base::shared_ptr<GetAvailableTmgi>& request);
  void handleContentDescriptionUpdateReq(
      const brin::base::shared_ptr<ContentDescriptionUpdateReq>& request);
  void handleGetInterestedTmgiListResp(
      const brin::base::shared_ptr<GetInterestedTmgiListResp>& request);

  // The one exit of every modem request: the transport's sendZelMessage.
  void sendMessage(brin::base::shared_ptr<ZelMessage> message);

  ZelMessageSender(const ZelMessageSender&) = delete;
  ZelMessageSender& operator=(const ZelMessageSender&) = delete;

 private:
  friend class ZelMessageSenderTestPeer;

  // Posts a TransportStatus holding |up| to the receiver on
  // "MESSAGE_RECEIVER" (to the generator on "CALLBACK" when there is no
  // receiver).
  void postLinkStatus(bool up);
  // Posts a TransportStatus holding false straight to the generator.
  void postTransportFailure();
  // The transport, copied under _lock.
  brin::base::shared_ptr<ZelTransportInterface> transport() LOCKS_EXCLUDED(_lock);
  // Runs |call| on the process-wide data-call service (made when there is
  // none), holding _teardownLock; after reset the request is dropped.
  void callDataCallService(const char* handlerName, const std::function<void(KepService&)>& call)
      LOCKS_EXCLUDED(_lock);

  brin::logging::logger_iface* _logger;  // the repository's; not owned
  const brin::base::shared_ptr<ZelMessageReceiver> _messageReceiver;
  brin::base::shared_ptr<brin::base::io_service> _receiverIoService;  // written only when built
  const brin::base::shared_ptr<EmbmsCallbackGenerator> _callbackGenerator;
  brin::base::shared_ptr<brin::base::io_service> _callbackIoService;  // written only when built
  brin::base::mutex _teardownLock;
  brin::base::mutex _lock ACQUIRED_AFTER(_teardownLock);
  brin::base::shared_ptr<ZelTransportInterface> _transport GUARDED_BY(_lock);
  const EmbmsServiceConfigInfo _embmsServiceConfigInfo;
  const ZelIpConfigInfo _zelIpConfigInfo;
  unsigned long _transportReconnectTimerId GUARDED_BY(_lock);
  bool _transportReconnectTimerPending GUARDED_BY(_lock);
  bool _resetDone GUARDED_BY(_lock);
  // Declared last, so that it is destroyed first: its destructor waits for an
  // expiry under delivery, which uses the members above.
  brin::base::timer _transportReconnectTimer;
};

}  // namespace tavo

// The sender's transport listener: forwards link up and link down to the
// sender on the calling thread. Owned by the transport (registered in a
// shared pointer); the sender unregisters it (reset) before it is destroyed.
class ZelTransportListener : public tavo::ZelTransportStateListener {
 public:
  explicit ZelTransportListener(tavo::ZelMessageSender* messageSender);
  ~ZelTransportListener() override;
  void handleStateConnected() override;
  void handleStateDisconnected(tavo::zel_transport_error_enum error) override;

 private:
  brin::logging::logger_iface* _logger;    // the repository's; not owned
  tavo::ZelMessageSender* _messageSender;  // not owned
};

#endif  // EMBMS_MODEM_ZEL_MESSAGE_SENDER_H_
