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
//   3. service->registerCallback(callback);
//   4. requests from any host thread; answers arrive on the callback object;
//   5. EmbmsService::reset() (embms/service/embms_service.h), never from
//      inside a callback, then drop the pointer.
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

// Result of the host request operations.
enum embms_result_code_enum : int {
  EMBMS_RESULT_SUCCESS = 0,            // accepted, answered, or nothing to do
  EMBMS_RESULT_FAILURE = 1,            // callback already registered; log packet not taken
  EMBMS_RESULT_NOT_REGISTERED = 2,     // no callback registered
  EMBMS_RESULT_INVALID_PARAMETER = 3,  // a parameter out of range
  EMBMS_RESULT_NOT_READY = 4,          // the modem link is not ready
};

// Code of the host's response callbacks and of the typed answer records.
enum embms_response_code_enum : uint32_t {
  EMBMS_RESPONSE_SUCCESS = 0,
  EMBMS_RESPONSE_FAILURE = 1,
  // An enable that failed while the modem link was down.
  EMBMS_RESPONSE_TRANSPORT_DOWN = 10,
};

// Link status; the host receives 3 to 7 through serviceStatusNotification.
enum embms_service_status_enum : uint32_t {
  TRANSPORT_IDLE = 0,
  TRANSPORT_UP = 1,
  TRANSPORT_REGISTERING = 2,
  TRANSPORT_WAIT_FOR_DDS = 3,
  TRANSPORT_BINDING_SUBS = 4,
  TRANSPORT_CONNECTED = 5,
  TRANSPORT_DISCONNECTED = 6,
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
// implementation must accept calls from both at once. Never call
// EmbmsService::reset from inside one of these operations.
class EMBMS_EXPORT EmbmsServiceCallbackInterface {
 public:
  virtual ~EmbmsServiceCallbackInterface() {}

  virtual void activeTmgiListNotification(std::list<unsigned long long> tmgiList) = 0;
  virtual void availableTmgiListNotification(std::list<unsigned long long> tmgiList) = 0;
  // reason: 0, 1 or 2 as the data-call library reports it.
  virtual void oosNotification(uint32_t reason, std::list<unsigned long long> tmgiList) = 0;
  // state: embms_broadcast_coverage_enum.
  virtual void broadcastCoverageNotification(uint32_t state) = 0;
  virtual void serviceStatusNotification(embms_service_status_enum status) = 0;
  // Each string may be empty; the cell identity is in decimal.
  virtual void cellGlobalIdNotification(std::string mcc, std::string mnc, std::string cellId) = 0;
  // state: embms_radio_state_enum.
  virtual void radioStateNotification(uint32_t state) = 0;
  virtual void saiNotification(std::list<uint32_t> servingFrequencySaiList,
                               std::list<uint32_t> saiCountPerFrequencyList,
                               std::list<uint32_t> allFrequencySaiList) = 0;
  virtual void enableResponse(embms_response_code_enum code, const std::string& interfaceName,
                              uint32_t interfaceIndex) = 0;
  virtual void disableResponse(embms_response_code_enum code) = 0;
  virtual void activateTmgiResponse(uint32_t status, unsigned long long tmgi) = 0;
  virtual void deactivateTmgiResponse(uint32_t status, unsigned long long tmgi) = 0;
  virtual void activeLogPacketIDsResponse(std::list<int> activeLogPacketIdList) = 0;
  virtual void signalStrengthResponse(embms_response_code_enum code, std::list<int> entryIdList,
                                      std::list<float> firstValueList,
                                      std::list<float> secondValueList,
                                      std::list<int> tmgiCountList,
                                      std::list<unsigned long long> tmgiList) = 0;
  virtual void timeResponse(const embms_response_code_enum& code, const long long& timeMseconds,
                            const bool& timeInfoValid, const bool& dayLightSaving,
                            const int& leapSeconds, const long& localTimeOffset) = 0;
  virtual void contentDescriptionControlNotification(unsigned long long tmgi,
                                                     int32_t contentControl,
                                                     int32_t statusControl) = 0;
  // Two lists of equal length, one MCC and one MNC per PLMN.
  virtual void sibNotification(std::list<std::string> mccList,
                               std::list<std::string> mncList) = 0;
  // The host answers with getInterestedTMGIListResponse.
  virtual void interestedTmgiListRequest() = 0;
  // Two operations the library never calls; they keep the later slots in place.
  virtual void unusedNotification1() {}
  virtual void unusedNotification2() {}
  virtual void e911StateNotification(bool emergencyMode) = 0;
  // rat: embms_current_rat_enum.
  virtual void currentRatNotification(uint32_t rat) = 0;
  virtual void tuneawayInfoResponse(uint32_t txId,
                                    std::list<embms_tuneaway_data_info> tuneawayInfoList) = 0;
};

// The operations a host calls, from any of its threads (also from inside a
// callback). Each returns at once with an embms_result_code_enum value; 0
// from an operation that hands work on says only that it was handed on.
// TMGIs are 64-bit integers holding the six TMGI bytes in their low 48 bits.
class EMBMS_EXPORT EmbmsServiceInterface {
 public:
  virtual int registerCallback(brin::base::shared_ptr<EmbmsServiceCallbackInterface> callback) = 0;
  virtual int enable() = 0;
  virtual int disable() = 0;
  // saiList is passed on unchecked; every EARFCN must be below 0x40000.
  virtual int activateTmgi(unsigned long long tmgi, int preemptionPriority,
                           std::list<uint32_t> saiList, std::list<uint32_t> earfcnList,
                           std::list<EmbmsServiceIpPort> ipPortList) = 0;
  virtual int deactivateTmgi(unsigned long long tmgi) = 0;
  virtual int getAvailableTMGIList() = 0;
  virtual int getActiveLogPacketIDs(std::list<int> logPacketIdList) = 0;
  virtual int deliverLogPacket(int logPacketId, std::string logPacket) = 0;
  virtual int getSignalStrength() = 0;
  virtual int getTime() = 0;
  virtual std::string getVersion() = 0;
  virtual int getActiveTMGIList() = 0;
  virtual int getCoverageState() = 0;
  virtual int actDeactTMGI(unsigned long long actTmgi, int preemptionPriority,
                           std::list<uint32_t> saiList, std::list<uint32_t> earfcnList,
                           unsigned long long deactTmgi,
                           std::list<EmbmsServiceIpPort> ipPortList) = 0;
  // parameterCode and parameterValue hold numberOfParameter entries each.
  virtual int contentDescription(unsigned long long tmgi, int numberOfParameter,
                                 int* parameterCode, int* parameterValue) = 0;
  virtual void getE911State() = 0;
  virtual int getPLMNListRequest() = 0;
  virtual int getInterestedTMGIListResponse(std::list<unsigned long long> tmgiList) = 0;
  virtual int getCurrentRat() = 0;
  virtual int getTuneawayInfoReq(uint32_t txId) = 0;
  virtual ~EmbmsServiceInterface() {}
};

// Makes a new service; never returns an empty pointer. One service per
// process: the data-call service and the modem transport are process-wide.
EMBMS_EXPORT brin::base::shared_ptr<EmbmsServiceInterface> createEmbmsService(
    EmbmsServiceConfigInfo config, ZelIpConfigInfo ipConfig);

}  // namespace tavo

#endif  // EMBMS_SERVICE_EMBMS_SERVICE_INTERFACE_H_
