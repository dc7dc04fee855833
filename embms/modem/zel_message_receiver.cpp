/*
 * Turns raw modem frames into typed records and posts them to the callback generator on its event
 * loop. handleZelMessage checks and parses the frame header, then the message is routed by service
 * type, by control flag and by message id to one handler. That handler decodes the payload into a
 * stack record, applies the validity rules and copies what remains into a heap record for
 * postRecord. The header has to be stored in the message before routing starts, because the later
 * steps read it from there. Nothing is remembered between messages: the members are the logger,
 * the generator and the loop, set at construction.
 */
#include "embms/modem/zel_message_receiver.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dsd_responses_v01.h"
#include "embms/messages/message_utils.h"
#include "embms/messages/zel_message_header.h"
#include "embms/service/embms_callback_generator.h"
#include "embms/service/embms_callback_records.h"
#include "nas_responses_v01.h"
#include "runtime/base/service_event.h"

namespace tavo {
namespace {

using brin::base::shared_ptr;
using brin::logging::LEVEL_DEBUG;
using brin::logging::LEVEL_ERROR;
using brin::logging::LEVEL_INFO;

// Message identifiers the dispatchers handle.
constexpr uint64_t kNasIndicationRegister = ZEL_NAS_INDICATION_REGISTER_RESP_V01;  // 0x03
// This id and kNasServCellSib occur in both the NAS response switch and the NAS indication switch,
// with a different record type in each. The control flag has to be checked first, since the number
// alone does not say how to decode the payload.
constexpr uint64_t kNasSystemSelectionPreference =
    ZEL_NAS_SYSTEM_SELECTION_PREFERENCE_RESP_V01;                                          // 0x34
constexpr uint64_t kNasBindSubscription = ZEL_NAS_BIND_SUBSCRIPTION_RESP_V01;              // 0x45
constexpr uint64_t kNasGetSysInfo = ZEL_NAS_GET_SYS_INFO_RESP_V01;                         // 0x4D
constexpr uint64_t kNasSysInfoInd = ZEL_NAS_SYS_INFO_IND_V01;                              // 0x4E
constexpr uint64_t kNasConfigEmbms = ZEL_NAS_CONFIG_EMBMS_RESP_V01;                        // 0x62
constexpr uint64_t kNasEmbmsStatus = ZEL_NAS_EMBMS_STATUS_IND_V01;                         // 0x64
constexpr uint64_t kNasLteSib16NetworkTime = ZEL_NAS_GET_LTE_SIB16_NETWORK_TIME_RESP_V01;  // 0x7E
constexpr uint64_t kNasEmbmsSigExt = ZEL_NAS_GET_EMBMS_SIG_EXT_RESP_V01;                   // 0x81
constexpr uint64_t kNasServCellSib = ZEL_NAS_GET_SERV_CELL_SIB_RESP_V01;                   // 0x8F
// DSD ids are compared only inside the DSD dispatchers, so a DSD number may equal a NAS number
// without a clash.
constexpr uint64_t kDsdIndicationRegister = ZEL_DSD_INDICATION_REGISTER_RESP_V01;          // 0x38
constexpr uint64_t kDsdGetCurrentDds = ZEL_DSD_GET_CURRENT_DDS_RESP_V01;                   // 0x4F
constexpr uint64_t kDsdCurrentDdsInd = ZEL_DSD_CURRENT_DDS_IND_V01;                        // 0x50

// Zero is the one success value; 1 and 7 both become EMBMS_RESPONSE_FAILURE. The finer error code
// next to the result is written to the log by the handlers and does not reach the generator.
embms_response_code_enum codeOf(uint32_t result) {
  return result == 0 ? EMBMS_RESPONSE_SUCCESS : EMBMS_RESPONSE_FAILURE;
}

// A platform record, zero-filled, with the payload of |message| decoded into
// it; false when decoding failed. It lives where it is declared (the largest
// record is about 4 kB), so an answer does not go through the allocator for
// it: records of 1 kB and more took the allocator's slow path every time.
template <typename Record>
class DecodedRecord {
 public:
  // The record is zeroed in the initializer list, before the decoder writes to it. An optional
  // field the decoder leaves alone therefore has its valid flag at 0, and the handlers treat it as
  // absent.
  explicit DecodedRecord(const shared_ptr<ZelMessage>& message) : _record() {
    _decoded =
        message_utils::DecodeZelMessage(message, &_record, static_cast<uint32_t>(sizeof(Record)));
  }
  // Copying is ruled out because a copy would duplicate the whole record, and pointers from get()
  // refer to this one object.
  DecodedRecord(const DecodedRecord&) = delete;
  DecodedRecord& operator=(const DecodedRecord&) = delete;

  // Has to be tested before the record is read: the accessors below do not check it, and after a
  // failed decode the contents mean nothing.
  explicit operator bool() const { return _decoded; }
  // The pointer is good only while this object is in scope. Handlers copy the fields they need
  // into a shared record, because a posted event can run after the handler has returned.
  const Record* operator->() const { return &_record; }
  const Record* get() const { return &_record; }

