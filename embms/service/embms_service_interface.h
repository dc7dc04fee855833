// The host interface of the eMBMS service: the operations a host calls
// (EmbmsServiceInterface), the callback object a host implements
// (EmbmsServiceCallbackInterface), the records that cross the boundary, the
// result and response codes, and the exported factory.
//
// A host includes this header alone. The order of the virtual operations of
// both interfaces is the binary contract between the library and its host:
// never reorder, insert or remove one.
//
// Records are plain data, built on the host's thread and copied as a whole
// into the requests that carry them, so they need no lock.
//
// Use:
//   1. brin::base::timer_manager::initialize(loop) with a started loop of the
//      host's own (runtime/base/timer_manager.h);
//   2. auto service = tavo::createEmbmsService(config, ipConfig);
//   3. service->registerCallback(callback), then wait for the link-up's
//      closing TRANSPORT_CONNECTED (see serviceStatusNotification);
//   4. requests from any host thread; answers arrive on the callback object;
//   5. EmbmsService::reset() (embms/service/embms_service.h), never from
//      inside a callback, then drop the pointer. See EmbmsService::reset in
//      embms_service.h for the teardown contract.
#ifndef EMBMS_SERVICE_EMBMS_SERVICE_INTERFACE_H_
#define EMBMS_SERVICE_EMBMS_SERVICE_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <type_traits>

#include "os/ruvos_export.h"
#include "runtime/base/shared_ptr.h"

namespace tavo {

// One IP address and port of the lists that activateTmgi and actDeactTMGI
// take. The host fills the first addressLength bytes of address: 4 for IPv4
// (ipType 4), 16 for IPv6 (ipType 6). Other IP types are carried unchanged.
// addressLength comes from the host as it is: readers bound it themselves.
struct EmbmsServiceIpPort {
  static constexpr size_t kAddressCapacity = 32;

