/*
 * Supplies the zeroed record, the logger and the framing shared by the active and available TMGI
 * queries.
 */
#include "embms/messages/get_tmgi_list.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "wds_service_v01.h"

namespace tavo {

// Runs before the derived constructor's body, which relies on it: the logger must be set before it
// logs, and the record zeroed before it calls setListType.
GetTmgiList::GetTmgiList() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetTmgiList Constructor");
  std::memset(&request, 0, sizeof(request));
}

GetTmgiList::~GetTmgiList() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetTmgiList Destructor");
}

brin::base::shared_ptr<ZelMessage> GetTmgiList::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(WDS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_WDS_EMBMS_TMGI_LIST_QUERY_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