 private:
  Record _record;
  bool _decoded = false;
};

// The DDS rule: a subscription of 1 to 3 is kept; any other value is none.
void applyDdsRule(brin::logging::logger_iface* logger, uint32_t dds, CurrentDdsInd* out) {
  BRIN_LOG(logger, LEVEL_DEBUG, " DDS is Valid: DDS : " << static_cast<int32_t>(dds));
  // The number is carried over by a plain cast, so both enums must use the same values. For
  // example, 2 is stored as 2, while 0 and 4 both end as EMBMS_SUBS_NONE.
  if (dds >= DSD_PRIMARY_SUBS_V01 && dds <= DSD_TERTIARY_SUBS_V01) {
    out->subscription = static_cast<embms_dsd_bind_subscription_enum>(dds);
  } else {
    BRIN_LOG(logger, LEVEL_ERROR, "The Subs is Invalid");
    out->subscription = EMBMS_SUBS_NONE;
  }
}

// The switch rule: 0 and 1 are kept, anything larger is unknown; an absent
// switch type stays permanent.
void applySwitchRule(brin::logging::logger_iface* logger, uint8_t valid, uint32_t switchType,
                     CurrentDdsInd* out) {
  // Any non-zero flag counts as present here, and returning early leaves the value that the
  // CurrentDdsInd constructor set.
  if (valid == 0) return;
  BRIN_LOG(logger, LEVEL_DEBUG,
           " DDS switch type is Valid: dds_switch_type : " << static_cast<int32_t>(switchType));
  // The value is unsigned, so an upper bound is enough: 0 and 1 pass, and 2 becomes
  // EMBMS_DDS_SWITCH_UNKNOWN.
  if (switchType <= DSD_DDS_SWITCH_TEMPORARY_V01) {
    out->ddsSwitchType = static_cast<embms_dds_switch_type_enum>(switchType);
  } else {
    BRIN_LOG(logger, LEVEL_ERROR, "DDS switch is UNKNOWN");
    out->ddsSwitchType = EMBMS_DDS_SWITCH_UNKNOWN;
  }
}

// Up to three characters of an MCC or MNC, ending at the first 0xFF.
std::string networkCode(const uint8_t (&bytes)[3]) {
  // Bytes are taken as characters, without conversion from digits: '2', '6', 0xFF gives "26", and
  // three bytes without 0xFF give a code of three. A first byte of 0xFF gives an empty string.
  std::string code;
  for (uint8_t byte : bytes) {
    if (byte == 0xFF) break;
    code.push_back(static_cast<char>(byte));
  }
  return code;
}

// Posts |record| to |handler| of |generator| on |loop| ("CALLBACK") and
// drops the event handle at once: the event keeps the record alive until the
// handler has run.
template <typename Record>
void postRecord(void (EmbmsCallbackGenerator::*handler)(const shared_ptr<Record>&),
                const shared_ptr<Record>& record,
                const shared_ptr<EmbmsCallbackGenerator>& generator,
                shared_ptr<brin::base::io_service>& loop) {
  // Only the raw generator pointer is handed over here, so this call gives the event no share in
  // its ownership. The generator has to be alive when the handler runs.
  tavo::post(handler, record, generator.get(), loop);
}

}  // namespace

// The receiver keeps its own shared references to both objects. Both must be set, as no handler
// tests them before posting.
ZelMessageReceiver::ZelMessageReceiver(shared_ptr<EmbmsCallbackGenerator> generator,
                                       shared_ptr<brin::base::io_service> callbackLoop)
    : logger(brin::logging::service_logger()), generator(generator), callbackLoop(callbackLoop) {}

ZelMessageReceiver::~ZelMessageReceiver() {}

// Entry point for received frames. The bool results of the service handlers are ignored here, so
// the caller is not told about a dropped message; the traces are the log and, for some answers, a
// posted refusal.
void ZelMessageReceiver::handleZelMessage(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleZelMessage");
  if (!message) {
    BRIN_LOG(logger, LEVEL_ERROR, "Message is NULL");
    return;
  }
  // The length is checked before parsing so that the parser is not given a frame with a cut-off
  // header. A frame of exactly kZelFrameHeaderSize bytes passes: it has a complete header and an
  // empty payload.
  if (message->getBufferLength() < kZelFrameHeaderSize) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleZelMessage: frame of " << message->getBufferLength()
                                           << " bytes is shorter than the " << kZelFrameHeaderSize
                                           << "-byte header; dropped");
    return;
  }
  // This must come before the switch, since the dispatchers and id switches below take the control
  // flag and message type from the stored header.
  message->setHeader(message_utils::parseZelHeaders(message));
  const ZelMessageHeader* header = message->getHeader();
  switch (header->getServiceType()) {
    // ODU frames are recognised but end here with a log line; nothing is posted for them.
    case kZelServiceOdu:
      BRIN_LOG(logger, LEVEL_DEBUG, "ZEL_ODU_SERVICE_TYPE message type: " << header->getMsgType());
      break;
    case kZelServiceWds:
      handleWdsMessage(message);
      break;
    case kZelServiceNas:
      handleNasMessage(message);
      break;
    case kZelServiceDsd:
      handleDsdMessage(message);
      break;
    default:
      BRIN_LOG(logger, LEVEL_DEBUG, "Incorrect service type: " << header->getServiceType());
      break;
  }
}

// Needs no decoding, so the caller's record itself is posted, not a copy. The caller should not
// change it afterwards, because the handler may read it later on the callback loop.
void ZelMessageReceiver::handleTransportStatus(const shared_ptr<TransportStatus>& status) {
  postRecord(&EmbmsCallbackGenerator::handleTransportStatus, status, generator, callbackLoop);
}

// Both WDS branches only log the message type and return false, so no WDS message leads to a post.
bool ZelMessageReceiver::handleWdsMessage(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleWdsMessage");
  const uint64_t flag = message->getHeader()->getCtrlFlag();
  // The flag is compared for equality and not tested as a bit mask. A value that combines response
  // and indication bits would match neither line and be reported as unhandled.
  if (flag == kZelCtrlFlagResponse) return handleWdsResponseMessage(message);
  if (flag == kZelCtrlFlagIndication) return handleWdsIndicationMessage(message);
  BRIN_LOG(logger, LEVEL_DEBUG, "Unhandled Control Flag type: " << flag);
  return false;
}

