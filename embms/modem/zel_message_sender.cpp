// The modem message sender: set-up, link listener, reconnect timer, reset and
// the request handlers.
#include "embms/modem/zel_message_sender.h"

#include "embms/datacall/embms_kep_service.h"
#include "embms/messages/act_deact_tmgi.h"
#include "embms/messages/activate_tmgi.h"
#include "embms/messages/content_description.h"
#include "embms/messages/deactivate_tmgi.h"
#include "embms/messages/disable.h"
#include "embms/messages/dsd_indication_register.h"
#include "embms/messages/enable.h"
#include "embms/messages/get_active_tmgi.h"
#include "embms/messages/get_available_tmgi.h"
#include "embms/messages/get_coverage_state.h"
#include "embms/messages/get_current_dds.h"
#include "embms/messages/get_e911.h"
#include "embms/messages/get_interested_tmgi_list_resp.h"
#include "embms/messages/get_plmn.h"
#include "embms/messages/get_sai_list_query.h"
#include "embms/messages/get_signal_strength.h"
#include "embms/messages/get_time.h"
#include "embms/messages/init_message_sender.h"
#include "embms/messages/nas_bind_sub_req.h"
#include "embms/messages/nas_get_sys_info.h"
#include "embms/messages/nas_indication_register.h"
#include "embms/messages/wds_bind_mux_data_port.h"
#include "embms/messages/wds_bind_sub_req.h"
#include "embms/messages/wds_indication_register.h"
#include "embms/messages/wds_start_nw_interface.h"
#include "embms/messages/wds_stop_nw_interface.h"
#include "embms/messages/zel_message_header.h"
#include "embms/modem/zel_cci_transport.h"
#include "embms/modem/zel_message_receiver.h"
#include "embms/service/embms_callback_generator.h"
#include "runtime/base/service_event.h"

namespace tavo {

namespace {

// Every modem handler: encode once, hand the message to sendMessage.
template <typename R>
void encodeAndSend(ZelMessageSender* sender, brin::logging::logger_iface* logger,
                   const char* handlerName, const brin::base::shared_ptr<R>& request) {
  // A null request ends here with a log line only: sendMessage is not reached, so no transport
  // failure is posted either.
  if (!request) {
    BRIN_LOG(logger, brin::logging::LEVEL_ERROR, handlerName << ": no request, nothing sent");
    return;
  }
  // Encoding comes before sendMessage looks for a transport, so a request is encoded even when
  // there is no link to carry it.
  brin::base::shared_ptr<ZelMessage> message = request->encode();
  sender->sendMessage(message);
}

}  // namespace

// ---------------------------------------------------------------- lifetime

ZelMessageSender::ZelMessageSender(brin::base::shared_ptr<ZelMessageReceiver> messageReceiver,
                                   brin::base::shared_ptr<brin::base::io_service> receiverIoService,
                                   brin::base::shared_ptr<EmbmsCallbackGenerator> callbackGenerator,
                                   brin::base::shared_ptr<brin::base::io_service> callbackIoService,
                                   EmbmsServiceConfigInfo embmsServiceConfigInfo,
                                   ZelIpConfigInfo zelIpConfigInfo)
    : _logger(brin::logging::service_logger()),
      _messageReceiver(messageReceiver),
      _receiverIoService(receiverIoService),
      _callbackGenerator(callbackGenerator),
      _callbackIoService(callbackIoService),
      _embmsServiceConfigInfo(embmsServiceConfigInfo),
      _zelIpConfigInfo(zelIpConfigInfo),
      _transportReconnectTimerId(0),
      _transportReconnectTimerPending(false),
      _resetDone(false) {}

// With the receiver, generator and loops left empty, postLinkStatus and postTransportFailure post
// nothing, while sendMessage works at once because the transport is already set.
ZelMessageSender::ZelMessageSender(brin::base::shared_ptr<ZelTransportInterface> transport)
    : _logger(brin::logging::service_logger()),
      _transport(transport),
      _embmsServiceConfigInfo(),
      _zelIpConfigInfo(),
      _transportReconnectTimerId(0),
      _transportReconnectTimerPending(false),
      _resetDone(false) {}

ZelMessageSender::~ZelMessageSender() {
  BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG, "ZelMessageSender Destructor");
}

