// tavo::EmbmsService: the service object a host holds. It implements the host
// interface (embms_service_interface.h): every request is checked against the
// request gate and its own parameter rules, then either answered at once on
// the caller's thread or posted as one request object to the sender on the
// "MESSAGE_SENDER" loop. It also keeps the service state, the enable and
// disable marks and the bound data subscription, which the callback generator
// drives on the "CALLBACK" loop through the members below, and owns the
// service cache (embms_service_cache.h).
//
// Threads:
//   - host threads: the factory, registerCallback, every host request, reset
//     and, normally, the destructor;
//   - "CALLBACK": every member the callback generator calls (link handling,
//     the mark accessors, the answer handlers), and disable() from there.
// Host requests that post work go to the sender through a bounded stage
// (host_request_stage.h): at most kMaxHostRequestsInFlight of them are in
// flight, from the gate until the sender's handler has run; past that a
// request is refused with EMBMS_RESULT_FAILURE and an ERROR line, and nothing
// is posted. Requests answered at once on the caller's thread do not count.
// The link's own work (registrations, the subscription query and binding,
// the time query after a binding, the connection reset, the service's own
// disables) is posted straight to the "MESSAGE_SENDER" loop, so it never
// waits behind the host's backlog. The connection-down handling drops the
// host requests still staged (logged at ERROR): they are never sent, and
// never answered.
//
// The service lock (recursive) guards the writes of the state, the marks, the
// packet data handle with its valid mark and the cached interface name with
// its index. The state, the marks and "callback registered" are atomics, so
// readers on any thread read them without the lock. Lock order: the callback
// generator's lock, then the service lock, then the cache's lock; never the
// reverse. No host callback is made with the service lock held.
//
// Teardown. A host reaches reset from the factory's handle like this:
//
//   brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle =
//       tavo::createEmbmsService(config, ipConfig);
//   ...
//   static_cast<tavo::EmbmsService*>(handle.get())->reset();
//   handle.reset();
//
// The factory only ever makes EmbmsService objects, so the cast is exact.
// The class's type information is exported (a host built with UBSan's vptr
// check needs it for this cast); of its members only reset and
// registerCallback_unit_test_only are (embms/libembms_service.map).
// reset is exported; it stops the service's three loops and waits for their
// threads, so it must not be called from inside a host callback (such a call
// is logged at ERROR and refused at once).
//
// What a host may rely on:
//   - reset, from any host thread, returns only once the teardown is
//     complete: eMBMS was disabled when it was enabled (the teardown waits for
//     that disable to complete, at most one second), the three loops have
//     stopped and the data-call service is released. No callback comes after
//     it returns, except the answers given at once on the thread of a request
//     the host makes afterwards. A reset made while another thread's reset
//     (or a hand-off, below) is tearing the service down waits for that
//     teardown instead of starting one. The destructor of a service that was
//     never reset runs the same teardown, or waits for one under way.
//   - Dropping the last handle inside a callback is allowed. Every host call
//     goes through EmbmsHostCallbackRelay, which holds a reference to the
//     service while a call made on one of the service's loops runs; when that
//     reference is the last one at the end of the call, it is handed to a
//     thread of its own, "EMBMS_TEARDOWN", which runs reset and then releases
//     the service. Until that teardown is complete, callbacks may still come
//     (the answer to the teardown's own disable, for one). So the service is
//     never destroyed on its own loops, nor while a reset runs on it. At
//     process exit, an exit handler waits for every such teardown and for the
//     host calls still running on the loops, and joins the teardown threads,
//     before the library's statics are destroyed.
//   - A new service may be created at any time; one service is served at a
//     time, since the data-call service and the modem transport are
//     process-wide. Its registerCallback, made on a host thread, first waits
//     until no earlier service's teardown is under way and no host call runs
//     on an earlier service's loops (so a handle just dropped inside a
//     callback has reached its teardown). Made inside a callback of the old
//     service it cannot wait (the old teardown waits for that very thread):
//     the old teardown then leaves the data-call service to the new one, but
//     its disable may still switch the modem's eMBMS off. Create the new
//     service from a host thread.
//
// registerCallback and the teardown are serialised by
// lifecycleLock: a registration either completes before the teardown begins
// (and is torn down with it) or finds the service torn down and builds
// nothing.
#ifndef EMBMS_SERVICE_EMBMS_SERVICE_H_
#define EMBMS_SERVICE_EMBMS_SERVICE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "embms/service/embms_callback_records.h"
#include "embms/service/embms_service_cache.h"
#include "embms/service/embms_service_interface.h"
#include "os/ruvos_export.h"
#include "os/ruvos_thread_annotations.h"
#include "runtime/base/io_service.h"
#include "runtime/base/mutex.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"

