/*
 * Carries the WDS start-network-interface request with one fixed option; the constructor completes
 * the record, so encode() needs no further setup.
 */
#include "embms/messages/wds_start_nw_interface.h"

#include <cstring>

#include "embms/messages/message_utils.h"
#include "wds_service_v01.h"

namespace tavo {

WdsStartNwInterface::WdsStartNwInterface() : logger(brin::logging::service_logger()) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsStartNwInterface Constructor");
  std::memset(&request, 0, sizeof(request));
  // The flag marks the option as present and must accompany the value. Other optional fields
  // remain unmarked because the memset cleared their flags.
  request.opt_472_valid = 1;
  request.opt_472 = kStartNwInterfaceOption;
}

WdsStartNwInterface::~WdsStartNwInterface() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "WdsStartNwInterface Destructor");
}

brin::base::shared_ptr<ZelMessage> WdsStartNwInterface::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(WDS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_WDS_START_NETWORK_INTERFACE_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
