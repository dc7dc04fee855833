/*
 * Exercises the file layer against a real temporary directory: path translation between storage
 * prefixes, buffered streams, stat records, renaming and truncating, directory listing, and file
 * system and device queries. Most tests act through the layer and then ask the platform directly
 * for the size, mode or existence, so an error in the layer can't hide itself. Failures show in a
 * return value, with the reason in the last error, which lives in errno; tests clear errno where
 * an old value could pass for a new one. Storage prefixes and the device registry are process-wide
 * and are put back after use.
 */
#include "os/ruvos_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "tests/os/temp_dir.h"
#include "tests/support/log_capture.h"

namespace {

using embms_test::ScopedLogCapture;
using embms_test::TempDir;

constexpr char kTag[] = "ruvos";

// Writes through the C library, not the layer under test. A failed ASSERT here returns from this
// helper alone; the calling test carries on.
void WriteFile(const std::string& path, const std::string& contents) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(contents.data(), 1, contents.size(), file), contents.size());
  std::fclose(file);
}

// Reports what the file system holds, so bytes still buffered in an open stream are not counted
// until a flush or close.
uint64_t FileSize(const std::string& path) {
  struct stat platform;
  EXPECT_EQ(stat(path.c_str(), &platform), 0) << path;
  return static_cast<uint64_t>(platform.st_size);
}

// ---------------------------------------------------------------------------
// Storage-prefix translations.

enum class Translation { kNative, kApp };

struct TranslationCase {
  Translation function;
  uint32_t kind;
  const char* path;
  int16_t size;
  ruvos_error_type result;
  const char* text;  // expected buffer contents; null: buffer untouched
};

// A path that already starts with the target prefix is kept, so translating twice adds nothing.
// Otherwise the path is joined to the prefix with a single slash, whether or not it came with a
// leading one: "/x" and kind 2 give "/card0/x", "x" and kind 3 give "/card1/x".
TEST(RuvosFilePathTest, TranslatesAgainstTheStoragePrefixes) {
  const TranslationCase cases[] = {
      {Translation::kNative, 0, "/data/a", 64, 0, "/vesk/data/a"},
      {Translation::kNative, 0, "/vesk/data/a", 64, 0, "/vesk/data/a"},
      {Translation::kNative, 0, "data/a", 64, 0, "/vesk/data/a"},
      {Translation::kNative, 1, "/data/a", 64, 0, "/vesk/data/a"},
      {Translation::kNative, 2, "/x", 64, 0, "/card0/x"},
      {Translation::kNative, 2, "/card0/x", 64, 0, "/card0/x"},
      {Translation::kNative, 3, "x", 64, 0, "/card1/x"},
      {Translation::kApp, 0, "/a", 64, 0, "/vesk/a"},
      {Translation::kApp, 3, "/card1/y", 64, 0, "/card1/y"},
      // "/vesk/data/a" is 12 characters: 13 bytes fit, 12 leave no room for
      // the terminator and report the truncated text.
      {Translation::kNative, 0, "/data/a", 13, 0, "/vesk/data/a"},
      {Translation::kNative, 0, "/data/a", 12, 22, "/vesk/data/"},
      {Translation::kNative, 0, "/vesk/data/a", 12, 22, "/vesk/data/"},
      {Translation::kNative, 4, "/data/a", 64, 22, nullptr},
      {Translation::kApp, 4, "/data/a", 64, 22, nullptr},
      {Translation::kNative, 0xFFFFFFFF, "/data/a", 64, 22, nullptr},
      // A size of 0 or less never reaches the buffer.
      {Translation::kNative, 0, "/data/a", 0, 22, nullptr},
      {Translation::kNative, 0, "/data/a", -1, 22, nullptr},
      {Translation::kApp, 2, "/data/a", -32768, 22, nullptr},
  };
  for (const auto& c : cases) {
    char buffer[64];
    // The '#' fill makes an untouched buffer recognisable by its first byte, and the terminator in
    // the last byte keeps string comparisons inside the array.
    std::memset(buffer, '#', sizeof(buffer));
    buffer[sizeof(buffer) - 1] = '\0';
    const ruvos_error_type result =
        c.function == Translation::kNative
            ? ruvos_file_get_native_path(c.kind, c.path, buffer, c.size)
            : ruvos_file_get_app_path(c.kind, c.path, buffer, c.size);
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " path " << c.path << " size "
                                    << c.size);
    EXPECT_EQ(result, c.result);
    if (c.text != nullptr) {
      EXPECT_STREQ(buffer, c.text);
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
  }
}

