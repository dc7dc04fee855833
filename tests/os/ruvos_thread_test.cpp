#include "os/ruvos_thread.h"

#include <errno.h>
#include <sys/time.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/ruvos_error.h"
#include "os/ruvos_signal.h"
#include "os/ruvos_time_internal.h"
#include "tests/support/joining_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizers.h"
#include "tests/support/wait_until.h"

namespace {

using embms_test::kUnderThreadSanitizer;

// Every test starts from a freshly initialised thread family (counter at 1)
// and joins every thread it starts.
class ThreadFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    ruvos_thread_lib_cleanup();
    ASSERT_EQ(ruvos_thread_lib_init(), 1);
  }
};

void* ReturnImmediately(void*) { return nullptr; }

// Waits for bit 0x1 on its own word, then bumps the counter it was given.
void* WaitForGo(void* arg) {
  ruvos_signal_wait(0x1);
  static_cast<std::atomic<int>*>(arg)->fetch_add(1);
  return nullptr;
}

// Stays alive without touching the registry until |*arg| turns true: such a
// thread may outlive a cleanup of the family.
void* WaitForFlag(void* arg) {
  auto* go = static_cast<std::atomic<bool>*>(arg);
  EXPECT_TRUE(embms_test::WaitUntil([go] { return go->load(); }));
  return nullptr;
}

class Attr {
 public:
  Attr() { EXPECT_EQ(ruvos_thread_attr_init(&attr_), RUVOS_SUCCESS); }
  ~Attr() { ruvos_thread_attr_destroy(&attr_); }
  ruvos_thread_attr_t* get() { return &attr_; }

 private:
  ruvos_thread_attr_t attr_ = nullptr;
};

TEST(RuvosThreadAttr, DefaultsAndStoredValues) {
  Attr attr;
  uint64_t value = 99;
  ASSERT_EQ(ruvos_thread_attr_getpriority(attr.get(), &value), RUVOS_SUCCESS);
  EXPECT_EQ(value, 3u);
  ASSERT_EQ(ruvos_thread_attr_getmode(attr.get(), &value), RUVOS_SUCCESS);
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(ruvos_thread_attr_getstacksize(attr.get(), &value), RUVOS_SUCCESS);
  EXPECT_EQ(value, 0u);

  struct StackCase {
    uint64_t given, stored;
  };
  for (const StackCase& c : {StackCase{4096, 32768}, StackCase{0, 32768}, StackCase{32768, 32768},
                             StackCase{65536, 65536}}) {
    ASSERT_EQ(ruvos_thread_attr_setstacksize(attr.get(), c.given), RUVOS_SUCCESS);
    ASSERT_EQ(ruvos_thread_attr_getstacksize(attr.get(), &value), RUVOS_SUCCESS);
    EXPECT_EQ(value, c.stored) << c.given;
  }

  EXPECT_EQ(ruvos_thread_attr_setpriority(attr.get(), 6), RUVOS_EINVAL);
  for (ruvos_thread_priority_t p = 0; p <= 5; ++p) {
    ASSERT_EQ(ruvos_thread_attr_setpriority(attr.get(), p), RUVOS_SUCCESS);
    ASSERT_EQ(ruvos_thread_attr_getpriority(attr.get(), &value), RUVOS_SUCCESS);
    EXPECT_EQ(value, p);
  }
  EXPECT_EQ(ruvos_thread_attr_setmode(attr.get(), 2), RUVOS_EINVAL);
  ASSERT_EQ(ruvos_thread_attr_setmode(attr.get(), 1), RUVOS_SUCCESS);
  ASSERT_EQ(ruvos_thread_attr_getmode(attr.get(), &value), RUVOS_SUCCESS);
  EXPECT_EQ(value, 1u);

  ruvos_thread_attr_t null_handle = nullptr;
  EXPECT_EQ(ruvos_thread_attr_setmode(&null_handle, 0), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_thread_attr_getmode(nullptr, &value), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_thread_attr_getmode(attr.get(), nullptr), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_thread_attr_destroy(&null_handle), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_thread_attr_init(nullptr), RUVOS_EINVAL);
}

