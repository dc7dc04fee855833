/*
 * Asks DSD for the current data subscription with a record that stays zero from construction on;
 * encode passes it to the shared framing helper.
 */
#include "embms/messages/get_current_dds.h"

#include <cstring>

#include "dsd_service_v01.h"
#include "embms/messages/message_utils.h"

namespace tavo {

GetCurrentDdsReq::GetCurrentDdsReq() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetCurrentDdsReq Constructor");
  // The logger member is outside this memset, which covers the record alone; clearing the whole
  // object would lose the pointer set above.
  std::memset(&request, 0, sizeof(request));
}

GetCurrentDdsReq::~GetCurrentDdsReq() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetCurrentDdsReq Destructor");
}

brin::base::shared_ptr<ZelMessage> GetCurrentDdsReq::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetCurrentDdsReq encode called");
  return message_utils::EncodeToZelMessageBytes(DSD_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_DSD_GET_CURRENT_DDS_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
