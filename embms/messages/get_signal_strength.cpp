/*
 * Requests the extended eMBMS signal information from NAS; the query needs no caller input, so the
 * constructor zeroes its record and encode frames it.
 */
#include "embms/messages/get_signal_strength.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "nas_service_v01.h"

namespace tavo {

GetSignalStrength::GetSignalStrength() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetSignalStrength Constructor");
  // Done before the object can be shared, because encode is const and passes the record on exactly
  // as it finds it.
  std::memset(&request, 0, sizeof(request));
}

GetSignalStrength::~GetSignalStrength() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetSignalStrength Destructor");
}

brin::base::shared_ptr<ZelMessage> GetSignalStrength::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(NAS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_NAS_GET_EMBMS_SIG_EXT_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
