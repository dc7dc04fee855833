// tavo::EmbmsServiceCache: what the service answers from memory or assembles
// over several modem messages: the emergency (E911) state, the SIB16 network
// time information, and the serving-cell SIB, which arrives as numbered text
// segments and from which the PLMN list (MCC, MNC) is parsed.
//
// Owned by one EmbmsService for its whole life. The setters and the SIB
// operations run on the "CALLBACK" loop; getE911State, getTimeInfo and the
// validity queries also run on host threads. `lock` (recursive, innermost of
// the system's locks: nothing else is called while it is held but the PLMN
// parser, allocation and logging) guards every value below; the three
// validity flags are atomics, written under the lock and read without it.
#ifndef EMBMS_SERVICE_EMBMS_SERVICE_CACHE_H_
#define EMBMS_SERVICE_EMBMS_SERVICE_CACHE_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "embms/messages/plmn_parser.h"
#include "os/ruvos_thread_annotations.h"
#include "runtime/base/mutex.h"
#include "runtime/logging/logger.h"

namespace tavo {

class EmbmsServiceCache {
 public:
  // Most PLMN identities kept from one SIB.
  static constexpr unsigned int kMaxPlmn = 16;

  EmbmsServiceCache();
  ~EmbmsServiceCache();

  EmbmsServiceCache(const EmbmsServiceCache&) = delete;
  EmbmsServiceCache& operator=(const EmbmsServiceCache&) = delete;

  // Emergency state; getE911State does not look at the validity flag (false
  // before the first setE911State).
  bool getE911State();
  void setE911State(bool state);
  bool isE911StateValid() const;

  // SIB16 time information. getTimeInfo leaves its out-parameters alone while
  // nothing was stored.
  void setTimeInfo(const long long& timeMseconds, const bool& timeZoneInfoValid,
                   const bool& dayLightSaving, const int& leapSeconds,
                   const long& localTimeOffset);
  void getTimeInfo(long long& timeMseconds, bool& timeZoneInfoValid, bool& dayLightSaving,
                   int& leapSeconds, long& localTimeOffset);
  bool isTimeInfoValid() const;

  // Starts a new SIB assembly of |total_size| bytes; discards the last one.
  void initSibInfo(uint16_t total_size);
  // Adds one segment; parses the PLMN list once the SIB is complete. A
  // segment with the wrong sequence number, with no assembly started, that
  // would overrun the assembly, or whose text is shorter than |sib_pkt_len|
  // changes nothing.
  void fillSibInfo(uint8_t sequence, uint64_t sib_pkt_len, std::string sib_pkt);
  bool isSibInfoValid() const;
  // Appends the parsed MCCs and MNCs, one pair per PLMN, to the two lists.
  void getMccMncList(std::list<std::string>& mccList, std::list<std::string>& mncList);

 private:
  brin::logging::logger_iface* logger;
  brin::base::mutex lock;

  std::atomic<bool> _e911StateValid;
  bool _e911State GUARDED_BY(lock);

  std::atomic<bool> _sibInfoValid;
  uint16_t _sibReceivedSize GUARDED_BY(lock);
  uint8_t _sibSequence GUARDED_BY(lock);
  // The assembly: bindata.length is the announced size, bindata.data points
  // into bindataBuffer (owned; null before the first initSibInfo).
  embms_binary_data_type bindata GUARDED_BY(lock);
  std::unique_ptr<uint8_t[]> bindataBuffer GUARDED_BY(lock);
  unsigned int plmn_len GUARDED_BY(lock);
  plmn_type _plmnInfo[kMaxPlmn] GUARDED_BY(lock);

  std::atomic<bool> _timeInfoValid;
  long long _timeMseconds GUARDED_BY(lock);
  bool _timeZoneInfoValid GUARDED_BY(lock);
  bool _dayLightSaving GUARDED_BY(lock);
  int _leapSeconds GUARDED_BY(lock);
  long _localTimeOffset GUARDED_BY(lock);
};

}  // namespace tavo

#endif  // EMBMS_SERVICE_EMBMS_SERVICE_CACHE_H_
