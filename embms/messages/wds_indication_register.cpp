/*
 * Carries the WDS request that registers for a fixed set of indications; the constructor makes the
 * choice and encode() only reads it.
 */
#include "embms/messages/wds_indication_register.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "wds_service_v01.h"

namespace tavo {

WdsIndicationRegister::WdsIndicationRegister() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsIndicationRegister Constructor");
  std::memset(&request, 0, sizeof(request));
  // A registration consists of a value and its _valid flag, so adding one means setting both.
  // Those not named here stay zero and unmarked through the memset above.
  request.reg_0_valid = 1;
  request.reg_0 = 1;
  request.reg_12_valid = 1;
  request.reg_12 = 1;
  request.reg_22_valid = 1;
  request.reg_22 = 1;
  request.reg_30_valid = 1;
  request.reg_30 = 1;
}

WdsIndicationRegister::~WdsIndicationRegister() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsIndicationRegister Destructor");
}

brin::base::shared_ptr<ZelMessage> WdsIndicationRegister::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(WDS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_WDS_INDICATION_REGISTER_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