// Callers work on the returned copy after _lock is released. The copy also keeps the transport
// alive if handleInitMessageSender replaces _transport meanwhile.
brin::base::shared_ptr<ZelTransportInterface> ZelMessageSender::transport() {
  brin::base::scope_lock lock(_lock);
  return _transport;
}

// ---------------------------------------------------------------- set-up

void ZelMessageSender::handleInitMessageSender(
    const brin::base::shared_ptr<InitMessageSender>& request) {
  (void)request;
  BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG, "handleInitMessageSender called");
  // Held until the connection has been started. A reset therefore runs either before the check
  // below, which then stops the set-up, or after the whole set-up, when it finds a transport to
  // close.
  brin::base::scope_lock teardown(_teardownLock);
  {
    // _lock covers only this read. The answer stays true afterwards, because reset sets the flag
    // while holding _teardownLock, which this thread holds.
    brin::base::scope_lock lock(_lock);
    if (_resetDone) {
      BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG,
               "handleInitMessageSender: the sender was reset, no transport is created");
      return;
    }
  }
  ZelCciConfigInfo config;
  config.value = 0;
  brin::base::shared_ptr<ZelTransportInterface> created = createZelCciTransport(config);
  {
    // Stored before the null check, so a failed creation leaves _transport null and later modem
    // requests take the "link not created" path in sendMessage.
    brin::base::scope_lock lock(_lock);
    _transport = created;
  }
  if (!created) {
    BRIN_LOG(_logger, brin::logging::LEVEL_ERROR, "transport creation failed");
    // No reconnect is armed after a failed creation: the timer only reopens an existing transport
    // and never creates one.
    postTransportFailure();
    return;
  }
  brin::base::shared_ptr<ZelTransportStateListener> listener(new ZelTransportListener(this));
  // The listener and the incoming queue are registered before initConnection, so that the first
  // link report and the first modem messages have somewhere to go.
  created->registerStateListener(listener);
  // Drops the local reference, so that this function does not share ownership of the listener
  // while the connection opens.
  listener.reset();
  created->registerIncomingZelMessageQueue(_messageReceiver, _receiverIoService);
  // Called without _lock, because the link may change state on this very thread, and the
  // listener's link-down path takes _lock to arm the timer.
  created->initConnection();
}

void ZelMessageSender::handleResetConnection(
    const brin::base::shared_ptr<InitMessageSender>& request) {
  (void)request;
  BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG, "handleResetConnection called");
  // Only closes the connection. The listener and queue stay registered and _resetDone stays false,
  // so a link-down report that follows can still arm the reconnect timer.
  brin::base::shared_ptr<ZelTransportInterface> current = transport();
  if (current) current->closeConnection();
}

void ZelMessageSender::reset() {
  // Held to the end: an expiry, an init or a data-call handler either ran
  // before this point or finds the sender reset.
  brin::base::scope_lock teardown(_teardownLock);
  brin::base::shared_ptr<ZelTransportInterface> current;
  bool wasPending = false;
  unsigned long pendingId = 0;
  {
    brin::base::scope_lock lock(_lock);
    // From here on scheduleTransportReconnectTimer refuses to arm, even for a link down reported
    // while the teardown below is still running.
    _resetDone = true;
    // Copied but not cleared: sendMessage does not look at _resetDone, so a later modem request
    // still reaches this transport's sendZelMessage and gets its result code.
    current = _transport;
    wasPending = _transportReconnectTimerPending;
    pendingId = _transportReconnectTimerId;
    // An expiry already waiting for _teardownLock will find the mark cleared and return without
    // connecting. The old value is kept in wasPending for the cancel below.
    _transportReconnectTimerPending = false;
  }
  if (current) {
    // Unregistering comes before the close, so that a link down caused by the close finds no
    // listener and is not reported as a lost connection.
    current->unregisterStateListener();
    current->unregisterIncomingZelMessageQueue();
    current->closeConnection();
  }
  if (wasPending) {
    // The id copied above still names the pending timer: with _resetDone set, no new schedule can
    // have replaced it since _lock was released.
    _transportReconnectTimer.unschedule(pendingId);
    BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG, "stopped  _transportReconnectTimer");
  }
}

