/*
 * Carries the NAS bind-subscription request: the constructor stores the chosen subscription in a
 * fixed record, and encode() passes that record to the shared encoder without changing it.
 */
#include "embms/messages/nas_bind_sub_req.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "nas_service_v01.h"

namespace tavo {

NasBindSubReq::NasBindSubReq(nas_subs_type_enum_v01 subscription)
    : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "NasBindSubReq Constructor");
  // Must come before the assignment below; it gives the rest of the record, padding included,
  // defined zero bytes.
  std::memset(&request, 0, sizeof(request));
  request.subs_type = static_cast<uint32_t>(subscription);
}

NasBindSubReq::~NasBindSubReq() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "NasBindSubReq Destructor");
}

brin::base::shared_ptr<ZelMessage> NasBindSubReq::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "NasBindSubReq encode called");
  return message_utils::EncodeToZelMessageBytes(NAS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_NAS_BIND_SUBSCRIPTION_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