TEST(RuvosThreadAttr, PriorityTableReachesThePlatformAttributes) {
  const int expected[] = {-20, -15, -10, 0, 10, 20};
  Attr attr;
  int checked = 0;
  for (ruvos_thread_priority_t p = 0; p <= 5; ++p) {
    // Whether the platform keeps this priority under the attribute set's
    // policy (glibc refuses non-zero ones for the default policy; the answer
    // is ignored by the layer).
    pthread_attr_t probe;
    pthread_attr_init(&probe);
    struct sched_param param = {};
    param.sched_priority = expected[p];
    const bool kept = pthread_attr_setschedparam(&probe, &param) == 0;
    pthread_attr_destroy(&probe);

    ASSERT_EQ(ruvos_thread_attr_setpriority(attr.get(), p), RUVOS_SUCCESS);
    struct sched_param stored = {};
    ASSERT_EQ(pthread_attr_getschedparam(&(*attr.get())->platform_attr, &stored), 0);
    if (kept) {
      EXPECT_EQ(stored.sched_priority, expected[p]) << p;
      ++checked;
    }
  }
  EXPECT_GE(checked, 1);  // priority 3 (platform 0) is always representable
}

TEST(RuvosThreadAttr, NameIsCutAndAlwaysTerminated) {
  Attr attr;
  const std::string long_name(200, 'n');
  EXPECT_EQ(ruvos_thread_attr_setthreadname(attr.get(), long_name.c_str(), 0), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_thread_attr_setthreadname(attr.get(), nullptr, 5), RUVOS_EINVAL);
  ASSERT_EQ(ruvos_thread_attr_setthreadname(attr.get(), long_name.c_str(), 200), RUVOS_SUCCESS);
  char buffer[256];
  std::memset(buffer, 'x', sizeof(buffer));
  ASSERT_EQ(ruvos_thread_attr_getthreadname(attr.get(), buffer, 255), RUVOS_SUCCESS);
  EXPECT_EQ(std::string(buffer), std::string(127, 'n'));
  std::memset(buffer, 'x', sizeof(buffer));
  ASSERT_EQ(ruvos_thread_attr_getthreadname(attr.get(), buffer, 4), RUVOS_SUCCESS);
  EXPECT_EQ(std::string(buffer), "nnn");
  EXPECT_EQ(buffer[4], 'x');  // nothing past the given length
  EXPECT_EQ(ruvos_thread_attr_getthreadname(attr.get(), buffer, 0), RUVOS_EINVAL);
  EXPECT_EQ((*attr.get())->name[127], '\0');
}

TEST_F(ThreadFamily, HandlesCountFromOneAndFailedCreationsUseOneUp) {
  ruvos_thread_t first = 0;
  ruvos_thread_t second = 0;
  ASSERT_EQ(ruvos_thread_create(&first, nullptr, &ReturnImmediately, nullptr), RUVOS_SUCCESS);
  ASSERT_EQ(ruvos_thread_create(&second, nullptr, &ReturnImmediately, nullptr), RUVOS_SUCCESS);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);

  EXPECT_EQ(ruvos_thread_create(nullptr, nullptr, &ReturnImmediately, nullptr), RUVOS_EINVAL);
  ruvos_thread_t refused = 0;
  EXPECT_EQ(ruvos_thread_create(&refused, nullptr, nullptr, nullptr), RUVOS_EINVAL);
  EXPECT_EQ(refused, 0u);

  // A stack the platform cannot map makes creation fail after the handle
  // was taken: the handle is used up and names no thread.
  {
    Attr attr;
    ASSERT_EQ(ruvos_thread_attr_setstacksize(attr.get(), uint64_t{1} << 62), RUVOS_SUCCESS);
    embms_test::ScopedLogCapture log;
    ruvos_thread_t failed = 0;
    EXPECT_NE(ruvos_thread_create(&failed, attr.get(), &ReturnImmediately, nullptr),
              RUVOS_SUCCESS);
    EXPECT_EQ(failed, 3u);
    EXPECT_TRUE(log.Contains("ruvos", "creating thread"));
    EXPECT_EQ(ruvos_thread_join(failed, nullptr), RUVOS_EINVAL);
  }
  ruvos_thread_t fourth = 0;
  ASSERT_EQ(ruvos_thread_create(&fourth, nullptr, &ReturnImmediately, nullptr), RUVOS_SUCCESS);
  EXPECT_EQ(fourth, 4u);
  EXPECT_EQ(ruvos_thread_join(first, nullptr), RUVOS_SUCCESS);
  EXPECT_EQ(ruvos_thread_join(second, nullptr), RUVOS_SUCCESS);
  EXPECT_EQ(ruvos_thread_join(fourth, nullptr), RUVOS_SUCCESS);
}

