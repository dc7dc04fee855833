/*
 * Turns one activate-and-deactivate order into two parallel forms, the plain values as given and a
 * WDS request record. The constructor does all the conversion, so getParams and encode may be
 * called in either order and any number of times. getParams serves only the plain values, while
 * encode reads only the record; a change to what one form holds must therefore be made to the
 * other in the constructor.
 */
#include "embms/messages/act_deact_tmgi.h"

#include <cstring>
#include <utility>

#include "embms/messages/message_utils.h"
#include "embms/messages/tmgi_activation_record.h"
#include "wds_service_v01.h"

namespace tavo {

ActDeactTmgi::ActDeactTmgi(unsigned long long actTmgi, int preemptionPriority,
                           std::list<uint32_t> saiList, std::list<uint32_t> earfcnList,
                           unsigned long long deactTmgi, std::list<EmbmsServiceIpPort> ipPortList)
    : logger(brin::logging::service_logger()),
      actTmgi(actTmgi),
      preemptionPriority(preemptionPriority),
      saiList(std::move(saiList)),
      earfcnList(std::move(earfcnList)),
      deactTmgi(deactTmgi),
      ipPortList(std::move(ipPortList)) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "ActDeactTmgi Constructor");
  // Must come before the three fills below, since clearing later would wipe both TMGIs and the
  // activation info.
  std::memset(&request, 0, sizeof(request));
  message_utils::tmgiUint64ToUint8Array(this->actTmgi, request.act_tmgi);
  message_utils::tmgiUint64ToUint8Array(this->deactTmgi, request.deact_tmgi);
  // The qualifier matters: the bare names mean the parameters, and those lists were moved from in
  // the initializer list, so only the members still surely hold the host's entries.
  FillTmgiActivationInfo(logger, this->preemptionPriority, this->saiList, this->earfcnList,
                         this->ipPortList, &request.info);
}

ActDeactTmgi::~ActDeactTmgi() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "ActDeactTmgi Destructor");
}

void ActDeactTmgi::getParams(unsigned long long& actTmgiOut,
                             int& preemptionPriorityOut,
                             std::list<uint32_t>& saiListOut,
                             std::list<uint32_t>& earfcnListOut,
                             unsigned long long& deactTmgiOut,
                             std::list<EmbmsServiceIpPort>& ipPortListOut) const {
  actTmgiOut = actTmgi;
  preemptionPriorityOut = preemptionPriority;
  saiListOut = saiList;
  earfcnListOut = earfcnList;
  deactTmgiOut = deactTmgi;
  ipPortListOut = ipPortList;
}

brin::base::shared_ptr<ZelMessage> ActDeactTmgi::encode() const {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "encode called");
  return message_utils::EncodeToZelMessageBytes(WDS_SERVICE_ID_V01, ZEL_IDL_REQUEST,
                                                ZEL_WDS_EMBMS_TMGI_ACT_DEACT_REQ_V01, &request,
                                                sizeof(request));
}

}  // namespace tavo
