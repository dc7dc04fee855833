/*
 * Checks how the layer translates open flags and file modes in both directions, then its memory
 * mapping, random bytes and seeded random numbers. The translations run through tables of expected
 * pairs. The mapping tests use a file of one page and judge the outcome from outside the layer,
 * through /proc/self/maps or by reading the file with pread, so they depend on a Linux /proc.
 */
#include "os/ruvos_shm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "os/ruvos_error.h"
#include "tests/os/temp_dir.h"

namespace {

using embms_test::TempDir;

TEST(RuvosUtilFlagTest, ConvertsOpenFlagsBothWays) {
  // The access mode is a two-bit field that sits one bit higher in the layer: 0x02 and 0x04 become
  // 1 and 2, and 0x06 becomes 3. Bits from 0x40 upwards are dropped.
  const struct {
    uint32_t layer;
    uint32_t platform;
  } to_platform[] = {
      {0x00, 0},
      {0x01, 0},  // bit 0x01 has no platform counterpart
      {0x02, O_WRONLY},
      {0x04, O_RDWR},
      {0x06, 3},
      {0x08 | 0x04, 0x42},
      {0x08, O_CREAT},
      {0x10, O_EXCL},
      {0x20, O_NONBLOCK},
      {0x02 | 0x08 | 0x10, O_WRONLY | O_CREAT | O_EXCL},
      {0x3F, 3 | 0x40 | 0x80 | 0x800},
      {0xFFFFFFC0u, 0},
  };
  for (const auto& c : to_platform) {
    EXPECT_EQ(ruvos_util_flag_to_platform(c.layer), c.platform) << std::hex << c.layer;
  }
  // Not a full inverse: layer bit 0x01 cannot come back, and O_APPEND and O_TRUNC are lost. 0x42
  // is O_CREAT with O_RDWR and gives 0x08 | 0x04 = 0x0C.
  const struct {
    uint32_t platform;
    uint32_t layer;
  } from_platform[] = {
      {0x42, 0x0C},
      {O_RDONLY, 0},
      {O_WRONLY, 0x02},
      {O_RDWR, 0x04},
      {3, 0x06},
      {O_CREAT | O_EXCL | O_NONBLOCK, 0x38},
      {O_APPEND | O_TRUNC, 0},  // not converted
  };
  for (const auto& c : from_platform) {
    EXPECT_EQ(ruvos_util_flag_from_platform(c.platform), c.layer) << std::hex << c.platform;
  }
}

TEST(RuvosUtilModeTest, ConvertsModesBothWays) {
  // Single permission bits: each triple is reversed.
  const struct {
    int32_t layer;
    uint32_t platform;
  } bits[] = {
      {0x001, S_IROTH}, {0x002, S_IWOTH}, {0x004, S_IXOTH}, {0x008, S_IRGRP}, {0x010, S_IWGRP},
      {0x020, S_IXGRP}, {0x040, S_IRUSR}, {0x080, S_IWUSR}, {0x100, S_IXUSR},
  };
  // In the layer, read is the lowest bit of a triple and execute the highest. Layer 0x001 is
  // therefore read for others, which is 4 on the platform, and 0x004 is execute, which is 1.
  for (const auto& b : bits) {
    EXPECT_EQ(ruvos_util_mode_to_platform(b.layer), b.platform) << std::hex << b.layer;
    EXPECT_EQ(ruvos_util_mode_from_platform(b.platform), static_cast<uint32_t>(b.layer))
        << std::hex << b.platform;
  }

  // 0x0C9 is 0x080 | 0x040 | 0x008 | 0x001, which is 0644, and 0x400 adds the regular-file type
  // 0x8000, giving 0x81A4. Directory and regular file together simply add up to 0xC000, but 0x800
  // takes precedence over 0x400 and yields a link's 0xA000 either way.
  const struct {
    int32_t layer;
    uint32_t platform;
  } to_platform[] = {
      {0x400 | 0x0C9, 0x81A4},  // regular file, 0644
      {0x200 | 0x1ED, 0x41ED},  // directory, 0755
      {0x200 | 0x400, 0xC000},  // bit by bit
      {0x800, 0xA000},
      {0x800 | 0x400, 0xA000},
      {0x1000, 0},
  };
  for (const auto& c : to_platform) {
    EXPECT_EQ(ruvos_util_mode_to_platform(c.layer), c.platform) << std::hex << c.layer;
  }

  // A link's type 0xA000 contains the regular-file bit 0x8000, so it comes back as 0x800 | 0x400,
  // and with all nine permission bits as 0xDFF. A FIFO has neither type bit and keeps just its
  // permissions.
  const struct {
    uint32_t platform;
    uint32_t layer;
  } from_platform[] = {
      {0x81A4, 0x4C9},                 // regular file, 0644
      {0xA1FF, 0xDFF},                 // symbolic link, 0777
      {0x41ED, 0x3ED},                 // directory, 0755
      {S_IFSOCK | 0600, 0x600 | 0x0C0},  // 0xC000: both type bits, not a link
      {S_IFIFO | 0600, 0x0C0},
      {S_ISUID | S_ISGID | S_ISVTX, 0},
  };
  for (const auto& c : from_platform) {
    EXPECT_EQ(ruvos_util_mode_from_platform(c.platform), c.layer) << std::hex << c.platform;
  }
}

// Permission column ("rw-s") of the mapping that starts at |address|.
std::string MappingPermissions(const void* address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const uintptr_t start = reinterpret_cast<uintptr_t>(address);
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions;
    fields >> range >> permissions;
    // A line begins with "<start>-<end>" in hexadecimal. The start must match exactly, so an
    // address inside a mapping is not found.
    if (std::stoull(range.substr(0, range.find('-')), nullptr, 16) == start) return permissions;
  }
  // Matches none of the expected columns, so a mapping that is not listed fails the comparison.
  return "";
}