// The flag decides which of two id switches is used, and with it which record type the payload is
// decoded into. Swapping the two calls would decode ids such as 0x34 with the wrong layout.
bool ZelMessageReceiver::handleNasMessage(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasMessage");
  const uint64_t flag = message->getHeader()->getCtrlFlag();
  if (flag == kZelCtrlFlagResponse) return handleNasResponseMessage(message);
  if (flag == kZelCtrlFlagIndication) return handleNasIndicationMessage(message);
  BRIN_LOG(logger, LEVEL_DEBUG, "Unhandled Control Flag type: " << flag);
  return false;
}

bool ZelMessageReceiver::handleDsdMessage(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleDsdMessage");
  const uint64_t flag = message->getHeader()->getCtrlFlag();
  if (flag == kZelCtrlFlagResponse) return handleDsdResponseMessage(message);
  if (flag == kZelCtrlFlagIndication) return handleDsdIndicationMessage(message);
  BRIN_LOG(logger, LEVEL_DEBUG, "Unhandled Control Flag type: " << flag);
  return false;
}

// Passes the handler's result through; false stands for an unknown id as well as for a message the
// handler could not use.
bool ZelMessageReceiver::handleNasResponseMessage(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasResponseMessage");
  const uint64_t id = message->getHeader()->getMsgType();
  switch (id) {
    case kNasIndicationRegister:
      return handleNasIndicationRegisterResp(message);
    case kNasSystemSelectionPreference:
      return handleNasSystemPreferenceResp(message);
    case kNasBindSubscription:
      return handleNasBindSubResp(message);
    case kNasGetSysInfo:
      return handleNasSysInfoResp(message);
    case kNasConfigEmbms:
      return handleNasConfigEmbmsResp(message);
    case kNasLteSib16NetworkTime:
      return handleNasGetLteSib16NetworkTimeResp(message);
    case kNasEmbmsSigExt:
      return handleNasGetEmbmsSigExtResp(message);
    case kNasServCellSib:
      return handleNasGetServCellSibResp(message);
    default:
      BRIN_LOG(logger, LEVEL_DEBUG, "Unhandled message type: " << id);
      return false;
  }
}

// Ids 0x34 and 0x8F also appear in the response switch. The handlers chosen here decode records
// that carry no result code, because an indication does not answer a request.
bool ZelMessageReceiver::handleNasIndicationMessage(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasIndicationMessage");
  const uint64_t id = message->getHeader()->getMsgType();
  switch (id) {
    case kNasSystemSelectionPreference:
      return handleNasSystemPreferenceInd(message);
    case kNasSysInfoInd:
      return handleNasSysInfoInd(message);
    case kNasEmbmsStatus:
      return handleNasEmbmsStatusInd(message);
    case kNasServCellSib:
      return handleNasGetServCellSibInd(message);
    default:
      BRIN_LOG(logger, LEVEL_DEBUG, "Unhandled message type: " << id);
      return false;
  }
}

bool ZelMessageReceiver::handleDsdResponseMessage(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleDsdResponseMessage");
  const uint64_t id = message->getHeader()->getMsgType();
  switch (id) {
    case kDsdIndicationRegister:
      return handleDsdIndResisterResp(message);
    case kDsdGetCurrentDds:
      return handleDsdGetCurrentDDSResp(message);
    default:
      BRIN_LOG(logger, LEVEL_DEBUG, "Unhandled message type: " << id);
      return false;
  }
}

// A single DSD indication is known, so a comparison takes the place of a switch. The current
// subscription thus reaches the generator by two routes, this one and the answer to the query, and
// both end in handleCurrentSubsInd.
bool ZelMessageReceiver::handleDsdIndicationMessage(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleDsdIndicationMessage");
  const uint64_t id = message->getHeader()->getMsgType();
  if (id == kDsdCurrentDdsInd) return handleDsdCurrentDDSInd(message);
  BRIN_LOG(logger, LEVEL_DEBUG, "Unhandled message type: " << id);
  return false;
}

bool ZelMessageReceiver::handleWdsResponseMessage(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleWdsResponseMessage" << message->getHeader()->getMsgType());
  return false;
}

bool ZelMessageReceiver::handleWdsIndicationMessage(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG,
           "handleWdsIndicationMessage : " << message->getHeader()->getMsgType());
  return false;
}

// ---- Link-up answers -------------------------------------------------------
// An answer that cannot be decoded is posted as a refusal: the generator then
// resets the connection instead of waiting for an answer that never comes.

bool ZelMessageReceiver::handleNasIndicationRegisterResp(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasIndicationRegisterResp called");
  // Created before decoding because both outcomes post it; only the code differs.
  shared_ptr<IndicationRegisterResponse> answer(new IndicationRegisterResponse());
  const DecodedRecord<nas_indication_register_resp_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasIndicationRegisterResp: Decode Failed");
    answer->code = EMBMS_RESPONSE_FAILURE;
    postRecord(&EmbmsCallbackGenerator::handleNasIndicationRegisterResponse, answer, generator,
               callbackLoop);
    // The return value reports whether the message could be decoded, not whether something was
    // posted: a refusal has just been posted here. In the same way, a decoded answer with result 1
    // posts a failure and still returns true.
    return false;
  }
  BRIN_LOG(logger, LEVEL_INFO,
           "handleNasIndicationRegisterResp: received response result:  "
               << record->resp.result << " response error code: " << record->resp.error);
  answer->code = codeOf(record->resp.result);
  postRecord(&EmbmsCallbackGenerator::handleNasIndicationRegisterResponse, answer, generator,
             callbackLoop);
  return true;
}

