/*
 * Carries the NAS system information request, which takes no input: the constructor zeroes the
 * record and encode() frames it.
 */
#include "embms/messages/nas_get_sys_info.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "nas_service_v01.h"

namespace tavo {

NasGetSysInfoReq::NasGetSysInfoReq() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "NasGetSysInfoReq Constructor");
  // No field is set afterwards, but encode() passes the record's full size, so its bytes must be
  // defined here.
  std::memset(&request, 0, sizeof(request));
}

NasGetSysInfoReq::~NasGetSysInfoReq() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "NasGetSysInfoReq Destructor");
}

brin::base::shared_ptr<ZelMessage> NasGetSysInfoReq::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "NasGetSysInfoReq encode called");
  return message_utils::EncodeToZelMessageBytes(
      NAS_SERVICE_ID_V01, ZEL_IDL_REQUEST, ZEL_NAS_GET_SYS_INFO_REQ_V01, &request, sizeof(request));
}

}  // namespace tavo
