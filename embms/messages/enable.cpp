/*
 * Fills a NAS configuration record that switches eMBMS on; encode frames it under the message ID
 * that Disable also uses.
 */
#include "embms/messages/enable.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "nas_service_v01.h"

namespace tavo {

Enable::Enable() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "Enable Constructor");
  std::memset(&request, 0, sizeof(request));
  // Has to come after the memset: a record left at 0 here would be the Disable request.
  request.enable = 1;
}

Enable::~Enable() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "Enable Destructor");
}

brin::base::shared_ptr<ZelMessage> Enable::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(
      NAS_SERVICE_ID_V01, ZEL_IDL_REQUEST, ZEL_NAS_CONFIG_EMBMS_REQ_V01, &request, sizeof(request));
}

}  // namespace tavo
