// The typed answer records that reach tavo::EmbmsCallbackGenerator.
//
// Each record is a plain value, created with every number zero, every flag
// false and every list and string empty, and handed over inside a
// brin::base::shared_ptr. One writer fills it before posting it (the response
// decoder on "MESSAGE_RECEIVER", the data-call service on its own loops or on
// "CALLBACK", the generator itself for DisableResponse and its own failed
// EnableResponse records); after the post the record is only read, by the
// generator on "CALLBACK". A record is never changed once posted, so none has
// a lock.
#ifndef EMBMS_SERVICE_EMBMS_CALLBACK_RECORDS_H_
#define EMBMS_SERVICE_EMBMS_CALLBACK_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "embms/service/embms_service_interface.h"

namespace tavo {

// The data subscription (DDS) the modem reports; also the subscription the
// service binds to and remembers.
enum embms_dsd_bind_subscription_enum : uint32_t {
  EMBMS_SUBS_NOT_REPORTED = 0,  // the response carried no subscription
  EMBMS_SUBS_PRIMARY = 1,
  EMBMS_SUBS_SECONDARY = 2,
  EMBMS_SUBS_TERTIARY = 3,
  EMBMS_SUBS_NONE = 4,  // no usable subscription (the modem gave another value)
};

// The kind of a data-subscription switch.
enum embms_dds_switch_type_enum : uint32_t {
  EMBMS_DDS_SWITCH_PERMANENT = 0,  // also when the modem gave no switch type
  EMBMS_DDS_SWITCH_TEMPORARY = 1,
  EMBMS_DDS_SWITCH_UNKNOWN = 2,  // the modem gave 2 or more
};

// ---------------------------------------------------------------------------
// Records made by the response decoder (ZelMessageReceiver).
// ---------------------------------------------------------------------------

// Answer to the NAS (0x03) or DSD (0x38) indication registration; the
// handler it is posted to says which service answered.
struct IndicationRegisterResponse {
  embms_response_code_enum code = EMBMS_RESPONSE_SUCCESS;
};

// Answer to the NAS subscription binding (0x45).
struct NasBindSubResp {
  embms_response_code_enum code = EMBMS_RESPONSE_SUCCESS;
};

// The current data subscription, from the DSD answer 0x4F or indication 0x50.
// code is 1 only for an answer to the current-subscription query that could
// not be decoded: the link-up then resets the connection instead of waiting.
struct CurrentDdsInd {
  embms_dsd_bind_subscription_enum subscription = EMBMS_SUBS_NOT_REPORTED;
  embms_dds_switch_type_enum ddsSwitchType = EMBMS_DDS_SWITCH_PERMANENT;
  embms_response_code_enum code = EMBMS_RESPONSE_SUCCESS;
};

// Answer to the NAS eMBMS configuration request (0x62).
struct NasConfigEmbmsResponse {
  embms_response_code_enum code = EMBMS_RESPONSE_SUCCESS;
};

// NAS eMBMS status indication (0x64): true when the modem reports eMBMS on.
struct NasEmbmsStatusIndication {
  bool enabled = false;
};

// Current radio access technology from the NAS system information:
// 1 CURRENT_RAT_NR5G, 0 CURRENT_RAT_OTHER.
struct CurrentRAT {
  uint32_t currentRat = 0;
};

// Broadcast coverage: 0 BROADCAST_COVERAGE_IN, 1 BROADCAST_COVERAGE_OUT.
struct BroadcastCoverageNotification {
  uint32_t coverageState = 0;
};

// Serving cell's global identity; each part empty when the modem gave none.
struct CellGlobalIdNotification {
  std::string mcc;
  std::string mnc;
  std::string cellId;  // unsigned decimal
};

// Emergency (E911) mode from the system selection preference answer or
// indication (0x34).
struct E911StateResp {
  bool emergencyMode = false;
};

// eMBMS signal strength (0x81). The four per-entry lists have one element per
// entry; tmgiList holds the TMGIs of all entries, entry by entry, so its
// length is the sum of tmgiCountList. With code 1 every list is empty.
struct SignalStrengthResponse {
  embms_response_code_enum code = EMBMS_RESPONSE_SUCCESS;
  std::vector<int32_t> entryIdList;
  std::vector<float> firstSignalValueList;
  std::vector<float> secondSignalValueList;
  std::vector<int32_t> tmgiCountList;
  std::vector<uint64_t> tmgiList;
};

// SIB16 network time (0x7E).
struct TimeResponse {
  embms_response_code_enum code = EMBMS_RESPONSE_SUCCESS;
  long long timeMseconds = 0;  // NOLINT(runtime/int): the service's handler takes long long
  bool timeInfoValid = false;  // leap seconds, time zone and daylight saving all reported
  bool dayLightSaving = false;
  int32_t leapSeconds = 0;
  long localTimeOffset = 0;  // NOLINT(runtime/int): the service's handler takes long
};

// Serving-cell SIB answer (0x8F): the total size of the SIB data to come.
struct NasServCellSibResp {
  embms_response_code_enum code = EMBMS_RESPONSE_SUCCESS;
  uint16_t totalSize = 0;
};

// One serving-cell SIB segment (indication 0x8F). sibPkt holds exactly
// sibPktLen bytes (at most 4096), zero bytes included.
struct NasServCellSibInd {
  uint8_t sequence = 0;
  uint64_t sibPktLen = 0;
  std::string sibPkt;
};

// ---------------------------------------------------------------------------
// Records made by the data-call service (KepService).
// ---------------------------------------------------------------------------

// EnableResponse::dataCall of the answers the generator makes itself: they
// answer whichever enable is pending.
constexpr uint32_t kNoDataCall = 0;
// EnableResponse::dataCall of an answer to an event of a data service handle
// that the data-call service no longer holds: it belongs to no data call.
constexpr uint32_t kReleasedDataCall = 0xFFFFFFFFu;

// Outcome of an eMBMS enable. The data-call service always writes index 0;
// the generator makes failed ones itself (code 1, empty name, index 0).
struct EnableResponse {
  embms_response_code_enum code = EMBMS_RESPONSE_SUCCESS;
  std::string interfaceName;  // empty on failure
  uint32_t interfaceIndex = 0;
  // The data call the answer belongs to: the number the generator gave the
  // data-call enable that obtained the handle (kepEmbmsEnable's argument),
  // kNoDataCall on the generator's own records, kReleasedDataCall for an
  // event of a handle no longer held.
  uint32_t dataCall = kNoDataCall;
};

struct ActiveTmgiListNotification {
  std::vector<uint64_t> tmgiList;
};

struct AvailableTmgiListNotification {
  std::vector<uint64_t> tmgiList;
};

// Out-of-service warning: reason 0, 1 or 2 as the data-call library gives it.
struct OosNotification {
  uint32_t reason = 0;
  std::vector<uint64_t> tmgiList;
};

// SAI lists: the SAIs of the serving frequencies, the SAI count of each
// reported frequency, and all SAIs of all reported frequencies.
struct SaiNotification {
  std::vector<uint32_t> servingSaiList;
  std::vector<uint32_t> saiCountList;
  std::vector<uint32_t> saiList;
};

struct ActivateTmgiResponse {
  uint32_t status = 0;  // translated activation status
  uint64_t tmgi = 0;
};

struct DeactivateTmgiResponse {
  uint32_t status = 0;  // always 0 from the data-call service
  uint64_t tmgi = 0;
};

// Combined activate-and-deactivate answer; the generator reads no field.
struct ActDeactTmgiResponse {
  uint32_t actStatus = 0;
  uint64_t actTmgi = 0;
  uint32_t deactStatus = 0;
  uint64_t deactTmgi = 0;
};

struct WdsContentDescControlInd {
  uint64_t tmgi = 0;
  int32_t contentControl = 0;
  int32_t statusControl = 0;  // 0 when the event carried none
};

// The data-call library asks for the host's interested-TMGI list.
struct WdsEmbmsSvcInterestInd {
  int32_t txId = 0;  // not read by the generator
};

// Tune-away information (at most 15 entries).
struct TuneawayInfoResp {
  uint32_t txId = 0;
  std::vector<embms_tuneaway_data_info> tuneawayInfoList;
};

// ---------------------------------------------------------------------------
// Records made by the generator itself.
// ---------------------------------------------------------------------------

// Outcome of a disable: 0 when the modem reported eMBMS disabled, 1 when the
// disable was refused.
struct DisableResponse {
  embms_response_code_enum code = EMBMS_RESPONSE_SUCCESS;
};

// ---------------------------------------------------------------------------
// Records of the WDS data-interface path. No component makes or posts them;
// the generator's handlers for them exist and work when called.
// ---------------------------------------------------------------------------

// Answer to a WDS subscription binding: 0 success, anything else failure.
struct WdsBindSubResp {
  int32_t code = 0;
};

// A radio state handed on to the host: 0 RADIO_AVAILABLE, 1 RADIO_UNAVAILABLE.
struct RadioStateNotification {
  uint32_t radioState = 0;
};

// Answer to a WDS start-network-interface request: 0 success, 3 repeat the
// port binding, anything else failure. pktDataHandle is read only for 0.
struct WdsStartNetworkInterfaceResponse {
  int32_t code = 0;
  uint32_t pktDataHandle = 0;
};

struct WdsStopNetworkInterfaceResponse {
  int32_t code = 0;
};

// WDS packet-service status: true when the packet data interface is connected.
struct WdsPktSrvcStatusInd {
  bool pktSrvcStatus = false;
};

struct WdsBindMuxDataPortResponse {
  int32_t code = 0;
};

struct WdsContentDescUpdateResp {
  int32_t code = 0;  // logged only
};

struct WdsEmbmsSvcInterestInfoResp {};

}  // namespace tavo

#endif  // EMBMS_SERVICE_EMBMS_CALLBACK_RECORDS_H_
