/*
 * Queries NAS for its system information, using a record with no field set beyond zero; encode
 * frames it when asked.
 */
#include "embms/messages/get_coverage_state.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "nas_service_v01.h"

namespace tavo {

GetCoverageState::GetCoverageState() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetCoverageState Constructor");
  // The encoder is given the whole record, so what is not set must read as 0, not leftover memory.
  std::memset(&request, 0, sizeof(request));
}

GetCoverageState::~GetCoverageState() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetCoverageState Destructor");
}

brin::base::shared_ptr<ZelMessage> GetCoverageState::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(
      NAS_SERVICE_ID_V01, ZEL_IDL_REQUEST, ZEL_NAS_GET_SYS_INFO_REQ_V01, &request, sizeof(request));
}

}  // namespace tavo