namespace tavo {

class EmbmsCallbackGenerator;
struct EmbmsTeardownState;
class HostRequestStage;
class ZelMessageReceiver;
class ZelMessageSender;
class ZelTransportInterface;

// The service state.
enum embms_service_states_enum : uint32_t {
  SERVICE_STATE_INIT = 0,
  SERVICE_STATE_CALLBACK_REGISTERED = 1,
  SERVICE_STATE_LINK_ESTABLISHED = 2,
  SERVICE_STATE_BINDING_SUBS = 3,
  SERVICE_STATE_READY = 4,
  SERVICE_STATE_CONNECTION_DOWN = 5,
};

// The version text getVersion returns ("00.04.22"): the service's own
// version, fixed here in the code. It is not the version of the installed
// package (1.0.0, the project's version in CMakeLists.txt), which only
// find_package(embms_service 1.0) compares (same major version).
extern const char* const kEmbmsServiceVersion;

class EMBMS_EXPORT EmbmsService : public EmbmsServiceInterface {
 public:
  // The most host requests in flight: accepted by the gate and not yet
  // handled by the sender. Chosen from the end-to-end flood benchmark on the
  // simulated modem (release build, a loaded machine): a ready service
  // answers a burst of this many signal-strength queries from one thread in
  // about a quarter of a second (each loop runs 30 ms in every 120 ms). The
  // memory goes mostly to the answers the sender has already fetched and the
  // receiver has not yet decoded, about 2.5 kB each: with 8192 a flood grew
  // the process by 20 to 27 MB, with 16384 by 46 MB, too close to or past the
  // 32 MB that a flood may cost. A request past it returns
  // EMBMS_RESULT_FAILURE (embms_service_interface.h).
  static constexpr size_t kMaxHostRequestsInFlight = 4096;

  // Called only by createEmbmsService, on the host's thread.
  EmbmsService(EmbmsServiceConfigInfo config, ZelIpConfigInfo ipConfig);
  ~EmbmsService() override;

  EmbmsService(const EmbmsService&) = delete;
  EmbmsService& operator=(const EmbmsService&) = delete;

  // ---- Host interface (host threads) --------------------------------------
  // What each returns and which callback answers it: the declarations in
  // embms_service_interface.h.
  int registerCallback(brin::base::shared_ptr<EmbmsServiceCallbackInterface> callback) override;
  int enable() override;
  int disable() override;
  int activateTmgi(unsigned long long tmgi, int preemptionPriority, std::list<uint32_t> saiList,
                   std::list<uint32_t> earfcnList,
                   std::list<EmbmsServiceIpPort> ipPortList) override;
  int deactivateTmgi(unsigned long long tmgi) override;
  int getAvailableTMGIList() override;
  int getActiveLogPacketIDs(std::list<int> logPacketIdList) override;
  int deliverLogPacket(int logPacketId, std::string logPacket) override;
  int getSignalStrength() override;
  int getTime() override;
  std::string getVersion() override;
  int getActiveTMGIList() override;
  int getCoverageState() override;
  int actDeactTMGI(unsigned long long actTmgi, int preemptionPriority,
                   std::list<uint32_t> saiList, std::list<uint32_t> earfcnList,
                   unsigned long long deactTmgi,
                   std::list<EmbmsServiceIpPort> ipPortList) override;
  int contentDescription(unsigned long long tmgi, int numberOfParameter, int* parameterCode,
                         int* parameterValue) override;
  void getE911State() override;
  int getPLMNListRequest() override;
  int getInterestedTMGIListResponse(std::list<unsigned long long> tmgiList) override;
  int getCurrentRat() override;
  int getTuneawayInfoReq(uint32_t txId) override;

  // registerCallback with an injected transport for the sender; the
  // data-call service is neither created nor bound and no link is opened.
  EMBMS_EXPORT int registerCallback_unit_test_only(
      brin::base::shared_ptr<EmbmsServiceCallbackInterface> callback,
      brin::base::shared_ptr<ZelTransportInterface> transport);

  // Host teardown; see the header comment. Returns once the teardown (its
  // own, or one already under way on another thread) is complete and no
  // callback can come any more. Never from a host callback: there it is
  // logged at ERROR and does nothing.
  EMBMS_EXPORT void reset();

