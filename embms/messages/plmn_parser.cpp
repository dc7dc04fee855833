/*
 * Walks SIB text for PLMN entries and turns them into ASCII MCC and MNC digits. ParseEmbmsPLMN
 * finds an entry and the start of the following one, then reads the codes through ParseMccMnc,
 * which locates a digit with FindCodeInEntry and converts it with ScanSpan. Spans run to the end
 * of the text, not of the entry, so an entry's limit is known only through |next|, which has to be
 * passed along. Digits go straight into the caller's array; it must be zeroed beforehand, because
 * digits missing from the text are not written.
 */
#include "embms/messages/plmn_parser.h"

#include <android/log.h>

#include <climits>
#include <cstring>

namespace tavo {
namespace {

constexpr const char* kLogTag = "LUMO_SERVER";
constexpr const char* kEntryPrefix = "plmn_IdentityList[";
constexpr const char* kEntryFormat = "plmn_IdentityList[%d]";
constexpr const char* kMccFormat = "mcc[%d] = %c";
constexpr const char* kMncFormat = "mnc[%d] = %c";
constexpr unsigned int kDigitsPerCode = 3;

// One converted value of ScanSpan.
struct ScanValue {
  int number;
  char character;
};

bool IsBlank(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

embms_binary_data_type Advance(embms_binary_data_type span, uint64_t count) {
  // Also keeps the unsigned subtraction below from wrapping when |count| is larger than the span.
  if (count >= span.length) return GetEmptyBinaryDataType();
  return embms_binary_data_type{span.length - count, span.data + count};
}

// Reads |format| from |text| the way sscanf reads it from a string that ends
// where the span ends (or at an earlier NUL byte), without reading past the
// span. Supports literal characters, blanks (any run of white space, also
// none), "%d" (optional white space, optional sign, decimal digits; saturated
// to the int range) and "%c" (one character). Stores at most |capacity| values
// and returns the number converted before the first mismatch.
int ScanSpan(embms_binary_data_type text, const char* format, ScanValue* values,
             int capacity) {
  if (IsBinaryDataEmpty(text) || format == nullptr) return 0;
  uint64_t pos = 0;
  const uint64_t end = text.length;
  // Tested before each read of text.data[pos]; the length comparison comes first, so the NUL test
  // cannot touch a byte past the span.
  auto at_end = [&]() { return pos >= end || text.data[pos] == '\0'; };
  int converted = 0;
  for (const char* f = format; *f != '\0'; ++f) {
    const auto fc = static_cast<uint8_t>(*f);
    if (IsBlank(fc)) {
      while (!at_end() && IsBlank(text.data[pos])) ++pos;
      continue;
    }
    if (fc != '%') {
      if (at_end() || text.data[pos] != fc) return converted;
      ++pos;
      continue;
    }
    ++f;
    if (*f == 'd') {
      while (!at_end() && IsBlank(text.data[pos])) ++pos;
      bool negative = false;
      if (!at_end() && (text.data[pos] == '+' || text.data[pos] == '-')) {
        negative = text.data[pos] == '-';
        ++pos;
      }
      if (at_end() || !IsDigit(text.data[pos])) return converted;
      long long value = 0;
      while (!at_end() && IsDigit(text.data[pos])) {
        // Digits stop being added once the value exceeds 2147483648, but they are still consumed.
        // The value therefore stays below 21474836490, well inside long long: "99999999999" stops
        // growing at 9999999999 and is clamped to 2147483647 below. The extra 1 over INT_MAX lets
        // "-2147483648" come out exactly.
        if (value <= static_cast<long long>(INT_MAX) + 1) {
          value = value * 10 + (text.data[pos] - '0');
        }
        ++pos;
      }
      if (negative) value = -value;
      if (value > INT_MAX) value = INT_MAX;
      if (value < INT_MIN) value = INT_MIN;
      if (converted >= capacity) return converted;
      values[converted].number = static_cast<int>(value);
      ++converted;
    } else if (*f == 'c') {
      // Unlike "%d", this skips no white space itself; in "mcc[%d] = %c" the blank before "%c"
      // does that, so "mcc[0] =   3" yields '3'.
      if (at_end()) return converted;
      if (converted >= capacity) return converted;
      values[converted].character = static_cast<char>(text.data[pos]);
      ++pos;
      ++converted;
    } else {
      return converted;  // no other conversion is used by this parser
    }
  }
  return converted;
}

// True when |m| starts inside a later entry than the one |next| closes.
bool BelongsToLaterEntry(embms_binary_data_type m, embms_binary_data_type next) {
  // The pointers can be compared because both spans view the same text. An empty |next| means the
  // last entry, to which the whole remaining text belongs.
  return !IsBinaryDataEmpty(next) && m.data >= next.data;
}

// The first occurrence of |prefix| in |entry| that lies before |next|, or the
// empty span.
embms_binary_data_type FindCodeInEntry(embms_binary_data_type entry, embms_binary_data_type next,
                                       const char* prefix) {
  const embms_binary_data_type m = FindPattern(entry, prefix);
  if (IsBinaryDataEmpty(m) || BelongsToLaterEntry(m, next)) return GetEmptyBinaryDataType();
  return m;
}

}  // namespace

embms_binary_data_type GetEmptyBinaryDataType() { return embms_binary_data_type{0, nullptr}; }

bool IsBinaryDataEmpty(embms_binary_data_type span) {
  return span.length == 0 || span.data == nullptr;
}

embms_binary_data_type FindPattern(embms_binary_data_type text, const char* pattern) {
  if (pattern == nullptr || IsBinaryDataEmpty(text)) return GetEmptyBinaryDataType();
  const uint64_t p = std::strlen(pattern);
  // Without this check text.length - p would wrap around and the loop would read past the span.
  if (text.length < p) return GetEmptyBinaryDataType();
  for (uint64_t i = 0; i <= text.length - p; ++i) {
    if (p == 0 || std::memcmp(text.data + i, pattern, p) == 0) {
      return embms_binary_data_type{text.length - i, text.data + i};
    }
  }
  return GetEmptyBinaryDataType();
}

int ParseMccMnc(embms_binary_data_type entry, embms_binary_data_type next, const char* format,
                char* digits) {
  // A null |format| selects "mcc[" here and then fails in ScanSpan, which converts nothing for it.
  const char* prefix = (format != nullptr && std::strstr(format, "mnc") != nullptr) ? "mnc["
                                                                                     : "mcc[";
  const uint64_t prefix_length = std::strlen(prefix);
  // Occurrences inside later entries are those entries' own digits.
  embms_binary_data_type m = FindCodeInEntry(entry, next, prefix);
  if (IsBinaryDataEmpty(m)) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "plmn list doesn't contain any mcc or mnc");
    return kPlmnParseError;
  }
  for (unsigned int k = 0; k < kDigitsPerCode; ++k) {
    if (k > 0) {
      // Steps over the prefix just read, otherwise the search would find the same occurrence
      // again.
      m = FindCodeInEntry(Advance(m, prefix_length), next, prefix);
      // Only the first digit is mandatory. A two-digit MNC "26" stores '2' and '6', finds no third
      // occurrence and succeeds with digits[2] untouched.
      if (IsBinaryDataEmpty(m)) return kPlmnParseOk;
    }
    ScanValue values[2] = {};
    if (ScanSpan(m, format, values, 2) < 2) {
      __android_log_print(ANDROID_LOG_ERROR, kLogTag, "cannot find %s%d]", prefix,
                          static_cast<int>(k));
      return kPlmnParseError;
    }
    const int index = values[0].number;
    const char value = values[1].character;
    // Digits must appear in ascending order without gaps: "mcc[0]" followed by "mcc[2]" fails at k
    // = 1, because index 2 is not the expected 1.
    if (index != static_cast<int>(k)) {
      __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                          "%s%d] index in wrong order. Expected index %d:, actural index %d",
                          prefix, index, static_cast<int>(k), index);
      return kPlmnParseError;
    }
    if (!IsDigit(static_cast<uint8_t>(value))) {
      __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                          "%s%d] value is not digit. Received value: %c", prefix,
                          static_cast<int>(k), value);
      return kPlmnParseError;
    }
    digits[k] = value;
  }
  return kPlmnParseOk;
}

