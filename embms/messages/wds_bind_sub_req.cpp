/*
 * Carries the WDS bind-subscription request: the constructor stores the subscription in a fixed
 * record, and encode() frames that record as often as it is called.
 */
#include "embms/messages/wds_bind_sub_req.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "wds_service_v01.h"

namespace tavo {

WdsBindSubReq::WdsBindSubReq(wds_bind_subscription_enum_v01 subscription)
    : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsBindSubReq Constructor");
  // Has to precede the assignment, which it would otherwise wipe out; bytes not assigned
  // afterwards reach the encoder as zeros.
  std::memset(&request, 0, sizeof(request));
  request.bind_subs = static_cast<uint32_t>(subscription);
}

WdsBindSubReq::~WdsBindSubReq() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsBindSubReq Destructor");
}

brin::base::shared_ptr<ZelMessage> WdsBindSubReq::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsBindSubReq encode called");
  return message_utils::EncodeToZelMessageBytes(WDS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_WDS_BIND_SUBSCRIPTION_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
