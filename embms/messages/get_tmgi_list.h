// tavo::GetTmgiList: the WDS eMBMS TMGI list query (message 0x67), base of
// tavo::GetActiveTmgi and tavo::GetAvailableTmgi, which set its list type.
// It is never created on its own.
//
// Built on the thread of the service operation that asks for a list, carried
// in a brin::base::shared_ptr to the sender's "MESSAGE_SENDER" loop, which
// hands the request to the data-call service instead of encoding it. The
// object is complete when its constructor returns and only read afterwards,
// so it has no lock; the logger belongs to the process-wide repository.
#ifndef EMBMS_MESSAGES_GET_TMGI_LIST_H_
#define EMBMS_MESSAGES_GET_TMGI_LIST_H_

#include <cstdint>

#include "embms/messages/zel_message_header.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"
#include "wds_requests_v01.h"

namespace tavo {

class GetTmgiList {
 public:
  GetTmgiList(const GetTmgiList&) = delete;
  GetTmgiList& operator=(const GetTmgiList&) = delete;

  // A new framed request on every call; a message of length 0 when the codec
  // fails.
  brin::base::shared_ptr<ZelMessage> encode() const;

 protected:
  // Leaves the list type 0 (active).
  GetTmgiList();
  // Not virtual: the classes are held and deleted as their derived type.
  ~GetTmgiList();

  // Used by the derived constructors only.
  void setListType(uint32_t listType) { request.list_type = listType; }

  brin::logging::logger_iface* logger;

 private:
  wds_embms_tmgi_list_query_req_msg_v01 request;
};

}  // namespace tavo

#endif  // EMBMS_MESSAGES_GET_TMGI_LIST_H_
