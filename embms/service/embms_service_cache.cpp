// tavo::EmbmsServiceCache: emergency state, SIB16 time information and the
// serving-cell SIB assembly with its PLMN list.
#include "embms/service/embms_service_cache.h"

#include <cstring>

namespace tavo {

// Holds three independent sets of answers behind one lock, each with a flag that tells whether it
// was ever filled. Emergency state and time are plain stores that overwrite the previous values.
// The SIB takes several calls: initSibInfo sizes and clears the assembly, fillSibInfo appends
// segments in number order from 0, and the segment that fills the buffer triggers the PLMN parse
// within the same call. Only a successful parse raises the SIB flag, after which getMccMncList has
// a list worth reading.
EmbmsServiceCache::EmbmsServiceCache()
    : logger(brin::logging::service_logger()),
      _e911StateValid(false),
      _e911State(false),
      _sibInfoValid(false),
      _sibReceivedSize(0),
      _sibSequence(0),
      bindata{0, nullptr},
      plmn_len(0),
      _plmnInfo{},
      _timeInfoValid(false),
      _timeMseconds(0),
      _timeZoneInfoValid(false),
      _dayLightSaving(false),
      _leapSeconds(0),
      _localTimeOffset(0) {
  BRIN_LOG(logger, brin::logging::LEVEL_INFO, "EmbmsServiceCache Constructor Called");
}

EmbmsServiceCache::~EmbmsServiceCache() {
  BRIN_LOG(logger, brin::logging::LEVEL_INFO, "EmbmsServiceCache Destructor Called");
  // bindataBuffer frees the last assembly buffer.
}

bool EmbmsServiceCache::getE911State() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "EmbmsServiceCache::getE911State Called");
  brin::base::scope_lock guard(lock);
  return _e911State;
}

void EmbmsServiceCache::setE911State(bool state) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "EmbmsServiceCache::setE911State Called");
  brin::base::scope_lock guard(lock);
  _e911State = state;
  // Nothing in this class clears this flag again, so once a state is stored, later calls only
  // replace its value.
  _e911StateValid.store(true, std::memory_order_release);
}

bool EmbmsServiceCache::isE911StateValid() const {
  return _e911StateValid.load(std::memory_order_acquire);
}

void EmbmsServiceCache::setTimeInfo(const long long& timeMseconds, const bool& timeZoneInfoValid,
                                    const bool& dayLightSaving, const int& leapSeconds,
                                    const long& localTimeOffset) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "EmbmsServiceCache::setTimeInfo Called");
  brin::base::scope_lock guard(lock);
  _timeMseconds = timeMseconds;
  _timeZoneInfoValid = timeZoneInfoValid;
  _dayLightSaving = dayLightSaving;
  _leapSeconds = leapSeconds;
  _localTimeOffset = localTimeOffset;
  // Raised within the same locked section as the five values, so getTimeInfo copies either a whole
  // old set or a whole new one, never a mix.
  _timeInfoValid.store(true, std::memory_order_release);
}

void EmbmsServiceCache::getTimeInfo(long long& timeMseconds, bool& timeZoneInfoValid,
                                    bool& dayLightSaving, int& leapSeconds,
                                    long& localTimeOffset) {
  brin::base::scope_lock guard(lock);
  const bool valid = _timeInfoValid.load(std::memory_order_acquire);
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
           "EmbmsServiceCache::getTimeInfo Called, _timeInfoValid: " << valid);
  // The caller gets no sign of this early return, so it must ask isTimeInfoValid or preset its
  // variables.
  if (!valid) return;
  timeMseconds = _timeMseconds;
  timeZoneInfoValid = _timeZoneInfoValid;
  dayLightSaving = _dayLightSaving;
  leapSeconds = _leapSeconds;
  localTimeOffset = _localTimeOffset;
}

bool EmbmsServiceCache::isTimeInfoValid() const {
  return _timeInfoValid.load(std::memory_order_acquire);
}

void EmbmsServiceCache::initSibInfo(uint16_t total_size) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
           "EmbmsServiceCache::initSibInfo Called, total_size: " << total_size);
  brin::base::scope_lock guard(lock);
  // Lowered before the old list is wiped, so lock-free readers stop relying on it first. A reader
  // that saw true just before finds plmn_len 0 and gets no entries.
  _sibInfoValid.store(false, std::memory_order_release);
  _sibReceivedSize = 0;
  _sibSequence = 0;
  if (bindataBuffer) {
    BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "delete bindata");
    bindataBuffer.reset();
  }
  // A size of 0 still gives a buffer (of no bytes): the assembly is started.
  bindataBuffer.reset(new uint8_t[total_size]());
  bindata.length = total_size;
  // A borrowed pointer: it must follow every replacement of the buffer, or the parser would read
  // freed memory.
  bindata.data = bindataBuffer.get();
  plmn_len = 0;
  std::memset(_plmnInfo, 0, sizeof(_plmnInfo));
}

