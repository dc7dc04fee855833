// tavo::DeactivateTmgi: the host's request to deactivate one TMGI. The
// data-call service reads it back through getParams; the WDS eMBMS TMGI
// deactivation record (message 0x66) it also fills is encoded by nobody on
// that road.
//
// Built on the host's thread, carried in a brin::base::shared_ptr to the
// sender's "MESSAGE_SENDER" loop and read there. Complete when its constructor
// returns and only read afterwards, so it has no lock.
#ifndef EMBMS_MESSAGES_DEACTIVATE_TMGI_H_
#define EMBMS_MESSAGES_DEACTIVATE_TMGI_H_

#include "embms/messages/zel_message_header.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"
#include "wds_requests_v01.h"

namespace tavo {

class DeactivateTmgi {
 public:
  explicit DeactivateTmgi(unsigned long long tmgi);
  ~DeactivateTmgi();

  DeactivateTmgi(const DeactivateTmgi&) = delete;
  DeactivateTmgi& operator=(const DeactivateTmgi&) = delete;

  void getParams(unsigned long long& tmgiOut) const;

  // A new framed request on every call; a message of length 0 when the codec
  // fails.
  brin::base::shared_ptr<ZelMessage> encode() const;

 private:
  brin::logging::logger_iface* logger;
  unsigned long long tmgi;
  wds_embms_tmgi_deactivate_req_msg_v01 request;
};

}  // namespace tavo

#endif  // EMBMS_MESSAGES_DEACTIVATE_TMGI_H_