  uint32_t ipType;
  uint16_t port;
  uint8_t address[kAddressCapacity];
  uint64_t addressLength;
};

static_assert(std::is_trivially_copyable<EmbmsServiceIpPort>::value,
              "EmbmsServiceIpPort is plain data");
static_assert(offsetof(EmbmsServiceIpPort, address) == 6, "address follows the port");
static_assert(offsetof(EmbmsServiceIpPort, addressLength) == 40, "address length offset");
static_assert(sizeof(EmbmsServiceIpPort) == 48, "EmbmsServiceIpPort size");

// Result of the host request operations. Nothing of a refused request (1 to
// 4) is sent or answered.
enum embms_result_code_enum : int {
  // Accepted and handed on (its answer, if it has one, comes later on the
  // callback object), answered at once on the calling thread, or nothing to
  // do (an enable already in progress, a disable with nothing to disable or
  // one already under way: only the log tells these apart). After
  // EmbmsService::reset a 0 promises nothing: the request goes nowhere,
  // neither the modem nor the host sees it; only the answers made at once on
  // the calling thread still come (see EmbmsServiceCallbackInterface).
  EMBMS_RESULT_SUCCESS = 0,
  // registerCallback: a callback is already registered, or the service has
  // been reset (a service is never registered again). deliverLogPacket: the
  // diagnostic library did not take the packet. Every request that would be
  // sent to the modem or the data-call library: the bound is reached,
  // EmbmsService::kMaxHostRequestsInFlight (4096) host requests in flight
  // (ERROR "<operation>: 4096 host requests are in flight - request
  // refused"); it is never sent and never answered. Never refused for the
  // bound: the answers made at once on the calling thread and
  // getTuneawayInfoReq.
  EMBMS_RESULT_FAILURE = 1,
  // No callback registered yet: the first check of every request but
  // deliverLogPacket, getTuneawayInfoReq and getE911State (which returns
  // nothing and answers nothing then).
  EMBMS_RESULT_NOT_REGISTERED = 2,
  // A parameter out of range (each operation names its rules): an empty
  // callback, a TMGI of more than 48 bits, a preemption priority outside 0
  // to 5, an EARFCN of 0x40000 or more, a content-description count outside
  // 0 to 64 or without its arrays.
  EMBMS_RESULT_INVALID_PARAMETER = 3,
  // The modem link is not ready: from registerCallback until the link-up's
  // binding has completed, and again from a link loss, a change of the data
  // subscription or a temporary switch of it until the service is ready
  // again (TRANSPORT_CONNECTED). The request gate's second check.
  EMBMS_RESULT_NOT_READY = 4,
};

// Code of the host's response callbacks and of the typed answer records.
enum embms_response_code_enum : uint32_t {
  EMBMS_RESPONSE_SUCCESS = 0,
  EMBMS_RESPONSE_FAILURE = 1,
  // An enable that failed while the modem link was down.
  EMBMS_RESPONSE_TRANSPORT_DOWN = 10,
};

// Link status; the host receives 3 to 7 through serviceStatusNotification
// (0 to 2 stay inside the library). Requests return 4 (not ready) after 3, 4
// and 6, until the next 5 or 7.
enum embms_service_status_enum : uint32_t {
  TRANSPORT_IDLE = 0,
  TRANSPORT_UP = 1,
  TRANSPORT_REGISTERING = 2,
  // The modem reports a temporary switch of the data subscription: no
  // binding; followed by RADIO_UNAVAILABLE. (A permanent report naming the
  // bound subscription changes nothing while the service is ready.) The
  // service is ready again when, after a temporary switch, the modem reports
  // the bound subscription as permanent (TRANSPORT_CONNECTED and
  // RADIO_AVAILABLE, no second TRANSPORT_CONNECTED), or once it binds a new
  // one.
  TRANSPORT_WAIT_FOR_DDS = 3,
  // A new data subscription is being bound (the first after every link-up,
  // or a permanent change): after RADIO_UNAVAILABLE. eMBMS is marked
  // disabled from here on (one that was enabled is disabled first).
  TRANSPORT_BINDING_SUBS = 4,
  // Ready. Comes twice when a binding completes, in one go on "CALLBACK":
  // first from the service as its state becomes ready (requests pass the
  // gate from then on), followed by RADIO_AVAILABLE; then from the link
  // handling, which closes the link-up after it has bound the data-call
  // service for the new link and the data-call library has completed its
  // start (waited for on "CALLBACK", at most 2 s). Wait for that closing one
  // (the TRANSPORT_CONNECTED right after RADIO_AVAILABLE, or
  // TRANSPORT_RECONNECTED) before enabling: only then is the link-up over.
  // A start that has not completed in those 2 s is logged at ERROR, and an
  // enable that reaches the data-call step before it completes is answered
  // with 1 and may be asked again.
  TRANSPORT_CONNECTED = 5,
  // The modem link is lost (after RADIO_UNAVAILABLE when eMBMS was enabled,
  // and after enableResponse(10) for an enable in flight). Requests accepted
  // and not yet sent are dropped with it, never answered (an ERROR line says
  // how many). Nothing is restored when it returns: after the next closing
  // TRANSPORT_CONNECTED the host enables eMBMS and activates its TMGIs again.
  // The link is reopened reconnectDelaySeconds after the loss, when the
  // timer manager has the host's loop (see the top of this file).
  TRANSPORT_DISCONNECTED = 6,
  // In place of the closing TRANSPORT_CONNECTED, followed by RADIO_AVAILABLE,
  // when eMBMS is marked enabled as the binding completes (an enable answered
  // while the binding was under way): eMBMS stays enabled. A link-up after a
  // loss always binds anew with eMBMS marked disabled, so it closes with
  // TRANSPORT_CONNECTED.
  TRANSPORT_RECONNECTED = 7,
};

// Values of radioStateNotification.
enum embms_radio_state_enum : uint32_t {
  RADIO_AVAILABLE = 0,
  RADIO_UNAVAILABLE = 1,
};

// Values of broadcastCoverageNotification.
enum embms_broadcast_coverage_enum : uint32_t {
  BROADCAST_COVERAGE_IN = 0,
  BROADCAST_COVERAGE_OUT = 1,
};

// Values of currentRatNotification.
enum embms_current_rat_enum : uint32_t {
  CURRENT_RAT_OTHER = 0,
  CURRENT_RAT_NR5G = 1,
};

// One entry of the tune-away list of tuneawayInfoResponse.
struct embms_tuneaway_data_info {
  uint32_t value;  // the data-call library's leading value of the entry, unchanged
  unsigned long long tmgi;
};

// First argument of the factory.
struct EmbmsServiceConfigInfo {
  // Seconds after a loss of the modem link until it is reopened.
  uint64_t reconnectDelaySeconds;
  // Initial network interface name; replaced by the name each successful
  // enable reports.
  std::string interfaceName;
};

// Second argument of the factory. Accepted and copied; the library reads none
// of its fields. The service replaces thirdNumber (4096), fifthNumber (10),
// sixthNumber (3), seventhNumber (4096) and secondText ("localhost") in its
// copy.
struct ZelIpConfigInfo {
  std::string firstText;
  uint64_t firstNumber;
  uint64_t secondNumber;
  uint64_t thirdNumber;
  uint64_t fourthNumber;
  uint64_t fifthNumber;
  uint64_t sixthNumber;
  uint64_t seventhNumber;
  std::string secondText;
  uint64_t eighthNumber;
  uint16_t lastValue;
};

// Implemented by the host; every answer and event reaches it here. Calls come
// on the library's "CALLBACK" thread, one at a time, except four immediate
// answers made on the host thread inside the request that asks for them:
// enableResponse when eMBMS is already enabled, activeLogPacketIDsResponse,
// timeResponse and e911StateNotification from getE911State. An
// implementation must accept calls from both at once. No call comes on any
// other thread: not on the host's timer loop, not on a thread of the
// data-call or modem library. A request never calls back on the calling
// thread except for those four. Requests may be made from inside these
// operations; never call EmbmsService::reset from inside one.
//
// Answers are not matched to their requests (the TMGI of an activation's
// answer is the only key), and a request the modem or the data-call library
// never answers is never answered here.
class EMBMS_EXPORT EmbmsServiceCallbackInterface {
 public:
  virtual ~EmbmsServiceCallbackInterface() {}

