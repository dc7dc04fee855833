/*
 * Asks NAS for a system information block of the serving cell, which is where the PLMN is read
 * from; encode frames the stored choice.
 */
#include "embms/messages/get_plmn.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "nas_service_v01.h"

namespace tavo {

GetPlmn::GetPlmn() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetPlmn Constructor");
  std::memset(&request, 0, sizeof(request));
  // SIB1 is the LTE broadcast block that lists the cell's PLMN identities. Set after the memset,
  // which would reset it.
  request.sib_num = NAS_SERV_CELL_SIB1_V01;
}

GetPlmn::~GetPlmn() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetPlmn Destructor");
}

brin::base::shared_ptr<ZelMessage> GetPlmn::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(NAS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_NAS_GET_SERV_CELL_SIB_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
