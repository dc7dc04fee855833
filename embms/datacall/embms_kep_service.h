// tavo::KepService: the process-wide data-call service. It starts the
// platform data-call library, owns the data service handle of the eMBMS data
// call, sends TMGI activation, deactivation, list, content-description,
// interest-list and tune-away requests (TMGI requests under transaction
// identifiers), and turns the library's events into typed answer records that
// it posts to tavo::EmbmsCallbackGenerator on the loop it was bound to
// ("CALLBACK").
//
// The process-wide instance and its accessor
// ------------------------------------------
// There is at most one live instance. Every caller (service core, sender
// handlers, callback generator) goes through the three statics below; one
// lock, _instanceLock, serialises get, create, rebind and release:
//   getKepInstance(restartMode)   the instance, created (with |restartMode|,
//                                 or in restart mode while one is owed, see
//                                 below) when there is none
//                                 (service core, sender handlers; each
//                                 refrains once reset).
//   detachKepInstanceForRestart() the link-up's: detaches the instance and
//                                 owes the next creation restart mode, in
//                                 one step under the lock, and hands the
//                                 detached instance to the caller to drop.
//                                 So a request that runs before the link-up
//                                 has made its new instance makes none in
//                                 normal mode. releaseKepInstance (a loss,
//                                 a reset) ends what is owed.
//   getExistingKepInstance()      the instance or an empty pointer; never
//                                 creates. For calls that must not bring the
//                                 library back (the generator's enable and
//                                 disable).
//   releaseKepInstance()          detaches the instance under the lock and
//                                 drops the accessor's reference outside it.
//   releaseKepInstanceUnlessBoundElsewhere(generator)
//                                 the same, unless the instance is bound to
//                                 another generator than |generator| (a
//                                 later service's): a service's teardown.
// Callers keep the returned shared pointer for the length of their call and
// then drop it; nobody keeps one beyond a call. The object is destroyed by
// whoever drops the last reference: the releasing thread when no call is
// under way, else the caller whose call ends last. A creation that finds a
// detached instance not yet destroyed waits until its teardown has ended, so
// the old instance's library release never overtakes the new instance's
// library start; therefore a thread must not hold a reference while it asks
// getKepInstance for a new instance. No reference is ever held on the
// service's own loops or on the library's threads (they reach the instance
// through the accessor lock or, on "KEP_CALLBACK_SERVICE", as the raw target
// of posted events that the destructor's loop stop retires), so the
// destructor never runs on "KEP_CALLBACK_SERVICE" or
// "KEP_NET_CALLBACK_DISPATCHER_SERVICE". The destructor joins those loops
// with no lock of this class held. Library events go to the current
// instance: once an instance is released, its late events are dropped.
//
// Threads and loops
// -----------------
// - Construction and destruction: host threads, "CALLBACK" or
//   "MESSAGE_SENDER" (see above).
// - registerCallback, kepEmbmsEnable, kepEmbmsDisable: "CALLBACK" (also host
//   threads for registerCallback).
// - TMGI requests, list queries, content description, interest list:
//   "MESSAGE_SENDER". Tune-away query: host thread.
// - kepNetEventCbEnqueue and kepNetLibInitCb: the library's threads; they
//   copy, post and mark only.
// - waitForLibStart: any thread but the library's (the service core's
//   link-up waits on "CALLBACK").
// - KepEventCbDispatcherService::dispatchEvent: the dispatcher loop
//   "KEP_NET_CALLBACK_DISPATCHER_SERVICE".
// - processKepNetEvent and every kepHandle* handler: "KEP_CALLBACK_SERVICE",
//   the instance's own loop, started once by the library's start completion.
//
// Locks (none is held while a loop is joined; besides each other, only the
// loops' queue locks, the shared pointers' count locks and the library's own
// lock are taken under them). Order: _instanceLock, _lockDataAccess,
// _startWaitLock, _initLock; _handleLock, _bindingLock and the map's lock are
// leaves.
// - _instanceLock (process-wide) guards p_kepInstance, _instancesAlive and
//   _restartModeOwed; it is held across a construction (which starts the
//   library) and while the dispatcher posts an event to the current
//   instance.
// - _initLock (process-wide) guards _kepLibState, _pendingStartLoop and
//   _startGeneration.
// - _startWaitLock (process-wide) pairs with _libStartEnded: a start wait
//   reads the state (under _initLock) with it held; whatever moves the state
//   off 1 takes and releases it after writing, then notifies.
// - _lockDataAccess (process-wide) serialises kep_init_ex and kep_release;
//   the start completion never takes it, so it may arrive before kep_init_ex
//   returns.
// - _bindingLock guards _callbackGenerator and _clientService; every post
//   copies both under it and posts through the copies.
// - _handleLock guards _dataSrvcHandle and _dataCall and is held across
//   every library call made on the handle, so no call is made on a handle
//   being released. The event callback takes none of the instance's locks,
//   so a release that waits for a running event cannot deadlock.
// - _tranxLock guards _tranxIds and _tranxOrder and is held across every
//   change of _tranxMap, so that the index and the map hold the same
//   identifiers; under it only _tranxIdLock, then the maps' own locks are
//   taken. _tranxMap and _evictedTranx have their own locks; _tranxIdLock
//   guards tranxId.
// - Every process-wide object here (locks, condition variables, dispatcher,
//   the pending start loop, the instance pointer) is made once, at load, and
//   never destroyed: a library thread may still be in the start completion
//   or an event callback while the process exits.
#ifndef EMBMS_DATACALL_EMBMS_KEP_SERVICE_H_
#define EMBMS_DATACALL_EMBMS_KEP_SERVICE_H_

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kep.h"
#include "os/ruvos_thread_annotations.h"
#include "runtime/base/io_service.h"
#include "runtime/base/mutex.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/sync_map.h"

