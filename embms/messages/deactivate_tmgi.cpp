/*
 * Keeps the TMGI in two forms fixed at construction: the plain number that getParams hands back,
 * and six bytes in the zeroed WDS record that encode frames.
 */
#include "embms/messages/deactivate_tmgi.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "wds_service_v01.h"

namespace tavo {

DeactivateTmgi::DeactivateTmgi(unsigned long long tmgi)
    : logger(brin::logging::service_logger()), tmgi(tmgi) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "DeactivateTmgi Constructor");
  std::memset(&request, 0, sizeof(request));
  // Must follow the memset, which would wipe these bytes. 0x010203040506 is stored as 01 02 03 04
  // 05 06; higher bits survive in the tmgi member alone.
  message_utils::tmgiUint64ToUint8Array(this->tmgi, request.tmgi);
}

DeactivateTmgi::~DeactivateTmgi() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "DeactivateTmgi Destructor");
}

void DeactivateTmgi::getParams(unsigned long long& tmgiOut) const {
  tmgiOut = tmgi;
}

brin::base::shared_ptr<ZelMessage> DeactivateTmgi::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(WDS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_WDS_EMBMS_TMGI_DEACTIVATE_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
