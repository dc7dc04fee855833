// tavo::Disable: the NAS eMBMS configuration request (message 0x62) that turns eMBMS off.
//
// Built by the service core's disable, carried in a brin::base::shared_ptr to the sender's
// "MESSAGE_SENDER" loop and encoded there. The object is complete when its
// constructor returns and only read afterwards, so it has no lock; the logger
// belongs to the process-wide repository.
#ifndef EMBMS_MESSAGES_DISABLE_H_
#define EMBMS_MESSAGES_DISABLE_H_

#include <cstdint>

#include "embms/messages/zel_message_header.h"
#include "nas_requests_v01.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"

namespace tavo {

class Disable {
 public:
  Disable();
  ~Disable();

  Disable(const Disable&) = delete;
  Disable& operator=(const Disable&) = delete;

  // A new framed request on every call; a message of length 0 when the codec
  // fails.
  brin::base::shared_ptr<ZelMessage> encode() const;

 private:
  brin::logging::logger_iface* logger;
  nas_config_embms_req_msg_v01 request;
};

}  // namespace tavo

#endif  // EMBMS_MESSAGES_DISABLE_H_