// ---------------------------------------------------------------- link reports

void ZelMessageSender::postLinkStatus(bool up) {
  brin::base::shared_ptr<TransportStatus> status(new TransportStatus(up));
  // Through the receiver's loop, the road the transport's own service-down
  // reports take: the generator sees every report in the order the link
  // changed.
  if (_messageReceiver && _receiverIoService) {
    tavo::post(&ZelMessageReceiver::handleTransportStatus, status, _messageReceiver.get(),
               _receiverIoService);
    return;
  }
  // Used when the receiver or its loop is absent. If the generator or its loop is absent too, the
  // report is dropped without a log line.
  if (_callbackGenerator && _callbackIoService) {
    tavo::post(&EmbmsCallbackGenerator::handleTransportStatus, status, _callbackGenerator.get(),
               _callbackIoService);
  }
}

void ZelMessageSender::postTransportFailure() {
  // Goes round the receiver's loop because no link change lies behind this report. It may
  // therefore reach the generator before a link report still queued on that loop.
  if (!_callbackGenerator || !_callbackIoService) return;
  brin::base::shared_ptr<TransportStatus> status(new TransportStatus(false));
  tavo::post(&EmbmsCallbackGenerator::handleTransportStatus, status, _callbackGenerator.get(),
             _callbackIoService);
}

void ZelMessageSender::handleTransportConnected() {
  BRIN_LOG(_logger, brin::logging::LEVEL_INFO, "Received handleTransportConnected");
  postLinkStatus(true);
}

void ZelMessageSender::handleTransportDisconnected() {
  BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG, "Received handleTransportDisconnected");
  // Posted before the timer is armed, so that the link-up report of a reopened connection cannot
  // be queued ahead of this one, even with a reconnect delay of 0.
  postLinkStatus(false);
  scheduleTransportReconnectTimer();
}

// ---------------------------------------------------------------- reconnect

void ZelMessageSender::scheduleTransportReconnectTimer() {
  // Held from the check to the setting of the mark. Two link downs cannot both arm the timer, and
  // an expiry that fires at once waits for _lock and so sees the mark set.
  brin::base::scope_lock lock(_lock);
  // One pending expiry serves every link down before it. With a delay of 5 seconds, a loss at
  // second 0 arms the timer, a second loss at second 2 returns here, and a single reconnect
  // follows at about second 5.
  if (_transportReconnectTimerPending || _resetDone) return;
  const unsigned long delay =
      static_cast<unsigned long>(_embmsServiceConfigInfo.reconnectDelaySeconds);
  // The last argument, 0, means no repeat: after each expiry a new link down has to arm the timer
  // again. The id must be kept, since reset needs it to cancel.
  if (_transportReconnectTimer.schedule(this, _transportReconnectTimerId, delay, 0)) {
    BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG,
             "Scheduled TransportReconnectTimer: " << delay << " seconds with timer_id: "
                                                   << _transportReconnectTimerId);
    _transportReconnectTimerPending = true;
  } else {
    BRIN_LOG(_logger, brin::logging::LEVEL_ERROR,
             "failed to scheduleTransportReconnectTimerEvent timer with timer_id: "
                 << _transportReconnectTimerId);
    // The mark stays clear after a failure, so the next link down tries again. Nothing retries
    // before that.
    _transportReconnectTimerPending = false;
  }
}

