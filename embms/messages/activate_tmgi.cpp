/*
 * Holds a single-TMGI activation both as plain values and as a WDS request record filled from
 * them. Everything is derived in the constructor; getParams then copies from the plain values and
 * encode hands over the record, neither changing the object. The activation details go through the
 * same FillTmgiActivationInfo helper that the combined activate/deactivate request uses, so a
 * change there affects both messages.
 */
#include "embms/messages/activate_tmgi.h"

#include <cstring>
#include <utility>

#include "embms/messages/message_utils.h"
#include "embms/messages/tmgi_activation_record.h"
#include "wds_service_v01.h"

namespace tavo {

ActivateTmgi::ActivateTmgi(unsigned long long tmgi, int preemptionPriority,
                           std::list<uint32_t> saiList, std::list<uint32_t> earfcnList,
                           std::list<EmbmsServiceIpPort> ipPortList)
    : logger(brin::logging::service_logger()),
      tmgi(tmgi),
      preemptionPriority(preemptionPriority),
      saiList(std::move(saiList)),
      earfcnList(std::move(earfcnList)),
      ipPortList(std::move(ipPortList)) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "ActivateTmgi Constructor");
  std::memset(&request, 0, sizeof(request));
  message_utils::tmgiUint64ToUint8Array(this->tmgi, request.tmgi);
  // Reads the members through the qualifier because the same-named list parameters have already
  // been moved from. The record was cleared first, so whatever the helper leaves unset stays zero.
  FillTmgiActivationInfo(logger, this->preemptionPriority, this->saiList, this->earfcnList,
                         this->ipPortList, &request.info);
}

ActivateTmgi::~ActivateTmgi() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "ActivateTmgi Destructor");
}

void ActivateTmgi::getParams(unsigned long long& tmgiOut,
                             int& preemptionPriorityOut,
                             std::list<uint32_t>& saiListOut,
                             std::list<uint32_t>& earfcnListOut,
                             std::list<EmbmsServiceIpPort>& ipPortListOut) const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "ActivateTmgi::getParams called");
  tmgiOut = tmgi;
  preemptionPriorityOut = preemptionPriority;
  // Assignment copies the lists instead of moving them, so a later call still finds them complete.
  saiListOut = saiList;
  earfcnListOut = earfcnList;
  ipPortListOut = ipPortList;
}

brin::base::shared_ptr<ZelMessage> ActivateTmgi::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(WDS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_WDS_EMBMS_TMGI_ACTIVATE_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
