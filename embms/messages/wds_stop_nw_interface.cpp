/*
 * Carries the WDS stop-network-interface request for a single packet data handle, stored by the
 * constructor and framed by encode().
 */
#include "embms/messages/wds_stop_nw_interface.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "wds_service_v01.h"

namespace tavo {

WdsStopNwInterface::WdsStopNwInterface(unsigned int packetDataHandle)
    : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsStopNwInterface Constructor");
  std::memset(&request, 0, sizeof(request));
  // The handle is stored unchecked and has no _valid flag set beside it, so whatever the caller
  // passes, zero included, goes into the request.
  request.pkt_data_handle = packetDataHandle;
}

WdsStopNwInterface::~WdsStopNwInterface() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsStopNwInterface Destructor");
}

brin::base::shared_ptr<ZelMessage> WdsStopNwInterface::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(WDS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_WDS_STOP_NETWORK_INTERFACE_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
