// tavo::GetActiveTmgi: the TMGI list query for the active TMGIs. The sender hands it
// to the data-call service, which asks the data-call library for the list;
// the inherited encode() is not on that road.
//
// Built on a host thread, carried in a brin::base::shared_ptr to the sender's
// "MESSAGE_SENDER" loop. Complete when its constructor returns and only read
// afterwards, so it has no lock.
#ifndef EMBMS_MESSAGES_GET_ACTIVE_TMGI_H_
#define EMBMS_MESSAGES_GET_ACTIVE_TMGI_H_

#include "embms/messages/get_tmgi_list.h"

namespace tavo {

class GetActiveTmgi : public GetTmgiList {
 public:
  GetActiveTmgi();
  ~GetActiveTmgi();

  GetActiveTmgi(const GetActiveTmgi&) = delete;
  GetActiveTmgi& operator=(const GetActiveTmgi&) = delete;
};

}  // namespace tavo

#endif  // EMBMS_MESSAGES_GET_ACTIVE_TMGI_H_