// Restores the prefix pointers a test redirects.
class StoragePrefixTest : public testing::Test {
 protected:
  // Runs after a failed assertion too, so a redirected prefix can't leak into the tests that
  // follow in this process.
  void TearDown() override {
    RUVOS_STORAGE_REMOTE_EXTERNAL0_APP_PREFIX = saved_app0_;
    RUVOS_STORAGE_REMOTE_EXTERNAL0_PREFIX = saved_card0_;
  }
  // Saved by member initialisers because gtest builds a new fixture object for each test, before
  // its body changes the pointers.
  const char* saved_app0_ = RUVOS_STORAGE_REMOTE_EXTERNAL0_APP_PREFIX;
  const char* saved_card0_ = RUVOS_STORAGE_REMOTE_EXTERNAL0_PREFIX;
};

TEST_F(StoragePrefixTest, ReadsThePrefixPointersAtEveryCall) {
  char buffer[64];
  RUVOS_STORAGE_REMOTE_EXTERNAL0_APP_PREFIX = "/app0/";
  // The other side's prefix is stripped before the target's is added: "/app0/x" leaves "x", which
  // becomes "/card0/x".
  ASSERT_EQ(ruvos_file_get_native_path(2, "/app0/x", buffer, sizeof(buffer)), 0u);
  EXPECT_STREQ(buffer, "/card0/x");
  ASSERT_EQ(ruvos_file_get_app_path(2, "/card0/x", buffer, sizeof(buffer)), 0u);
  EXPECT_STREQ(buffer, "/app0/x");
  // This path carries neither prefix, so it is kept whole under the target: "/app0/" plus
  // "other/x".
  ASSERT_EQ(ruvos_file_get_app_path(2, "/other/x", buffer, sizeof(buffer)), 0u);
  EXPECT_STREQ(buffer, "/app0/other/x");

  RUVOS_STORAGE_REMOTE_EXTERNAL0_PREFIX = "/mnt/sd/";
  ASSERT_EQ(ruvos_file_get_native_path(2, "/app0/x", buffer, sizeof(buffer)), 0u);
  EXPECT_STREQ(buffer, "/mnt/sd/x");
}

TEST_F(StoragePrefixTest, NullPrefixesAndArgumentsAreRefused) {
  char buffer[64] = "untouched";
  // A missing other prefix only removes that rule.
  RUVOS_STORAGE_REMOTE_EXTERNAL0_APP_PREFIX = nullptr;
  ASSERT_EQ(ruvos_file_get_native_path(2, "/x", buffer, sizeof(buffer)), 0u);
  EXPECT_STREQ(buffer, "/card0/x");
  // Without a target prefix there is nothing to build.
  std::strcpy(buffer, "untouched");
  EXPECT_EQ(ruvos_file_get_app_path(2, "/x", buffer, sizeof(buffer)), 22u);
  EXPECT_STREQ(buffer, "untouched");
  // Null arguments are refused for kind 0 as well, whose prefixes this test has not touched, so
  // the cause here is the argument and not a missing prefix.
  EXPECT_EQ(ruvos_file_get_native_path(0, nullptr, buffer, sizeof(buffer)), 22u);
  EXPECT_EQ(ruvos_file_get_native_path(0, "/x", nullptr, 64), 22u);
}

// ---------------------------------------------------------------------------
// Streams.

