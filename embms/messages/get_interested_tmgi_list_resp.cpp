/*
 * Holds a list of TMGIs for getParams to copy out, next to a separate WDS record that encode
 * frames without consulting the list.
 */
#include "embms/messages/get_interested_tmgi_list_resp.h"

#include <cstring>
#include <utility>

#include "embms/messages/message_utils.h"
#include "wds_service_v01.h"

namespace tavo {

// The list comes by value and is moved into the member. Inside the body tmgiList means the
// moved-from parameter, so code added there must write this->tmgiList to reach the stored values.
GetInterestedTmgiListResp::GetInterestedTmgiListResp(std::list<unsigned long long> tmgiList)
    : logger(brin::logging::service_logger()), tmgiList(std::move(tmgiList)) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetInterestedTmgiListResp Constructor");
  std::memset(&request, 0, sizeof(request));
}

GetInterestedTmgiListResp::~GetInterestedTmgiListResp() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetInterestedTmgiListResp Destructor");
}

void GetInterestedTmgiListResp::getParams(std::list<unsigned long long>& tmgiListOut) const {
  tmgiListOut = tmgiList;
}

brin::base::shared_ptr<ZelMessage> GetInterestedTmgiListResp::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(WDS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_WDS_EMBMS_SVC_INTEREST_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
