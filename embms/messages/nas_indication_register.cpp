/*
 * Carries the NAS request that registers for a fixed set of indications, chosen in the constructor
 * and framed by encode().
 */
#include "embms/messages/nas_indication_register.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "nas_service_v01.h"

namespace tavo {

NasIndicationRegister::NasIndicationRegister() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "NasIndicationRegister Constructor");
  std::memset(&request, 0, sizeof(request));
  // Each registration takes two writes, the value and the _valid flag that marks it present.
  // Registrations not listed here keep the zeros from the memset, so they stay unmarked.
  request.reg_0_valid = 1;
  request.reg_0 = 1;
  request.reg_12_valid = 1;
  request.reg_12 = 1;
  request.reg_26_valid = 1;
  request.reg_26 = 1;
}

NasIndicationRegister::~NasIndicationRegister() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "NasIndicationRegister Destructor");
}

brin::base::shared_ptr<ZelMessage> NasIndicationRegister::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(NAS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_NAS_INDICATION_REGISTER_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