  // ---- Host calls made on the service's loops (EmbmsHostCallbackRelay) ----
  // On one of this service's loop threads, a reference to it for the length
  // of one host call; empty elsewhere, and once its last release has begun.
  brin::base::shared_ptr<EmbmsServiceInterface> holdForCallback() const;
  // Drops |held| unless it is the last reference; the last one goes to a
  // teardown thread (see the header comment).
  static void releaseAfterCallback(brin::base::shared_ptr<EmbmsServiceInterface>&& held);

  // Host requests in flight now (any thread).
  size_t hostRequestsInFlight() const;

  // disable() for the service's own needs (a failed enable, a changed
  // subscription, the teardown): the same checks, posted straight to the
  // sender and never refused for the bound.
  int disableForService();

  // ---- State and marks (setters: "CALLBACK" or host; getters: any thread) --
  void setState(embms_service_states_enum state);
  embms_service_states_enum getState() const;
  // State 2 under the service lock; the generator's link-up write.
  void linkEstablished();

  bool isEmbmsEnablePending() const;
  bool isEmbmsDisablePending() const;
  bool isClientInEmbmsEnabledState() const;
  void setEmbmsEnablePending(bool pending);
  void setEmbmsDisablePending(bool pending);
  void setEmbmsEnabled(bool enabled);
  // Interface name and index of the last successful enable.
  void setEnableResponseParams(const std::string& interfaceName, int interfaceIndex);
  void setPacketDataInterfaceHandle(unsigned long handle, bool valid);
  // A copy of the WDS interface name.
  std::string getNetworkInterfaceName() const;

  // ---- Link handling ("CALLBACK") -----------------------------------------
  void sendNASIndicationRegister();
  void sendDSDIndicationRegister();
  void sendGetCurrentDdsReq();
  void sendNasBindSubReq(embms_dsd_bind_subscription_enum subscription);
  void resetSenderConnection();
  void handleCurrentSubsInd(embms_dsd_bind_subscription_enum subscription,
                            embms_dds_switch_type_enum switchType);
  // The subscription of the last binding request (EMBMS_SUBS_NONE after a
  // link loss).
  embms_dsd_bind_subscription_enum getBoundSubscription() const { return boundSubscription; }
  void handleAllSubsBindingComleted();
  void connectionUp();
  void connectionDown();
  void connectionSetupFailure();
  void embmsInterfaceError();

  // ---- Enable / disable posters -------------------------------------------
  void sendNASEnableEmbms();
  void sendNASDisableEmbms();

  // ---- Internal query: SIB16 network time; always 0 -----------------------
  int getSib16Time();

  // ---- WDS network-interface path (no caller in the live system) ----------
  void sendWDSIndicationRegister();
  void sendWdsBindSubReq(embms_dsd_bind_subscription_enum subscription);
  bool sendBindMuxDataPort(bool initialAttempt);
  void sendWDSStartNwIface();
  void sendWDSStopNwIface();
  void sendGetSaiListQueryReq();

  // ---- Answers handed over by the callback generator ("CALLBACK") ---------
  void handleTimeResponse(const embms_response_code_enum& code, const long long& timeMseconds,
                          const bool& timeZoneInfoValid, const bool& dayLightSaving,
                          const int& leapSeconds, const long& localTimeOffset);
  void handleE911Response(bool emergencyMode);
  void handleE911Ind(bool emergencyMode);
  void handleNasServCellSibResp(embms_response_code_enum code, unsigned short totalSize);
  void handleNasServCellSibInd(unsigned char sequence, uint64_t sibPktLen, std::string sibPkt);

 private:
  friend class EmbmsServiceTestPeer;
  friend brin::base::shared_ptr<EmbmsServiceInterface> createEmbmsService(
      EmbmsServiceConfigInfo config, ZelIpConfigInfo ipConfig);

