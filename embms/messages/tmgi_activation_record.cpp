/*
 * Copies the host's activation parameters into the fixed-size fields of a WDS record.
 * FillTmgiActivationInfo handles the priority, the two lists and the IP/port entry in turn,
 * setting a _valid flag beside each part it fills and leaving the rest as the caller zeroed it.
 * CopyAddress bounds the address copy for both IP families.
 */
#include "embms/messages/tmgi_activation_record.h"

#include <algorithm>
#include <cstring>

namespace tavo {
namespace {

// Copies the host's address bytes into an address field of |fieldWidth|
// bytes. The host's length is outside input: never more than the field and
// the host's array hold.
void CopyAddress(brin::logging::logger_iface* logger,
                 const EmbmsServiceIpPort& entry,
                 uint8_t* field,
                 size_t fieldWidth) {
  const size_t limit = std::min(fieldWidth, sizeof(entry.address));
  size_t count = limit;
  // The claim is compared before the cast, so narrowing cannot make a huge length look small. With
  // a limit of 4, a claim of 16 is logged and 4 bytes are copied; a claim of 2 copies 2 and leaves
  // the remaining field bytes alone.
  if (entry.addressLength <= limit) {
    count = static_cast<size_t>(entry.addressLength);
  } else {
    BRIN_LOG(logger, brin::logging::LEVEL_ERROR,
             "IP address length " << entry.addressLength << " exceeds the address field, " << limit
                                  << " bytes packed");
  }
  std::memcpy(field, entry.address, count);
}

}  // namespace

void FillTmgiActivationInfo(brin::logging::logger_iface* logger,
                            int preemptionPriority,
                            const std::list<uint32_t>& saiList,
                            const std::list<uint32_t>& earfcnList,
                            const std::list<EmbmsServiceIpPort>& ipPortList,
                            wds_embms_tmgi_activation_info_v01* info) {
  info->preemption_priority_valid = 1;
  info->preemption_priority = preemptionPriority;

  if (!earfcnList.empty()) {
    info->earfcn_list_valid = 1;
    uint32_t count = 0;
    for (auto it = earfcnList.begin();
         it != earfcnList.end() && count < WDS_EMBMS_FREQ_LIST_MAX_V01; ++it, ++count) {
      info->earfcn_list[count] = static_cast<uint16_t>(*it & 0xFFFFu);
    }
    // Counts the entries stored, not the list's size: 70 EARFCNs give a length of 64.
    info->earfcn_list_len = count;
  }

  if (!saiList.empty()) {
    info->sai_list_valid = 1;
    uint32_t count = 0;
    for (auto it = saiList.begin(); it != saiList.end() && count < WDS_EMBMS_SAI_LIST_MAX_V01;
         ++it, ++count) {
      info->sai_list[count] = *it;
    }
    info->sai_list_len = count;
  }

  // No entry, or more than one, leaves both address and port unmarked.
  if (ipPortList.size() == 1) {
    const EmbmsServiceIpPort& entry = ipPortList.front();
    if (entry.ipType == WDS_IP_FAMILY_IPV4_V01) {
      info->ip_addr_valid = 1;
      info->ip_family = WDS_IP_FAMILY_IPV4_V01;
      info->ipv4_addr_valid = 1;
      CopyAddress(logger, entry, info->ipv4_addr, sizeof(info->ipv4_addr));
    } else if (entry.ipType == WDS_IP_FAMILY_IPV6_V01) {
      info->ip_addr_valid = 1;
      info->ip_family = WDS_IP_FAMILY_IPV6_V01;
      info->ipv6_addr_valid = 1;
      CopyAddress(logger, entry, info->ipv6_addr, sizeof(info->ipv6_addr));
    }
    // Reached for other IP types too, so such an entry sends a port without an address.
    info->port_valid = 1;
    info->port = entry.port;
  }
}

}  // namespace tavo
