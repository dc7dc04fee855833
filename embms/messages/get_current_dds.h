// tavo::GetCurrentDdsReq: the DSD current data subscription query (message 0x4F).
//
// Built on the "CALLBACK" loop, carried in a brin::base::shared_ptr to the sender's
// "MESSAGE_SENDER" loop and encoded there. The object is complete when its
// constructor returns and only read afterwards, so it has no lock; the logger
// belongs to the process-wide repository.
#ifndef EMBMS_MESSAGES_GET_CURRENT_DDS_H_
#define EMBMS_MESSAGES_GET_CURRENT_DDS_H_

#include <cstdint>

#include "dsd_requests_v01.h"
#include "embms/messages/zel_message_header.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"

namespace tavo {

class GetCurrentDdsReq {
 public:
  GetCurrentDdsReq();
  ~GetCurrentDdsReq();

  GetCurrentDdsReq(const GetCurrentDdsReq&) = delete;
  GetCurrentDdsReq& operator=(const GetCurrentDdsReq&) = delete;

  // A new framed request on every call; a message of length 0 when the codec
  // fails.
  brin::base::shared_ptr<ZelMessage> encode() const;

 private:
  brin::logging::logger_iface* logger;
  dsd_get_current_dds_req_msg_v01 request;
};

}  // namespace tavo

#endif  // EMBMS_MESSAGES_GET_CURRENT_DDS_H_
