// The service cache: SIB assembly from numbered segments into the PLMN list,
// the emergency state, the SIB16 time information, and readers on other
// threads while the "CALLBACK" side writes.
#include <atomic>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "embms/service/embms_service_cache.h"
#include "tests/embms/messages/service_log_lines.h"
#include "tests/support/joining_thread.h"
#include "tests/support/log_capture.h"

namespace {

using embms_test::ScopedLogCapture;
using tavo::EmbmsServiceCache;

const std::string kTwoPlmns =
    "plmn_IdentityList[0] mcc[0] = 3 mcc[1] = 1 mcc[2] = 0 mnc[0] = 2 mnc[1] = 6 "
    "plmn_IdentityList[1] mcc[0] = 2 mcc[1] = 0 mcc[2] = 8 mnc[0] = 0 mnc[1] = 1 mnc[2] = 5";

// The cache logs through the service's logger at the level the service sets.
class EmbmsServiceCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    brin::logging::log_interface_adapter::get_logger_from_repository(
        brin::logging::kServiceLoggerName, brin::logging::LEVEL_DEBUG);
  }
};

struct Plmns {
  std::list<std::string> mcc;
  std::list<std::string> mnc;
};

Plmns ListOf(EmbmsServiceCache& cache) {
  Plmns p;
  cache.getMccMncList(p.mcc, p.mnc);
  return p;
}

// Splits |text| into segments of the given sizes (the last takes the rest).
std::vector<std::string> Split(const std::string& text, std::vector<size_t> sizes) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t s : sizes) {
    out.push_back(text.substr(at, s));
    at += s;
  }
  if (at < text.size()) out.push_back(text.substr(at));
  return out;
}

TEST_F(EmbmsServiceCacheTest, SegmentsAssembleIntoThePlmnList) {
  EmbmsServiceCache cache;
  const std::vector<std::string> parts = Split(kTwoPlmns, {60, 40});
  ASSERT_EQ(parts.size(), 3u);
  cache.initSibInfo(static_cast<uint16_t>(kTwoPlmns.size()));
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_FALSE(cache.isSibInfoValid()) << i;
    cache.fillSibInfo(static_cast<uint8_t>(i), parts[i].size(), parts[i]);
  }
  ASSERT_TRUE(cache.isSibInfoValid());
  Plmns p = ListOf(cache);
  EXPECT_EQ(p.mcc, (std::list<std::string>{"310", "208"}));
  EXPECT_EQ(p.mnc, (std::list<std::string>{"26", "015"}));

  // The lists are appended to, never cleared.
  cache.getMccMncList(p.mcc, p.mnc);
  EXPECT_EQ(p.mcc, (std::list<std::string>{"310", "208", "310", "208"}));
  EXPECT_EQ(p.mnc.size(), 4u);
}

// Every rejected segment leaves the assembly exactly as it was: a later
// segment with the expected sequence number completes it.
TEST_F(EmbmsServiceCacheTest, RejectedSegmentsChangeNothing) {
  struct Case {
    const char* name;
    uint8_t sequence;
    uint64_t length;
    std::string text;  // empty: the length's worth of the real text
    const char* line;
  };
  const std::string first = kTwoPlmns.substr(0, 60);
  const std::string rest = kTwoPlmns.substr(60);
  const std::vector<Case> cases = {
      {"repeat of segment 0", 0, 60, first, "EmbmsServiceCache::fillSibInfo sequence is incorrect"},
      {"skipped sequence", 2, rest.size(), rest,
       "EmbmsServiceCache::fillSibInfo sequence is incorrect"},
      {"overruns the buffer", 1, rest.size() + 1, rest + "x",
       "EmbmsServiceCache::fillSibInfo received size exceed allowed maximum"},
      {"huge length", 1, ~0ull, rest,
       "EmbmsServiceCache::fillSibInfo received size exceed allowed maximum"},
      {"text shorter than its length", 1, rest.size(), rest.substr(0, rest.size() - 5),
       "EmbmsServiceCache::fillSibInfo segment shorter than its length"},
  };
  EmbmsServiceCache cache;
  cache.initSibInfo(static_cast<uint16_t>(kTwoPlmns.size()));
  cache.fillSibInfo(0, first.size(), first);
  for (const Case& c : cases) {
    ScopedLogCapture logs;
    cache.fillSibInfo(c.sequence, c.length, c.text);
    EXPECT_FALSE(cache.isSibInfoValid()) << c.name;
    EXPECT_EQ(logs.Count("ruvos", c.line), 1u) << c.name;
  }
  cache.fillSibInfo(1, rest.size(), rest);
  ASSERT_TRUE(cache.isSibInfoValid());
  EXPECT_EQ(ListOf(cache).mcc, (std::list<std::string>{"310", "208"}));
}

TEST_F(EmbmsServiceCacheTest, SegmentsBeforeAnyAssembly) {
  EmbmsServiceCache cache;
  ScopedLogCapture logs;
  cache.fillSibInfo(0, 4, "abcd");
  cache.fillSibInfo(3, 4, "abcd");
  EXPECT_EQ(logs.Count("ruvos", "EmbmsServiceCache::fillSibInfo sib data in not initilaized"), 1u);
  EXPECT_EQ(logs.Count("ruvos", "EmbmsServiceCache::fillSibInfo sequence is incorrect"), 1u);
  EXPECT_FALSE(cache.isSibInfoValid());
  // An assembly started afterwards expects sequence 0.
  cache.initSibInfo(static_cast<uint16_t>(kTwoPlmns.size()));
  cache.fillSibInfo(0, kTwoPlmns.size(), kTwoPlmns);
  EXPECT_TRUE(cache.isSibInfoValid());
}

