/*
 * Checks how the os layer numbers errors and filters its debug output. Layer codes go through a
 * table to platform errno values and back. The last-error calls use the same conversion with errno
 * as their storage, so a code that is set need not read back unchanged. The debug mask and its
 * first-call initialisation are process-wide state, so the steps of the mask test depend on their
 * order.
 */
#include "os/ruvos_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/log_capture.h"

namespace {

struct ConversionRow {
  uint32_t layer;
  int64_t to_platform;
};

TEST(RuvosErrorTest, ConvertsThroughTheTableInBothDirections) {
  const ConversionRow rows[] = {
      {0, 0},    {11, 35},  {15, 125}, {35, 11},   {36, 115},  {60, 110},
      {62, 40},  {63, 36},  {66, 39},  {67, 75},   {26, 4294967294LL},
      {31, 4294967294LL},   {68, 4294967294LL},    {70, 4294967294LL},
      {1000, 4294967294LL},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ruvos_error_convert_to_platform(row.layer), row.to_platform) << row.layer;
  }
  EXPECT_EQ(ruvos_error_convert_from_platform(35), 11u);
  EXPECT_EQ(ruvos_error_convert_from_platform(11), 35u);
  // 87 comes back as 69, the code that also answers the other unmatched inputs here, so the
  // original number is lost.
  EXPECT_EQ(ruvos_error_convert_from_platform(87), 69u);
  // The first of the three rows without a platform value wins.
  EXPECT_EQ(ruvos_error_convert_from_platform(4294967294ULL), 68u);
  // -2 widened to 64 bits is not the zero-extended pattern.
  EXPECT_EQ(ruvos_error_convert_from_platform(static_cast<uint64_t>(int64_t{-2})), 69u);
}

TEST(RuvosErrorTest, LastErrorTravelsThroughErrno) {
  errno = 110;
  EXPECT_EQ(ruvos_getlasterror(), 60u);
  errno = -2;
  EXPECT_EQ(ruvos_getlasterror(), 69u);
  ruvos_setlasterror(36);
  EXPECT_EQ(errno, 115);
  // 31 maps to 4294967294, which becomes -2 in the int errno. Reading it back widens the sign,
  // misses the table and gives 69, so 68 set below also returns as 69.
  ruvos_setlasterror(31);
  EXPECT_EQ(errno, -2);
  ruvos_setlasterror(68);
  EXPECT_EQ(ruvos_getlasterror(), 69u);
}

// Process-wide mask: this test owns it and restores the initial value.
TEST(RuvosErrorTest, MaskGatesPrintsAndFollowsTheShiftChain) {
  embms_test::ScopedLogCapture capture;
  ruvos_dbg_msg(nullptr, 0, 0x80000000u, "before %d", 1);
  EXPECT_EQ(capture.Count("ruvos", "before 1"), 1u);

  const struct { uint64_t level; uint64_t mask; } chain[] = {
      {16, 0x7FFFFFF0}, {8, 0x7FFFFFF8}, {2, 0x7FFFFFFE}, {1, 0x7FFFFFFF},
      {0, 0x7FFFFFFF},  {3, 0x7FFFFFFE}, {6, 0x7FFFFFFD},
  };
  for (const auto& row : chain) {
    ruvos_dbg_set_mask(row.level);
    EXPECT_EQ(ruvos_dbg_get_mask(), row.mask) << row.level;
  }

  // Level 0 leaves 0x7FFFFFFF, which lacks bit 31, so a level that printed under the initial mask
  // is now dropped.
  ruvos_dbg_set_mask(0);
  ruvos_dbg_msg(nullptr, 0, 0x80000000u, "bit31");
  EXPECT_FALSE(capture.Contains("ruvos", "bit31"));

  ruvos_dbg_set_mask(16);
  capture.Clear();
  // Under mask 0x7FFFFFF0 level 8 shares no bit and is dropped, while 24 (16 + 8) passes on its 16
  // bit.
  ruvos_dbg_msg(nullptr, 0, 8, "mask8");
  ruvos_dbg_msg(nullptr, 0, 16, "mask16 %s", "on");
  ruvos_dbg_msg(nullptr, 0, 24, "mask24");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].priority, 3);
  EXPECT_EQ(lines[0].tag, "ruvos");
  EXPECT_EQ(lines[0].text, "mask16 on");
  EXPECT_EQ(lines[1].text, "mask24");

  capture.Clear();
  ruvos_dbg_assert(nullptr, 0, 1);
  EXPECT_TRUE(capture.Lines().empty());
  ruvos_dbg_assert(nullptr, 0, 0);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].text, "ASSERTION failed, program terminating");

  // ruvos_dbg_lib_init restores the full mask only on its first call.
  EXPECT_EQ(ruvos_dbg_lib_init(), 1);
  EXPECT_EQ(ruvos_dbg_get_mask(), 0xFFFFFFFFu);
  ruvos_dbg_set_mask(16);
  EXPECT_EQ(ruvos_dbg_lib_init(), 1);
  EXPECT_EQ(ruvos_dbg_get_mask(), 0x7FFFFFF0u);
}

}  // namespace