TEST_F(ThreadFamily, ReinitialisationSkipsHandlesStillRegistered) {
  std::atomic<int> done{0};
  std::atomic<bool> survivor_go{false};
  ruvos_thread_t survivor = 0;
  ASSERT_EQ(ruvos_thread_create(&survivor, nullptr, &WaitForFlag, &survivor_go), RUVOS_SUCCESS);
  ASSERT_EQ(survivor, 1u);

  ruvos_thread_lib_cleanup();
  ASSERT_EQ(ruvos_thread_lib_init(), 1);
  ruvos_thread_t fresh = 0;
  ASSERT_EQ(ruvos_thread_create(&fresh, nullptr, &WaitForGo, &done), RUVOS_SUCCESS);
  EXPECT_EQ(fresh, 2u);  // 1 is still live

  ruvos_signal_set(fresh, 0x1);
  survivor_go = true;
  EXPECT_EQ(ruvos_thread_join(fresh, nullptr), RUVOS_SUCCESS);
  EXPECT_EQ(ruvos_thread_join(survivor, nullptr), RUVOS_SUCCESS);
  EXPECT_EQ(done.load(), 1);

  // A clean registry starts at 1 again.
  ruvos_thread_lib_cleanup();
  ASSERT_EQ(ruvos_thread_lib_init(), 1);
  ruvos_thread_t again = 0;
  ASSERT_EQ(ruvos_thread_create(&again, nullptr, &ReturnImmediately, nullptr), RUVOS_SUCCESS);
  EXPECT_EQ(again, 1u);
  EXPECT_EQ(ruvos_thread_join(again, nullptr), RUVOS_SUCCESS);
}

struct Handshake {
  std::atomic<bool> resumed{false};
  std::atomic<bool> ran{false};
  std::atomic<bool> ran_before_resume{false};
  std::atomic<ruvos_thread_t> self{0};
};

void* RecordRun(void* arg) {
  auto* h = static_cast<Handshake*>(arg);
  if (!h->resumed.load()) h->ran_before_resume = true;
  h->self = ruvos_thread_self();
  h->ran = true;
  return nullptr;
}

