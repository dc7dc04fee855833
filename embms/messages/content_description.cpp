/*
 * Keeps a content-description update as raw (type, value) pairs and, alongside, as a WDS record
 * with one flagged field per known type code. The constructor bounds the count, then stores each
 * accepted pair and passes it to setField, which looks up the target field with FieldOf. getParams
 * replays the raw pairs, including those with unknown codes, whereas encode sees only the record,
 * where such pairs have left no trace.
 */
#include "embms/messages/content_description.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "wds_service_v01.h"

namespace tavo {
namespace {

// Points at one field's presence flag and value inside a record owned by someone else, so it must
// not outlive that record.
struct FieldRef {
  const char* name;
  uint8_t* valid;
  int32_t* value;
};

FieldRef Param(const char* name, wds_embms_content_param_v01& param) {
  return FieldRef{name, &param.valid, &param.value};
}

// The record field that type code |code| names; a null name for none.
FieldRef FieldOf(uint32_t code, wds_embms_content_desc_update_req_msg_v01& r) {
  // Known codes are 0 to 7 and 20 to 28; a code in the gap, such as 12, takes the default. Code 0
  // is spelled out because its flag and value are separate members of the record, not a
  // wds_embms_content_param_v01 like the others.
  switch (code) {
    case 0:
      return FieldRef{"obj_delivery_duration", &r.obj_delivery_duration_valid,
                      &r.obj_delivery_duration};
    case 1:
      return Param("session_fec_redundancy_lvl", r.session_fec_redundancy_lvl);
    case 2:
      return Param("service_type", r.service_type);
    case 3:
      return Param("priority", r.priority);
    case 4:
      return Param("media_data_rate_1", r.media_data_rate_1);
    case 5:
      return Param("media_data_rate_2", r.media_data_rate_2);
    case 6:
      return Param("media_data_rate_3", r.media_data_rate_3);
    case 7:
      return Param("media_data_rate_4", r.media_data_rate_4);
    case 20:
      return Param("tsi", r.tsi);
    case 21:
      return Param("toi", r.toi);
    case 22:
      return Param("obj_size", r.obj_size);
    case 23:
      return Param("symbol_size", r.symbol_size);
    case 24:
      return Param("obj_fec_redundancy_lvl", r.obj_fec_redundancy_lvl);
    case 25:
      return Param("status_tsi", r.status_tsi);
    case 26:
      return Param("status_toi", r.status_toi);
    case 27:
      return Param("status", r.status);
    case 28:
      return Param("status_last_decoding_esi", r.status_last_decoding_esi);
    default:
      return FieldRef{nullptr, nullptr, nullptr};
  }
}

}  // namespace

ContentDescriptionUpdateReq::ContentDescriptionUpdateReq(unsigned long long tmgi,
                                                         int numberOfParameter, const int* types,
                                                         const int* values)
    : logger(brin::logging::service_logger()), tmgi(tmgi), numberOfParameter(0), types{}, values{} {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "ContentDescriptionUpdateReq Constructor");

  // The count comes from the host: keep only what the arrays can hold.
  int count = numberOfParameter;
  // A null array is an error only with a positive count; a count of 0 with null arrays passes as
  // an empty update. Testing this first means that 70 pairs with a null array end as 0, not as 64.
  if (count > 0 && (types == nullptr || values == nullptr)) {
    BRIN_LOG(logger, brin::logging::LEVEL_ERROR,
             "ContentDescriptionUpdateReq null parameter arrays, count " << count << " dropped");
    count = 0;
  } else if (count < 0) {
    BRIN_LOG(logger, brin::logging::LEVEL_ERROR,
             "ContentDescriptionUpdateReq negative numberOfParameter " << count << " stored as 0");
    count = 0;
  } else if (count > kMaxParameters) {
    BRIN_LOG(
        logger, brin::logging::LEVEL_ERROR,
        "ContentDescriptionUpdateReq numberOfParameter " << count << " cut to " << kMaxParameters);
    // With 70 pairs offered, the first 64 are kept and the last six are never read.
    count = kMaxParameters;
  }
  // From here on the member holds the bounded count, while the bare name is still the host's raw
  // number; loops must use the member.
  this->numberOfParameter = count;

  // Clears the presence flags, so a field whose code does not occur stays marked absent. It has to
  // precede the loop, which only ever sets flags.
  std::memset(&request, 0, sizeof(request));
  message_utils::tmgiUint64ToUint8Array(this->tmgi, request.tmgi);
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
           "ContentDescriptionUpdateReq numberOfParameter : " << this->numberOfParameter);

  for (int i = 0; i < this->numberOfParameter; ++i) {
    this->types[i] = types[i];
    this->values[i] = values[i];
    // A pair with an unknown code is logged but remains in the arrays and the count. If a code
    // repeats, for example (3, 1) then (3, 7), both pairs are stored while the record's priority
    // ends as 7, the later value.
    if (!setField(types[i], values[i])) {
      BRIN_LOG(logger, brin::logging::LEVEL_ERROR, "Unknown value :" << values[i]);
    }
  }
}

ContentDescriptionUpdateReq::~ContentDescriptionUpdateReq() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "ContentDescriptionUpdateReq Destructor");
}

bool ContentDescriptionUpdateReq::setField(int type, int value) {
  // Compared unsigned, so that a negative code names no field.
  const FieldRef field = FieldOf(static_cast<uint32_t>(type), request);
  // The null name is the sole sign of an unknown code, and it must be tested before the flag and
  // value pointers are used, as they are null too.
  if (field.name == nullptr) {
    return false;
  }
  *field.valid = 1;
  *field.value = value;
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, field.name << " :" << value);
  return true;
}

void ContentDescriptionUpdateReq::getParams(unsigned long long& tmgiOut,
                                            int& numberOfParameterOut,
                                            int* typesOut,
                                            int* valuesOut) const {
  tmgiOut = tmgi;
  numberOfParameterOut = numberOfParameter;
  // Entries of the caller's arrays past the stored count are left untouched, so the returned count
  // must be used to read them.
  for (int i = 0; i < numberOfParameter; ++i) {
    typesOut[i] = types[i];
    valuesOut[i] = values[i];
  }
}

brin::base::shared_ptr<ZelMessage> ContentDescriptionUpdateReq::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(WDS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_WDS_EMBMS_CONTENT_DESC_UPDATE_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
