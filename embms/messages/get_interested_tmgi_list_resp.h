// tavo::GetInterestedTmgiListResp: the host's list of the TMGIs that interest
// it, answering the data-call library's request for that list. The data-call
// service reads the list back through getParams; the WDS interest-list record
// (message 0xBF) the object also holds stays zero and is encoded by nobody on
// that road.
//
// Built on the host's thread, carried in a brin::base::shared_ptr to the
// sender's "MESSAGE_SENDER" loop and read there. Complete when its constructor
// returns and only read afterwards, so it has no lock.
#ifndef EMBMS_MESSAGES_GET_INTERESTED_TMGI_LIST_RESP_H_
#define EMBMS_MESSAGES_GET_INTERESTED_TMGI_LIST_RESP_H_

#include <list>

#include "embms/messages/zel_message_header.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"
#include "wds_requests_v01.h"

namespace tavo {

class GetInterestedTmgiListResp {
 public:
  // The host's TMGIs in the host's order, duplicates included; no bound.
  explicit GetInterestedTmgiListResp(std::list<unsigned long long> tmgiList);
  ~GetInterestedTmgiListResp();

  GetInterestedTmgiListResp(const GetInterestedTmgiListResp&) = delete;
  GetInterestedTmgiListResp& operator=(const GetInterestedTmgiListResp&) = delete;

  // Makes |tmgiListOut| equal to the stored list.
  void getParams(std::list<unsigned long long>& tmgiListOut) const;

  // A new framed request on every call; a message of length 0 when the codec
  // fails.
  brin::base::shared_ptr<ZelMessage> encode() const;

 private:
  brin::logging::logger_iface* logger;
  std::list<unsigned long long> tmgiList;
  wds_embms_svc_interest_req_msg_v01 request;
};

}  // namespace tavo

#endif  // EMBMS_MESSAGES_GET_INTERESTED_TMGI_LIST_RESP_H_