  // The registration shared by registerCallback and its test variant: steps
  // up to the state write. An empty |transport| builds the full sender.
  int registerPipeline(const char* trace,
                       const brin::base::shared_ptr<EmbmsServiceCallbackInterface>& callback,
                       const brin::base::shared_ptr<ZelTransportInterface>* transport);
  // The request gate: 0 when a request may go on, else 2 or 4 (logged).
  int checkGate() const;
  // A place among the host requests in flight for |operation|; false, with
  // an ERROR line, when the bound is reached.
  bool reserveHostRequest(const char* operation);
  // Both disables; |fromHost| stages the request, else it is posted.
  int disableEmbms(bool fromHost);
  // connectionUp's binding of the data-call service (made in restart mode
  // when there is none); false once the service is reset. |startAnew|: the
  // instance is first released and the next one owed restart mode
  // (KepService::detachKepInstanceForRestart); |replaced| (may be null) then
  // tells whether there was one.
  bool bindDataCallService(bool startAnew, bool* replaced);
  // The whole teardown; runs once.
  void teardown();
  // After the teardown's disable: waits until no disable is pending, at most
  // one second.
  void waitForDisableCompletion();
  // True on one of this service's own loop threads.
  bool onOwnLoopThread() const;

  brin::logging::logger_iface* logger;
  // The factory's handle on this service, holding no reference; set before
  // the factory returns, then only read.
  brin::base::unowned_ptr<EmbmsServiceInterface> self;
  std::atomic<embms_service_states_enum> serviceState;
  mutable brin::base::mutex serviceLock;

  // Written once by the registration, under lifecycleLock, before
  // callbackRegistered is set; read only after it was seen set. The
  // registration wraps the host's object in an EmbmsHostCallbackRelay.
  brin::base::shared_ptr<EmbmsServiceCallbackInterface> clientCallback;
  std::atomic<bool> callbackRegistered;

  // Created by the registration under lifecycleLock, then only read; stopped
  // by the teardown, which reads them only after it has set tornDown under
  // the same lock (so no registration writes them any more).
  brin::base::shared_ptr<brin::base::io_service> senderLoop;    // "MESSAGE_SENDER"
  brin::base::shared_ptr<brin::base::io_service> receiverLoop;  // "MESSAGE_RECEIVER"
  brin::base::shared_ptr<brin::base::io_service> callbackLoop;  // "CALLBACK"
  brin::base::shared_ptr<ZelMessageSender> sender;
  brin::base::shared_ptr<ZelMessageReceiver> receiver;
  brin::base::shared_ptr<EmbmsCallbackGenerator> callbackGenerator;
  // The host requests' road to the sender loop; made with the loops.
  brin::base::shared_ptr<HostRequestStage> hostRequests;

  const EmbmsServiceConfigInfo configInfo;
  ZelIpConfigInfo ipConfigInfo;  // five fields replaced by the constructor

  // WDS path, "CALLBACK" only, no lock.
  std::string wdsInterfaceName;
  int muxId;

  uint64_t packetDataHandle GUARDED_BY(serviceLock);
  bool packetDataHandleValid GUARDED_BY(serviceLock);

  std::atomic<bool> embmsEnablePending;
  std::atomic<bool> embmsDisablePending;
  std::atomic<bool> embmsEnabled;
  // Wakes the teardown's wait when the disable-pending mark is cleared. A
  // leaf lock: nothing else is taken while it is held.
  std::mutex disableWaitLock;
  std::condition_variable disableCompleted;

  std::string cachedInterfaceName GUARDED_BY(serviceLock);
  int cachedInterfaceIndex GUARDED_BY(serviceLock);

  // "CALLBACK" only (and the constructor).
  embms_dsd_bind_subscription_enum boundSubscription;
  // Set by connectionDown, cleared by the next connectionUp: whatever
  // data-call service exists in between was made while the link was down.
  // "CALLBACK" only.
  bool dataCallReleasedAtLoss;

  brin::base::shared_ptr<EmbmsServiceCache> cache;

  // The lifecycle lock. Held by registerCallback from its "already
  // registered" and "torn down" checks to the end of the pipeline build, by
  // every creation of the process-wide data-call service made here
  // (registerCallback, connectionUp) and by the teardown while it sets
  // tornDown, so that nothing is built or created once the teardown began.
  // Taken before the data-call accessor's own lock; never held while a loop
  // is joined.
  brin::base::mutex lifecycleLock;
  // Set once, under lifecycleLock, by the first teardown.
  std::atomic<bool> tornDown;

  // Whether the teardown has begun or completed (embms_service.cpp). Every
  // path to it (reset on any host thread, the hand-off, the destructor) goes
  // through teardown(): the first runs it, every later one waits until it is
  // done. Shared with the threads that run or wait for it, so that the one
  // completing it can still mark it done after which a waiter may destroy
  // this service.
  const std::shared_ptr<EmbmsTeardownState> teardownState;
};

}  // namespace tavo

#endif  // EMBMS_SERVICE_EMBMS_SERVICE_H_