int ParseEmbmsPLMN(embms_binary_data_type bin_data, unsigned int maxCount,
                   unsigned int* plmn_len, plmn_type* plmn) {
  if (IsBinaryDataEmpty(bin_data) || plmn_len == nullptr || plmn == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Invalid bin_data or plmn");
    return kPlmnParseError;
  }
  *plmn_len = 0;
  embms_binary_data_type cur = FindPattern(bin_data, kEntryPrefix);
  if (IsBinaryDataEmpty(cur)) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "bin_data doesn't contain any plmn");
    return kPlmnParseError;
  }
  // With |maxCount| 0 there is no slot to write, so the call fails before plmn[0] is touched.
  if (*plmn_len >= maxCount) return kPlmnParseError;
  const uint64_t entry_prefix_length = std::strlen(kEntryPrefix);
  for (;;) {
    // Searching behind the current prefix makes |next| start strictly later than |cur|, so the
    // loop advances on each pass and ends.
    const embms_binary_data_type next =
        FindPattern(Advance(cur, entry_prefix_length), kEntryPrefix);
    ScanValue index[1] = {};
    // The index is compared only if it can be read; the second entry must then say 1. An entry
    // whose index does not convert is accepted by position.
    if (ScanSpan(cur, kEntryFormat, index, 1) == 1 &&
        index[0].number != static_cast<int>(*plmn_len)) {
      __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                          "result == 1 && plmn_index != *plmn_len");
      return kPlmnParseError;
    }
    plmn_type& identity = plmn[*plmn_len];
    int r = kPlmnParseOk;
    // The first entry has no predecessor, so a missing MCC there goes to ParseMccMnc and is
    // reported as an error.
    if (*plmn_len > 0 && IsBinaryDataEmpty(FindCodeInEntry(cur, next, "mcc["))) {
      // The MCC is left out of an entry when it equals the previous entry's.
      const plmn_type& previous = plmn[*plmn_len - 1];
      for (unsigned int k = 0; k < kDigitsPerCode; ++k) {
        // Positions that hold no digit in the previous MCC are skipped, leaving the caller's zero
        // in place as terminator.
        if (IsDigit(static_cast<uint8_t>(previous.mcc[k]))) identity.mcc[k] = previous.mcc[k];
      }
    } else {
      r = ParseMccMnc(cur, next, kMccFormat, identity.mcc);
    }
    if (r != kPlmnParseOk) {
      __android_log_print(ANDROID_LOG_ERROR, kLogTag, "cannot get mcc from plmn_list");
      return r;
    }
    r = ParseMccMnc(cur, next, kMncFormat, identity.mnc);
    if (r != kPlmnParseOk) {
      __android_log_print(ANDROID_LOG_ERROR, kLogTag, "cannot get mnc from plmn_list");
      return r;
    }
    // Counted only once both codes are in. After an error, plmn[*plmn_len] may already hold some
    // digits of the failed entry and must not be used.
    ++*plmn_len;
    // Entries beyond |maxCount| are ignored, and the call still succeeds.
    if (IsBinaryDataEmpty(next) || *plmn_len >= maxCount) return kPlmnParseOk;
    cur = next;
  }
}

}  // namespace tavo
