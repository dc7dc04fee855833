/*
 * Tests the layer's descriptor sets, which are a count followed by up to 256 descriptors of 64
 * bits, and the select call that works on them. The set tests use plain numbers, while the select
 * tests use real pipes. A select that finds something ready rewrites the sets to the ready
 * entries, but a timeout or a failure leaves them alone, so several tests compare against a copy
 * taken before the call.
 */
#include "os/ruvos_select.h"

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "os/ruvos_error.h"

namespace {

// Copies the counted entries and ignores the slots behind them, so count must be at most 256 here.
std::vector<int64_t> Entries(const ruvos_fd_set_t& set) {
  return std::vector<int64_t>(set.fd_array, set.fd_array + set.count);
}

// Three pipes; the read ends are the descriptors under test.
class Pipes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& p : pipes_) ASSERT_EQ(pipe(p), 0);
  }
  void TearDown() override {
    for (auto& p : pipes_) {
      close(p[0]);
      close(p[1]);
    }
  }
  int pipes_[3][2];
};

TEST(RuvosFdSet, AddClearAndTest) {
  ruvos_fd_set_t set;
  // Garbage first, so that the zero found in the last slot, 255, must come from the call, which
  // therefore clears the array and not just the count.
  std::memset(&set, 0xAB, sizeof(set));
  ruvos_net_fd_zero(&set);
  EXPECT_EQ(set.count, 0u);
  EXPECT_EQ(set.fd_array[255], 0);

  ruvos_net_fd_set(7, &set);
  ruvos_net_fd_set(9, &set);
  ruvos_net_fd_set(11, &set);
  ruvos_net_fd_clr(7, &set);
  EXPECT_EQ(Entries(set), (std::vector<int64_t>{11, 9}));  // last moved into the hole
  ruvos_net_fd_clr(42, &set);
  EXPECT_EQ(set.count, 2u);

  ruvos_fd_set_t twice;
  ruvos_net_fd_zero(&twice);
  ruvos_net_fd_set(5, &twice);
  // Duplicates are not merged: the set holds {5, 5}, one clear removes one of them, and 5 is still
  // found.
  ruvos_net_fd_set(5, &twice);
  ruvos_net_fd_clr(5, &twice);
  EXPECT_EQ(Entries(twice), (std::vector<int64_t>{5}));
  EXPECT_EQ(ruvos_net_fd_isset(5, &twice), 1);
  // Whole 64-bit comparison.
  EXPECT_EQ(ruvos_net_fd_isset(5 + (int64_t{1} << 32), &twice), 0);

  // Null and empty sets are ignored without reading any entry.
  ruvos_net_fd_zero(nullptr);
  ruvos_net_fd_set(1, nullptr);
  ruvos_net_fd_clr(1, nullptr);
  EXPECT_EQ(ruvos_net_fd_isset(1, nullptr), 0);
  ruvos_fd_set_t empty;
  empty.count = 0;
  // This entry lies beyond the count, so finding it would mean that an unused slot was read.
  empty.fd_array[0] = 1;
  EXPECT_EQ(ruvos_net_fd_isset(1, &empty), 0);
}

TEST(RuvosFdSet, A257thEntryIsRefusedAndChangesNothing) {
  ruvos_fd_set_t set;
  ruvos_net_fd_zero(&set);
  for (int64_t fd = 0; fd < 256; ++fd) ruvos_net_fd_set(fd + 100, &set);
  ASSERT_EQ(set.count, 256u);
  const ruvos_fd_set_t before = set;
  ruvos_net_fd_set(9999, &set);
  EXPECT_EQ(set.count, 256u);
  EXPECT_EQ(std::memcmp(&before, &set, sizeof(set)), 0);
  EXPECT_EQ(ruvos_net_fd_isset(9999, &set), 0);
}