namespace tavo {

class EmbmsCallbackGenerator;
class ActivateTmgi;
class DeactivateTmgi;
class ActDeactTmgi;
class ContentDescriptionUpdateReq;
class GetInterestedTmgiListResp;
struct EnableResponse;
struct ActivateTmgiResponse;
struct DeactivateTmgiResponse;
struct ActDeactTmgiResponse;
struct ActiveTmgiListNotification;
struct AvailableTmgiListNotification;
struct OosNotification;
struct SaiNotification;
struct WdsContentDescControlInd;
struct WdsEmbmsSvcInterestInd;
struct TuneawayInfoResp;

// State of the data-call library.
enum KepLibState : int32_t {
  KEP_LIB_STATE_NONE = 0,         // never started (or reset by a teardown)
  KEP_LIB_STATE_STARTED = 1,      // start requested, completion not yet received
  KEP_LIB_STATE_INITIALISED = 2,  // completion received, "KEP_CALLBACK_SERVICE" running
  KEP_LIB_STATE_FAILED = 3,       // the library refused to start
};

// Kind of a pending TMGI transaction.
enum KepTranxReqType : int32_t {
  KEP_ACTIVATE_TMGI_REQ_TYPE = 0,
  KEP_DEACTIVATE_TMGI_REQ_TYPE = 1,
};

// A pending TMGI transaction: the TMGI (low 48 bits), the request kind and
// when it was recorded (a count per instance; the oldest has the lowest).
struct KepTranxInfo {
  uint64_t tmgi = 0;
  KepTranxReqType reqType = KEP_ACTIVATE_TMGI_REQ_TYPE;
  uint64_t order = 0;
};

// One library event, copied off the library's thread. Always held in a
// brin::base::shared_ptr; written once by kepNetEventCbEnqueue, then only read
// on the dispatcher loop and "KEP_CALLBACK_SERVICE". The record owns its copy
// of the event information: freeInfo() frees it at the end of processing, and
// the destructor frees it when the record is released unprocessed, so it is
// freed exactly once.
struct KepEventCbData {
  KepEventCbData() = default;
  ~KepEventCbData() = default;
  KepEventCbData(const KepEventCbData&) = delete;
  KepEventCbData& operator=(const KepEventCbData&) = delete;

  // The copy's bytes (KEP_EVT_INFO_SIZE of them), or null.
  const uint8_t* infoBytes() const { return info ? info->bytes : nullptr; }
  void freeInfo() { info.reset(); }