TEST_F(EmbmsServiceCacheTest, EmptyAssemblyAndParseFailure) {
  EmbmsServiceCache cache;
  cache.initSibInfo(0);
  cache.fillSibInfo(0, 1, "x");  // too long for an empty SIB
  cache.fillSibInfo(0, 0, "");   // completes it; an empty text does not parse
  EXPECT_FALSE(cache.isSibInfoValid());

  const std::string noPlmn = "no identity list here";
  cache.initSibInfo(static_cast<uint16_t>(noPlmn.size()));
  cache.fillSibInfo(0, noPlmn.size(), noPlmn);
  EXPECT_FALSE(cache.isSibInfoValid());
}

TEST_F(EmbmsServiceCacheTest, NewAssemblyDiscardsTheLastOne) {
  EmbmsServiceCache cache;
  cache.initSibInfo(static_cast<uint16_t>(kTwoPlmns.size()));
  cache.fillSibInfo(0, kTwoPlmns.size(), kTwoPlmns);
  ASSERT_TRUE(cache.isSibInfoValid());
  // A zero-length segment with the expected number parses the same bytes again.
  cache.fillSibInfo(1, 0, "");
  EXPECT_TRUE(cache.isSibInfoValid());

  cache.initSibInfo(100);
  EXPECT_FALSE(cache.isSibInfoValid());
  Plmns p = ListOf(cache);
  EXPECT_TRUE(p.mcc.empty());
  cache.fillSibInfo(2, 10, std::string(10, 'a'));  // the old numbering no longer counts
  const std::string one = "plmn_IdentityList[0] mcc[0] = 0 mcc[1] = 0 mcc[2] = 1 mnc[0] = 0 mnc[1] = 1";
  cache.initSibInfo(static_cast<uint16_t>(one.size()));
  cache.fillSibInfo(0, one.size(), one);
  ASSERT_TRUE(cache.isSibInfoValid());
  EXPECT_EQ(ListOf(cache).mcc, (std::list<std::string>{"001"}));
}

TEST_F(EmbmsServiceCacheTest, AtMostSixteenPlmns) {
  std::string text;
  for (int i = 0; i < 17; ++i) {
    text += "plmn_IdentityList[" + std::to_string(i) + "] mcc[0] = 1 mcc[1] = 2 mcc[2] = 3 " +
            "mnc[0] = " + std::to_string(i % 10) + " mnc[1] = 1 ";
  }
  EmbmsServiceCache cache;
  cache.initSibInfo(static_cast<uint16_t>(text.size()));
  cache.fillSibInfo(0, text.size(), text);
  ASSERT_TRUE(cache.isSibInfoValid());
  Plmns p = ListOf(cache);
  EXPECT_EQ(p.mcc.size(), 16u);
  EXPECT_EQ(p.mnc.size(), 16u);
  EXPECT_EQ(p.mnc.back(), "51");
}

TEST_F(EmbmsServiceCacheTest, EmergencyStateAndTimeInformation) {
  EmbmsServiceCache cache;
  EXPECT_FALSE(cache.isE911StateValid());
  EXPECT_FALSE(cache.getE911State());  // zero before anything is stored
  cache.setE911State(false);
  EXPECT_TRUE(cache.isE911StateValid());
  EXPECT_FALSE(cache.getE911State());
  cache.setE911State(true);
  EXPECT_TRUE(cache.getE911State());

  long long time = 7;
  bool tz = true;
  bool dst = true;
  int leap = 7;
  long offset = 7;
  EXPECT_FALSE(cache.isTimeInfoValid());
  cache.getTimeInfo(time, tz, dst, leap, offset);  // nothing stored: untouched
  EXPECT_EQ(time, 7);
  EXPECT_TRUE(tz);
  EXPECT_EQ(offset, 7);

  cache.setTimeInfo(1700000000123LL, false, true, -18, -3600);
  EXPECT_TRUE(cache.isTimeInfoValid());
  cache.getTimeInfo(time, tz, dst, leap, offset);
  EXPECT_EQ(time, 1700000000123LL);
  EXPECT_FALSE(tz);
  EXPECT_TRUE(dst);
  EXPECT_EQ(leap, -18);
  EXPECT_EQ(offset, -3600);
}

// Host threads read the time information while "CALLBACK" replaces it: a
// reader never sees half of an update.
TEST_F(EmbmsServiceCacheTest, ReadersNeverSeeAHalfUpdate) {
  EmbmsServiceCache cache;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  {
    embms_test::JoiningThread reader([&] {
      while (!stop.load()) {
        if (!cache.isTimeInfoValid()) continue;
        long long time = 0;
        bool tz = false;
        bool dst = false;
        int leap = 0;
        long offset = 0;
        cache.getTimeInfo(time, tz, dst, leap, offset);
        if (leap != static_cast<int>(time) || offset != static_cast<long>(time) * 2) ++torn;
        (void)cache.getE911State();
      }
    });
    for (int i = 1; i <= 20000; ++i) {
      cache.setTimeInfo(i, true, i % 2 == 0, i, static_cast<long>(i) * 2);
      cache.setE911State(i % 2 == 0);
    }
    stop = true;
  }
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
