// libFuzzer target: arbitrary bytes as the SIB text handed to the PLMN parser.
// The text is copied into a heap block of exactly its size with no NUL after
// it, so any read past the span is reported.
//
// Besides memory safety, the result is checked against the text: the count
// and the result agree with the entries the text holds, every identity is a
// well-formed code of one to three digits, each digit is the one the text
// gives at its position inside that identity's own entry (an entry without an
// MCC of its own repeats the previous identity's), nothing is written past the
// failing entry, and a smaller table reads the same first identity.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "embms/messages/plmn_parser.h"

namespace {

constexpr char kEntryPrefix[] = "plmn_IdentityList[";
constexpr size_t kTable = 16;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsBlank(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The text as a byte range; the end of the range or a NUL byte ends a read,
// as it ends sscanf's string.
struct Text {
  const uint8_t* bytes;
  size_t size;

  bool End(size_t pos) const { return pos >= size || bytes[pos] == '\0'; }

  // Offsets of |pattern| in [from, to), in order (patterns here cannot
  // overlap themselves).
  std::vector<size_t> Occurrences(const char* pattern, size_t from, size_t to) const {
    std::vector<size_t> found;
    const size_t p = std::strlen(pattern);
    for (size_t i = from; i + p <= size && i < to; ++i) {
      if (std::memcmp(bytes + i, pattern, p) == 0) found.push_back(i);
    }
    return found;
  }

  // Reads "<blanks><sign><digits>" at |pos| as sscanf's %d does; false when no
  // digit follows. |value| saturates far above any index.
  bool ReadNumber(size_t* pos, long long* value) const {
    while (!End(*pos) && IsBlank(bytes[*pos])) ++*pos;
    bool negative = false;
    if (!End(*pos) && (bytes[*pos] == '+' || bytes[*pos] == '-')) {
      negative = bytes[*pos] == '-';
      ++*pos;
    }
    if (End(*pos) || !IsDigit(bytes[*pos])) return false;
    long long v = 0;
    while (!End(*pos) && IsDigit(bytes[*pos])) {
      if (v < 1000000) v = v * 10 + (bytes[*pos] - '0');
      ++*pos;
    }
    *value = negative ? -v : v;
    return true;
  }

  // The character that "<prefix>%d] = %c" read at |at| gives for position
  // |k|; false when the occurrence does not read as that position and a
  // digit.
  bool DigitAt(size_t at, size_t prefix_length, long long k, char* digit) const {
    size_t pos = at + prefix_length;
    long long index = 0;
    if (!ReadNumber(&pos, &index) || index != k) return false;
    if (End(pos) || bytes[pos] != ']') return false;
    ++pos;
    while (!End(pos) && IsBlank(bytes[pos])) ++pos;
    if (End(pos) || bytes[pos] != '=') return false;
    ++pos;
    while (!End(pos) && IsBlank(bytes[pos])) ++pos;
    if (End(pos) || !IsDigit(bytes[pos])) return false;
    *digit = static_cast<char>(bytes[pos]);
    return true;
  }
};

// Digits at 0..n-1 and zeros after them, position 3 never written.
size_t CodeLength(const char (&code)[4]) {
  size_t n = 0;
  while (n < 3 && code[n] != '\0') {
    Check(IsDigit(static_cast<uint8_t>(code[n])));
    ++n;
  }
  for (size_t k = n; k < 4; ++k) Check(code[k] == '\0');
  return n;
}

// |code| is the code of |prefix| that entry [from, to) gives: one digit per
// occurrence of the prefix inside the entry, up to three, each read at its
// position.
void CheckCodeOfEntry(const Text& text, const char* prefix, size_t from, size_t to,
                      const char (&code)[4]) {
  const std::vector<size_t> occurrences = text.Occurrences(prefix, from, to);
  const size_t n = CodeLength(code);
  Check(n == (occurrences.size() < 3 ? occurrences.size() : 3));
  for (size_t k = 0; k < n; ++k) {
    char digit = 0;
    Check(text.DigitAt(occurrences[k], std::strlen(prefix), static_cast<long long>(k), &digit));
    Check(code[k] == digit);
  }
}

bool AllZero(const tavo::plmn_type& identity) {
  static const tavo::plmn_type kZero{};
  return std::memcmp(&identity, &kZero, sizeof(identity)) == 0;
}

// The result of one parse into a table of |capacity| against the text.
void CheckParse(const Text& text, int result, unsigned int count, const tavo::plmn_type* table,
                size_t capacity) {
  Check(result == tavo::kPlmnParseOk || result == tavo::kPlmnParseError);
  const std::vector<size_t> entries = text.Occurrences(kEntryPrefix, 0, text.size);
  Check(count <= capacity && count <= entries.size());
  if (result == tavo::kPlmnParseOk) {
    // Every entry, or as many as the table holds.
    Check(count >= 1);
    Check(count == entries.size() || count == capacity);
  } else {
    Check(entries.empty() || (count < entries.size() && count < capacity));
  }
  for (size_t i = 0; i < count; ++i) {
    const size_t from = entries[i];
    const size_t to = i + 1 < entries.size() ? entries[i + 1] : text.size;
    // A readable entry index is the entry's place (the closing bracket is
    // not needed for the index to count as read).
    size_t pos = from + std::strlen(kEntryPrefix);
    long long index = 0;
    if (text.ReadNumber(&pos, &index)) Check(index == static_cast<long long>(i));
    CheckCodeOfEntry(text, "mnc[", from, to, table[i].mnc);
    Check(CodeLength(table[i].mnc) >= 1);
    if (!text.Occurrences("mcc[", from, to).empty()) {
      CheckCodeOfEntry(text, "mcc[", from, to, table[i].mcc);
    } else {
      // Only a later entry may leave its MCC out: it repeats the previous one.
      Check(i > 0 && std::memcmp(table[i].mcc, table[i - 1].mcc, 4) == 0);
    }
    Check(CodeLength(table[i].mcc) >= 1);
  }
  // The failing entry's slot may hold some digits; nothing after it is touched.
  if (count < capacity) {
    CodeLength(table[count].mcc);
    CodeLength(table[count].mnc);
  }
  for (size_t i = count + 1; i < capacity; ++i) Check(AllZero(table[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  const tavo::embms_binary_data_type span{size, size == 0 ? nullptr : bytes.get()};
  const Text text{bytes.get(), size};

  tavo::plmn_type plmn[kTable];
  std::memset(plmn, 0, sizeof(plmn));
  unsigned int count = 77;
  const int result = tavo::ParseEmbmsPLMN(span, kTable, &count, plmn);
  if (size == 0) {
    Check(result == tavo::kPlmnParseError && count == 77);  // count untouched
  } else {
    CheckParse(text, result, count, plmn, kTable);
  }

  // A table of one: never written past its end, and it reads the same first
  // identity (success whenever the large table read one).
  tavo::plmn_type small[2];
  std::memset(small, 0, sizeof(small));
  unsigned int small_count = 0;
  const int small_result = tavo::ParseEmbmsPLMN(span, 1, &small_count, small);
  Check(AllZero(small[1]));
  if (size != 0) {
    CheckParse(text, small_result, small_count, small, 1);
    Check((small_result == tavo::kPlmnParseOk) == (count >= 1));
    if (count >= 1) Check(std::memcmp(&small[0], &plmn[0], sizeof(small[0])) == 0);
  }

  // No table at all.
  unsigned int none_count = 5;
  Check(tavo::ParseEmbmsPLMN(span, 0, &none_count, plmn) == tavo::kPlmnParseError);
  Check(none_count == (size == 0 ? 5u : 0u));

  // The pattern search: the first occurrence, as the rest of the text.
  const tavo::embms_binary_data_type found = tavo::FindPattern(span, kEntryPrefix);
  const std::vector<size_t> entries = text.Occurrences(kEntryPrefix, 0, size);
  if (entries.empty()) {
    Check(tavo::IsBinaryDataEmpty(found));
  } else {
    Check(found.data == bytes.get() + entries[0] && found.length == size - entries[0]);
  }
  return 0;
}
