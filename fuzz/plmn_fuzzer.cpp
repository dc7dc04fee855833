// libFuzzer target: arbitrary bytes as the SIB text handed to the PLMN parser.
// The text is copied into a heap block of exactly its size with no NUL after
// it, so any read past the span is reported.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "embms/messages/plmn_parser.h"

namespace {

bool OnlyDigitsOrZero(const char (&code)[4]) {
  for (int k = 0; k < 3; ++k) {
    if (code[k] != '\0' && (code[k] < '0' || code[k] > '9')) return false;
  }
  return code[3] == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> text(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(text.get(), data, size);
  const tavo::embms_binary_data_type span{size, size == 0 ? nullptr : text.get()};

  tavo::plmn_type plmn[16];
  std::memset(plmn, 0, sizeof(plmn));
  unsigned int count = 0;
  const int result = tavo::ParseEmbmsPLMN(span, 16, &count, plmn);
  if (result != tavo::kPlmnParseOk && result != tavo::kPlmnParseError) __builtin_trap();
  if (count > 16) __builtin_trap();
  if (result == tavo::kPlmnParseOk && count == 0) __builtin_trap();  // success needs one identity
  for (const tavo::plmn_type& identity : plmn) {
    if (!OnlyDigitsOrZero(identity.mcc) || !OnlyDigitsOrZero(identity.mnc)) __builtin_trap();
  }

  // A smaller table is never written past its end.
  tavo::plmn_type small[2];
  std::memset(small, 0, sizeof(small));
  unsigned int small_count = 0;
  tavo::ParseEmbmsPLMN(span, 1, &small_count, small);
  if (small_count > 1 || small[1].mcc[0] != '\0' || small[1].mnc[0] != '\0') __builtin_trap();

  tavo::FindPattern(span, "plmn_IdentityList[");
  return 0;
}