TEST(RuvosFileStreamTest, ReadsWritesSeeksAndReportsEndOfFile) {
  TempDir dir;
  const std::string path = dir.Child("data");
  ScopedLogCapture capture;

  FILE* out = ruvos_file_open(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  // The result counts bytes, not items as fwrite does: 2 items of 5 bytes give 10.
  EXPECT_EQ(ruvos_file_write("0123456789", 5, 2, out), 10u);
  EXPECT_EQ(ruvos_file_flush(out), 0);
  EXPECT_EQ(ruvos_file_tell(out), 10);
  EXPECT_EQ(ruvos_file_close(out), 0);
  EXPECT_EQ(FileSize(path), 10u);

  FILE* in = ruvos_file_open(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(ruvos_file_feof(in), 0);
  // 3 items of 4 bytes from 10 bytes: a short read at the end is no error.
  EXPECT_EQ(ruvos_file_read(buffer, 4, 3, in), 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  // The mark is set by the read that ran into the end, not by the position, and is reported as -1
  // instead of a positive value.
  EXPECT_EQ(ruvos_file_feof(in), -1);
  EXPECT_EQ(capture.Count(kTag, "File read error number"), 0u);

  struct SeekCase {
    int64_t offset;
    int32_t whence;
    int64_t position;
  };
  // Rows run in order on one stream, and the second depends on the first: 2 + 3 = 5. Whence 2
  // counts from the end, 10 - 1 = 9. A negative whence acts like 0, from the start, while 3 is
  // refused below.
  const SeekCase seeks[] = {{2, 0, 2}, {3, 1, 5}, {-1, 2, 9}, {4, -5, 4}, {0, -1, 0}};
  for (const auto& s : seeks) {
    EXPECT_EQ(ruvos_file_seek(in, s.offset, s.whence), 0) << s.whence;
    EXPECT_EQ(ruvos_file_tell(in), s.position) << s.whence;
  }
  EXPECT_EQ(ruvos_file_feof(in), 0);  // a seek clears the end-of-file mark
  EXPECT_EQ(ruvos_file_read(buffer, 1, 2, in), 2u);
  EXPECT_EQ(std::string(buffer, 2), "01");

  errno = 0;
  EXPECT_EQ(ruvos_file_seek(in, 0, 3), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  // The refused seek leaves the position where the two-byte read put it.
  EXPECT_EQ(ruvos_file_tell(in), 2);
  EXPECT_EQ(ruvos_file_close(in), 0);
}

TEST(RuvosFileStreamTest, PlatformErrorsAreLoggedWithTheirNumber) {
  TempDir dir;
  const std::string path = dir.Child("data");
  WriteFile(path, "abc");
  ScopedLogCapture capture;

  // Append mode gives a stream that can't be read yet keeps the existing three bytes, which the
  // size check at the end relies on.
  FILE* write_only = ruvos_file_open(path.c_str(), "ab");
  ASSERT_NE(write_only, nullptr);
  char buffer[8];
  EXPECT_EQ(ruvos_file_read(buffer, 1, 3, write_only), 0u);
  // 9 is the platform's bad-descriptor error, raised because the stream was not opened for this
  // direction.
  EXPECT_EQ(capture.Count(kTag, "File read error number 9"), 1u);
  ruvos_file_close(write_only);

  FILE* read_only = ruvos_file_open(path.c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(ruvos_file_write("xyz", 1, 3, read_only), 0u);
  EXPECT_EQ(capture.Count(kTag, "File write error number 9"), 1u);
  ruvos_file_close(read_only);
  EXPECT_EQ(FileSize(path), 3u);
}

TEST(RuvosFileStreamTest, OverflowingBlockSizesAreRefused) {
  TempDir dir;
  const std::string path = dir.Child("data");
  FILE* file = ruvos_file_open(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  char buffer[8] = {};
  // Each pair overflows 64 bits when multiplied. 2^33 times 2^33 is 2^66, which wraps to 0 and
  // would look like a harmless empty request if only the product were examined.
  const uint64_t half = uint64_t{1} << 33;
  struct {
    uint64_t size;
    uint64_t count;
  } const cases[] = {{half, half}, {UINT64_MAX, 2}, {3, UINT64_MAX / 2}};
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(ruvos_file_write(buffer, c.size, c.count, file), 0u);
    EXPECT_EQ(ruvos_getlasterror(), 22u);
    errno = 0;
    EXPECT_EQ(ruvos_file_read(buffer, c.size, c.count, file), 0u);
    EXPECT_EQ(ruvos_getlasterror(), 22u);
  }
  // Flushing first pushes out anything a refused write had left in the stream buffer, so a size of
  // 0 proves that nothing was accepted.
  ruvos_file_flush(file);
  EXPECT_EQ(FileSize(path), 0u);
  ruvos_file_close(file);
}

TEST(RuvosFileStreamTest, NullArgumentsGiveInvalidArgument) {
  TempDir dir;
  char buffer[4];
  uint64_t free_bytes = 0;
  ruvos_file_stat_t record;
  // The layer call is evaluated as the argument, before the body runs, so the last error read here
  // belongs to it. Clearing errno afterwards keeps one call's error from satisfying the check of
  // the next.
  const auto expect_invalid = [](bool failed, const char* what) {
    EXPECT_TRUE(failed) << what;
    EXPECT_EQ(ruvos_getlasterror(), 22u) << what;
    errno = 0;
  };
  expect_invalid(ruvos_file_open(nullptr, "r") == nullptr, "open");
  // Descriptor 0 is a valid number on POSIX, but the layer treats it as a missing argument.
  expect_invalid(ruvos_fd_file_open(0, "r") == nullptr, "fdopen of descriptor 0");
  // Code 22 rather than the bad-descriptor 9 means the mode is checked first, so descriptor 5 need
  // not be open.
  expect_invalid(ruvos_fd_file_open(5, nullptr) == nullptr, "fdopen without mode");
  expect_invalid(ruvos_file_read(nullptr, 1, 1, stdin) == 0, "read");
  expect_invalid(ruvos_file_read(buffer, 1, 1, nullptr) == 0, "read");
  expect_invalid(ruvos_file_write(nullptr, 1, 1, stdout) == 0, "write");
  expect_invalid(ruvos_file_close(nullptr) == -1, "close");
  expect_invalid(ruvos_file_flush(nullptr) == -1, "flush");
  expect_invalid(ruvos_file_stat(dir.path().c_str(), nullptr) == -1, "stat");
  expect_invalid(ruvos_file_fstat(nullptr, &record) == -1, "fstat");
  expect_invalid(ruvos_file_truncate(nullptr, 0) == -1, "truncate");
  expect_invalid(ruvos_file_mkdir(nullptr, 0x1C0) == -1, "mkdir");
  expect_invalid(ruvos_file_opendir(nullptr) == nullptr, "opendir");
  expect_invalid(ruvos_file_closedir(nullptr) == -1, "closedir");
  expect_invalid(ruvos_file_rewinddir(nullptr) == -1, "rewinddir");
  expect_invalid(ruvos_mount_statvfs(nullptr, &free_bytes) == -1, "statvfs without path");
  expect_invalid(ruvos_mount_statvfs(dir.path().c_str(), nullptr) == -1,
                 "statvfs without result");
  // The exception in this list: locking a null stream reports success.
  EXPECT_EQ(ruvos_file_lock(nullptr, 0), 0);
}

// ---------------------------------------------------------------------------
// Stat records and modes.

TEST(RuvosFileStatTest, FillsTheRecordInTheLayerModeEncoding) {
  TempDir dir;
  const std::string file = dir.Child("file");
  const std::string sub = dir.Child("sub");
  WriteFile(file, "hello");
  // The modes are set with chmod because those given at creation are reduced by the process umask,
  // and the exact values are compared below.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(chmod(sub.c_str(), 0755), 0);

  ruvos_file_stat_t record;
  // The fill pattern shows which parts of the record the call writes.
  std::memset(&record, 0xAB, sizeof(record));
  ASSERT_EQ(ruvos_file_stat(file.c_str(), &record), 0);
  struct stat platform;
  ASSERT_EQ(stat(file.c_str(), &platform), 0);
  // 0x400 marks a regular file and 0xC9 holds the permissions. Each group of three bits is
  // reversed against the platform, with read lowest: 0644 is 110 100 100 there and 011 001 001
  // here.
  EXPECT_EQ(record.mode, 0x4C9u);
  EXPECT_EQ(record.size, 5u);
  EXPECT_EQ(record.inode, static_cast<uint64_t>(platform.st_ino));
  EXPECT_EQ(record.device, static_cast<uint64_t>(platform.st_dev));
  EXPECT_EQ(record.link_count, 1u);
  EXPECT_EQ(record.user_id, static_cast<uint64_t>(getuid()));
  EXPECT_EQ(record.block_size, static_cast<int64_t>(platform.st_blksize));
  EXPECT_EQ(record.block_count, static_cast<uint64_t>(platform.st_blocks));
  // Slots 9 to 11 are never written.
  for (uint64_t slot : record.reserved) EXPECT_EQ(slot, 0xABABABABABABABABull);

  ASSERT_EQ(ruvos_file_stat(sub.c_str(), &record), 0);
  // 0x200 marks a directory. 0755 keeps its platform pattern 0x1ED because 111 and 101 read the
  // same in both directions.
  EXPECT_EQ(record.mode, 0x3EDu);

  // A failed stat leaves the record alone and passes the platform error on.
  std::memset(&record, 0xCD, sizeof(record));
  EXPECT_EQ(ruvos_file_stat(dir.Child("missing").c_str(), &record), -1);
  EXPECT_EQ(ruvos_getlasterror(), 2u);
  EXPECT_EQ(record.mode, 0xCDCDCDCDCDCDCDCDull);
}

// The two calls differ on failure: stat by path leaves the caller's record as it was, while fstat
// clears it, so old contents can't be used as a fallback after an fstat.
TEST(RuvosFileStatTest, FstatZeroesTheRecordWhenThePlatformFails) {
  TempDir dir;
  const std::string path = dir.Child("file");
  WriteFile(path, "12345678");
  FILE* file = ruvos_file_open(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ruvos_file_stat_t record;
  ASSERT_EQ(ruvos_file_fstat(file, &record), 0);
  EXPECT_EQ(record.size, 8u);
  // Only the type bit is compared, since the permissions of this file depend on the umask.
  EXPECT_EQ(record.mode & 0x400u, 0x400u);

  // Take the descriptor away from under the stream.
  ASSERT_EQ(close(fileno(file)), 0);
  std::memset(&record, 0xAB, sizeof(record));
  EXPECT_EQ(ruvos_file_fstat(file, &record), -1);
  EXPECT_EQ(ruvos_getlasterror(), 9u);
  EXPECT_EQ(record.mode, 0u);
  EXPECT_EQ(record.size, 0u);
  EXPECT_EQ(record.inode, 0u);
  // The descriptor is already gone, so the C library's close can't succeed, but it still releases
  // the stream object.
  std::fclose(file);
}

// ---------------------------------------------------------------------------
// Names, truncation, directories.

TEST(RuvosFileOpsTest, RenamesUnlinksAndTruncates) {
  TempDir dir;
  const std::string a = dir.Child("a");
  const std::string b = dir.Child("b");
  WriteFile(a, "0123456789");

  EXPECT_EQ(ruvos_file_rename(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(access(a.c_str(), F_OK), -1);
  EXPECT_EQ(ruvos_file_truncate(b.c_str(), 4), 0);
  EXPECT_EQ(FileSize(b), 4u);

  // An absent path is created with the requested length.
  const std::string fresh = dir.Child("fresh");
  EXPECT_EQ(ruvos_file_truncate(fresh.c_str(), 100), 0);
  EXPECT_EQ(FileSize(fresh), 100u);
  // A path that cannot be opened is reported as an invalid argument.
  errno = 0;
  // The missing parent directory would be error 2 on the platform. Unlike stat, unlink and
  // opendir, this call hides the reason behind 22.
  EXPECT_EQ(ruvos_file_truncate(dir.Child("no/such").c_str(), 1), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);

  FILE* file = ruvos_file_open(b.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ruvos_file_ftruncate(file, 2), 0);
  EXPECT_EQ(FileSize(b), 2u);
  // The variant by descriptor accepts a null second argument, and a length above the current size
  // extends the file, here from 2 to 7 bytes.
  EXPECT_EQ(ruvos_file_fdtruncate(fileno(file), nullptr, 7), 0);
  EXPECT_EQ(FileSize(b), 7u);
  // A bad descriptor keeps its platform error 9, in contrast to the path variant above.
  EXPECT_EQ(ruvos_file_fdtruncate(-1, nullptr, 7), -1);
  EXPECT_EQ(ruvos_getlasterror(), 9u);
  ruvos_file_close(file);

  EXPECT_EQ(ruvos_file_unlink(b.c_str()), 0);
  EXPECT_EQ(ruvos_file_unlink(b.c_str()), -1);
  EXPECT_EQ(ruvos_getlasterror(), 2u);
}

TEST(RuvosFileOpsTest, DescriptorStreamsWrapTheDescriptor) {
  TempDir dir;
  const std::string path = dir.Child("fd");
  const int fd = open(path.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  // Wrapping takes over an open descriptor, whose access mode must permit the stream mode: O_RDWR
  // covers "w".
  FILE* file = ruvos_fd_file_open(fd, "w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ruvos_file_write("abcd", 4, 1, file), 4u);
  EXPECT_EQ(ruvos_file_close(file), 0);  // closes the descriptor too
  EXPECT_EQ(FileSize(path), 4u);
}

struct ListedEntry {
  uint32_t type;
  size_t name_length;
};

// Reads from the current position to the end, where the call returns 0 with a null result. Type
// and name are copied out in each round because the same entry is overwritten by the next. Names
// are the map keys, so a repeated name would count once.
std::map<std::string, ListedEntry> ReadAll(ruvos_dir_t* directory) {
  std::map<std::string, ListedEntry> listed;
  ruvos_dirent_t entry;
  ruvos_dirent_t* result = nullptr;
  while (ruvos_file_readdir_r(directory, &entry, &result) == 0 && result != nullptr) {
    EXPECT_EQ(result, &entry);
    listed[entry.name] = ListedEntry{entry.type, std::strlen(entry.name)};
  }
  // An argument error leaves the result pointer alone, so a null here tells the normal end from a
  // loop that stopped on such a failure.
  EXPECT_EQ(result, nullptr);
  return listed;
}

TEST(RuvosFileDirTest, ListsEntriesWithLayerTypes) {
  TempDir dir;
  WriteFile(dir.Child("plain"), "x");
  // The mode is in the layer's encoding: 0x1C0 is read, write and execute for the owner, and the
  // directory bit 0x200 is tolerated. The platform mode checked below comes out as 0700.
  ASSERT_EQ(ruvos_file_mkdir(dir.Child("sub").c_str(), 0x1C0 | 0x200), 0);
  ASSERT_EQ(symlink("plain", dir.Child("link").c_str()), 0);
  // One character longer than the layer copies, so the listed name must be cut.
  const std::string long_name(255, 'n');
  WriteFile(dir.Child(long_name), "y");

  struct stat platform;
  ASSERT_EQ(stat(dir.Child("sub").c_str(), &platform), 0);
  EXPECT_EQ(platform.st_mode & 0777, 0700u);

  ruvos_dir_t* directory = ruvos_file_opendir(dir.path().c_str());
  ASSERT_NE(directory, nullptr);
  auto listed = ReadAll(directory);
  // Four entries made above plus "." and "..", which the layer does not filter out.
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed["plain"].type, 0x400u);
  EXPECT_EQ(listed["sub"].type, 0x200u);
  // The link keeps the bit that "plain" has and adds 0x800, so testing 0x400 alone does not tell a
  // link from a regular file.
  EXPECT_EQ(listed["link"].type, 0x400u | 0x800u);
  EXPECT_EQ(listed["."].type, 0x200u);
  // At most 254 characters of a name are copied.
  EXPECT_EQ(listed.count(long_name.substr(0, 254)), 1u);

  // At the end the result stays null; a rewind starts over.
  ruvos_dirent_t entry;
  // Starts non-null so that the null checked below must have been written by the call.
  ruvos_dirent_t* result = &entry;
  EXPECT_EQ(ruvos_file_readdir_r(directory, &entry, &result), 0);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(ruvos_file_rewinddir(directory), 0);
  EXPECT_EQ(ReadAll(directory).size(), 6u);

  // Argument errors leave the result pointer as it was.
  errno = 0;
  result = &entry;
  EXPECT_EQ(ruvos_file_readdir_r(directory, nullptr, &result), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  EXPECT_EQ(result, &entry);
  EXPECT_EQ(ruvos_file_readdir_r(nullptr, &entry, &result), -1);
  EXPECT_EQ(result, &entry);
  EXPECT_EQ(ruvos_file_readdir_r(directory, &entry, nullptr), -1);
  EXPECT_EQ(ruvos_file_closedir(directory), 0);

  EXPECT_EQ(ruvos_file_rmdir(dir.Child("sub").c_str()), 0);
  EXPECT_EQ(ruvos_file_rmdir(dir.Child("sub").c_str()), -1);
  EXPECT_EQ(ruvos_getlasterror(), 2u);
  EXPECT_EQ(ruvos_file_opendir(dir.Child("sub").c_str()), nullptr);
  EXPECT_EQ(ruvos_getlasterror(), 2u);
}

// ---------------------------------------------------------------------------
// File systems and devices.

TEST(RuvosFileSystemTest, ConvertsFileSystemMagic) {
  const struct {
    long magic;
    uint32_t type;
  } cases[] = {{0x137D, 1}, {0xEF51, 2}, {0x6969, 4}, {0x4D44, 5}, {0xEF53, 6},
               {0x72B6, 7}, {0, 0x7FFFFFFE}, {0x01021994, 0x7FFFFFFE}, {-1, 0x7FFFFFFE}};
  for (const auto& c : cases) EXPECT_EQ(ruvos_file_type_from_native(c.magic), c.type) << c.magic;
}

TEST(RuvosFileSystemTest, ReportsFreeSpaceAndLogsIt) {
  TempDir dir;
  ScopedLogCapture capture;
  uint64_t free_bytes = 0;
  ASSERT_EQ(ruvos_mount_statvfs(dir.path().c_str(), &free_bytes), 0);
  EXPECT_GT(free_bytes, 0u);
  // Built from the returned number, so the log line must carry the same reading that the caller
  // received.
  const std::string expected = "available free space " + std::to_string(free_bytes) +
                               " path : " + dir.path();
  EXPECT_EQ(capture.Count(kTag, expected), 1u);
  EXPECT_EQ(ruvos_mount_statvfs(dir.Child("missing").c_str(), &free_bytes), -1);
  EXPECT_EQ(ruvos_getlasterror(), 2u);
}

TEST(RuvosFileSystemTest, DevicePathsComeFromTheRegistry) {
  char dest[8] = "keep";
  uint64_t id = 7;
  errno = 0;
  // An identifier that is not registered gives 19 and leaves the destination as it was.
  EXPECT_EQ(ruvos_file_get_path(&id, dest, sizeof(dest)), -1);
  EXPECT_EQ(ruvos_getlasterror(), 19u);
  EXPECT_STREQ(dest, "keep");

  auto& registry = ruvos_file_internal::DeviceRegistry();
  RuvosDeviceType device{};
  device.identifier = id;
  std::strcpy(device.path, "/dev/block7");
  registry[id] = device;
  EXPECT_EQ(ruvos_file_get_path(&id, dest, sizeof(dest)), 0);
  // A path that does not fit is cut and still reported as success: 8 bytes hold "/dev/bl" and the
  // terminator. The path translations above answer 22 in that case, so callers here must compare
  // lengths themselves.
  EXPECT_STREQ(dest, "/dev/bl");
  char wide[32];
  EXPECT_EQ(ruvos_file_get_path(&id, wide, sizeof(wide)), 0);
  EXPECT_STREQ(wide, "/dev/block7");
  // The registry outlives the test, so the entry is removed again.
  registry.erase(id);

  errno = 0;
  // The identifier is no longer registered, yet the answer is 22 and not 19: the size is checked
  // before the lookup.
  EXPECT_EQ(ruvos_file_get_path(&id, dest, 0), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  EXPECT_EQ(ruvos_file_get_path(nullptr, dest, sizeof(dest)), -1);
  EXPECT_EQ(ruvos_file_get_path(&id, nullptr, sizeof(dest)), -1);
}

}  // namespace
