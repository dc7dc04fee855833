// The simulator's default responder set and its typed indications: every
// answer is the response or indication record of nas_responses_v01.h /
// dsd_responses_v01.h, filled from the modem state and encoded through the
// interface-description stand-in.
//
// Runs on the thread of the synchronous send (responders) or of the caller
// (Inject*); the modem state is read as a copy under the simulator's lock.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dsd_responses_v01.h"
#include "nas_requests_v01.h"
#include "nas_responses_v01.h"
#include "zel_client_sim.h"
#include "zel_client_sim_internal.h"
#include "zel_common_v01.h"

namespace sim {
namespace zel_client {
namespace {

// Request message ids the default set answers.
constexpr uint32_t kNasIndicationRegister = 0x03;
constexpr uint32_t kNasSystemSelectionPreference = 0x34;
constexpr uint32_t kNasBindSubscription = 0x45;
constexpr uint32_t kNasGetSysInfo = 0x4D;
constexpr uint32_t kNasConfigEmbms = 0x62;
constexpr uint32_t kNasGetSib16Time = 0x7E;
constexpr uint32_t kNasGetEmbmsSigExt = 0x81;
constexpr uint32_t kNasGetServCellSib = 0x8F;
constexpr uint32_t kDsdIndicationRegister = 0x38;
constexpr uint32_t kDsdGetCurrentDds = 0x4F;

constexpr size_t kMaxSibText = 0xFFFF;  // total_size is 16 bits

zel_response_type_v01 Success() { return zel_response_type_v01{ZEL_RESULT_SUCCESS_V01, 0}; }

// |record| as the response of (service, msg_id).
template <typename T>
Reply Respond(uint32_t service, uint32_t msg_id, const T& record) {
  // T must be the record type itself, because its sizeof is the length handed to the encoder. When
  // encoding fails the payload comes back empty, and the send then succeeds with a response length
  // of 0.
  return Reply::Record(EncodeResponse(service, msg_id, record));
}

// A response record that carries nothing but success.
template <typename Resp>
Reply SuccessOnly(uint32_t service, uint32_t msg_id) {
  Resp resp{};
  resp.resp = Success();
  return Respond(service, msg_id, resp);
}

// Builds a refusal by the modem, not a failed send: the client call still returns 0 and the
// failure is in the encoded record. Only the bare result block is encoded, so one helper serves
// every message id whatever else its response record holds.
Reply Failure(uint32_t service, uint32_t msg_id, uint32_t error) {
  return Respond(service, msg_id, zel_response_type_v01{ZEL_RESULT_FAILURE_V01, error});
}

// Shared by the reply to a configuration request and by InjectEmbmsStatus, so a client sees the
// same record whether the change was asked for or injected.
Indication EmbmsStatusIndication(bool enabled, int16_t trace_id) {
  nas_embms_status_ind_msg_v01 status{};
  status.enabled = enabled ? 1 : 0;
  status.trace_id_valid = 1;
  status.trace_id = trace_id;
  return MakeIndication(kNas, ZEL_NAS_EMBMS_STATUS_IND_V01, status);
}

// Writes the digits as characters, left aligned, and leaves 0xFF in the unused places. "310" gives
// '3' '1' '0', while the two-digit "26" gives '2' '6' 0xFF. Characters after the third are
// dropped.
void CopyCode(const std::string& code, uint8_t (&out)[3]) {
  std::memset(out, 0xFF, sizeof(out));
  std::memcpy(out, code.data(), std::min(code.size(), sizeof(out)));
}

// Fills the body common to the system-info response and its indication, so both report the same
// state. Every optional field written here needs its valid flag set as well.
void FillSysInfo(const ModemState& m, nas_sys_info_body_v01* info) {
  info->cell_global_id_valid = 1;
  info->cell_id_valid = 1;
  info->cell_id = m.cell_id;
  info->network_id_valid = 1;
  CopyCode(m.mcc, info->mcc);
  CopyCode(m.mnc, info->mnc);
  info->embms_coverage_valid = 1;
  info->embms_coverage = m.embms_coverage ? 1 : 0;
  info->trace_id_valid = 1;
  info->trace_id = m.trace_id;
  info->nr5gSrvStatusInfoValid = 1;
  info->nr5gSrvStatus = m.nr5g_service ? 1 : 0;
}

std::vector<Indication> SibSegments(const ModemState& m) {
  std::vector<Indication> out;
  // The upper bound keeps a segment within the fixed packet array of the record. The lower bound
  // turns a configured size of 0 into 1, since a zero-length step would never advance the offset.
  const size_t segment =
      std::max<size_t>(1, std::min<size_t>(m.sib_segment_size, NAS_SERV_CELL_SIB_PKT_MAX_V01));
  size_t offset = 0;
  uint8_t sequence = 0;
  // The body runs once even for an empty text, which gives a single segment of length 0. With a
  // segment size of 64, a text of 150 bytes gives lengths 64, 64 and 22 with sequence numbers 0, 1
  // and 2. The counter is 8 bits wide, so it goes from 255 back to 0.
  do {
    const size_t length = std::min(segment, m.sib_text.size() - offset);
    nas_get_serv_cell_sib_ind_msg_v01 ind{};
    ind.sequence = sequence++;
    ind.sib_pkt_len = static_cast<uint32_t>(length);
    if (length != 0) std::memcpy(ind.sib_pkt, m.sib_text.data() + offset, length);
    out.push_back(MakeIndication(kNas, ZEL_NAS_GET_SERV_CELL_SIB_IND_V01, ind));
    offset += length;
  } while (offset < m.sib_text.size());
  return out;
}

// Decodes a NAS request record; false (logged) when the payload is empty or
// the interface-description stand-in refuses it.
template <typename T>
bool DecodeNasRequest(const Request& request, T* record) {
  const int32_t rc = zel_idl_message_decode(
      internal::ServiceObject(kNas), ZEL_IDL_REQUEST, static_cast<uint16_t>(request.msg_id),
      request.payload.data(), static_cast<uint32_t>(request.payload.size()), record, sizeof(T));
  // An empty payload counts as undecodable even if the decoder accepts it, so a request without a
  // body cannot pass as a record of zeros.
  if (rc != ZEL_IDL_LIB_NO_ERR || request.payload.empty()) {
    internal::LogError("NAS request 0x%x not decodable (%d)", request.msg_id, rc);
    return false;
  }
  return true;
}

Reply ConfigEmbms(const Request& request, const ModemState& m) {
  nas_config_embms_req_msg_v01 config{};
  if (!DecodeNasRequest(request, &config)) {
    return Failure(kNas, request.msg_id, ZEL_ERR_MALFORMED_MSG_V01);
  }
  // Exactly 1 enables; any other value disables.
  const bool enable = config.enable == 1;
  // The change goes to the shared state through the locked update, since m is only this request's
  // copy. It is stored before the reply is built, so whoever reacts to the status indication
  // already reads the new setting.
  internal::UpdateModemState([enable](ModemState& state) { state.embms_enabled = enable; });
  nas_config_embms_resp_msg_v01 resp{};
  resp.resp = Success();
  resp.trace_id_valid = 1;
  resp.trace_id = m.trace_id;
  // The status indication travels with the reply and is queued only if the send succeeds. It then
  // goes to every live NAS client, not just to the one that sent the request.
  return Respond(kNas, request.msg_id, resp).Then(EmbmsStatusIndication(enable, m.trace_id));
}

// Answers one NAS request from m, a copy of the state taken before the call. Cases that change the
// modem write through UpdateModemState, which takes the simulator lock, so this must run without
// that lock held. An id without a case gets a failure record, not a failed send.
Reply NasReply(const Request& request, const ModemState& m) {
  const uint32_t id = request.msg_id;
  switch (id) {
    case kNasIndicationRegister:
      return SuccessOnly<nas_indication_register_resp_msg_v01>(kNas, id);
    case kNasBindSubscription: {
      nas_bind_subscription_req_msg_v01 bind{};
      if (!DecodeNasRequest(request, &bind)) return Failure(kNas, id, ZEL_ERR_MALFORMED_MSG_V01);
      const auto subscription = static_cast<int32_t>(bind.subs_type);
      internal::UpdateModemState(
          [subscription](ModemState& state) { state.bound_subscription = subscription; });
      return SuccessOnly<nas_bind_subscription_resp_msg_v01>(kNas, id);
    }
    case kNasConfigEmbms:
      return ConfigEmbms(request, m);
    case kNasGetSib16Time: {
      nas_get_lte_sib16_network_time_resp_msg_v01 resp{};
      resp.resp = Success();
      resp.abs_time_valid = 1;
      resp.abs_time = m.abs_time_ms;
      resp.leap_sec_valid = 1;
      resp.leap_sec = m.leap_sec;
      resp.time_zone_valid = 1;
      resp.time_zone = m.time_zone;
      resp.daylt_sav_adj_valid = 1;
      resp.daylt_sav_adj = m.daylt_sav_adj;
      return Respond(kNas, id, resp);
    }
    case kNasGetEmbmsSigExt: {
      nas_get_embms_sig_ext_resp_msg_v01 resp{};
      resp.resp = Success();
      resp.trace_id_valid = 1;
      resp.trace_id = m.trace_id;
      resp.sig_list_valid = 1;
      // Entries beyond the capacity of the response array are left out without an error, and so
      // are TMGIs beyond the capacity of each entry's list.
      const size_t entries = std::min<size_t>(m.signal_entries.size(), NAS_EMBMS_SIG_LIST_MAX_V01);
      resp.sig_list_len = static_cast<uint32_t>(entries);
      for (size_t i = 0; i < entries; ++i) {
        const SignalEntry& in = m.signal_entries[i];
        nas_embms_sig_entry_v01& out = resp.sig_list[i];
        out.id = in.id;
        out.first_value = in.first_value;
        out.second_value = in.second_value;
        const size_t tmgis = std::min<size_t>(in.tmgis.size(), NAS_EMBMS_TMGI_LIST_MAX_V01);
        out.tmgi_list_len = static_cast<uint32_t>(tmgis);
        for (size_t j = 0; j < tmgis; ++j) {
          for (int b = 0; b < 6; ++b) {
            // Stores the low 48 bits with the highest byte first: the shift runs from 40 for b = 0
            // down to 0 for b = 5. 0x000001F2A3B4 becomes 00 00 01 F2 A3 B4.
            out.tmgi_list[j].tmgi[b] = static_cast<uint8_t>(in.tmgis[j] >> (8 * (5 - b)));
          }
        }
      }
      return Respond(kNas, id, resp);
    }
    case kNasGetSysInfo: {
      nas_get_sys_info_resp_msg_v01 resp{};
      resp.resp = Success();
      FillSysInfo(m, &resp.info);
      return Respond(kNas, id, resp);
    }
    case kNasSystemSelectionPreference: {
      nas_get_system_selection_preference_resp_msg_v01 resp{};
      resp.resp = Success();
      resp.emergency_mode_valid = 1;
      resp.emergency_mode = m.emergency_mode;
      return Respond(kNas, id, resp);
    }
    case kNasGetServCellSib: {
      // Checked before the cast below, which would otherwise turn a text of 65536 bytes into a
      // total size of 0 while its segments still carried everything. The failure reply carries no
      // segments.
      if (m.sib_text.size() > kMaxSibText) {
        internal::LogError("SIB text of %zu bytes does not fit a 16-bit size", m.sib_text.size());
        return Failure(kNas, id, ZEL_ERR_INTERNAL_V01);
      }
      nas_get_serv_cell_sib_resp_msg_v01 resp{};
      resp.resp = Success();
      resp.total_size_valid = 1;
      resp.total_size = static_cast<uint16_t>(m.sib_text.size());
      Reply reply = Respond(kNas, id, resp);
      // The text itself follows as indications. Their packet lengths add up to the total size in
      // the response, which lets a receiver tell when it has the whole text.
      reply.then = SibSegments(m);
      return reply;
    }
    default:
      return Failure(kNas, id, ZEL_ERR_INVALID_MESSAGE_ID_V01);
  }
}

Reply DsdReply(const Request& request, const ModemState& m) {
  const uint32_t id = request.msg_id;
  switch (id) {
    case kDsdIndicationRegister:
      return SuccessOnly<dsd_indication_register_resp_msg_v01>(kDsd, id);
    case kDsdGetCurrentDds: {
      dsd_get_current_dds_resp_msg_v01 resp{};
      resp.resp = Success();
      resp.dds_valid = 1;
      resp.dds = m.dds;
      // The switch type is filled in even when it is flagged invalid, so a client that ignores the
      // flag still gets the value from the state.
      resp.dds_switch_type_valid = m.dds_switch_type_valid ? 1 : 0;
      resp.dds_switch_type = m.dds_switch_type;
      return Respond(kDsd, id, resp);
    }
    default:
      return Failure(kDsd, id, ZEL_ERR_INVALID_MESSAGE_ID_V01);
  }
}

}  // namespace

// Puts each digit on a line of its own, indexed from 0: an mcc of "310" becomes mcc[0] = 3, mcc[1]
// = 1, mcc[2] = 0. The number of digit lines follows the string length, so two-digit and
// three-digit mnc values stay distinguishable.
std::string MakeSibText(const std::vector<Plmn>& plmns) {
  std::string text = "SystemInformationBlockType1 {\n cellAccessRelatedInfo {\n";
  for (size_t i = 0; i < plmns.size(); ++i) {
    text += "  plmn_IdentityList[" + std::to_string(i) + "] {\n";
    for (size_t k = 0; k < plmns[i].mcc.size(); ++k) {
      text += "   mcc[" + std::to_string(k) + "] = " + plmns[i].mcc[k] + "\n";
    }
    for (size_t k = 0; k < plmns[i].mnc.size(); ++k) {
      text += "   mnc[" + std::to_string(k) + "] = " + plmns[i].mnc[k] + "\n";
    }
    text += "   cellReservedForOperatorUse = notReserved\n  }\n";
  }
  text += "  trackingAreaCode = 0x2a1c\n }\n}\n";
  return text;
}

ModemState DefaultModemState() {
  ModemState m;
  m.signal_entries.push_back(SignalEntry{1, 12.5f, -95.0f, {0x000001F2A3B4ull, 0x0000AABBCCDDull}});
  // The first network listed matches the default mcc and mnc of ModemState, so the serving network
  // also appears in its own SIB text. Change both together.
  m.sib_text = MakeSibText({Plmn{"310", "26"}, Plmn{"311", "480"}});
  m.sib_segment_size = 64;
  return m;
}

size_t InjectEmbmsStatus(bool enabled) {
  int16_t trace_id = 0;
  // Reads the trace id in the same locked step that stores the flag. The injection has to stay
  // outside the update function, because it takes the same non-recursive lock.
  internal::UpdateModemState([&](ModemState& state) {
    state.embms_enabled = enabled;
    trace_id = state.trace_id;
  });
  return InjectIndication(EmbmsStatusIndication(enabled, trace_id));
}

size_t InjectDdsChange(uint32_t dds, bool switch_type_valid, uint32_t switch_type) {
  // The state is changed before the indication is queued, so a client that answers the indication
  // by asking for the current DDS gets the new value and not the old one.
  internal::UpdateModemState([&](ModemState& state) {
    state.dds = dds;
    state.dds_switch_type_valid = switch_type_valid;
    state.dds_switch_type = switch_type;
  });
  dsd_current_dds_ind_msg_v01 ind{};
  ind.dds = dds;
  ind.dds_switch_type_valid = switch_type_valid ? 1 : 0;
  ind.dds_switch_type = switch_type;
  return InjectIndication(MakeIndication(kDsd, ZEL_DSD_CURRENT_DDS_IND_V01, ind));
}

size_t InjectEmergencyMode(uint8_t emergency_mode) {
  // Stored first for the same reason as a DDS change: a query sent on receipt of the indication
  // must agree with it.
  internal::UpdateModemState(
      [emergency_mode](ModemState& state) { state.emergency_mode = emergency_mode; });
  nas_system_selection_preference_ind_msg_v01 ind{};
  ind.emergency_mode_valid = 1;
  ind.emergency_mode = emergency_mode;
  return InjectIndication(MakeIndication(kNas, ZEL_NAS_SYSTEM_SELECTION_PREFERENCE_IND_V01, ind));
}

size_t InjectSysInfo() {
  nas_sys_info_ind_msg_v01 ind{};
  FillSysInfo(GetModemState(), &ind.info);
  return InjectIndication(MakeIndication(kNas, ZEL_NAS_SYS_INFO_IND_V01, ind));
}

size_t InjectSibSegments() {
  size_t queued = 0;
  // Adds up deliveries, not segments: three segments with two live NAS clients return 6. All
  // segments come from one copy of the state, so a concurrent SetModemState cannot mix two texts.
  for (const Indication& ind : SibSegments(GetModemState())) queued += InjectIndication(ind);
  return queued;
}

namespace internal {

// Called by the send path when no responder is set for the message, with the simulator lock
// released; GetModemState takes that lock itself. The state is copied once, so all fields of one
// answer belong together.
Reply DefaultReply(const Request& request) {
  const ModemState m = GetModemState();
  switch (request.service) {
    case kNas:
      return NasReply(request, m);
    case kDsd:
      return DsdReply(request, m);
    case kWds:
    default:
      // Nothing depends on WDS answers: every request gets a plain success.
      return Respond(request.service, request.msg_id, Success());
  }
}

}  // namespace internal
}  // namespace zel_client
}  // namespace sim