bool ZelMessageReceiver::handleDsdIndResisterResp(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleDsdIndResisterResp called");
  // The record type is the same as for the NAS registration. The generator can tell the two
  // answers apart only by the handler that is called, so the DSD one must be used in both posts
  // below.
  shared_ptr<IndicationRegisterResponse> answer(new IndicationRegisterResponse());
  const DecodedRecord<dsd_indication_register_resp_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleDsdIndResisterResp: Decode Failed");
    answer->code = EMBMS_RESPONSE_FAILURE;
    postRecord(&EmbmsCallbackGenerator::handleDsdIndicationRegisterResponse, answer, generator,
               callbackLoop);
    return false;
  }
  BRIN_LOG(logger, LEVEL_INFO,
           "handleDsdIndResisterResp: received response result:  "
               << record->resp.result << " response error code: " << record->resp.error);
  answer->code = codeOf(record->resp.result);
  postRecord(&EmbmsCallbackGenerator::handleDsdIndicationRegisterResponse, answer, generator,
             callbackLoop);
  return true;
}

// Follows the same pattern as the two registrations: the generator gets one answer whether
// decoding fails, the modem refuses or the binding succeeds.
bool ZelMessageReceiver::handleNasBindSubResp(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasBindSubResp Entered");
  shared_ptr<NasBindSubResp> answer(new NasBindSubResp());
  const DecodedRecord<nas_bind_subscription_resp_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasBindSubResp: Decode Failed");
    answer->code = EMBMS_RESPONSE_FAILURE;
    postRecord(&EmbmsCallbackGenerator::handleNasBindSubResponse, answer, generator, callbackLoop);
    BRIN_LOG(logger, LEVEL_DEBUG, "handleNasBindSubResp Exit");
    return false;
  }
  BRIN_LOG(logger, LEVEL_DEBUG,
           "handleNasBindSubResp: received response result:  "
               << record->resp.result << " response error code: " << record->resp.error);
  answer->code = codeOf(record->resp.result);
  postRecord(&EmbmsCallbackGenerator::handleNasBindSubResponse, answer, generator, callbackLoop);
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasBindSubResp Exit");
  return true;
}

// ---- Data subscription -----------------------------------------------------

bool ZelMessageReceiver::handleDsdGetCurrentDDSResp(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleDsdGetCurrentDDSResp Entered");
  const DecodedRecord<dsd_get_current_dds_resp_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleDsdGetCurrentDDSResp: Decode Failed");
    // The query stays unanswered otherwise: the generator resets the link.
    shared_ptr<CurrentDdsInd> failed(new CurrentDdsInd());
    // This is the one place in this file where the code of a CurrentDdsInd is set; the other posts
    // of this record keep the code from its constructor.
    failed->code = EMBMS_RESPONSE_FAILURE;
    postRecord(&EmbmsCallbackGenerator::handleCurrentSubsInd, failed, generator, callbackLoop);
    BRIN_LOG(logger, LEVEL_DEBUG, "handleDsdGetCurrentDDSResp Exit");
    return false;
  }
  BRIN_LOG(logger, LEVEL_DEBUG,
           "handleDsdGetCurrentDDSResp: received response result:  "
               << static_cast<int32_t>(record->resp.result)
               << " response error code: " << static_cast<int32_t>(record->resp.error));
  shared_ptr<CurrentDdsInd> indication(new CurrentDdsInd());
  if (record->resp.result != 0) {
    BRIN_LOG(logger, LEVEL_ERROR, "Current DDS response is FAILED !!!");
  } else {
    // The subscription is optional in the response. When it is absent the rule is skipped and the
    // constructed value stays, which differs from a present but invalid value such as 0, which is
    // set to EMBMS_SUBS_NONE.
    if (record->dds_valid != 0) applyDdsRule(logger, record->dds, indication.get());
    applySwitchRule(logger, record->dds_switch_type_valid, record->dds_switch_type,
                    indication.get());
    postRecord(&EmbmsCallbackGenerator::handleCurrentSubsInd, indication, generator, callbackLoop);
  }
  BRIN_LOG(logger, LEVEL_DEBUG, "handleDsdGetCurrentDDSResp Exit");
  return true;
}

bool ZelMessageReceiver::handleDsdCurrentDDSInd(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleDsdCurrentDDSInd Entered");
  const DecodedRecord<dsd_current_dds_ind_msg_v01> record(message);
  // No query waits for an indication, so an undecodable one is logged and dropped without posting
  // a refusal, unlike the response above.
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleDsdCurrentDDSInd: Decode Failed");
    BRIN_LOG(logger, LEVEL_DEBUG, "handleDsdCurrentDDSInd Exit");
    return false;
  }
  shared_ptr<CurrentDdsInd> indication(new CurrentDdsInd());
  // The indication has no valid flag for the subscription, so the rule is applied unconditionally.
  // The switch type is still optional.
  applyDdsRule(logger, record->dds, indication.get());
  applySwitchRule(logger, record->dds_switch_type_valid, record->dds_switch_type, indication.get());
  postRecord(&EmbmsCallbackGenerator::handleCurrentSubsInd, indication, generator, callbackLoop);
  BRIN_LOG(logger, LEVEL_DEBUG, "handleDsdCurrentDDSInd Exit");
  return true;
}

// ---- eMBMS configuration and status ----------------------------------------

