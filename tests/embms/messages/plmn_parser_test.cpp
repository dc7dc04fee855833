/*
 * Checks a text parser that turns "plmn_IdentityList[n] mcc[k] = d mnc[k] = d" into digit strings,
 * from its search helper up to the whole-text call. ParseEmbmsPLMN is driven by one table that
 * pins the return code, the count, the digits left in the output array and the exact error lines
 * in the log. ParseMccMnc is tested on its own with the start of one entry and the start of the
 * next, since the next entry bounds the search. The last tests put the text directly before an
 * unreadable page, so that reading past its end crashes instead of passing by luck.
 */
#include "embms/messages/plmn_parser.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace tavo {
namespace {

const char kTag[] = "LUMO_SERVER";

// The span borrows the string's bytes, so the string must outlive each use of it. A string literal
// passed here becomes a temporary that lasts only to the end of the full expression.
embms_binary_data_type SpanOf(const std::string& text) {
  return embms_binary_data_type{text.size(), reinterpret_cast<const uint8_t*>(text.data())};
}

// The two-entry SIB text: entry 0 is MCC 123 / MNC 45, entry 1 MCC 678 / MNC 901.
const char kTwoEntries[] =
    "plmn_IdentityList[0] mcc[0] = 1 mcc[1] = 2 mcc[2] = 3 mnc[0] = 4 mnc[1] = 5 "
    "plmn_IdentityList[1] mcc[0] = 6 mcc[1] = 7 mcc[2] = 8 mnc[0] = 9 mnc[1] = 0 mnc[2] = 1";

// A hit is returned as the rest of the text from the match onward: "xmcc[mcc[" searched for "mcc["
// gives offset 1 and length 8, not the second match at 5. An empty pattern matches at offset 0.
TEST(FindPatternTest, FindsFirstFullOccurrenceOnly) {
  struct Case {
    std::string text;
    const char* pattern;
    long offset;  // -1: not found
  };
  const Case cases[] = {
      {"abc", "bc", 1},  // ends exactly at the end of the text
      {"abc", "abd", -1},
      {"abc", "abc", 0},
      {"abc", "abcd", -1},
      {"0123456789", "plmn_IdentityList[", -1},
      {"xmcc[mcc[", "mcc[", 1},
      {"abc", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.pattern);
    const embms_binary_data_type text = SpanOf(c.text);
    const embms_binary_data_type found = FindPattern(text, c.pattern);
    if (c.offset < 0) {
      EXPECT_TRUE(IsBinaryDataEmpty(found));
      EXPECT_EQ(found.data, nullptr);
      EXPECT_EQ(found.length, 0u);
    } else {
      // Comparing pointers, not contents, proves that the result is a view into the same buffer.
      EXPECT_EQ(found.data, text.data + c.offset);
      EXPECT_EQ(found.length, text.length - static_cast<uint64_t>(c.offset));
    }
  }
  // Empty text stays empty even for the empty pattern, which does match in "abc".
  EXPECT_TRUE(IsBinaryDataEmpty(FindPattern(GetEmptyBinaryDataType(), "")));
}

// Either condition alone makes a span empty, so a stale length beside a null pointer must not be
// trusted.
TEST(BinaryDataTest, EmptyWhenLengthZeroOrPointerNull) {
  const uint8_t byte = 'a';
  EXPECT_TRUE(IsBinaryDataEmpty(embms_binary_data_type{5, nullptr}));
  EXPECT_TRUE(IsBinaryDataEmpty(embms_binary_data_type{0, &byte}));
  EXPECT_FALSE(IsBinaryDataEmpty(embms_binary_data_type{1, &byte}));
  const embms_binary_data_type empty = GetEmptyBinaryDataType();
  EXPECT_EQ(empty.length, 0u);
  EXPECT_EQ(empty.data, nullptr);
}

// One row of input and expectations. On failure, identities may still list digits, because the
// parser leaves what it had read in the slot that failed without counting that slot.
struct PlmnCase {
  const char* name;
  std::string text;
  unsigned int max_count;
  int result;
  unsigned int count;
  std::vector<std::pair<std::string, std::string>> identities;  // (mcc, mnc) read
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name where it would
// otherwise dump the struct's bytes.
void PrintTo(const PlmnCase& c, std::ostream* os) { *os << c.name; }

class ParseEmbmsPlmnTest : public ::testing::TestWithParam<PlmnCase> {};

TEST_P(ParseEmbmsPlmnTest, ReadsIdentitiesAndReportsFaults) {
  const PlmnCase& c = GetParam();
  embms_test::ScopedLogCapture capture;
  plmn_type plmn[16];
  std::memset(plmn, 0, sizeof(plmn));
  // The 99 differs from every expected count, so a row expecting 0 passes only if the parser
  // really wrote 0.
  unsigned int count = 99;
  EXPECT_EQ(ParseEmbmsPLMN(SpanOf(c.text), c.max_count, &count, plmn), c.result);
  EXPECT_EQ(count, c.count);
  for (size_t i = 0; i < c.identities.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(plmn[i].mcc), c.identities[i].first);
    EXPECT_EQ(std::string(plmn[i].mnc), c.identities[i].second);
  }
  // All 16 slots are checked, used or not: the fourth byte must stay NUL, or a three-digit code
  // such as "901" would not be terminated.
  for (const plmn_type& identity : plmn) {
    EXPECT_EQ(identity.mcc[3], '\0');
    EXPECT_EQ(identity.mnc[3], '\0');
  }
  EXPECT_EQ(capture.Texts(kTag), c.lines);
  for (const auto& line : capture.Lines()) EXPECT_EQ(line.priority, 6);
}

// Builds one entry more than the 16-slot array holds. Entry 16 would read as 316 / 06 and has to
// be left out without an error when max_count is 16.
std::string SeventeenEntries() {
  std::string text;
  for (int i = 0; i < 17; ++i) {
    text += "plmn_IdentityList[" + std::to_string(i) + "] mcc[0] = 3 mcc[1] = 1 mcc[2] = " +
            std::to_string(i % 10) + " mnc[0] = 0 mnc[1] = " + std::to_string(i % 10) + "\n";
  }
  return text;
}

// Result 0 is success and 2 is failure. A numeric list index must equal the number of entries
// already stored, while the non-numeric "x" passes. The two codes differ when missing: an entry
// without mcc takes the previous entry's, so entry 1 becomes 123 / 98, but a missing mnc fails and
// is not taken from the next entry. Digit positions must rise from 0, so mcc[2] straight after
// mcc[0] fails and leaves "1" in the slot.
const PlmnCase kPlmnCases[] = {
    {"TwoEntries", kTwoEntries, 16, 0, 2, {{"123", "45"}, {"678", "901"}}, {}},
    {"MaxCountStopsEarly", kTwoEntries, 1, 0, 1, {{"123", "45"}}, {}},
    {"MaxCountZero", kTwoEntries, 0, 2, 0, {}, {}},
    {"EntriesBeyondMaxCountIgnored", SeventeenEntries(), 16, 0, 16,
     {{"310", "00"}, {"311", "01"}}, {}},
    {"FirstIndexNotZero",
     "plmn_IdentityList[1] mcc[0] = 1 mcc[1] = 2 mcc[2] = 3 mnc[0] = 4 mnc[1] = 5", 16, 2, 0,
     {}, {"result == 1 && plmn_index != *plmn_len"}},
    {"IndexNotANumberIsAccepted",
     "plmn_IdentityList[x] mcc[0] = 1 mcc[1] = 2 mcc[2] = 3 mnc[0] = 4 mnc[1] = 5", 16, 0, 1,
     {{"123", "45"}}, {}},
    {"NoBlanksAroundEquals",
     "plmn_IdentityList[0]mcc[0]=2mcc[1]=4mcc[2]=6mnc[0]=0mnc[1]=1mnc[2]=9", 16, 0, 1,
     {{"246", "019"}}, {}},
    {"DigitPositionOutOfOrder",
     "plmn_IdentityList[0] mcc[0] = 1 mcc[2] = 3 mnc[0] = 4 mnc[1] = 5", 16, 2, 0, {{"1", ""}},
     {"mcc[2] index in wrong order. Expected index 1:, actural index 2",
      "cannot get mcc from plmn_list"}},
    {"DigitIsALetter", "plmn_IdentityList[0] mcc[0] = q mnc[0] = 4 mnc[1] = 5", 16, 2, 0, {},
     {"mcc[0] value is not digit. Received value: q", "cannot get mcc from plmn_list"}},
    {"MncDigitIsALetter", "plmn_IdentityList[0] mcc[0] = 1 mcc[1] = 2 mnc[0] = Z", 16, 2, 0,
     {{"12", ""}},
     {"mnc[0] value is not digit. Received value: Z", "cannot get mnc from plmn_list"}},
    {"OccurrenceWithoutValue", "plmn_IdentityList[0] mcc[0] = 1 mcc[", 16, 2, 0, {{"1", ""}},
     {"cannot find mcc[1]", "cannot get mcc from plmn_list"}},
    {"LaterEntryWithoutMccTakesPreviousMcc",
     "plmn_IdentityList[0] mcc[0] = 1 mcc[1] = 2 mcc[2] = 3 mnc[0] = 4 mnc[1] = 5 "
     "plmn_IdentityList[1] mnc[0] = 9 mnc[1] = 8 "
     "plmn_IdentityList[2] mcc[0] = 6 mcc[1] = 7 mcc[2] = 8 mnc[0] = 0 mnc[1] = 1",
     16, 0, 3, {{"123", "45"}, {"123", "98"}, {"678", "01"}}, {}},
    {"LastEntryWithoutMccTakesPreviousMcc",
     "plmn_IdentityList[0] mcc[0] = 2 mcc[1] = 6 mcc[2] = 2 mnc[0] = 0 mnc[1] = 1 "
     "plmn_IdentityList[1] mnc[0] = 0 mnc[1] = 2 mnc[2] = 3",
     16, 0, 2, {{"262", "01"}, {"262", "023"}}, {}},
    {"FirstEntryWithoutMcc",
     "plmn_IdentityList[0] mnc[0] = 4 mnc[1] = 5 "
     "plmn_IdentityList[1] mcc[0] = 6 mcc[1] = 7 mcc[2] = 8 mnc[0] = 9 mnc[1] = 0",
     16, 2, 0, {{"", ""}},
     {"plmn list doesn't contain any mcc or mnc", "cannot get mcc from plmn_list"}},
    {"EntryWithoutMncDoesNotBorrowNextEntrys",
     "plmn_IdentityList[0] mcc[0] = 1 mcc[1] = 2 mcc[2] = 3 "
     "plmn_IdentityList[1] mcc[0] = 6 mcc[1] = 7 mcc[2] = 8 mnc[0] = 9 mnc[1] = 0",
     16, 2, 0, {{"123", ""}},
     {"plmn list doesn't contain any mcc or mnc", "cannot get mnc from plmn_list"}},
    {"SecondEntryFailsKeepsFirst",
     "plmn_IdentityList[0] mcc[0] = 1 mcc[1] = 2 mcc[2] = 3 mnc[0] = 4 mnc[1] = 5 "
     "plmn_IdentityList[2] mcc[0] = 6 mnc[0] = 9",
     16, 2, 1, {{"123", "45"}}, {"result == 1 && plmn_index != *plmn_len"}},
    {"NoPlmnInText", "mcc[0] = 1 mnc[0] = 2", 16, 2, 0, {},
     {"bin_data doesn't contain any plmn"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseEmbmsPlmnTest, ::testing::ValuesIn(kPlmnCases),
                         [](const ::testing::TestParamInfo<PlmnCase>& param_info) {
                           // GoogleTest appends this to the test name, so each name must be unique
                           // and contain no blanks or punctuation.
                           return std::string(param_info.param.name);
                         });

// Argument errors return before count is written, so it keeps its 7. This differs from a text
// without any entry, which fails with count set to 0.
TEST(ParseEmbmsPlmnArgumentsTest, RefusesEmptyTextAndNullOutputsWithoutTouchingCount) {
  embms_test::ScopedLogCapture capture;
  plmn_type plmn[16] = {};
  unsigned int count = 7;
  const std::string text = kTwoEntries;
  EXPECT_EQ(ParseEmbmsPLMN(GetEmptyBinaryDataType(), 16, &count, plmn), 2);
  EXPECT_EQ(ParseEmbmsPLMN(embms_binary_data_type{text.size(), nullptr}, 16, &count, plmn), 2);
  EXPECT_EQ(ParseEmbmsPLMN(SpanOf(text), 16, &count, nullptr), 2);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(ParseEmbmsPLMN(SpanOf(text), 16, nullptr, plmn), 2);
  EXPECT_EQ(capture.Texts(kTag), std::vector<std::string>(4, "Invalid bin_data or plmn"));
}

TEST(ParseMccMncTest, ReadsOnlyTheCurrentEntrysOccurrences) {
  struct Case {
    const char* name;
    std::string text;  // entry 0, optionally followed by entry 1
    const char* format;
    int result;
    std::string digits;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"ThreeDigits", "plmn_IdentityList[0] mnc[0] = 9 mnc[1] = 0 mnc[2] = 1", "mnc[%d] = %c",
       0, "901", {}},
      {"StopsAtNextEntry", kTwoEntries, "mnc[%d] = %c", 0, "45", {}},
      {"OnlyInNextEntry",
       "plmn_IdentityList[0] mnc[0] = 4 plmn_IdentityList[1] mcc[0] = 6 mnc[0] = 9",
       "mcc[%d] = %c", 2, "", {"plmn list doesn't contain any mcc or mnc"}},
      {"Nowhere", "plmn_IdentityList[0] mcc[0] = 1", "mnc[%d] = %c", 2, "",
       {"plmn list doesn't contain any mcc or mnc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    embms_test::ScopedLogCapture capture;
    const embms_binary_data_type entry = SpanOf(c.text);
    // The search starts one byte in, because at offset 0 it would find the current entry again.
    // With a single entry the result is empty, which stands for "no next entry".
    const embms_binary_data_type next =
        FindPattern(embms_binary_data_type{entry.length - 1, entry.data + 1},
                    "plmn_IdentityList[");
    char digits[4] = {};
    EXPECT_EQ(ParseMccMnc(entry, next, c.format, digits), c.result);
    EXPECT_EQ(std::string(digits), c.digits);
    EXPECT_EQ(capture.Texts(kTag), c.lines);
  }
}

// Places a text so that its last byte is the last readable byte before a
// PROT_NONE page: any read past the span faults.
class GuardedText {
 public:
  // Two adjacent pages are mapped and the second is made unreadable. The page size is asked for at
  // run time because it differs between systems.
  GuardedText() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* mem = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    EXPECT_NE(mem, MAP_FAILED);
    base_ = static_cast<uint8_t*>(mem);
    EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
  }
  ~GuardedText() { munmap(base_, 2 * page_); }
  // The destructor unmaps the pages, so a copy would unmap them a second time.
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;

  // Right-aligns the text against the guard page: with 4096-byte pages, 100 bytes start at offset
  // 3996. Each call overwrites the same area, so a span from an earlier call is no longer valid.
  embms_binary_data_type Place(const std::string& text) {
    EXPECT_LE(text.size(), page_);
    uint8_t* start = base_ + page_ - text.size();
    std::memcpy(start, text.data(), text.size());
    return embms_binary_data_type{text.size(), start};
  }

 private:
  size_t page_;
  uint8_t* base_ = nullptr;
};

TEST(ParseEmbmsPlmnBoundsTest, TextEndingOnItsLastDigitIsReadInBounds) {
  GuardedText guarded;
  plmn_type plmn[16] = {};
  unsigned int count = 0;
  EXPECT_EQ(ParseEmbmsPLMN(guarded.Place(kTwoEntries), 16, &count, plmn), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(plmn[1].mcc, "678");
  EXPECT_STREQ(plmn[1].mnc, "901");
}

TEST(ParseEmbmsPlmnBoundsTest, EveryTruncationIsReadInBounds) {
  GuardedText guarded;
  // The third entry's first digit is '-', so that entry cannot complete at any cut and count stays
  // at 2 or below.
  const std::string full = std::string(kTwoEntries) + " plmn_IdentityList[2] mcc[0] = -";
  for (size_t n = 1; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    plmn_type plmn[16] = {};
    unsigned int count = 0;
    const int result = ParseEmbmsPLMN(guarded.Place(full.substr(0, n)), 16, &count, plmn);
    // A cut may fall after a complete entry or inside one, so both results are allowed. What must
    // hold at every length is that no read leaves the page and that only digits or NUL are stored.
    EXPECT_TRUE(result == 0 || result == 2);
    EXPECT_LE(count, 2u);
    for (const plmn_type& identity : plmn) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(identity.mcc[k] == '\0' || (identity.mcc[k] >= '0' && identity.mcc[k] <= '9'));
        EXPECT_TRUE(identity.mnc[k] == '\0' || (identity.mnc[k] >= '0' && identity.mnc[k] <= '9'));
      }
    }
  }
}

}  // namespace
}  // namespace tavo
