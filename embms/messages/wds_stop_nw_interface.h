// tavo::WdsStopNwInterface: the WDS stop network interface request (message 0x21) for one packet
// data handle.
//
// Built by the service core, carried in a brin::base::shared_ptr to the sender's
// "MESSAGE_SENDER" loop and encoded there. The object is complete when its
// constructor returns and only read afterwards, so it has no lock; the logger
// belongs to the process-wide repository.
#ifndef EMBMS_MESSAGES_WDS_STOP_NW_INTERFACE_H_
#define EMBMS_MESSAGES_WDS_STOP_NW_INTERFACE_H_

#include <cstdint>

#include "embms/messages/zel_message_header.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"
#include "wds_requests_v01.h"

namespace tavo {

class WdsStopNwInterface {
 public:
  explicit WdsStopNwInterface(unsigned int packetDataHandle);
  ~WdsStopNwInterface();

  WdsStopNwInterface(const WdsStopNwInterface&) = delete;
  WdsStopNwInterface& operator=(const WdsStopNwInterface&) = delete;

  // A new framed request on every call; a message of length 0 when the codec
  // fails.
  brin::base::shared_ptr<ZelMessage> encode() const;

 private:
  brin::logging::logger_iface* logger;
  wds_stop_network_interface_req_msg_v01 request;
};

}  // namespace tavo

#endif  // EMBMS_MESSAGES_WDS_STOP_NW_INTERFACE_H_