bool ZelMessageReceiver::handleNasConfigEmbmsResp(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasConfigEmbmsResp called");
  const DecodedRecord<nas_config_embms_resp_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasConfigEmbmsResp: Decode Failed");
    return false;
  }
  BRIN_LOG(logger, LEVEL_INFO,
           "handleNasConfigEmbmsResp: received response result:  "
               << static_cast<int32_t>(record->resp.result)
               << " response error code: " << static_cast<int32_t>(record->resp.error)
               << " trace_id_valid: " << static_cast<unsigned>(record->trace_id_valid)
               << " trace id " << record->trace_id);
  shared_ptr<NasConfigEmbmsResponse> answer(new NasConfigEmbmsResponse());
  // A refusal by the modem is passed on as a failure, while an undecodable answer returned above
  // without a post. The trace id goes to the log only and is not part of the posted answer.
  answer->code = codeOf(record->resp.result);
  postRecord(&EmbmsCallbackGenerator::handleNasConfigEmbmsResponse, answer, generator,
             callbackLoop);
  return true;
}

bool ZelMessageReceiver::handleNasEmbmsStatusInd(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasEmbmsStatusInd called");
  const DecodedRecord<nas_embms_status_ind_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleEmbmsStatusInd: Decode Failed");
    return false;
  }
  BRIN_LOG(logger, LEVEL_INFO,
           "handleEmbmsStatusInd: enabled: " << static_cast<unsigned>(record->enabled)
                                             << " trace id " << record->trace_id);
  shared_ptr<NasEmbmsStatusIndication> indication(new NasEmbmsStatusIndication());
  // Only the value 1 means enabled; 0 and, for example, 2 are both reported as disabled.
  indication->enabled = record->enabled == 1;
  postRecord(&EmbmsCallbackGenerator::handleNasEmbmsStatusIndication, indication, generator,
             callbackLoop);
  return true;
}

// ---- System information ----------------------------------------------------

bool ZelMessageReceiver::handleNasSysInfoResp(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasSysInfoResp called");
  const DecodedRecord<nas_get_sys_info_resp_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasSysInfoResp: Decode Failed");
    return false;
  }
  // The flag has to match the record type, because the shared method takes a void pointer and
  // casts by this flag alone. Passing the stack record is fine, as the method is done with it
  // before it returns.
  return handleNasSysInfoMessage(record.get(), true);
}

bool ZelMessageReceiver::handleNasSysInfoInd(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasSysInfoInd called");
  const DecodedRecord<nas_sys_info_ind_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasSysInfoInd: Decode Failed");
    return false;
  }
  // False selects the indication layout, which has no result code in front of the shared body.
  return handleNasSysInfoMessage(record.get(), false);
}

// Response and indication embed the same body type, so the work is done once on that body. One
// message can lead to three posts: the RAT, then broadcast coverage and the cell id when their
// flags are set.
bool ZelMessageReceiver::handleNasSysInfoMessage(const void* record, bool isResponse) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasSysInfoMessage called");
  if (record == nullptr) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasSysInfoMessage: no system information record given");
    return false;
  }
  const nas_sys_info_body_v01* info = nullptr;
  if (isResponse) {
    const auto* response = static_cast<const nas_get_sys_info_resp_msg_v01*>(record);
    BRIN_LOG(logger, LEVEL_INFO,
             "handleNasSysInfoMessage: received response result:  "
                 << static_cast<int32_t>(response->resp.result)
                 << " response error code: " << static_cast<int32_t>(response->resp.error));
    // A refused query posts nothing at all, not even the RAT, so its body is never taken for news.
    // The result is still true because the message was decoded and dealt with.
    if (response->resp.result != 0) {
      BRIN_LOG(logger, LEVEL_ERROR,
               "handleNasSysInfoMessage: Dropping Sys Info response message due to an error "
               "response.");
      return true;
    }
    info = &response->info;
  } else {
    info = &static_cast<const nas_sys_info_ind_msg_v01*>(record)->info;
  }

  BRIN_LOG(logger, LEVEL_INFO,
           "handleNasSysInfoMessage: received embms_coverage_valid:  "
               << static_cast<unsigned>(info->embms_coverage_valid)
               << " embms_coverage: " << static_cast<unsigned>(info->embms_coverage)
               << " trace_id_valid: " << static_cast<unsigned>(info->trace_id_valid)
               << " trace_id: " << info->trace_id);

  // Posted for every accepted message, also without 5G information, so the generator hears when 5G
  // service is gone. With the valid flag at 1 and status 2 the RAT becomes CURRENT_RAT_NR5G; with
  // status 0, or the flag at 0, the constructed default is sent.
  shared_ptr<CurrentRAT> rat(new CurrentRAT());
  if (info->nr5gSrvStatusInfoValid == 1) {
    BRIN_LOG(logger, LEVEL_INFO,
             "handleNasSysInfoMessage: received nr5gSrvStatusInfoValid: nr5gSrvStatus "
                 << info->nr5gSrvStatus);
    if (info->nr5gSrvStatus != 0) rat->currentRat = CURRENT_RAT_NR5G;
  }
  postRecord(&EmbmsCallbackGenerator::handleCurrentRatInd, rat, generator, callbackLoop);

  // Missing coverage information is not the same as being out of coverage, so nothing is posted
  // for it. With the flag at 1, a coverage of 1 gives BROADCAST_COVERAGE_IN and any other value
  // BROADCAST_COVERAGE_OUT.
  if (info->embms_coverage_valid == 1) {
    shared_ptr<BroadcastCoverageNotification> coverage(new BroadcastCoverageNotification());
    coverage->coverageState =
        info->embms_coverage == 1 ? BROADCAST_COVERAGE_IN : BROADCAST_COVERAGE_OUT;
    postRecord(&EmbmsCallbackGenerator::handleBroadcastCoverageNotification, coverage, generator,
               callbackLoop);
  } else {
    BRIN_LOG(logger, LEVEL_INFO,
             "handleNasSysInfoMessage: No valid broadcast coverage information received");
  }

  // The outer flag decides whether a notification is sent; the two inner flags decide which parts
  // are filled. A notification can therefore go out with a cell id but with MCC and MNC as
  // constructed, or the other way round.
  if (info->cell_global_id_valid == 1) {
    shared_ptr<CellGlobalIdNotification> cell(new CellGlobalIdNotification());
    if (info->network_id_valid == 1) {
      cell->mcc = networkCode(info->mcc);
      cell->mnc = networkCode(info->mnc);
    }
    // The id is passed on as decimal text: 0x1A2B becomes "6699".
    if (info->cell_id_valid == 1) cell->cellId = std::to_string(info->cell_id);
    postRecord(&EmbmsCallbackGenerator::handleCellGlobalIdNotification, cell, generator,
               callbackLoop);
  } else {
    BRIN_LOG(logger, LEVEL_INFO,
             "handleNasSysInfoMessage: No valid Cell Global Id information received");
  }
  return true;
}

