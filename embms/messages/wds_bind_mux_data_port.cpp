/*
 * Prepares a mux binding in one pass through the constructor: it looks up the modem endpoint,
 * steps the caller's link id and derives both the record's mux id and the interface name from it.
 * The caller gets the new link id and name back through the reference arguments, while encode()
 * later frames the stored record.
 */
#include "embms/messages/wds_bind_mux_data_port.h"

#include <cstring>

#include "corvix.h"
#include "embms/messages/message_utils.h"
#include "wds_service_v01.h"

namespace tavo {

WdsBindMuxDataPort::WdsBindMuxDataPort(int& muxId, std::string& interfaceName)
    : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsBindMuxDataPort Constructor");
  std::memset(&request, 0, sizeof(request));

  int epType = -1;
  int ifaceId = -1;
  // The result is not examined: an interface id left at -1 means no endpoint.
  (void)corvix_get_epid(kDataDeviceName, &epType, &ifaceId);
  if (ifaceId == -1) {
    BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsBindMuxDataPort error in ds");
  }

  const int linkId = generateLinkId(muxId);
  // Written back even when it is -1, and -1 as input gives 5. A caller that feeds the value back
  // thus steps through 5, 4, 3, 2, 1, 0, -1 and then 5 again.
  muxId = linkId;
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
           "WdsBindMuxDataPort embms_rmnet_link_id : " << linkId);
  if (linkId == -1) {
    return;
  }

  // Without an endpoint the fields below hold -1 converted to unsigned, but they stay unmarked.
  request.ep_id_valid = (ifaceId != -1) ? 1 : 0;
  request.ep_type = static_cast<uint32_t>(epType);
  request.iface_id = static_cast<uint32_t>(ifaceId);
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsBindMuxDataPort ep_id.iface_id : " << ifaceId);
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsBindMuxDataPort ep_id.ep_type : " << epType);

  request.mux_id_valid = 1;
  // Link id 5 gives mux id 6 and the name "rmnet_data5"; link id 0 gives 1 and "rmnet_data0".
  request.mux_id = static_cast<uint8_t>(linkId + 1);

  interfaceName = std::string(kDataInterfacePrefix) + std::to_string(linkId);
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
           "WdsBindMuxDataPort interfaceName : " << interfaceName);
}

WdsBindMuxDataPort::~WdsBindMuxDataPort() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsBindMuxDataPort Destructor");
}

int WdsBindMuxDataPort::generateLinkId(int muxId) {
  if (muxId == -1) {
    return 5;
  }
  if (muxId >= 1 && muxId <= 5) {
    return muxId - 1;
  }
  return -1;
}

brin::base::shared_ptr<ZelMessage> WdsBindMuxDataPort::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(WDS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_WDS_BIND_MUX_DATA_PORT_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