TEST_F(ThreadFamily, StartSuspendedThreadRunsOnlyAfterResume) {
  Attr attr;
  ASSERT_EQ(ruvos_thread_attr_setmode(attr.get(), RUVOS_THREAD_MODE_SUSPENDED), RUVOS_SUCCESS);

  // Resume only once the thread has entered its suspend wait.
  Handshake late;
  ruvos_thread_t handle = 0;
  {
    embms_test::ScopedLogCapture log;
    ASSERT_EQ(ruvos_thread_create(&handle, attr.get(), &RecordRun, &late), RUVOS_SUCCESS);
    EXPECT_TRUE(log.WaitFor("ruvos", "ruvos_signal_wait Invoked"));
  }
  EXPECT_FALSE(late.ran.load());
  late.resumed = true;
  EXPECT_EQ(ruvos_thread_resume(handle), RUVOS_SUCCESS);
  EXPECT_EQ(ruvos_thread_join(handle, nullptr), RUVOS_SUCCESS);
  EXPECT_TRUE(late.ran.load());
  EXPECT_FALSE(late.ran_before_resume.load());
  EXPECT_EQ(late.self.load(), handle);

  // Resume at once, most likely before the thread reaches its wait.
  Handshake early;
  early.resumed = true;
  ASSERT_EQ(ruvos_thread_create(&handle, attr.get(), &RecordRun, &early), RUVOS_SUCCESS);
  EXPECT_EQ(ruvos_thread_resume(handle), RUVOS_SUCCESS);
  EXPECT_EQ(ruvos_thread_join(handle, nullptr), RUVOS_SUCCESS);
  EXPECT_TRUE(early.ran.load());

  // Resume of a handle that names no thread is still 0.
  EXPECT_EQ(ruvos_thread_resume(987654), RUVOS_SUCCESS);
}

// Records the handle the thread finds for itself.
void* RecordSelf(void* arg) {
  static_cast<std::atomic<ruvos_thread_t>*>(arg)->store(ruvos_thread_self());
  return nullptr;
}

// Threads created while others are being joined may reuse a joined thread's
// pthread_t before its joiner has cleaned the record up; each must still find
// its own record (a start-suspended one used to wait on the stale record's
// condition and hang its joiner).
TEST_F(ThreadFamily, ThreadsCreatedWhileOthersAreJoinedFindThemselves) {
  constexpr int kCreators = 4;
  constexpr int kRounds = 300;
  std::atomic<int> mismatches{0};
  {
    std::vector<embms_test::JoiningThread> creators;
    for (int c = 0; c < kCreators; ++c) {
      creators.emplace_back([&mismatches, c] {
        Attr attr;
        if (c % 2 == 1) ruvos_thread_attr_setmode(attr.get(), RUVOS_THREAD_MODE_SUSPENDED);
        for (int i = 0; i < kRounds; ++i) {
          std::atomic<ruvos_thread_t> self{0};
          ruvos_thread_t handle = 0;
          if (ruvos_thread_create(&handle, attr.get(), &RecordSelf, &self) != RUVOS_SUCCESS) {
            mismatches.fetch_add(1);
            continue;
          }
          if (c % 2 == 1) ruvos_thread_resume(handle);
          ruvos_thread_join(handle, nullptr);
          if (self.load() != handle) mismatches.fetch_add(1);
        }
      });
    }
  }
  EXPECT_EQ(mismatches.load(), 0);
}

void* JoinSelf(void* arg) {
  auto* result = static_cast<std::atomic<ruvos_error_type>*>(arg);
  *result = ruvos_thread_join(ruvos_thread_self(), nullptr);
  ruvos_thread_exit(0, reinterpret_cast<void*>(uintptr_t{0x5150}));
  return nullptr;
}

TEST_F(ThreadFamily, JoinErrors) {
  embms_test::ScopedLogCapture log;
  errno = 0;
  EXPECT_EQ(ruvos_thread_join(0, nullptr), RUVOS_EINVAL);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ruvos_thread_join(0xABCDEF, nullptr), RUVOS_EINVAL);
  EXPECT_TRUE(log.Contains("ruvos", "Invalid thread handle 0xabcdef"));

  ruvos_thread_t handle = 0;
  ASSERT_EQ(ruvos_thread_create(&handle, nullptr, &ReturnImmediately, nullptr), RUVOS_SUCCESS);
  EXPECT_EQ(ruvos_thread_join(handle, nullptr), RUVOS_SUCCESS);
  EXPECT_EQ(ruvos_thread_join(handle, nullptr), RUVOS_EINVAL);
}

