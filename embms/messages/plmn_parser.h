// PLMN identities (MCC and MNC) read out of the serving cell's SIB text.
//
// Free functions over byte spans; they keep no state, allocate nothing and take
// no lock, and run on the caller's thread (the service cache calls the parser
// under its own lock, which guards the text and the identity table). No
// function reads a byte outside the span it is given: the text need not end
// with a NUL byte. Lines go to the Android log at error priority under the tag
// "LUMO_SERVER".
#ifndef EMBMS_MESSAGES_PLMN_PARSER_H_
#define EMBMS_MESSAGES_PLMN_PARSER_H_

#include <cstdint>

namespace tavo {

// A read-only view of bytes the caller owns; passed and returned by value. It is
// empty when its length is 0 or its pointer is null.
struct embms_binary_data_type {
  uint64_t length;
  const uint8_t* data;
};

// One PLMN identity: ASCII digits at positions 0 to 2; the caller's zeroed
// storage supplies the terminating NUL (position 3 is never written).
struct plmn_type {
  char mcc[4];
  char mnc[4];
};
static_assert(sizeof(plmn_type) == 8, "plmn_type is two 4-byte codes");

// Results of the parsers.
constexpr int kPlmnParseOk = 0;
constexpr int kPlmnParseError = 2;

// The canonical empty span: length 0, null pointer.
embms_binary_data_type GetEmptyBinaryDataType();
bool IsBinaryDataEmpty(embms_binary_data_type span);

// The rest of |text| from the first occurrence of the NUL-terminated |pattern|,
// or the empty span. An empty pattern matches at offset 0.
embms_binary_data_type FindPattern(embms_binary_data_type text, const char* pattern);

// Reads up to three digits of one code into digits[0..2]. |format| is
// "mcc[%d] = %c" or "mnc[%d] = %c"; |entry| runs from the start of the current
// entry to the end of the text, |next| from the start of the following entry
// (empty for the last entry). Occurrences at or after |next| belong to later
// entries and are never read: an entry without an occurrence of its own fails
// with "plmn list doesn't contain any mcc or mnc". Returns kPlmnParseOk or
// kPlmnParseError.
int ParseMccMnc(embms_binary_data_type entry, embms_binary_data_type next, const char* format,
                char* digits);

// Reads at most |maxCount| identities of the "plmn_IdentityList[i]" entries of
// |bin_data| into plmn[0..] and their number into *plmn_len. An entry without
// an MCC of its own takes the previous identity's MCC. Returns kPlmnParseOk or
// kPlmnParseError; after an error *plmn_len counts the entries completed before
// the failing one.
int ParseEmbmsPLMN(embms_binary_data_type bin_data, unsigned int maxCount,
                   unsigned int* plmn_len, plmn_type* plmn);

}  // namespace tavo

#endif  // EMBMS_MESSAGES_PLMN_PARSER_H_