void EmbmsServiceCache::fillSibInfo(uint8_t sequence, uint64_t sib_pkt_len, std::string sib_pkt) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "EmbmsServiceCache::fillSibInfo called");
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
           "EmbmsServiceCache::fillSibInfo sequence: " << static_cast<unsigned int>(sequence)
                                                       << " sib_pkt_len: " << sib_pkt_len
                                                       << " sib_pkt size: " << sib_pkt.size());
  brin::base::scope_lock guard(lock);
  // With segment 0 taken, 1 is expected, so a repeated 0 or an early 2 is dropped. After a lost
  // segment the later ones stay refused until the missing number arrives or initSibInfo restarts
  // the count.
  if (sequence != _sibSequence) {
    BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
             "EmbmsServiceCache::fillSibInfo sequence is incorrect");
    return;
  }
  if (!bindataBuffer) {
    BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
             "EmbmsServiceCache::fillSibInfo sib data in not initilaized");
    return;
  }
  // Compared without wrap-around: the received size never exceeds the length.
  if (sib_pkt_len > bindata.length - _sibReceivedSize) {
    BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
             "EmbmsServiceCache::fillSibInfo received size exceed allowed maximum");
    return;
  }
  // Without this check the copy would read past the end of the text. Longer text is accepted and
  // its surplus ignored.
  if (sib_pkt.size() < sib_pkt_len) {
    BRIN_LOG(logger, brin::logging::LEVEL_ERROR,
             "EmbmsServiceCache::fillSibInfo segment shorter than its length: "
                 << sib_pkt.size() << " < " << sib_pkt_len);
    return;
  }
  // Advanced only after every check has passed, so a refused segment can be sent again under the
  // same number. The count wraps from 255 to 0.
  _sibSequence = static_cast<uint8_t>(sequence + 1);
  if (sib_pkt_len > 0) std::memcpy(bindataBuffer.get() + _sibReceivedSize, sib_pkt.data(), sib_pkt_len);
  // The sum cannot exceed the announced 16-bit size, so the cast loses nothing.
  _sibReceivedSize = static_cast<uint16_t>(_sibReceivedSize + sib_pkt_len);
  // With 300 bytes announced, a segment of 200 returns here; a further 100 makes 300 and goes on
  // to the parse.
  if (_sibReceivedSize < bindata.length) return;

  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
           "EmbmsServiceCache::fillSibInfo All Indications Received");
  const int result = ParseEmbmsPLMN(bindata, kMaxPlmn, &plmn_len, _plmnInfo);
  // The assembly is already full at this point, so another attempt with new data needs a fresh
  // initSibInfo.
  if (result != kPlmnParseOk) {
    BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
             "EmbmsServiceCache::fillSibInfo failed to populate PLMN from SIB Info");
    return;
  }
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "populatePlmnInfoFromSibInfo is Successful ");
  _sibInfoValid.store(true, std::memory_order_release);
}

bool EmbmsServiceCache::isSibInfoValid() const {
  return _sibInfoValid.load(std::memory_order_acquire);
}

// Does not consult the validity flag and does not empty the lists passed in; callers check
// isSibInfoValid first.
void EmbmsServiceCache::getMccMncList(std::list<std::string>& mccList,
                                      std::list<std::string>& mncList) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "EmbmsServiceCache::getMccMncList Called");
  brin::base::scope_lock guard(lock);
  // Keeps the loop inside the array even if the parser's count were larger: 20 would give 16.
  const unsigned int count = plmn_len < kMaxPlmn ? plmn_len : kMaxPlmn;
  for (unsigned int i = 0; i < count; ++i) {
    // Position 3 is never written by the parser, so each code ends there.
    const std::string mcc(_plmnInfo[i].mcc, strnlen(_plmnInfo[i].mcc, sizeof(_plmnInfo[i].mcc)));
    const std::string mnc(_plmnInfo[i].mnc, strnlen(_plmnInfo[i].mnc, sizeof(_plmnInfo[i].mnc)));
    BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
             "EmbmsServiceCache::getMccMncList mcc: " << mcc << " mnc: " << mnc);
    mccList.push_back(mcc);
    mncList.push_back(mnc);
  }
}

}  // namespace tavo