TEST_F(ThreadFamily, SelfJoinIsRefusedAndTheThreadGoesOn) {
  if (kUnderThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer's join interception does not survive a self-join";
  }
  embms_test::ScopedLogCapture log;
  // A thread joining itself gets the deadlock code, keeps its record and
  // goes on; its exit value reaches the real joiner.
  ruvos_thread_t handle = 0;
  std::atomic<ruvos_error_type> self_join{RUVOS_SUCCESS};
  ASSERT_EQ(ruvos_thread_create(&handle, nullptr, &JoinSelf, &self_join), RUVOS_SUCCESS);
  void* result = nullptr;
  EXPECT_EQ(ruvos_thread_join(handle, &result), RUVOS_SUCCESS);
  EXPECT_EQ(self_join.load(), RUVOS_EDEADLK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(result), 0x5150u);
  EXPECT_TRUE(log.Contains("ruvos", "joining thread"));
}

TEST_F(ThreadFamily, SelfOfAForeignThreadIsZero) {
  embms_test::ScopedLogCapture log;
  EXPECT_EQ(ruvos_thread_self(), 0u);
  EXPECT_TRUE(log.Contains("ruvos", "Invalid operation on non-OSAL thread"));
}

TEST_F(ThreadFamily, ThreadsJoinedOnlyAfterCleanupStillJoin) {
  // Cleanup removes the registry lock but not the records.
  std::atomic<bool> go{false};
  ruvos_thread_t handle = 0;
  ASSERT_EQ(ruvos_thread_create(&handle, nullptr, &WaitForFlag, &go), RUVOS_SUCCESS);
  embms_test::ScopedLogCapture log;
  ruvos_thread_lib_cleanup();
  EXPECT_TRUE(log.Contains("ruvos", "ruvos_thread_lib_cleanup() before invoking ruvos_mutex_destroy "));
  ruvos_thread_lib_cleanup();
  EXPECT_TRUE(log.Contains("ruvos", "ruvos_thread_lib_cleanup() invoked LibInit is FALSE "));
  go = true;
  EXPECT_EQ(ruvos_thread_join(handle, nullptr), RUVOS_SUCCESS);
}

// Fake wall clock for the busy wait: every reading moves 1 ms ahead.
std::atomic<int64_t> g_fake_us{0};
std::atomic<int> g_reads{0};
int SteppingWall(struct timeval* out) {
  const int64_t us = g_fake_us.fetch_add(1000);
  g_reads.fetch_add(1);
  out->tv_sec = static_cast<time_t>(us / 1000000);
  out->tv_usec = static_cast<suseconds_t>(us % 1000000);
  return 0;
}

TEST(RuvosThreadTiming, BusyWaitCarriesMicrosecondsIntoSeconds) {
  struct Case {
    int64_t start_us;
    ruvos_timespec_t duration;
    int reads;  // first reading plus the readings until the end is reached
  };
  const Case cases[] = {
      // Starts 0.5 ms before a second boundary; end = 100.9995 + 0.999999 s.
      {100999500, {0, 999999000}, 1 + 1000},
      {5000000, {2, 0}, 1 + 2000},
      {5000000, {0, 0}, 1 + 1},
  };
  ruvos_time_set_clock_sources_for_testing(&SteppingWall, nullptr);
  for (const Case& c : cases) {
    g_fake_us = c.start_us;
    g_reads = 0;
    EXPECT_EQ(ruvos_thread_busy_wait(&c.duration), RUVOS_SUCCESS);
    EXPECT_EQ(g_reads.load(), c.reads) << c.start_us;
  }
  ruvos_time_set_clock_sources_for_testing(nullptr, nullptr);
  EXPECT_EQ(ruvos_thread_busy_wait(nullptr), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_thread_sleep(nullptr), RUVOS_EINVAL);
  const ruvos_timespec_t short_sleep = {0, 1000};
  EXPECT_EQ(ruvos_thread_sleep(&short_sleep), RUVOS_SUCCESS);
  ruvos_thread_msleep(1);
}

}  // namespace