  kep_data_srvc_hndl handle = nullptr;  // the handle the event belongs to
  void* userData = nullptr;             // the user data bound to that handle
  kep_net_evt_t event = 0;
  std::unique_ptr<evt_info_s> info;  // the owned copy, or null
};

// The pending transaction identifiers of one instance (1..32767), kept so
// that taking the next free identifier and finding the oldest pending one
// cost the same however many are pending: one bit per identifier, a summary
// bit per full word of 64, and the identifiers by recording order. Not
// thread-safe: an instance guards its index with KepService::_tranxLock.
class KepTranxIdIndex {
 public:
  KepTranxIdIndex();
  // The first identifier after |last| in 1..32767 (after 32767 comes 1) that
  // is not pending; 0 when every one is.
  int nextFree(int last) const;
  // The pending identifier recorded first; 0 when none is pending.
  int oldest() const;
  // Marks |id| pending, recorded as |order|, or no longer pending.
  void add(int id, uint64_t order);
  void remove(int id, uint64_t order);

 private:
  static constexpr int kWords = 512;  // 32768 bits; bit 0 (no identifier) stays set
  // The first identifier at or after |from| that is not pending, up to
  // 32767; 0 when there is none.
  int freeFrom(int from) const;

  std::array<uint64_t, kWords> _pending;
  std::array<uint64_t, kWords / 64> _fullWords;  // bit w: _pending[w] is full
  std::map<uint64_t, int> _byOrder;              // recording order -> identifier
};

// Moves library events off the library's threads: hands each record to its
// loop "KEP_NET_CALLBACK_DISPATCHER_SERVICE" (made and started on first use),
// which forwards it to the current instance's "KEP_CALLBACK_SERVICE". One
// instance exists, KepService::_kepEventCbDispatcherService, which is never
// destroyed.
// postToEventQueue runs on the library's threads, dispatchEvent on the
// dispatcher loop, cleanUp on the thread that tears an instance down.
class KepEventCbDispatcherService {
 public:
  KepEventCbDispatcherService();
  // Stops and drops the loop as cleanUp does. The process-wide one is never
  // destroyed.
  virtual ~KepEventCbDispatcherService();

  KepEventCbDispatcherService(const KepEventCbDispatcherService&) = delete;
  KepEventCbDispatcherService& operator=(const KepEventCbDispatcherService&) = delete;

  // Starts the loop when there is none (under _dispatcherLock), then posts
  // dispatchEvent with |data| through a copy of the loop handle.
  void postToEventQueue(brin::base::shared_ptr<KepEventCbData> data)
      LOCKS_EXCLUDED(_dispatcherLock);
  // Creates, names and starts the loop.
  void startIoService() EXCLUSIVE_LOCKS_REQUIRED(_dispatcherLock);
  // Dispatcher loop: forwards |data| to the current instance; dropped when
  // there is none.
  void dispatchEvent(const brin::base::shared_ptr<KepEventCbData>& data);
  // Detaches the loop under the lock, then stops it (joining its thread)
  // outside the lock. The next event starts a new loop.
  void cleanUp() LOCKS_EXCLUDED(_dispatcherLock);

 private:
  brin::base::mutex _dispatcherLock;
  brin::base::shared_ptr<brin::base::io_service> _dispatcherService GUARDED_BY(_dispatcherLock);
};

// Tests only: receives the answer records in place of the callback
// generator, for tests that check the records without a host behind the
// generator. The product never binds one. Bound with
// KepService::bindRecordSinkForTesting; each take() runs on the loop bound
// with it, where the generator's handler would have run.
class KepRecordSink {
 public:
  virtual ~KepRecordSink() {}
  virtual void take(const brin::base::shared_ptr<EnableResponse>& record) = 0;
  virtual void take(const brin::base::shared_ptr<ActivateTmgiResponse>& record) = 0;
  virtual void take(const brin::base::shared_ptr<DeactivateTmgiResponse>& record) = 0;
  virtual void take(const brin::base::shared_ptr<ActDeactTmgiResponse>& record) = 0;
  virtual void take(const brin::base::shared_ptr<ActiveTmgiListNotification>& record) = 0;
  virtual void take(const brin::base::shared_ptr<AvailableTmgiListNotification>& record) = 0;
  virtual void take(const brin::base::shared_ptr<OosNotification>& record) = 0;
  virtual void take(const brin::base::shared_ptr<SaiNotification>& record) = 0;
  virtual void take(const brin::base::shared_ptr<WdsContentDescControlInd>& record) = 0;
  virtual void take(const brin::base::shared_ptr<WdsEmbmsSvcInterestInd>& record) = 0;
  virtual void take(const brin::base::shared_ptr<TuneawayInfoResp>& record) = 0;
};

class KepService {
 public:
  // ---- Process-wide instance (see the header comment) ----
  static brin::base::shared_ptr<KepService> getKepInstance(bool restartMode);
  static brin::base::shared_ptr<KepService> getExistingKepInstance();
  static void releaseKepInstance();
  static void releaseKepInstanceUnlessBoundElsewhere(const EmbmsCallbackGenerator* callbackGenerator);
  // Detaches the instance (the result; empty when there was none) and owes
  // the next creation restart mode, whoever asks for it (see the header
  // comment). The caller drops the result, with none of its locks held,
  // before it asks getKepInstance for the new instance.
  static brin::base::shared_ptr<KepService> detachKepInstanceForRestart();

