/*
 * Queries WDS for the SAI list with a zeroed record built in the constructor, which encode hands
 * to the shared framing helper.
 */
#include "embms/messages/get_sai_list_query.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "wds_service_v01.h"

namespace tavo {

GetSaiListQuery::GetSaiListQuery() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetSaiListQuery Constructor");
  std::memset(&request, 0, sizeof(request));
}

GetSaiListQuery::~GetSaiListQuery() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetSaiListQuery Destructor");
}

// Reads the record without altering it, so repeated calls frame the same request, down to the
// fixed transaction ID.
brin::base::shared_ptr<ZelMessage> GetSaiListQuery::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(WDS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_WDS_EMBMS_SAI_LIST_QUERY_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