  // The active TMGIs: the answer to getActiveTMGIList, and whenever the
  // data-call library reports the list.
  virtual void activeTmgiListNotification(std::list<unsigned long long> tmgiList) = 0;
  // The available TMGIs: the answer to getAvailableTMGIList, and whenever
  // the data-call library reports the list.
  virtual void availableTmgiListNotification(std::list<unsigned long long> tmgiList) = 0;
  // An out-of-service warning of the data-call library for the TMGIs listed.
  // reason: its warning reason, 0, 1 or 2, passed on unchanged; a warning
  // without a reason or with another one is dropped (logged). Unsolicited.
  virtual void oosNotification(uint32_t reason, std::list<unsigned long long> tmgiList) = 0;
  // state: embms_broadcast_coverage_enum. An answer to getCoverageState or
  // getCurrentRat, with cellGlobalIdNotification and currentRatNotification.
  virtual void broadcastCoverageNotification(uint32_t state) = 0;
  // The link status, 3 to 7 (see embms_service_status_enum): the link-up
  // sequence, losses and subscription changes. A link-up after
  // registerCallback, or after a loss, gives RADIO_UNAVAILABLE,
  // TRANSPORT_BINDING_SUBS, TRANSPORT_CONNECTED, RADIO_AVAILABLE and the
  // closing TRANSPORT_CONNECTED (or TRANSPORT_RECONNECTED, RADIO_AVAILABLE).
  virtual void serviceStatusNotification(embms_service_status_enum status) = 0;
  // The serving cell, with the answers to getCoverageState and getCurrentRat.
  // Each string may be empty; the cell identity is in decimal.
  virtual void cellGlobalIdNotification(std::string mcc, std::string mnc, std::string cellId) = 0;
  // state: embms_radio_state_enum. RADIO_AVAILABLE when the service becomes
  // ready (see serviceStatusNotification) and after a successful enable;
  // RADIO_UNAVAILABLE when a binding begins, on a temporary subscription
  // switch, on a link loss with eMBMS enabled and after enableResponse(10).
  virtual void radioStateNotification(uint32_t state) = 0;
  virtual void saiNotification(std::list<uint32_t> servingFrequencySaiList,
                               std::list<uint32_t> saiCountPerFrequencyList,
                               std::list<uint32_t> allFrequencySaiList) = 0;
  // The answer to enable: 0 with the network interface's name and index (then
  // RADIO_AVAILABLE; eMBMS is marked enabled before this call), 1 when the
  // modem or the data-call library refused it (eMBMS stays disabled), 10 when
  // the modem link was lost while it was in flight (then RADIO_UNAVAILABLE).
  // An enable while eMBMS is already enabled is answered with 0 at once, on
  // the calling thread, with the last name and index.
  virtual void enableResponse(embms_response_code_enum code, const std::string& interfaceName,
                              uint32_t interfaceIndex) = 0;
  // The answer to disable (and to the disable that EmbmsService::reset makes
  // when eMBMS is enabled, which has no request of the host's).
  virtual void disableResponse(embms_response_code_enum code) = 0;
  // The answer to activateTmgi for |tmgi|. status 0: activated. Any other
  // value: not activated, the data-call library's status as the data-call
  // service translates it: from library status 1 to 2, 2 to 100, 3 to 101,
  // 0x10002 and 0x10005 to 3, 0x10006 to 4, 0x10007 to 5, 0x10003 and 0x10008
  // to 6, 0x10009 to 7, 0x1000A to 8, 0x10108 to 9, 0x10004 and every other
  // status to 1. Also the answer, translated the same way, when the library
  // ends a pending activation with a deactivation event.
  virtual void activateTmgiResponse(uint32_t status, unsigned long long tmgi) = 0;
  // The answer to deactivateTmgi for |tmgi|; status is always 0.
  virtual void deactivateTmgiResponse(uint32_t status, unsigned long long tmgi) = 0;
  // The answer to getActiveLogPacketIDs, at once on the calling thread: the
  // asked ids that the diagnostic library has switched on.
  virtual void activeLogPacketIDsResponse(std::list<int> activeLogPacketIdList) = 0;
  // The answer to getSignalStrength: one entry per list position (id, the
  // two values, its TMGI count), and every entry's TMGIs in turn in tmgiList.
  virtual void signalStrengthResponse(embms_response_code_enum code, std::list<int> entryIdList,
                                      std::list<float> firstValueList,
                                      std::list<float> secondValueList,
                                      std::list<int> tmgiCountList,
                                      std::list<unsigned long long> tmgiList) = 0;
  // The answer to getTime, at once on the calling thread: the time service's
  // time in milliseconds (code 1 when it failed), and the network's time
  // information as last received from the modem (all false and 0 before).
  virtual void timeResponse(const embms_response_code_enum& code, const long long& timeMseconds,
                            const bool& timeInfoValid, const bool& dayLightSaving,
                            const int& leapSeconds, const long& localTimeOffset) = 0;
  // A content-description control event of the data-call library for |tmgi|.
  // Unsolicited.
  virtual void contentDescriptionControlNotification(unsigned long long tmgi,
                                                     int32_t contentControl,
                                                     int32_t statusControl) = 0;
  // The answer to getPLMNListRequest, once the modem's SIB text is whole: two
  // lists of equal length, one MCC and one MNC per PLMN.
  virtual void sibNotification(std::list<std::string> mccList,
                               std::list<std::string> mncList) = 0;
  // The data-call library asks for the TMGIs the host is interested in; the
  // host answers with getInterestedTMGIListResponse. Unsolicited.
  virtual void interestedTmgiListRequest() = 0;
  // Two operations the library never calls; they keep the later slots in place.
  virtual void unusedNotification1() {}
  virtual void unusedNotification2() {}
  // The emergency state: the answer to getE911State (at once on the calling
  // thread when the state is known, else later, once the modem answered),
  // and whenever the modem reports a change.
  virtual void e911StateNotification(bool emergencyMode) = 0;
  // rat: embms_current_rat_enum. An answer to getCurrentRat or
  // getCoverageState (see broadcastCoverageNotification).
  virtual void currentRatNotification(uint32_t rat) = 0;
  // The answer to getTuneawayInfoReq, with its txId: one entry per TMGI.
  virtual void tuneawayInfoResponse(uint32_t txId,
                                    std::list<embms_tuneaway_data_info> tuneawayInfoList) = 0;
};

// The operations a host calls, from any of its threads (also from inside a
// callback). Each returns at once with an embms_result_code_enum value; 0
// from an operation that hands work on says only that it was handed on.
// TMGIs are 64-bit integers holding the six TMGI bytes in their low 48 bits.
//
// "The gate" below: 2 without a registered callback, else 4 while the
// service is not ready. "Bounded": 1 past the host-request bound (see
// EMBMS_RESULT_FAILURE). A request that passes both is sent, and its answer
// comes on "CALLBACK".
class EMBMS_EXPORT EmbmsServiceInterface {
 public:
  // Once per service: builds the service's loops and opens the modem link;
  // the link-up is reported through serviceStatusNotification. 3 for an
  // empty callback; 1 when one is already registered or after
  // EmbmsService::reset.
  virtual int registerCallback(brin::base::shared_ptr<EmbmsServiceCallbackInterface> callback) = 0;
  // The gate, then: 0 and nothing more while an enable is in progress; 0 and
  // enableResponse at once when eMBMS is enabled; else bounded, and answered
  // with enableResponse.
  virtual int enable() = 0;
  // The gate, then: 0 and nothing more when eMBMS is neither enabled nor
  // being enabled, or a disable is under way; else bounded, and answered
  // with disableResponse.
  virtual int disable() = 0;
  // The gate, then 3 for a TMGI, a priority (0 to 5) or an EARFCN (below
  // 0x40000) out of range; saiList and ipPortList are passed on unchecked.
  // Bounded; answered with activateTmgiResponse.
  virtual int activateTmgi(unsigned long long tmgi, int preemptionPriority,
                           std::list<uint32_t> saiList, std::list<uint32_t> earfcnList,
                           std::list<EmbmsServiceIpPort> ipPortList) = 0;
  // The gate, then 3 for a TMGI out of range. Bounded; answered with
  // deactivateTmgiResponse.
  virtual int deactivateTmgi(unsigned long long tmgi) = 0;
  // The gate; bounded; answered with availableTmgiListNotification.
  virtual int getAvailableTMGIList() = 0;
  // 2 without a registered callback, else 0 with activeLogPacketIDsResponse
  // made at once on the calling thread, in any service state.
  virtual int getActiveLogPacketIDs(std::list<int> logPacketIdList) = 0;
  // Hands the packet to the diagnostic library at once, in any state: 0 when
  // it took it, else 1. No callback.
  virtual int deliverLogPacket(int logPacketId, std::string logPacket) = 0;
  // The gate; bounded; answered with signalStrengthResponse.
  virtual int getSignalStrength() = 0;
  // The gate, then 0 with timeResponse made at once on the calling thread.
  virtual int getTime() = 0;
  // The library's version text, kEmbmsServiceVersion (embms_service.h), in
  // any state. It is not the package version of the installed library.
  virtual std::string getVersion() = 0;
  // The gate; bounded; answered with activeTmgiListNotification.
  virtual int getActiveTMGIList() = 0;
  // The gate; bounded; answered with currentRatNotification,
  // broadcastCoverageNotification and cellGlobalIdNotification.
  virtual int getCoverageState() = 0;
  // As activateTmgi, with deactTmgi checked as well. Nothing of its outcome
  // comes back: the data-call library's answer is only logged.
  virtual int actDeactTMGI(unsigned long long actTmgi, int preemptionPriority,
                           std::list<uint32_t> saiList, std::list<uint32_t> earfcnList,
                           unsigned long long deactTmgi,
                           std::list<EmbmsServiceIpPort> ipPortList) = 0;
  // parameterCode and parameterValue hold numberOfParameter entries each.
  // The gate, then 3 for a count outside 0 to 64, or arrays missing for a
  // count above 0. Bounded; no answer of its own.
  virtual int contentDescription(unsigned long long tmgi, int numberOfParameter,
                                 int* parameterCode, int* parameterValue) = 0;
  // Returns nothing. While the service is not ready: nothing at all. A known
  // state is answered at once on the calling thread; otherwise the modem is
  // asked (bounded: past the bound only the ERROR line) and
  // e911StateNotification comes on "CALLBACK".
  virtual void getE911State() = 0;
  // The gate; bounded; answered with sibNotification.
  virtual int getPLMNListRequest() = 0;
  // The host's answer to interestedTmgiListRequest. The gate; bounded; no
  // callback.
  virtual int getInterestedTMGIListResponse(std::list<unsigned long long> tmgiList) = 0;
  // The gate; bounded; answered as getCoverageState.
  virtual int getCurrentRat() = 0;
  // Always 0, in any state, never bounded: asked of the data-call service at
  // once when there is one (answered with tuneawayInfoResponse); dropped
  // without a word when there is none, with an ERROR line after
  // EmbmsService::reset.
  virtual int getTuneawayInfoReq(uint32_t txId) = 0;
  virtual ~EmbmsServiceInterface() {}
};

// Makes a new service; never returns an empty pointer. One service per
// process: the data-call service and the modem transport are process-wide.
EMBMS_EXPORT brin::base::shared_ptr<EmbmsServiceInterface> createEmbmsService(
    EmbmsServiceConfigInfo config, ZelIpConfigInfo ipConfig);

}  // namespace tavo

#endif  // EMBMS_SERVICE_EMBMS_SERVICE_INTERFACE_H_