TEST_F(Pipes, SelectKeepsOnlyReadyEntriesInOrder) {
  // Just the middle pipe has data. The other two are empty with their write ends open, so reading
  // them would block.
  ASSERT_EQ(write(pipes_[1][1], "x", 1), 1);
  ruvos_fd_set_t read_set;
  ruvos_fd_set_t write_set;
  ruvos_net_fd_zero(&read_set);
  ruvos_net_fd_zero(&write_set);
  for (auto& p : pipes_) ruvos_net_fd_set(p[0], &read_set);
  ruvos_net_fd_set(pipes_[1][0], &read_set);  // stands twice, ready twice
  ruvos_net_fd_set(pipes_[0][0], &write_set);  // a read end never becomes writable
  ruvos_timeval_t timeout = {1, 0};
  // The result is 1 although two entries remain, because the duplicate is one descriptor to the
  // platform. The first argument is 0 and the descriptors are still found, so it does not limit
  // the search.
  EXPECT_EQ(ruvos_net_select(0, &read_set, &write_set, nullptr, &timeout), 1);
  EXPECT_EQ(Entries(read_set), (std::vector<int64_t>{pipes_[1][0], pipes_[1][0]}));
  EXPECT_EQ(write_set.count, 0u);
  EXPECT_EQ(read_set.fd_array[2], 0);  // rebuilt from a zeroed record
}

TEST_F(Pipes, TimeoutLeavesEveryRecordAsItWas) {
  ruvos_fd_set_t read_set;
  ruvos_net_fd_zero(&read_set);
  for (auto& p : pipes_) ruvos_net_fd_set(p[0], &read_set);
  const ruvos_fd_set_t before = read_set;
  ruvos_timeval_t timeout = {0, 10000};
  EXPECT_EQ(ruvos_net_select(0, &read_set, nullptr, nullptr, &timeout), 0);
  EXPECT_EQ(std::memcmp(&before, &read_set, sizeof(read_set)), 0);

  // No record at all: a plain wait for the timeout.
  ruvos_timeval_t wait = {0, 50000};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ruvos_net_select(0, nullptr, nullptr, nullptr, &wait), 0);
  // The 5 ms below the requested 50 allow for timer rounding. There is no upper limit, as a busy
  // machine may wake the thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST_F(Pipes, SetsThePlatformCannotHoldAreRefusedBeforeSelecting) {
  // This makes the good descriptor ready, so a select that went ahead would return a positive
  // number instead of -1.
  ASSERT_EQ(write(pipes_[0][1], "x", 1), 1);
  struct Case {
    const char* what;
    uint64_t count;
    int64_t bad_fd;
  };
  // The array has 256 slots, so 257 is the first count too large. A platform fd_set holds
  // descriptors 0 to 1023, so 1024 is the first that does not fit, and 1 << 40 would turn into 0
  // if it were cut to an int.
  const Case cases[] = {
      {"count above 256", 257, -2},
      {"descriptor 1024", 2, 1024},
      {"huge descriptor", 2, int64_t{1} << 40},
      {"negative descriptor", 2, -1},
  };
  for (const Case& c : cases) {
    ruvos_fd_set_t read_set;
    ruvos_net_fd_zero(&read_set);
    read_set.fd_array[0] = pipes_[0][0];
    read_set.fd_array[1] = c.bad_fd;
    // Written directly, because ruvos_net_fd_set refuses to grow a set past 256 entries.
    read_set.count = c.count;
    const ruvos_fd_set_t before = read_set;
    ruvos_fd_set_t good;
    ruvos_net_fd_zero(&good);
    ruvos_net_fd_set(pipes_[0][0], &good);
    ruvos_timeval_t timeout = {0, 0};
    errno = 0;
    // The bad record may stand in any role.
    EXPECT_EQ(ruvos_net_select(0, &good, nullptr, &read_set, &timeout), -1) << c.what;
    EXPECT_EQ(ruvos_getlasterror(), RUVOS_EINVAL) << c.what;
    EXPECT_EQ(std::memcmp(&before, &read_set, sizeof(read_set)), 0) << c.what;
    EXPECT_EQ(good.count, 1u) << c.what;
  }
}

TEST(RuvosSelect, PlatformFailureReturnsMinusOneAndKeepsRecords) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Nothing may open a descriptor between here and the select, or the number in p[0] could become
  // valid again.
  close(p[0]);
  close(p[1]);
  ruvos_fd_set_t read_set;
  ruvos_net_fd_zero(&read_set);
  ruvos_net_fd_set(p[0], &read_set);  // closed: the platform reports EBADF
  ruvos_timeval_t timeout = {0, 0};
  EXPECT_EQ(ruvos_net_select(0, &read_set, nullptr, nullptr, &timeout), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(Entries(read_set), (std::vector<int64_t>{p[0]}));
}

}  // namespace