class RuvosShmMapTest : public testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<uint64_t>(ruvos_shm_getpagesize());
    path_ = dir_.Child("backing");
    fd_ = open(path_.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd_, 0);
    // The file needs a full page behind it, since touching a mapped page that lies wholly past the
    // end of a file raises SIGBUS.
    ASSERT_EQ(ftruncate(fd_, static_cast<off_t>(page_)), 0);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when fd_ may still be -1.
    if (fd_ >= 0) close(fd_);
  }

  TempDir dir_;
  std::string path_;
  int fd_ = -1;
  uint64_t page_ = 0;
};

TEST_F(RuvosShmMapTest, ConvertsProtectionAndKind) {
  EXPECT_EQ(page_, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  // Protection bits are 0x1 execute, 0x2 read and 0x4 write, so read and execute are swapped
  // against the platform's PROT values. 0xFA has just 0x2 in its low three bits and maps as read.
  // For the kind, bit 0 alone decides: 3 is shared, 0xFE is private.
  const struct {
    uint8_t protection;
    uint8_t kind;
    const char* permissions;
  } cases[] = {
      {0x2, 0, "r--p"}, {0x6, 1, "rw-s"},    {0x6, 0, "rw-p"},
      {0x2, 3, "r--s"}, {0x6, 0xFE, "rw-p"}, {0xFA, 1, "r--s"},  // other bits dropped
  };
  for (const auto& c : cases) {
    void* mapped = ruvos_shm_mmap(nullptr, page_, c.protection, c.kind, fd_, 0);
    ASSERT_NE(mapped, PLATFORM_MAP_FAILED);
    EXPECT_EQ(MappingPermissions(mapped), c.permissions)
        << int{c.protection} << "/" << int{c.kind};
    EXPECT_EQ(ruvos_shm_munmap(mapped, page_), 0);
  }

  // Execute needs a file the system lets us run: this test's own binary.
  const int self = open("/proc/self/exe", O_RDONLY);
  ASSERT_GE(self, 0);
  void* code = ruvos_shm_mmap(nullptr, page_, 0x3, 0, self, 0);
  ASSERT_NE(code, PLATFORM_MAP_FAILED);
  EXPECT_EQ(MappingPermissions(code), "r-xp");
  EXPECT_EQ(ruvos_shm_munmap(code, page_), 0);
  close(self);
}

TEST_F(RuvosShmMapTest, SharedWritableMappingReachesTheFile) {
  void* mapped = ruvos_shm_mmap(nullptr, page_, 0x6, 1, fd_, 0);
  ASSERT_NE(mapped, PLATFORM_MAP_FAILED);
  std::memcpy(mapped, "shared", 6);
  ASSERT_EQ(ruvos_shm_munmap(mapped, page_), 0);
  char buffer[6] = {};
  // No msync is needed first, because on Linux a shared mapping and pread see the same cached
  // pages.
  ASSERT_EQ(pread(fd_, buffer, sizeof(buffer), 0), 6);
  EXPECT_EQ(std::string(buffer, 6), "shared");

  // A private mapping keeps its writes to itself.
  mapped = ruvos_shm_mmap(nullptr, page_, 0x6, 0, fd_, 0);
  ASSERT_NE(mapped, PLATFORM_MAP_FAILED);
  std::memcpy(mapped, "xxxxxx", 6);
  ASSERT_EQ(ruvos_shm_munmap(mapped, page_), 0);
  ASSERT_EQ(pread(fd_, buffer, sizeof(buffer), 0), 6);
  EXPECT_EQ(std::string(buffer, 6), "shared");
}

TEST_F(RuvosShmMapTest, FailuresReturnTheMapFailedValue) {
  // Failure is the address with all bits set, not null, so callers must compare with this value.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(PLATFORM_MAP_FAILED), ~uintptr_t{0});
  errno = 0;
  EXPECT_EQ(ruvos_shm_mmap(nullptr, 0, 0x2, 1, fd_, 0), PLATFORM_MAP_FAILED);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  EXPECT_EQ(ruvos_shm_mmap(nullptr, page_, 0x2, 1, -1, 0), PLATFORM_MAP_FAILED);
  EXPECT_EQ(ruvos_getlasterror(), 9u);

  // A duplicate is closed so that fd_ stays open for the fixture. The second close fails as long
  // as nothing has reused the number in between.
  const int copy = dup(fd_);
  ASSERT_GE(copy, 0);
  EXPECT_EQ(ruvos_shm_close(copy), 0);
  EXPECT_EQ(ruvos_shm_close(copy), -1);
  EXPECT_EQ(ruvos_getlasterror(), 9u);
}

TEST(RuvosRandomTest, FillsBuffersFromTheSystemSource) {
  errno = 0;
  EXPECT_EQ(ruvos_getrandombytes(nullptr, 16), -1);
  // A null buffer is refused even for zero bytes, whereas zero bytes into a real buffer succeed
  // and write nothing.
  EXPECT_EQ(ruvos_getrandombytes(nullptr, 0), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);

  uint8_t untouched[4] = {1, 2, 3, 4};
  EXPECT_EQ(ruvos_getrandombytes(untouched, 0), 0);
  EXPECT_EQ(untouched[0], 1);

  uint8_t first[16] = {};
  uint8_t second[16] = {};
  const uint8_t zero[16] = {};
  ASSERT_EQ(ruvos_getrandombytes(first, sizeof(first)), 0);
  ASSERT_EQ(ruvos_getrandombytes(second, sizeof(second)), 0);
  // 128 random bits: equal to zero or to each other only by a broken source.
  EXPECT_NE(std::memcmp(first, zero, sizeof(first)), 0);
  EXPECT_NE(std::memcmp(first, second, sizeof(first)), 0);
}

TEST(RuvosRandomTest, SeedingRepeatsThePlatformSequence) {
  ruvos_srand(1234);
  const int32_t a = ruvos_rand();
  const int32_t b = ruvos_rand();
  // The same seed restarts the sequence, so the next two draws must match in order. Another draw
  // in between would shift them.
  ruvos_srand(1234);
  EXPECT_EQ(ruvos_rand(), a);
  EXPECT_EQ(ruvos_rand(), b);
  EXPECT_GE(a, 0);
}

}  // namespace
