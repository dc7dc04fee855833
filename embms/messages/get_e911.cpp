/*
 * Sends NAS its system selection preference query, so the answer to look for is that message's
 * response; the record carries no parameters beyond zeros.
 */
#include "embms/messages/get_e911.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "nas_service_v01.h"

namespace tavo {

GetE911::GetE911() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetE911 Constructor");
  // Gives the encoder defined contents, since a plain member record is otherwise left
  // uninitialised by this constructor.
  std::memset(&request, 0, sizeof(request));
}

GetE911::~GetE911() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetE911 Destructor");
}

brin::base::shared_ptr<ZelMessage> GetE911::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(NAS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_V01,
                                                &request, sizeof(request));
}

}  // namespace tavo
