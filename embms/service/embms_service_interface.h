// The host interface of the eMBMS service: the records that cross the
// boundary between the library and its host process.
//
// Plain data only; records are built on the host's thread and copied as a
// whole into the requests that carry them, so they need no lock.
#ifndef EMBMS_SERVICE_EMBMS_SERVICE_INTERFACE_H_
#define EMBMS_SERVICE_EMBMS_SERVICE_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tavo {

// One IP address and port of the lists that activateTmgi and actDeactTMGI
// take. The host fills the first addressLength bytes of address: 4 for IPv4
// (ipType 4), 16 for IPv6 (ipType 6). Other IP types are carried unchanged.
// addressLength comes from the host as it is: readers bound it themselves.
struct EmbmsServiceIpPort {
  static constexpr size_t kAddressCapacity = 32;

  uint32_t ipType;
  uint16_t port;
  uint8_t address[kAddressCapacity];
  uint64_t addressLength;
};

static_assert(std::is_trivially_copyable<EmbmsServiceIpPort>::value,
              "EmbmsServiceIpPort is plain data");
static_assert(offsetof(EmbmsServiceIpPort, address) == 6, "address follows the port");
static_assert(offsetof(EmbmsServiceIpPort, addressLength) == 40, "address length offset");
static_assert(sizeof(EmbmsServiceIpPort) == 48, "EmbmsServiceIpPort size");

}  // namespace tavo

#endif  // EMBMS_SERVICE_EMBMS_SERVICE_INTERFACE_H_