// ---- Emergency mode --------------------------------------------------------
// Only a reported emergency mode (valid flag 1; for a response also result 0)
// is passed on: the service caches what it is given, and an unknown state
// must not be cached as "not in emergency".

bool ZelMessageReceiver::handleNasSystemPreferenceResp(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasSystemPreferenceResp Entered");
  const DecodedRecord<nas_get_system_selection_preference_resp_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasSystemPreferenceResp: Decode Failed");
    BRIN_LOG(logger, LEVEL_DEBUG, "handleNasSystemPreferenceResp Exit");
    return false;
  }
  BRIN_LOG(logger, LEVEL_DEBUG,
           "handleNasSystemPreferenceResp: received response result:  "
               << static_cast<int32_t>(record->resp.result)
               << " response error code: " << static_cast<int32_t>(record->resp.error));
  BRIN_LOG(logger, LEVEL_DEBUG,
           "handleNasSystemPreferenceResp: emergency_mode_valid : "
               << static_cast<unsigned>(record->emergency_mode_valid)
               << " emergency_mode : " << static_cast<unsigned>(record->emergency_mode));
  // A failed result or a flag other than 1 means the state is unknown. The message counts as
  // handled, hence true, but no state is posted.
  if (record->resp.result != 0 || record->emergency_mode_valid != 1) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleNasSystemPreferenceResp: no valid emergency mode in the answer; dropped");
    BRIN_LOG(logger, LEVEL_DEBUG, "handleNasSystemPreferenceResp Exit");
    return true;
  }
  shared_ptr<E911StateResp> state(new E911StateResp());
  // Any non-zero mode counts as an emergency, so 2 gives true just as 1 does. This differs from
  // the valid flag, which must be exactly 1.
  state->emergencyMode = record->emergency_mode != 0;
  postRecord(&EmbmsCallbackGenerator::handleE911Response, state, generator, callbackLoop);
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasSystemPreferenceResp Exit");
  return true;
}

bool ZelMessageReceiver::handleNasSystemPreferenceInd(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasSystemPreferenceInd Entered");
  const DecodedRecord<nas_system_selection_preference_ind_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasSystemPreferenceInd: Decode Failed");
    BRIN_LOG(logger, LEVEL_DEBUG, "handleNasSystemPreferenceInd Exit");
    return false;
  }
  BRIN_LOG(logger, LEVEL_DEBUG,
           "handleNasSystemPreferenceInd: emergency_mode_valid : "
               << static_cast<unsigned>(record->emergency_mode_valid)
               << " emergency_mode : " << static_cast<unsigned>(record->emergency_mode));
  // An indication has no result code, so the valid flag is the only condition.
  if (record->emergency_mode_valid != 1) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleNasSystemPreferenceInd: no valid emergency mode in the indication; dropped");
    BRIN_LOG(logger, LEVEL_DEBUG, "handleNasSystemPreferenceInd Exit");
    return true;
  }
  shared_ptr<E911StateResp> state(new E911StateResp());
  state->emergencyMode = record->emergency_mode != 0;
  // Uses a handler of its own, which lets the generator tell an unasked change from the answer to
  // a query, although both carry the same record type.
  postRecord(&EmbmsCallbackGenerator::handleE911Ind, state, generator, callbackLoop);
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasSystemPreferenceInd Exit");
  return true;
}

// ---- Signal strength -------------------------------------------------------