void ZelMessageSender::handle_timer_event(unsigned long timerId) {
  (void)timerId;
  BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG, "handle_timer_event called");
  // Taken before the mark is read and kept across the connect. A reset that comes first makes this
  // expiry do nothing; one that comes later waits for initConnection to return and then closes the
  // connection.
  brin::base::scope_lock teardown(_teardownLock);
  brin::base::shared_ptr<ZelTransportInterface> current;
  {
    brin::base::scope_lock lock(_lock);
    // An expiry that reset overtook finds the mark cleared.
    if (!_transportReconnectTimerPending || _resetDone) {
      BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG,
               "handle_timer_event: no reconnect pending, nothing to do");
      return;
    }
    // Cleared first, so that a link down during the connect arms again.
    _transportReconnectTimerPending = false;
    current = _transport;
  }
  // The result of the attempt is not examined here. Another attempt depends on the transport
  // reporting link down to the listener, which arms the timer again.
  if (current) current->initConnection();
}

// ---------------------------------------------------------------- modem handlers

void ZelMessageSender::sendMessage(brin::base::shared_ptr<ZelMessage> message) {
  brin::base::shared_ptr<ZelTransportInterface> current = transport();
  if (!current) {
    BRIN_LOG(_logger, brin::logging::LEVEL_ERROR, "Unable to send message. ZEL link not created");
    // Each request made without a transport posts its own false status, so several requests in a
    // row give the generator several reports.
    postTransportFailure();
    return;
  }
  const int result = current->sendZelMessage(message);
  // A failed send is logged and the message is dropped: no retry, no status to the generator and
  // no result for the caller. Reports of a lost link come through the listener instead.
  if (result != ZEL_TRANSPORT_SUCCESS) {
    BRIN_LOG(_logger, brin::logging::LEVEL_ERROR,
             "Failed to send message over ZEL link. Error Code: " << result);
  }
}

// The handler name is turned into a string for the log lines. The request type must offer an
// encode() whose result converts to a shared pointer to ZelMessage, as encodeAndSend requires.
#define MODEM_HANDLER(handler, Request)                                     \
  void ZelMessageSender::handler(const brin::base::shared_ptr<Request>& request) { \
    BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG, #handler " called");      \
    encodeAndSend(this, _logger, #handler, request);                        \
  }

// Each line defines one member function, which also needs its declaration in the class. For
// example, handleEnable logs "handleEnable called", encodes the Enable request and passes the
// message to sendMessage.
MODEM_HANDLER(handleEnable, Enable)
MODEM_HANDLER(handleDisable, Disable)
MODEM_HANDLER(handleGetSignalStrength, GetSignalStrength)
MODEM_HANDLER(handleGetCoverageState, GetCoverageState)
MODEM_HANDLER(handleGetSysInfoReq, NasGetSysInfoReq)
MODEM_HANDLER(handleGetTime, GetTime)
MODEM_HANDLER(handleGetE911, GetE911)
MODEM_HANDLER(handleGetPlmnReq, GetPlmn)
MODEM_HANDLER(handleNasIndicationRegister, NasIndicationRegister)
MODEM_HANDLER(handleDsdIndicationRegister, DsdIndicationRegister)
MODEM_HANDLER(handleGetCurrentDdsReq, GetCurrentDdsReq)
MODEM_HANDLER(handleSendNasBindSubReq, NasBindSubReq)
MODEM_HANDLER(handleWdsIndicationRegister, WdsIndicationRegister)
MODEM_HANDLER(handleSendWdsBindSubReq, WdsBindSubReq)
MODEM_HANDLER(handleWdsStartNwInterface, WdsStartNwInterface)
MODEM_HANDLER(handleWdsStopNwInterface, WdsStopNwInterface)
MODEM_HANDLER(handleWdsBindMuxDataPort, WdsBindMuxDataPort)
MODEM_HANDLER(handleGetSaiListQueryReq, GetSaiListQuery)

#undef MODEM_HANDLER

// ---------------------------------------------------------------- data-call handlers

void ZelMessageSender::callDataCallService(const char* handlerName,
                                           const std::function<void(KepService&)>& call) {
  brin::base::scope_lock teardown(_teardownLock);
  {
    // Released before KepService is touched, because the lock order puts that service's instance
    // lock ahead of _lock.
    brin::base::scope_lock lock(_lock);
    if (_resetDone) {
      BRIN_LOG(_logger, brin::logging::LEVEL_ERROR,
               handlerName << ": the sender was reset, request dropped");
      return;
    }
  }
  // The accessor makes a service when there is none, so without the check above a late request
  // could bring one into being after reset. The local reference keeps the service alive during the
  // call.
  brin::base::shared_ptr<KepService> service = KepService::getKepInstance(false);
  if (!service) {
    // The accessor has logged why; nothing more to add here.
    BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG,
             handlerName << ": no data-call service, request dropped");
    return;
  }
  // Runs on this thread with _teardownLock held, so a reset on the host thread waits for as long
  // as the operation takes.
  call(*service);
}

