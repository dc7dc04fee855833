// tavo::ActDeactTmgi: the host's request to activate one TMGI and deactivate
// another in one step, with the activation's preemption priority, SAI list,
// EARFCN list and IP/port list. The data-call service reads it back through
// getParams; the WDS combined activation/deactivation record (message 0x88) it
// also fills is encoded by nobody on that road.
//
// Built on the host's thread, carried in a brin::base::shared_ptr to the
// sender's "MESSAGE_SENDER" loop and read there. Complete when its constructor
// returns and only read afterwards, so it has no lock; the logger belongs to
// the process-wide repository.
#ifndef EMBMS_MESSAGES_ACT_DEACT_TMGI_H_
#define EMBMS_MESSAGES_ACT_DEACT_TMGI_H_

#include <cstdint>
#include <list>

#include "embms/messages/zel_message_header.h"
#include "embms/service/embms_service_interface.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"
#include "wds_requests_v01.h"

namespace tavo {

class ActDeactTmgi {
 public:
  // The lists in the host's order: SAIs first, EARFCNs second.
  ActDeactTmgi(unsigned long long actTmgi,
               int preemptionPriority,
               std::list<uint32_t> saiList,
               std::list<uint32_t> earfcnList,
               unsigned long long deactTmgi,
               std::list<EmbmsServiceIpPort> ipPortList);
  ~ActDeactTmgi();

  ActDeactTmgi(const ActDeactTmgi&) = delete;
  ActDeactTmgi& operator=(const ActDeactTmgi&) = delete;

  // Copies the stored values out in constructor order; each list output ends
  // equal to the stored list, whatever it held.
  void getParams(unsigned long long& actTmgiOut,
                 int& preemptionPriorityOut,
                 std::list<uint32_t>& saiListOut,
                 std::list<uint32_t>& earfcnListOut,
                 unsigned long long& deactTmgiOut,
                 std::list<EmbmsServiceIpPort>& ipPortListOut) const;

  // A new framed request on every call; a message of length 0 when the codec
  // fails.
  brin::base::shared_ptr<ZelMessage> encode() const;

 private:
  brin::logging::logger_iface* logger;
  unsigned long long actTmgi;
  int preemptionPriority;
  std::list<uint32_t> saiList;
  std::list<uint32_t> earfcnList;
  unsigned long long deactTmgi;
  std::list<EmbmsServiceIpPort> ipPortList;
  wds_embms_tmgi_act_deact_req_msg_v01 request;
};

}  // namespace tavo

#endif  // EMBMS_MESSAGES_ACT_DEACT_TMGI_H_
