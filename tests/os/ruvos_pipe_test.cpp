/*
 * Drives pipes and named semaphores through the layer's calls and checks the return values, the
 * handles passed by address and the code from ruvos_getlasterror. The pipe tests also call fcntl,
 * read and close directly, so that the state of a descriptor is judged by the system and not by
 * the layer under test. The semaphore tests share a fixture that builds a name and unlinks it
 * before and after each test, because the name lives in the system and not in the process. Error
 * codes are read straight after the call that failed, before another failure can replace them.
 */
#include "os/ruvos_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "os/ruvos_error.h"
#include "os/ruvos_semaphore.h"
#include "tests/support/joining_thread.h"

namespace {

// F_GETFD changes nothing and fails on a closed number, which makes it a probe. A closed number
// can be handed out again by the next open or pipe, so ask before creating another descriptor.
bool IsOpen(int64_t descriptor) { return fcntl(static_cast<int>(descriptor), F_GETFD) != -1; }

TEST(RuvosPipeTest, CarriesBytesBetweenTwoThreads) {
  int64_t read_end = -1;
  int64_t write_end = -1;
  ASSERT_EQ(ruvos_create_pipe(&read_end, &write_end), 0);
  ASSERT_GE(read_end, 0);
  ASSERT_GE(write_end, 0);

  // More than a pipe buffer holds, so the writer blocks until the reader
  // drains it.
  std::string sent;
  // The text runs "0,1,2,..." so that a lost, repeated or swapped chunk shows up in the final
  // comparison.
  for (int i = 0; sent.size() < 256 * 1024; ++i) sent += std::to_string(i) + ",";

  // On a failed assertion the pipe is drained so that a blocked writer can
  // finish.
  embms_test::JoiningThread writer(
      [&] {
        size_t offset = 0;
        while (offset < sent.size()) {
          // Writes of 4000 bytes against reads of at most 1024 make the two sides split the stream
          // at different places. The last chunk is whatever remains.
          const uint64_t chunk = std::min<size_t>(4000, sent.size() - offset);
          const int64_t written = ruvos_pipe_write(write_end, sent.data() + offset, chunk);
          // A short write is fine, since offset moves by what was taken. Zero has to stop the loop
          // too, because offset would then stand still.
          ASSERT_GT(written, 0);
          offset += static_cast<size_t>(written);
        }
        // The read end is passed as -1, and its failed close makes the whole call return -1
        // although the write end did close. The call overwrites the copy, so write_end itself is
        // not modified from this thread.
        int64_t no_read = -1;
        int64_t to_close = write_end;
        // Closing the write end tells the reader that everything has arrived.
        EXPECT_EQ(ruvos_close_pipe(&no_read, &to_close), -1);
        EXPECT_EQ(to_close, -1);
      },
      [&] {
        char sink[4096];
        // Ends once the write end is closed, when read returns 0.
        while (read(static_cast<int>(read_end), sink, sizeof sink) > 0) {
        }
      });

  std::string received;
  char buffer[1024];
  for (;;) {
    // A read may return less than was asked for, so got decides how much is appended. Zero means
    // that the write end is closed and the pipe is empty.
    const int64_t got = ruvos_pipe_read(read_end, buffer, sizeof(buffer));
    ASSERT_GE(got, 0);
    if (got == 0) break;
    received.append(buffer, static_cast<size_t>(got));
  }
  // The end of the stream can be seen while the writer is still inside its close call, so its last
  // checks are complete only after the join.
  writer.Join();
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(IsOpen(read_end));
  int64_t closed_write = -1;
  EXPECT_EQ(ruvos_close_pipe(&read_end, &closed_write), -1);
  EXPECT_EQ(read_end, -1);
}

TEST(RuvosPipeTest, CloseMarksBothEndsClosedWhateverHappens) {
  int64_t read_end = -1;
  int64_t write_end = -1;
  ASSERT_EQ(ruvos_create_pipe(&read_end, &write_end), 0);
  // The call overwrites both variables with -1, so the numbers are kept to ask the system about
  // them afterwards.
  const int64_t saved_read = read_end;
  const int64_t saved_write = write_end;
  EXPECT_EQ(ruvos_close_pipe(&read_end, &write_end), 0);
  EXPECT_EQ(read_end, -1);
  EXPECT_EQ(write_end, -1);
  EXPECT_FALSE(IsOpen(saved_read));
  EXPECT_FALSE(IsOpen(saved_write));

  // Two closed ends: both closes fail, both stay marked closed.
  EXPECT_EQ(ruvos_close_pipe(&read_end, &write_end), -1);
  EXPECT_EQ(ruvos_getlasterror(), 9u);
  EXPECT_EQ(read_end, -1);
  EXPECT_EQ(write_end, -1);

  // One good end is still closed when the other fails.
  ASSERT_EQ(ruvos_create_pipe(&read_end, &write_end), 0);
  const int64_t kept_write = write_end;
  int64_t bogus = int64_t{1} << 40;  // no platform descriptor has this number
  EXPECT_EQ(ruvos_close_pipe(&bogus, &write_end), -1);
  EXPECT_EQ(ruvos_getlasterror(), 9u);
  EXPECT_EQ(bogus, -1);
  EXPECT_EQ(write_end, -1);
  EXPECT_FALSE(IsOpen(kept_write));
  // The read end was not part of the failing call. This close cleans it up and shows that it had
  // been left open.
  EXPECT_EQ(close(static_cast<int>(read_end)), 0);
}

TEST(RuvosPipeTest, RefusesNullPointersAndForeignDescriptors) {
  // A marker value: it shows whether a refused call wrote through the argument that was valid.
  int64_t end = 42;
  errno = 0;
  EXPECT_EQ(ruvos_create_pipe(nullptr, &end), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  EXPECT_EQ(end, 42);
  EXPECT_EQ(ruvos_create_pipe(&end, nullptr), -1);
  EXPECT_EQ(end, 42);
  EXPECT_EQ(ruvos_close_pipe(&end, nullptr), -1);
  EXPECT_EQ(end, 42);  // nothing changes before the check
  EXPECT_EQ(ruvos_close_pipe(nullptr, &end), -1);

  char buffer[4] = {};
  // Descriptors 0 and 1 are normally open, so it is the null buffer that gets refused here, not
  // the number.
  EXPECT_EQ(ruvos_pipe_read(0, nullptr, 4), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  EXPECT_EQ(ruvos_pipe_write(1, nullptr, 4), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  // Cut to 32 bits, the last two values would both become 0, a valid descriptor number, so the
  // range must be checked on the full 64 bits.
  const int64_t foreign[] = {-1, int64_t{1} << 32, -(int64_t{1} << 40)};
  for (int64_t fd : foreign) {
    errno = 0;
    EXPECT_EQ(ruvos_pipe_read(fd, buffer, sizeof(buffer)), -1) << fd;
    EXPECT_EQ(ruvos_getlasterror(), 9u) << fd;
    errno = 0;
    EXPECT_EQ(ruvos_pipe_write(fd, buffer, sizeof(buffer)), -1) << fd;
    EXPECT_EQ(ruvos_getlasterror(), 9u) << fd;
  }
}

// ---------------------------------------------------------------------------
// Named semaphores.

TEST(RuvosSemNameTest, BuildsThePlatformName) {
  // A missing '/' is put in front and the result is cut to 254 characters. 254 'c' plus the slash
  // is one too many and loses a letter, while 253 'd' fits exactly.
  const std::string long_plain(300, 'a');
  const std::string long_slashed = "/" + std::string(299, 'b');
  const struct {
    std::string name;
    std::string platform;
  } cases[] = {
      {"abc", "/abc"},
      {"/abc", "/abc"},
      {"a/b", "/a/b"},
      {"", "/"},
      {long_plain, "/" + std::string(253, 'a')},
      {long_slashed, "/" + std::string(253, 'b')},
      {std::string(254, 'c'), "/" + std::string(253, 'c')},
      {std::string(253, 'd'), "/" + std::string(253, 'd')},
  };
  for (const auto& c : cases) {
    char out[ruvos_pipe_internal::kSemaphoreNameSize];
    // With no zero byte left in the buffer, the string ends in the right place only if the call
    // writes its own terminator.
    std::memset(out, 'x', sizeof(out));
    ruvos_pipe_internal::SemaphorePlatformName(c.name.c_str(), out);
    EXPECT_EQ(std::string(out), c.platform) << c.name.size();
    EXPECT_LE(std::strlen(out), 254u);
  }
}

// Process id and test name keep parallel runs apart in the system-wide namespace.
class RuvosNamedSemTest : public testing::Test {
 protected:
  void SetUp() override {
    name_ = "ruvos_sem_test_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name();
    // Process ids are reused, so a run that ended early may have left this very name behind.
    // Usually there is nothing to remove, hence the ignored result.
    ruvos_sem_unlink(name_.c_str());
  }
  void TearDown() override { ruvos_sem_unlink(name_.c_str()); }

  std::string name_;
};

// These are the layer's own flag bits, corresponding to O_CREAT, O_EXCL and O_RDWR. The platform
// constants have other values and must not be passed instead.
constexpr uint32_t kCreate = 0x8;
constexpr uint32_t kExclusive = 0x10;
constexpr uint32_t kReadWrite = 0x04;
constexpr int kOwnerReadWrite = 0x0C0;  // layer encoding of 0600

TEST_F(RuvosNamedSemTest, OpensCreatesAndSharesOneSemaphore) {
  ruvos_sem_t* created = ruvos_sem_open(name_.c_str(), kCreate | kReadWrite, kOwnerReadWrite, 1u);
  ASSERT_NE(created, PLATFORM_SEM_FAILED);
  ASSERT_NE(*created, nullptr);
  int value = -1;
  ASSERT_EQ(ruvos_sem_getvalue(created, &value), 0);
  EXPECT_EQ(value, 1);

  // The same name with a leading '/' reaches the same semaphore.
  const std::string slashed = "/" + name_;
  ruvos_sem_t* opened = ruvos_sem_open(slashed.c_str(), kReadWrite);
  ASSERT_NE(opened, PLATFORM_SEM_FAILED);
  // The single count is taken through one handle and is then missing through the other, which
  // proves that they share a semaphore.
  EXPECT_EQ(ruvos_sem_trywait(opened), 0);
  EXPECT_EQ(ruvos_sem_trywait(created), -1);
  EXPECT_EQ(errno, EAGAIN);

  // Exclusive creation of an existing name fails.
  errno = 0;
  EXPECT_EQ(ruvos_sem_open(name_.c_str(), kCreate | kExclusive | kReadWrite, kOwnerReadWrite, 0u),
            PLATFORM_SEM_FAILED);
  EXPECT_EQ(ruvos_getlasterror(), 17u);

  // Closing the handles does not remove the name, so the first unlink still succeeds. After that,
  // both unlink and an open without kCreate find nothing.
  EXPECT_EQ(ruvos_sem_close(opened), 0);
  EXPECT_EQ(ruvos_sem_close(created), 0);
  EXPECT_EQ(ruvos_sem_unlink(name_.c_str()), 0);
  EXPECT_EQ(ruvos_sem_unlink(name_.c_str()), -1);
  EXPECT_EQ(ruvos_getlasterror(), 2u);
  EXPECT_EQ(ruvos_sem_open(name_.c_str(), kReadWrite), PLATFORM_SEM_FAILED);
  EXPECT_EQ(ruvos_getlasterror(), 2u);
}

TEST_F(RuvosNamedSemTest, WakesAWaiterOnAnotherThread) {
  ruvos_sem_t* semaphore = ruvos_sem_open(name_.c_str(), kCreate | kReadWrite, kOwnerReadWrite, 0u);
  ASSERT_NE(semaphore, PLATFORM_SEM_FAILED);
  ruvos_sem_t* other = ruvos_sem_open(name_.c_str(), kReadWrite);
  ASSERT_NE(other, PLATFORM_SEM_FAILED);

  std::atomic<int> woken{0};
  std::thread waiter([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ruvos_sem_wait(other), 0);
      woken.fetch_add(1);
    }
  });
  // Posts made before the waiter arrives are kept in the count, so no order of the threads loses a
  // wakeup, and three posts less three waits leave 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ruvos_sem_post(semaphore), 0);
  waiter.join();
  EXPECT_EQ(woken.load(), 3);
  int value = -1;
  EXPECT_EQ(ruvos_sem_getvalue(semaphore, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ruvos_sem_close(other), 0);
  EXPECT_EQ(ruvos_sem_close(semaphore), 0);
}

TEST_F(RuvosNamedSemTest, RefusesBadArguments) {
  errno = 0;
  EXPECT_EQ(ruvos_sem_open(nullptr, kCreate, kOwnerReadWrite, 0u), PLATFORM_SEM_FAILED);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  errno = 0;
  EXPECT_EQ(ruvos_sem_unlink(""), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  errno = 0;
  EXPECT_EQ(ruvos_sem_unlink(nullptr), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  errno = 0;
  EXPECT_EQ(ruvos_sem_close(nullptr), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  // The handle is itself a pointer, so a valid address holding a null handle is a separate case
  // from a null address.
  ruvos_sem_t empty = nullptr;
  errno = 0;
  EXPECT_EQ(ruvos_sem_close(&empty), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);

  // A value above the platform maximum is the platform's to refuse.
  EXPECT_EQ(ruvos_sem_open(name_.c_str(), kCreate | kReadWrite, kOwnerReadWrite,
                           PLATFORM_SEM_VALUE_MAX + 1u),
            PLATFORM_SEM_FAILED);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  // An over-long name is cut, never overrun; this platform then refuses it.
  const std::string long_name(300, 'z');
  EXPECT_EQ(ruvos_sem_open(long_name.c_str(), kCreate | kReadWrite, kOwnerReadWrite, 0u),
            PLATFORM_SEM_FAILED);
  EXPECT_EQ(ruvos_getlasterror(), 63u);
}

}  // namespace
