/*
 * Asks NAS for the network time taken from LTE SIB16, the broadcast block that carries GPS and UTC
 * time.
 */
#include "embms/messages/get_time.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "nas_service_v01.h"

namespace tavo {

GetTime::GetTime() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetTime Constructor");
  // No parameter is set after this, so the request that encode frames is the same for each GetTime
  // object.
  std::memset(&request, 0, sizeof(request));
}

GetTime::~GetTime() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetTime Destructor");
}

brin::base::shared_ptr<ZelMessage> GetTime::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(NAS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_NAS_GET_LTE_SIB16_NETWORK_TIME_REQ_V01,
                                                &request, sizeof(request));
}

}  // namespace tavo
