// tavo::ActivateTmgi: the host's request to activate one TMGI, with its
// preemption priority, SAI list, EARFCN list and IP/port list. The data-call
// service reads it back through getParams; the WDS eMBMS TMGI activation
// record (message 0x65) it also fills is encoded by nobody on that road.
//
// Built on the host's thread, carried in a brin::base::shared_ptr to the
// sender's "MESSAGE_SENDER" loop and read there. Complete when its constructor
// returns and only read afterwards, so it has no lock; the logger belongs to
// the process-wide repository.
#ifndef EMBMS_MESSAGES_ACTIVATE_TMGI_H_
#define EMBMS_MESSAGES_ACTIVATE_TMGI_H_

#include <cstdint>
#include <list>

#include "embms/messages/zel_message_header.h"
#include "embms/service/embms_service_interface.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"
#include "wds_requests_v01.h"

namespace tavo {

class ActivateTmgi {
 public:
  // The lists in the host's order: SAIs first, EARFCNs second.
  ActivateTmgi(unsigned long long tmgi,
               int preemptionPriority,
               std::list<uint32_t> saiList,
               std::list<uint32_t> earfcnList,
               std::list<EmbmsServiceIpPort> ipPortList);
  ~ActivateTmgi();

  ActivateTmgi(const ActivateTmgi&) = delete;
  ActivateTmgi& operator=(const ActivateTmgi&) = delete;

  // Copies the stored values out; each list output ends equal to the stored
  // list, whatever it held.
  void getParams(unsigned long long& tmgiOut,
                 int& preemptionPriorityOut,
                 std::list<uint32_t>& saiListOut,
                 std::list<uint32_t>& earfcnListOut,
                 std::list<EmbmsServiceIpPort>& ipPortListOut) const;

  // A new framed request on every call; a message of length 0 when the codec
  // fails.
  brin::base::shared_ptr<ZelMessage> encode() const;

 private:
  brin::logging::logger_iface* logger;
  unsigned long long tmgi;
  int preemptionPriority;
  std::list<uint32_t> saiList;
  std::list<uint32_t> earfcnList;
  std::list<EmbmsServiceIpPort> ipPortList;
  wds_embms_tmgi_activate_req_msg_v01 request;
};

}  // namespace tavo

#endif  // EMBMS_MESSAGES_ACTIVATE_TMGI_H_
