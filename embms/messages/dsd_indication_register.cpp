/*
 * Prepares one DSD indication registration in the constructor and leaves the framing to encode,
 * which reads the stored record unchanged.
 */
#include "embms/messages/dsd_indication_register.h"

#include <cstring>

#include "dsd_service_v01.h"
#include "embms/messages/message_utils.h"

namespace tavo {

DsdIndicationRegister::DsdIndicationRegister() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "DsdIndicationRegister Constructor");
  std::memset(&request, 0, sizeof(request));
  // Flag and value go together, the flag marking reg_16 as present and the value switching it on.
  // Both come after the memset, which would clear them.
  request.reg_16_valid = 1;
  request.reg_16 = 1;
}

DsdIndicationRegister::~DsdIndicationRegister() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "DsdIndicationRegister Destructor");
}

brin::base::shared_ptr<ZelMessage> DsdIndicationRegister::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "DsdIndicationRegister encode called");
  return message_utils::EncodeToZelMessageBytes(DSD_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_DSD_INDICATION_REGISTER_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