bool ZelMessageReceiver::handleNasGetEmbmsSigExtResp(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasGetEmbmsSigExtResp called");
  const DecodedRecord<nas_get_embms_sig_ext_resp_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasGetEmbmsSigExtResp: Decode Failed");
    return false;
  }
  BRIN_LOG(logger, LEVEL_INFO,
           "handleNasGetEmbmsSigExtResp: received response result: "
               << record->resp.result << " response error code: " << record->resp.error
               << " trace_id_valid: " << static_cast<unsigned>(record->trace_id_valid)
               << " trace_id: " << record->trace_id);
  shared_ptr<SignalStrengthResponse> answer(new SignalStrengthResponse());
  // Only a refusal sets the code; otherwise it stays as constructed. An accepted answer without a
  // list, or with a length of 0, is posted with empty lists, so the generator is answered in those
  // cases too.
  if (record->resp.result != 0) {
    answer->code = EMBMS_RESPONSE_FAILURE;
  } else if (record->sig_list_valid == 1 && record->sig_list_len != 0) {
    // The count comes from the message while the array in the record has a fixed size. It is
    // capped before any indexing, since a larger count would read past the array.
    uint32_t entries = record->sig_list_len;
    if (entries > NAS_EMBMS_SIG_LIST_MAX_V01) {
      BRIN_LOG(logger, LEVEL_ERROR,
               "handleNasGetEmbmsSigExtResp: entry count "
                   << entries << " above " << NAS_EMBMS_SIG_LIST_MAX_V01 << "; only the first "
                   << NAS_EMBMS_SIG_LIST_MAX_V01 << " are read");
      entries = NAS_EMBMS_SIG_LIST_MAX_V01;
    }
    // Each list is sized once: the TMGIs of all entries (at most the list's
    // maximum of each) go to one list.
    size_t allTmgis = 0;
    // Applies the same cap as the copy loop below, so the reserved size equals the number of TMGIs
    // pushed. Entries with 2, 0 and 3 TMGIs give 5.
    for (uint32_t i = 0; i < entries; ++i) {
      allTmgis +=
          std::min<uint32_t>(record->sig_list[i].tmgi_list_len, NAS_EMBMS_TMGI_LIST_MAX_V01);
    }
    // The first four lists run in parallel: index i means the same entry in each. tmgiList is
    // flat, and tmgiCountList says how many of its elements belong to each entry, in order.
    answer->entryIdList.reserve(entries);
    answer->firstSignalValueList.reserve(entries);
    answer->secondSignalValueList.reserve(entries);
    answer->tmgiCountList.reserve(entries);
    answer->tmgiList.reserve(allTmgis);
    for (uint32_t i = 0; i < entries; ++i) {
      const nas_embms_sig_entry_v01& entry = record->sig_list[i];
      uint32_t tmgis = entry.tmgi_list_len;
      if (tmgis > NAS_EMBMS_TMGI_LIST_MAX_V01) {
        BRIN_LOG(logger, LEVEL_ERROR,
                 "handleNasGetEmbmsSigExtResp: entry "
                     << i << " TMGI count " << tmgis << " above " << NAS_EMBMS_TMGI_LIST_MAX_V01
                     << "; only the first " << NAS_EMBMS_TMGI_LIST_MAX_V01 << " are read");
        tmgis = NAS_EMBMS_TMGI_LIST_MAX_V01;
      }
      answer->entryIdList.push_back(static_cast<int32_t>(entry.id));
      answer->firstSignalValueList.push_back(entry.first_value);
      answer->secondSignalValueList.push_back(entry.second_value);
      // The capped count is stored, not the received one. With counts 2, 0 and 3 a reader takes
      // elements 0 to 1 for the first entry and 2 to 4 for the third; a larger count would shift
      // the later entries and run past the end.
      answer->tmgiCountList.push_back(static_cast<int32_t>(tmgis));
      for (uint32_t j = 0; j < tmgis; ++j) {
        const uint8_t* b = entry.tmgi_list[j].tmgi;
        // Packs six bytes with the first as the most significant: 00 00 01 00 F1 10 becomes
        // 0x0100F110. Each byte is widened before the shift, because shifting a promoted 32-bit
        // int by 32 or 40 is undefined.
        const uint64_t tmgi =
            (static_cast<uint64_t>(b[0]) << 40) | (static_cast<uint64_t>(b[1]) << 32) |
            (static_cast<uint64_t>(b[2]) << 24) | (static_cast<uint64_t>(b[3]) << 16) |
            (static_cast<uint64_t>(b[4]) << 8) | static_cast<uint64_t>(b[5]);
        answer->tmgiList.push_back(tmgi);
      }
    }
  }
  // Reached for refusals as well, so every decoded answer leads to exactly one post.
  postRecord(&EmbmsCallbackGenerator::handleSignalStrengthResponse, answer, generator,
             callbackLoop);
  return true;
}

// ---- SIB16 network time ----------------------------------------------------

bool ZelMessageReceiver::handleNasGetLteSib16NetworkTimeResp(
    const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasGetLteSib16NetworkTimeResp called");
  const DecodedRecord<nas_get_lte_sib16_network_time_resp_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasGetLteSib16NetworkTimeResp: Decode Failed");
    return false;
  }
  BRIN_LOG(
      logger, LEVEL_INFO,
      "handleNasGetLteSib16NetworkTimeResp: received response result: "
          << record->resp.result << " response error code: " << record->resp.error
          << " abs_time_valid: " << static_cast<unsigned>(record->abs_time_valid)
          << " abs_time (UTC in milliseconds - timeMseconds): " << record->abs_time
          << " leap_sec_valid: " << static_cast<unsigned>(record->leap_sec_valid)
          << " leap_sec (leapSeconds): " << static_cast<int>(record->leap_sec)
          << " time_zone_valid: " << static_cast<unsigned>(record->time_zone_valid)
          << " time_zone(localTimeOffset): " << static_cast<int>(record->time_zone)
          << " daylt_sav_adj_valid: " << static_cast<unsigned>(record->daylt_sav_adj_valid)
          << " daylt_sav_adj (dayLightSaving): " << static_cast<unsigned>(record->daylt_sav_adj));
  shared_ptr<TimeResponse> answer(new TimeResponse());
  // On a refusal only the code is set, and the time fields keep their constructed values. The
  // answer is posted in both cases.
  if (record->resp.result != 0) {
    answer->code = EMBMS_RESPONSE_FAILURE;
  } else {
    answer->code = EMBMS_RESPONSE_SUCCESS;
    // An absent time is sent as 0 within a successful answer, so a reader has to take 0 as no time
    // given.
    answer->timeMseconds =
        record->abs_time_valid == 1 ? static_cast<long long>(record->abs_time) : 0;  // NOLINT
    // The three extra fields count only as a set: with leap seconds and time zone present but no
    // daylight saving flag, the result is false. The values are copied below either way, so this
    // flag is what tells a reader whether to use them.
    answer->timeInfoValid = record->leap_sec_valid == 1 && record->time_zone_valid == 1 &&
                            record->daylt_sav_adj_valid == 1;
    answer->dayLightSaving = record->daylt_sav_adj != 0;
    answer->leapSeconds = record->leap_sec;
    answer->localTimeOffset = record->time_zone;
  }
  postRecord(&EmbmsCallbackGenerator::handleTimeResponse, answer, generator, callbackLoop);
  return true;
}