  // Stops "KEP_CALLBACK_SERVICE" and the dispatcher loop, releases the handle
  // and the library, resets the library state. Pending transactions are
  // dropped unanswered. Never on either loop of this class.
  virtual ~KepService();

  KepService(const KepService&) = delete;
  KepService& operator=(const KepService&) = delete;

  // Replaces the generator and the loop every answer record is posted to.
  // The generator is posted to as a raw target: its owner (the service core)
  // keeps it alive until the loop has been stopped.
  void registerCallback(brin::base::shared_ptr<EmbmsCallbackGenerator> callbackGenerator,
                        brin::base::shared_ptr<brin::base::io_service> clientService)
      LOCKS_EXCLUDED(_bindingLock);
  // Drops the binding when it is the one to |callbackGenerator|; a binding
  // made since by another service stays. Answers are dropped from then on.
  void unbindCallback(const EmbmsCallbackGenerator* callbackGenerator)
      LOCKS_EXCLUDED(_bindingLock);
  // Tests: answer records go to |sink| on |loop| instead of the generator
  // (null |sink|: back to the generator). |sink| outlives the instance.
  void bindRecordSinkForTesting(KepRecordSink* sink,
                                brin::base::shared_ptr<brin::base::io_service> loop)
      LOCKS_EXCLUDED(_bindingLock);

  // ---- Library start and release ----
  // Starts the library; true when the start was accepted (0 or 104).
  bool kepNetLibInit(bool restartMode);
  // Start completion (library thread, or inline for 104): moves the state
  // from 1 to 2 once and starts the pending "KEP_CALLBACK_SERVICE" loop.
  // |userData| is the start's token (kep_init_ex gets it as user data): a
  // late completion of an earlier start, released meanwhile, is ignored.
  static void kepNetLibInitCb(void* userData);
  // kep_release(0); true on success.
  bool kepNetLibRelease();
  // Releases the data service handle, then the library.
  void terminateConnection();

  // ---- Event path ----
  // The event callback handed to kep_get_data_srvc_hndl (library thread).
  static void kepNetEventCbEnqueue(kep_data_srvc_hndl handle, void* userData, kep_net_evt_t event,
                                   const evt_info_s* info);
  // Posts processKepNetEvent to the current instance / to this instance.
  // Nothing in the system calls them.
  static void kepNetEventCbDispatch(brin::base::shared_ptr<KepEventCbData> data);
  void kepNetEventCbHandler(brin::base::shared_ptr<KepEventCbData> data);
  // "KEP_CALLBACK_SERVICE": dispatches by event number, then frees the copy.
  void processKepNetEvent(const brin::base::shared_ptr<KepEventCbData>& data);

  // ---- Enable and disable ("CALLBACK") ----
  // True when the call was requested; on false a failed EnableResponse has
  // been posted already. |call| is the caller's number for this data call:
  // every EnableResponse of it (the refusal here, events 1 and 2 of the
  // handle obtained here) carries it in dataCall; 0 (kNoDataCall) leaves
  // them untagged, answering whichever enable is pending.
  bool kepEmbmsEnable(uint32_t call = 0);
  bool kepNetGetSvcHandle();
  bool kepNetEmbmsEnable();
  void kepNetReleaseSvcHandle() LOCKS_EXCLUDED(_handleLock);
  void kepEmbmsDisable();

