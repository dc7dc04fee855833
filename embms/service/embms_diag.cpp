// Phase-1 stubs of the diagnostic log wrappers.
#include "embms/service/embms_diag.h"

bool diagInit() { return false; }
bool diagDeInit() { return false; }
void diagLogStatus(std::list<int>& activeIds, std::list<int>&) { activeIds.clear(); }
bool diagDeliverLogPacket(int, std::string) { return false; }

namespace tavo {

bool diagLogCode(int, int32_t& logCode) {
  logCode = 0;
  return false;
}

}  // namespace tavo
