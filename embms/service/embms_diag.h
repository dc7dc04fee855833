// The exported wrappers of the platform diagnostic log library, and the rule
// that maps a host log packet identifier to a diagnostic log code.
//
// Free functions without state of their own; any thread; they take no lock
// (concurrent calls meet only inside the diagnostic library). Their lines go
// to the Android log at error priority under the tag "LUMO_SERVER".
#ifndef EMBMS_SERVICE_EMBMS_DIAG_H_
#define EMBMS_SERVICE_EMBMS_DIAG_H_

#include <cstdint>
#include <list>
#include <string>

#include "os/ruvos_export.h"

// Initialises / deinitialises the diagnostic log library; true on success.
EMBMS_EXPORT bool diagInit();
EMBMS_EXPORT bool diagDeInit();
// Empties |activeIds|, then appends, in the order of |ids| and with their
// duplicates, every identifier whose log code the library collects.
// Identifiers without a valid log code are left out.
EMBMS_EXPORT void diagLogStatus(std::list<int>& activeIds, std::list<int>& ids);
// Hands one packet, behind the library's 12-byte header, to the library; true
// when it took it. Refused (false, nothing allocated) when the identifier has
// no valid log code or the record length would not fit 32 bits.
EMBMS_EXPORT bool diagDeliverLogPacket(int packetID, std::string logPacket);

namespace tavo {

// Offset from a packet identifier to its log code.
constexpr int64_t kDiagLogCodeOffset = 0x1757;

// The log code of |packetId| (identifier + 0x1757, computed wide); false when
// it does not fit a signed 32-bit log code.
bool diagLogCode(int packetId, int32_t& logCode);

}  // namespace tavo

#endif  // EMBMS_SERVICE_EMBMS_DIAG_H_
