/*
 * Fills a NAS configuration record once in the constructor; encode then frames that record without
 * changing it.
 */
#include "embms/messages/disable.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "nas_service_v01.h"

namespace tavo {

Disable::Disable() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "Disable Constructor");
  std::memset(&request, 0, sizeof(request));
  // The memset has already made this 0. Enable sends the same message ID with 1, so this value
  // decides the meaning.
  request.enable = 0;
}

Disable::~Disable() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "Disable Destructor");
}

brin::base::shared_ptr<ZelMessage> Disable::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(
      NAS_SERVICE_ID_V01, ZEL_IDL_REQUEST, ZEL_NAS_CONFIG_EMBMS_REQ_V01, &request, sizeof(request));
}

}  // namespace tavo