  // ---- TMGI activation and deactivation ("MESSAGE_SENDER") ----
  // The next transaction identifier: 1 to 32767, wrapping to 1.
  static int getTransactionId() LOCKS_EXCLUDED(_tranxIdLock);
  void kepEmbmsTmgiActivate(const brin::base::shared_ptr<ActivateTmgi>& request);
  void kepEmbmsTmgiDeactivate(const brin::base::shared_ptr<DeactivateTmgi>& request);
  void kepEmbmsTmgiActivateDeactivate(const brin::base::shared_ptr<ActDeactTmgi>& request);
  // Events 10, 11, 12 ("KEP_CALLBACK_SERVICE").
  void kepHandleTmgiActivated(const brin::base::shared_ptr<KepEventCbData>& data);
  void kepHandleTmgiDeactivated(const brin::base::shared_ptr<KepEventCbData>& data);
  void kepHandleTmgiActivatedDeactivated(const brin::base::shared_ptr<KepEventCbData>& data);
  static uint32_t translateActivateStatusCode(uint32_t status);
  static uint32_t translateDeactivateStatusCode(uint32_t status);
  static uint32_t translateActDeactExtendedErrorCode(uint32_t code);

  // ---- Lists and notifications ----
  // Event 13.
  void kepHandleTmgiListChangedInd(const brin::base::shared_ptr<KepEventCbData>& data);
  // Decodes a TMGI list block (|isResponse| false: |block| is the 1044-byte
  // block) or a list query result (true: |block| is the 1052-byte result) and
  // posts the notification of its list type. |size| is the number of bytes
  // readable at |block|.
  void kepHandleTmgiListChanged(const uint8_t* block, size_t size, bool isResponse);
  void postOOS(const brin::base::shared_ptr<OosNotification>& notification);
  // Events 14, 15, 16, 20.
  void kepHandleSaiListChanged(const brin::base::shared_ptr<KepEventCbData>& data);
  void kepHandleContentDescriptionControl(const brin::base::shared_ptr<KepEventCbData>& data);
  void kepHandleTmgiServiceInterested(const brin::base::shared_ptr<KepEventCbData>& data);
  void kepEmbmsGetTuneawayInfoResp(const brin::base::shared_ptr<KepEventCbData>& data);
  // Host thread.
  void kepEmbmsGetTuneawayInfoReq(uint32_t txId);
  // "MESSAGE_SENDER".
  void kepEmbmsContentDescUpdate(const brin::base::shared_ptr<ContentDescriptionUpdateReq>& request);
  void kepEmbmsSvcInterestList(const brin::base::shared_ptr<GetInterestedTmgiListResp>& request);
  void kepEmbmsGetAvailableTmgi();
  void kepEmbmsGetActiveTmgi();

  // ---- Observers (any thread) ----
  static KepLibState getKepLibState() LOCKS_EXCLUDED(_initLock);
  // Waits until the library's start is no longer under way (state other
  // than 1), at most |timeout|; true when it is not under way by then. Never
  // on the library's threads: the start completion comes there.
  static bool waitForLibStart(std::chrono::milliseconds timeout) LOCKS_EXCLUDED(_initLock);

 private:
  friend class KepEventCbDispatcherService;

  // Creates the instance's "KEP_CALLBACK_SERVICE" loop (not started) and
  // starts the library (mode 2 when |restartMode|). Only getKepInstance
  // constructs, under _instanceLock.
  explicit KepService(bool restartMode);

  // Events 1 and 2 ("KEP_CALLBACK_SERVICE") of |eventHandle|.
  void kepHandleNetConnected(kep_data_srvc_hndl eventHandle);
  void kepHandleNetNoNet(kep_data_srvc_hndl eventHandle);
  // The data call an event of |eventHandle| belongs to: the held handle's
  // call, kReleasedDataCall for any other handle.
  uint32_t dataCallOf(kep_data_srvc_hndl eventHandle) EXCLUSIVE_LOCKS_REQUIRED(_handleLock);
  // Wakes waitForLibStart once the state has left 1; called with _initLock
  // released (_instanceLock and _lockDataAccess may be held).
  static void wakeStartWaiters() LOCKS_EXCLUDED(_initLock);
  // Releases the held handle; the caller holds _handleLock.
  void releaseSvcHandleLocked() EXCLUSIVE_LOCKS_REQUIRED(_handleLock);
  // The list query of |listType| (0 active, 1 available).
  void kepEmbmsTmgiListQuery(uint32_t listType);

