// tavo::WdsBindMuxDataPort: the WDS mux data-port binding request (message
// 0xA2). Its constructor asks the data-services utility for the endpoint of
// the modem data device, steps the caller's link id (see generateLinkId) and
// names the caller's data interface after it.
//
// Built on the thread of the service operation that binds, carried in a
// brin::base::shared_ptr to the sender's "MESSAGE_SENDER" loop and encoded
// there. It keeps no reference to the constructor's arguments; complete when
// its constructor returns and only read afterwards, so it has no lock.
#ifndef EMBMS_MESSAGES_WDS_BIND_MUX_DATA_PORT_H_
#define EMBMS_MESSAGES_WDS_BIND_MUX_DATA_PORT_H_

#include <string>

#include "embms/messages/zel_message_header.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"
#include "wds_requests_v01.h"

namespace tavo {

class WdsBindMuxDataPort {
 public:
  // Network device whose endpoint is bound.
  static constexpr char kDataDeviceName[] = "rmnet_mhi";
  // Data interfaces are this prefix followed by the link id.
  static constexpr char kDataInterfacePrefix[] = "rmnet_data";

  // Replaces |muxId| with generateLinkId(muxId). For a link id other than -1
  // fills the record (mux id = link id + 1) and sets |interfaceName| to the
  // prefix followed by the link id; for -1 the record stays zero and
  // |interfaceName| keeps its text.
  WdsBindMuxDataPort(int& muxId, std::string& interfaceName);
  ~WdsBindMuxDataPort();

  WdsBindMuxDataPort(const WdsBindMuxDataPort&) = delete;
  WdsBindMuxDataPort& operator=(const WdsBindMuxDataPort&) = delete;

  // -1 gives 5; 1 to 5 give muxId - 1; every other value gives -1.
  static int generateLinkId(int muxId);

  // A new framed request on every call; a message of length 0 when the codec
  // fails.
  brin::base::shared_ptr<ZelMessage> encode() const;

 private:
  brin::logging::logger_iface* logger;
  wds_bind_mux_data_port_req_msg_v01 request;
};

}  // namespace tavo

#endif  // EMBMS_MESSAGES_WDS_BIND_MUX_DATA_PORT_H_
