// The diagnostic log wrappers: the platform diagnostic log library behind four
// exported calls, with the packet identifier to log code rule.
#include "embms/service/embms_diag.h"

#include <android/log.h>

#include <cstring>
#include <limits>

#include "diag_log.h"

namespace {

// The tag put on each Android log line written here.
constexpr const char* kDiagTag = "LUMO_SERVER";

// Bytes the library keeps at the start of every record.
constexpr uint64_t kHeaderSize = 12;
// Stops the build when the two sizes differ, since both the allocation size and the payload offset
// below are computed from kHeaderSize.
static_assert(kHeaderSize == DIAG_LOG_HEADER_SIZE, "the library's header size");

}  // namespace

namespace tavo {

// Leaves |logCode| untouched when it returns false, so callers must test the result before using
// it. Identifier 1 gives 0x1758 (5976).
bool diagLogCode(int packetId, int32_t& logCode) {
  // The sum is made in 64 bits because a 32-bit int addition could overflow before it could be
  // checked.
  const int64_t wide = static_cast<int64_t>(packetId) + kDiagLogCodeOffset;
  // The highest identifier that passes is 2147477672, which maps to 2147483647; one more is
  // refused.
  if (wide > std::numeric_limits<int32_t>::max() || wide < std::numeric_limits<int32_t>::min()) {
    return false;
  }
  logCode = static_cast<int32_t>(wide);
  return true;
}

}  // namespace tavo

bool diagInit() {
  const bool ok = Diag_FRB_Init(nullptr);
  __android_log_print(ANDROID_LOG_ERROR, kDiagTag,
                      ok ? "Diag Logging: Initialized DIAG library \n"
                         : "Diag Logging: Failed to Initialize DIAG library \n");
  return ok;
}

bool diagDeInit() {
  const bool ok = Diag_FRB_DeInit();
  __android_log_print(ANDROID_LOG_ERROR, kDiagTag,
                      ok ? "Diag Logging: Deinitialized DIAG library \n"
                         : "Diag Logging: Failed to Deinitialize DIAG library \n");
  return ok;
}

void diagLogStatus(std::list<int>& activeIds, std::list<int>& ids) {
  __android_log_print(ANDROID_LOG_ERROR, kDiagTag, "Diag Logging: diagLogStatus called");
  // |activeIds| and |ids| must be different lists: passing one list for both would empty the input
  // before the loop reads it.
  activeIds.clear();
  for (const int id : ids) {
    int32_t code = 0;
    if (!tavo::diagLogCode(id, code)) {
      __android_log_print(ANDROID_LOG_ERROR, kDiagTag,
                          "Diag Logging: no log code for packet id %d, skipped \n", id);
      continue;
    }
    const bool active = log_status(code);
    __android_log_print(ANDROID_LOG_ERROR, kDiagTag, "Diag Logging: Log Status for %x is %d \n",
                        static_cast<unsigned int>(code), active ? 1 : 0);
    if (active) {
      // The identifier goes back to the caller, not the code that was queried: identifier 1 is
      // looked up as 0x1758 and returned as 1.
      activeIds.push_back(id);
      __android_log_print(ANDROID_LOG_ERROR, kDiagTag,
                          "Diag Logging: Added active log packet for %x in the list \n",
                          static_cast<unsigned int>(id));
    }
  }
}

bool diagDeliverLogPacket(int packetID, std::string logPacket) {
  __android_log_print(ANDROID_LOG_ERROR, kDiagTag,
                      "Diag Logging: diagDeliverLogPacket called: packetID = %d, "
                      "logPacket_length = %d ",
                      packetID, static_cast<int>(logPacket.size()));
  int32_t code = 0;
  if (!tavo::diagLogCode(packetID, code)) {
    __android_log_print(ANDROID_LOG_ERROR, kDiagTag,
                        "Diag Logging: no log code for packet id %d, packet refused", packetID);
    return false;
  }
  const uint64_t size = logPacket.size();
  // The limit is tested by subtraction, on the payload alone: 4294967283 bytes pass, and one more
  // would need a record length beyond 4294967295.
  if (size > std::numeric_limits<uint32_t>::max() - kHeaderSize) {
    __android_log_print(ANDROID_LOG_ERROR, kDiagTag,
                        "Diag Logging: log packet too long, packet refused");
    return false;
  }
  // A 100-byte packet asks for a 112-byte record, an empty one for the 12 header bytes alone.
  uint8_t* record = static_cast<uint8_t*>(log_alloc(code, static_cast<uint32_t>(size + kHeaderSize)));
  if (record == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kDiagTag, "Diag Logging: diag_log_ptr is NULL");
    return false;
  }
  if (size > 0) std::memcpy(record + kHeaderSize, logPacket.data(), size);
  __android_log_print(ANDROID_LOG_ERROR, kDiagTag, "Diag Logging: log_commit called");
  // Committed once the payload is in place; the record is not touched after this call.
  log_commit(record);
  return true;
}