// ---- Serving-cell SIB ------------------------------------------------------

bool ZelMessageReceiver::handleNasGetServCellSibResp(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasGetServCellSibResp Entered");
  const DecodedRecord<nas_get_serv_cell_sib_resp_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasGetServCellSibResp: Decode Failed");
    BRIN_LOG(logger, LEVEL_DEBUG, "handleNasGetServCellSibResp Exit");
    return false;
  }
  BRIN_LOG(logger, LEVEL_DEBUG,
           "handleNasGetServCellSibResp: received response result:  "
               << record->resp.result << " response error code: " << record->resp.error);
  // A refusal is logged and not posted, yet returns true because the message was understood.
  if (record->resp.result != 0) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasGetServCellSibResp: Response is FAILED");
    return true;
  }
  shared_ptr<NasServCellSibResp> answer(new NasServCellSibResp());
  BRIN_LOG(logger, LEVEL_DEBUG,
           "handleNasGetServCellSibResp: total_size_valid :  "
               << static_cast<unsigned>(record->total_size_valid)
               << " total_size: " << record->total_size);
  // A success without a size is of no use to the generator, so it is dropped and reported as
  // false, although decoding worked.
  if (record->total_size_valid != 1) {
    BRIN_LOG(logger, LEVEL_DEBUG, "Error: NOT EXPECTED, resp with SUCCESS must send total_size");
    return false;
  }
  answer->code = EMBMS_RESPONSE_SUCCESS;
  // The answer carries just the total size. The packet bytes arrive separately, through
  // handleNasGetServCellSibInd.
  answer->totalSize = record->total_size;
  postRecord(&EmbmsCallbackGenerator::handleNasServCellSibResp, answer, generator, callbackLoop);
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasGetServCellSibResp Exit");
  return true;
}

bool ZelMessageReceiver::handleNasGetServCellSibInd(const shared_ptr<ZelMessage>& message) {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasGetServCellSibInd Entered");
  const DecodedRecord<nas_get_serv_cell_sib_ind_msg_v01> record(message);
  if (!record) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasGetServCellSibInd: Decode Failed");
    BRIN_LOG(logger, LEVEL_DEBUG, "handleNasGetServCellSibInd Exit");
    return false;
  }
  // Has to stand before the packet is copied, as the length comes from the message and the array
  // is fixed. A length equal to the maximum is accepted. A longer one drops the segment instead of
  // cutting it, unlike the capped signal lists, so no shortened segment is passed on.
  if (record->sib_pkt_len > NAS_SERV_CELL_SIB_PKT_MAX_V01) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "handleNasGetServCellSibInd: sib_pkt_len " << record->sib_pkt_len << " above "
                                                        << NAS_SERV_CELL_SIB_PKT_MAX_V01
                                                        << "; segment dropped");
    BRIN_LOG(logger, LEVEL_DEBUG, "handleNasGetServCellSibInd Exit");
    return false;
  }
  const char* packet = reinterpret_cast<const char*>(record->sib_pkt);
  // Guards the search and the temporary string, which would otherwise be built for each segment
  // even when debug output is off.
  if (logger->get_level() >= LEVEL_DEBUG) {
    // The packet need not contain a zero byte, so the search is limited to the array size. Bytes
    // 'a', 'b', 0 give a shown length of 2; without a zero the whole array is shown. This affects
    // the log line only.
    const void* end = std::memchr(packet, 0, NAS_SERV_CELL_SIB_PKT_MAX_V01);
    const size_t shown = end == nullptr
                             ? NAS_SERV_CELL_SIB_PKT_MAX_V01
                             : static_cast<size_t>(static_cast<const char*>(end) - packet);
    BRIN_LOG(logger, LEVEL_DEBUG,
             "handleNasGetServCellSibInd:  sequence: "
                 << static_cast<unsigned>(record->sequence) << " sib_pkt_len : "
                 << record->sib_pkt_len << " sib_pkt : " << std::string(packet, shown));
  }
  shared_ptr<NasServCellSibInd> indication(new NasServCellSibInd());
  indication->sequence = record->sequence;
  indication->sibPktLen = record->sib_pkt_len;
  // The explicit length keeps zero bytes inside the packet, which a plain C string copy would cut
  // at the first one. The bytes are copied because the decoded record is gone once this method
  // returns. A length of 0 posts an empty segment with its sequence number.
  indication->sibPkt.assign(packet, record->sib_pkt_len);
  postRecord(&EmbmsCallbackGenerator::handleNasServCellSibInd, indication, generator, callbackLoop);
  BRIN_LOG(logger, LEVEL_DEBUG, "handleNasGetServCellSibInd Exit");
  return true;
}

}  // namespace tavo