// Null is rejected here because the lambda passes the request on unchecked. Capturing it by
// reference works only because callDataCallService runs the lambda before it returns; a deferred
// call would need its own copy.
#define DATA_CALL_HANDLER(handler, Request, operation)                               \
  void ZelMessageSender::handler(const brin::base::shared_ptr<Request>& request) {   \
    BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG, #handler " called");               \
    if (!request) {                                                                  \
      BRIN_LOG(_logger, brin::logging::LEVEL_ERROR, #handler ": no request, dropped"); \
      return;                                                                        \
    }                                                                                \
    callDataCallService(#handler, [&request](KepService& service) { service.operation(request); }); \
  }

// The third argument names the KepService method that receives the request: handleActivateTmgi
// ends in kepEmbmsTmgiActivate(request). Unlike the modem handlers, these do not need a transport.
DATA_CALL_HANDLER(handleActivateTmgi, ActivateTmgi, kepEmbmsTmgiActivate)
DATA_CALL_HANDLER(handleDeactivateTmgi, DeactivateTmgi, kepEmbmsTmgiDeactivate)
DATA_CALL_HANDLER(handleActDeactTmgi, ActDeactTmgi, kepEmbmsTmgiActivateDeactivate)
DATA_CALL_HANDLER(handleContentDescriptionUpdateReq, ContentDescriptionUpdateReq,
                  kepEmbmsContentDescUpdate)
DATA_CALL_HANDLER(handleGetInterestedTmgiListResp, GetInterestedTmgiListResp,
                  kepEmbmsSvcInterestList)

#undef DATA_CALL_HANDLER

void ZelMessageSender::handleGetActiveTmgi(const brin::base::shared_ptr<GetActiveTmgi>& request) {
  (void)request;
  BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG, "handleGetActiveTmgi called");
  // The request carries nothing that is used, so a null one still runs the query. The macro does
  // not fit here because the service method takes no argument.
  callDataCallService("handleGetActiveTmgi",
                      [](KepService& service) { service.kepEmbmsGetActiveTmgi(); });
}

void ZelMessageSender::handleGetAvailableTmgi(
    const brin::base::shared_ptr<GetAvailableTmgi>& request) {
  (void)request;
  BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG, "handleGetAvailableTmgi called");
  // As with the active list, only the arrival of the request matters, and after reset the query is
  // dropped by callDataCallService.
  callDataCallService("handleGetAvailableTmgi",
                      [](KepService& service) { service.kepEmbmsGetAvailableTmgi(); });
}

}  // namespace tavo

// ---------------------------------------------------------------- listener

ZelTransportListener::ZelTransportListener(tavo::ZelMessageSender* messageSender)
    : _logger(brin::logging::service_logger()), _messageSender(messageSender) {}

ZelTransportListener::~ZelTransportListener() {
  BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG, "ZelTransportListener destructor");
}

void ZelTransportListener::handleStateConnected() {
  BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG, "\t Received handleStateConnected");
  // Runs on the transport's thread with its state lock held, so the sender only posts a status
  // from here and does not call back into the transport.
  _messageSender->handleTransportConnected();
}

void ZelTransportListener::handleStateDisconnected(tavo::zel_transport_error_enum error) {
  BRIN_LOG(_logger, brin::logging::LEVEL_DEBUG,
           "\t Received handleStateDisconnected. Reason: " << static_cast<int>(error));
  // The reason is logged but not passed on: whatever the error, the sender reports link down and
  // tries to arm the reconnect timer.
  _messageSender->handleTransportDisconnected();
}
