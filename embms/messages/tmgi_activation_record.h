// Filling of the activation part that the TMGI activation (WDS 0x65) and the
// combined activation/deactivation (WDS 0x88) request records share: the
// preemption priority, the EARFCN and SAI lists and one IP/port entry.
//
// Free functions on the caller's data; no state, no lock.
#ifndef EMBMS_MESSAGES_TMGI_ACTIVATION_RECORD_H_
#define EMBMS_MESSAGES_TMGI_ACTIVATION_RECORD_H_

#include <cstdint>
#include <list>

#include "embms/service/embms_service_interface.h"
#include "runtime/logging/logger.h"
#include "wds_requests_v01.h"

namespace tavo {

// Fills |info|, which the caller has zeroed. The priority is always marked
// present. Each non-empty list is marked present and contributes its first 64
// entries (EARFCNs as their low 16 bits). Exactly one IP/port entry packs its
// port and, for IP type 4 or 6, its address: at most the address field's
// width of address bytes, however long the host's address length claims to
// be (a longer claim is logged at ERROR through |logger|).
void FillTmgiActivationInfo(brin::logging::logger_iface* logger,
                            int preemptionPriority,
                            const std::list<uint32_t>& saiList,
                            const std::list<uint32_t>& earfcnList,
                            const std::list<EmbmsServiceIpPort>& ipPortList,
                            wds_embms_tmgi_activation_info_v01* info);

}  // namespace tavo

#endif  // EMBMS_MESSAGES_TMGI_ACTIVATION_RECORD_H_
