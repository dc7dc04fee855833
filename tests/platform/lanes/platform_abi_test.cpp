// Pins what differs, and what does not, between the build machine (x86_64)
// and the device (AArch64), so that code which assumes the wrong one fails
// on some lane: plain char and wchar_t signedness, long double precision,
// byte order, and the size and alignment of the fixed-width fields that
// byte records are made of.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

TEST(PlatformAbiTest, PlainCharAndWcharSignednessFollowTheArchitecture) {
  const unsigned char byte = 0xF1;
  const char as_char = static_cast<char>(byte);
#if defined(__aarch64__)
  // A modem byte read through plain char stays positive here...
  EXPECT_FALSE(std::is_signed<char>::value);
  EXPECT_EQ(CHAR_MIN, 0);
  EXPECT_EQ(static_cast<int>(as_char), 0xF1);
  EXPECT_FALSE(std::is_signed<wchar_t>::value);
#elif defined(__x86_64__)
  // ...and turns negative here: decode bytes as uint8_t, never as char.
  EXPECT_TRUE(std::is_signed<char>::value);
  EXPECT_EQ(CHAR_MIN, -128);
  EXPECT_EQ(static_cast<int>(as_char), 0xF1 - 0x100);
  EXPECT_TRUE(std::is_signed<wchar_t>::value);
#else
  GTEST_SKIP() << "no expectation recorded for this architecture";
#endif
  // Going through uint8_t gives the same value everywhere.
  EXPECT_EQ(static_cast<int>(static_cast<uint8_t>(as_char)), 0xF1);
}

TEST(PlatformAbiTest, LongDoublePrecisionDiffers) {
#if defined(__aarch64__)
  EXPECT_EQ(LDBL_MANT_DIG, 113);  // IEEE quad, in software
#elif defined(__x86_64__)
  EXPECT_EQ(LDBL_MANT_DIG, 64);  // x87 extended
#endif
  EXPECT_EQ(sizeof(long double), 16u);
}

// Both targets are LP64 and little-endian; a record laid over bytes still
// needs explicit byte order to stay correct on a big-endian peer.
TEST(PlatformAbiTest, Lp64LittleEndian) {
  static_assert(CHAR_BIT == 8, "octets");
  EXPECT_EQ(sizeof(long), 8u);
  EXPECT_EQ(sizeof(void*), 8u);
  EXPECT_EQ(sizeof(size_t), 8u);
  EXPECT_EQ(sizeof(int), 4u);
  const uint32_t word = 0x11223344u;
  uint8_t bytes[sizeof word];
  std::memcpy(bytes, &word, sizeof word);
  EXPECT_EQ(bytes[0], 0x44);
  EXPECT_EQ(bytes[3], 0x11);
}

struct U8ThenU64 {
  uint8_t tag;
  uint64_t value;
};
struct U8ThenU16 {
  uint8_t tag;
  uint16_t length;
};
struct U64ThenU8 {
  uint64_t value;
  uint8_t tag;
};

// A native struct is never a wire record: the compiler pads every field to
// its alignment, on both targets alike.
TEST(PlatformAbiTest, FixedWidthFieldsAlignToTheirSize) {
  EXPECT_EQ(sizeof(uint16_t), 2u);
  EXPECT_EQ(sizeof(uint32_t), 4u);
  EXPECT_EQ(sizeof(uint64_t), 8u);
  EXPECT_EQ(alignof(uint16_t), 2u);
  EXPECT_EQ(alignof(uint32_t), 4u);
  EXPECT_EQ(alignof(uint64_t), 8u);
  EXPECT_EQ(alignof(max_align_t), 16u);

  EXPECT_EQ(offsetof(U8ThenU64, value), 8u);
  EXPECT_EQ(sizeof(U8ThenU64), 16u);
  EXPECT_EQ(offsetof(U8ThenU16, length), 2u);
  EXPECT_EQ(sizeof(U8ThenU16), 4u);
  EXPECT_EQ(sizeof(U64ThenU8), 16u);  // tail padding
}

}  // namespace