  // Dispatcher loop: posts processKepNetEvent with |data| to the current
  // instance's loop under _instanceLock; false when there is no instance.
  static bool postToCurrentInstance(const brin::base::shared_ptr<KepEventCbData>& data);
  // True when the library state is 2; logs "KEP is not initialzed" otherwise.
  static bool libInitialised();
  // Posts |record| to |handler| of the bound generator on the bound loop;
  // dropped with a log line when nothing is bound.
  template <typename R>
  void postToGenerator(void (EmbmsCallbackGenerator::*handler)(const brin::base::shared_ptr<R>&),
                       const brin::base::shared_ptr<R>& record) LOCKS_EXCLUDED(_bindingLock);
  // Posts a failed EnableResponse (code 1) of data call |call|.
  void postEnableFailure(uint32_t call);
  // Records {tmgi, type} under a transaction identifier not pending in
  // _tranxMap and returns it. When every identifier is pending, the oldest
  // pending transaction is evicted (logged; it is never answered, and a late
  // answer for it is dropped) and its identifier is taken.
  int recordTransaction(unsigned long long tmgi, KepTranxReqType type);
  // Erases the pending transaction of |id|, if any, from _tranxMap and the
  // index.
  void eraseTransaction(int id) LOCKS_EXCLUDED(_tranxLock);
  // True when an event 10 (|activation|) or 11 for |id| and |tmgi| is the
  // late answer of a transaction evicted from |id|: its note is removed and
  // the event must be dropped.
  bool takeEvictedAnswer(int id, uint64_t tmgi, bool activation);

  // ---- Instance members ----
  brin::base::mutex _bindingLock;
  brin::base::shared_ptr<EmbmsCallbackGenerator> _callbackGenerator GUARDED_BY(_bindingLock);
  brin::base::shared_ptr<brin::base::io_service> _clientService GUARDED_BY(_bindingLock);
  KepRecordSink* _recordSink GUARDED_BY(_bindingLock);  // tests only; not owned
  brin::base::mutex _handleLock;
  kep_data_srvc_hndl _dataSrvcHandle GUARDED_BY(_handleLock);
  // The caller's number of the data call the held handle was obtained for.
  uint32_t _dataCall GUARDED_BY(_handleLock) = 0;
  std::string _interfaceName;  // "KEP_CALLBACK_SERVICE" only
  brin::base::mutex _tranxLock;
  brin::base::sync_map<int, KepTranxInfo> _tranxMap;  // changed under _tranxLock
  // The identifiers pending in _tranxMap.
  KepTranxIdIndex _tranxIds GUARDED_BY(_tranxLock);
  // The transaction last evicted from each identifier, until its late answer
  // comes (at most one per identifier).
  brin::base::sync_map<int, KepTranxInfo> _evictedTranx;
  // Recording order of _tranxMap's entries.
  uint64_t _tranxOrder GUARDED_BY(_tranxLock);
  // The instance's "KEP_CALLBACK_SERVICE"; set by the constructor, never
  // replaced, stopped by the destructor.
  const brin::base::shared_ptr<brin::base::io_service> _callbackService;

  // ---- Process-wide ----
  // Each object is made once and never destroyed (see the header comment);
  // the instance is deleted only by releaseKepInstance, never at unload.
  static KepEventCbDispatcherService& _kepEventCbDispatcherService;
  static brin::base::mutex& _lockDataAccess;
  static brin::base::mutex& _tranxIdLock;
  static int32_t tranxId GUARDED_BY(_tranxIdLock);
  // std::mutex for the condition variable; guards p_kepInstance,
  // _instancesAlive and _restartModeOwed.
  static std::mutex& _instanceLock;
  static std::condition_variable& _instanceTornDown;
  static brin::base::shared_ptr<KepService>& p_kepInstance;
  static int _instancesAlive;  // constructed and not yet fully destroyed
  // Set by detachKepInstanceForRestart, cleared by the next creation and by
  // releaseKepInstance: the next instance is made in restart mode, whatever
  // mode its caller asks for.
  static bool _restartModeOwed;
  static brin::base::mutex& _initLock;
  static KepLibState _kepLibState GUARDED_BY(_initLock);
  // The loop the start completion is to start; empty when none is pending.
  static brin::base::shared_ptr<brin::base::io_service>& _pendingStartLoop GUARDED_BY(_initLock);
  // Counts library starts; the current one's value is its completion token.
  static uintptr_t _startGeneration GUARDED_BY(_initLock);
  static std::mutex& _startWaitLock;
  static std::condition_variable& _libStartEnded;
};

}  // namespace tavo

#endif  // EMBMS_DATACALL_EMBMS_KEP_SERVICE_H_
