// Phase-1 stubs of tavo::EmbmsServiceCache.
#include "embms/service/embms_service_cache.h"

namespace tavo {

EmbmsServiceCache::EmbmsServiceCache()
    : logger(nullptr),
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
      _localTimeOffset(0) {}

EmbmsServiceCache::~EmbmsServiceCache() {}

bool EmbmsServiceCache::getE911State() { return false; }
void EmbmsServiceCache::setE911State(bool) {}
bool EmbmsServiceCache::isE911StateValid() const { return false; }
void EmbmsServiceCache::setTimeInfo(const long long&, const bool&, const bool&, const int&,
                                    const long&) {}
void EmbmsServiceCache::getTimeInfo(long long&, bool&, bool&, int&, long&) {}
bool EmbmsServiceCache::isTimeInfoValid() const { return false; }
void EmbmsServiceCache::initSibInfo(uint16_t) {}
void EmbmsServiceCache::fillSibInfo(uint8_t, uint64_t, std::string) {}
bool EmbmsServiceCache::isSibInfoValid() const { return false; }
void EmbmsServiceCache::getMccMncList(std::list<std::string>&, std::list<std::string>&) {}

}  // namespace tavo
