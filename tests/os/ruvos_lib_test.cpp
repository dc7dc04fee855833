// Library initialisation and cleanup. The first test needs a process in which
// nothing was initialised yet, so the tests run in declaration order.
#include "os/ruvos_lib.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/ruvos_thread.h"
#include "os/ruvos_timer.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace {

void* ReturnImmediately(void*) { return nullptr; }

ruvos_thread_t StartAndJoin() {
  ruvos_thread_t handle = 0;
  EXPECT_EQ(ruvos_thread_create(&handle, nullptr, &ReturnImmediately, nullptr), RUVOS_SUCCESS);
  EXPECT_EQ(ruvos_thread_join(handle, nullptr), RUVOS_SUCCESS);
  return handle;
}

ruvos_timer_t NewTimer(std::atomic<int>* fired) {
  ruvos_sigevent_t event = {};
  event.sigev_notify = RUVOS_SIGEV_CALLBACK;
  event.sigev_callback = [](ruvos_sigval_t value) {
    static_cast<std::atomic<int>*>(value.sival_ptr)->fetch_add(1);
  };
  event.sigev_notify_argument.sival_ptr = fired;
  ruvos_timer_t id = 0;
  EXPECT_EQ(ruvos_timer_create(0, &event, &id), 0);
  return id;
}

bool TimerFires() {
  static std::atomic<int> fired{0};
  const int before = fired.load();
  const ruvos_timer_t id = NewTimer(&fired);
  ruvos_itimerspec_t setting = {{0, 0}, {0, 5000000}};
  EXPECT_EQ(ruvos_timer_settime(id, 0, &setting, nullptr), 0);
  const bool ok = embms_test::WaitUntil([&] { return fired.load() > before; });
  ruvos_timer_delete(id);
  return ok;
}

TEST(RuvosLib, CleanupBeforeAnyInitOnlyLogsTheThreadLines) {
  embms_test::ScopedLogCapture log;
  ruvos_lib_cleanup();
  const std::vector<std::string> lines = log.Texts("ruvos");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ruvos_thread_lib_cleanup Invoked");
  EXPECT_EQ(lines[1], "ruvos_thread_lib_cleanup() invoked LibInit is FALSE ");
}

TEST(RuvosLib, InitIsIdempotentAndReinitRestartsCounters) {
  ASSERT_EQ(ruvos_lib_init(), 1);
  // The timer thread holds handle 1.
  EXPECT_EQ(StartAndJoin(), 2u);
  std::atomic<int> fired{0};
  EXPECT_EQ(NewTimer(&fired), 1u);

  // A second init creates nothing: no new timer thread took a handle.
  ASSERT_EQ(ruvos_lib_init(), 1);
  EXPECT_EQ(StartAndJoin(), 3u);
  EXPECT_EQ(NewTimer(&fired), 2u);
  EXPECT_TRUE(TimerFires());

  ruvos_lib_cleanup();
  ASSERT_EQ(ruvos_lib_init(), 1);
  EXPECT_EQ(StartAndJoin(), 2u);
  EXPECT_EQ(NewTimer(&fired), 1u);
  EXPECT_TRUE(TimerFires());
}

// Uses up every descriptor below a lowered limit, so the timer family cannot
// make its pipe.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit low = saved_;
    low.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      const int fd = dup(0);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
  }
  ~DescriptorsExhausted() {
    for (int fd : fds_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  struct rlimit saved_;
  std::vector<int> fds_;
};

TEST(RuvosLib, TimerFailureStopsInitAndALaterCallRetries) {
  ruvos_lib_cleanup();
  {
    embms_test::ScopedLogCapture log;
    DescriptorsExhausted exhausted;
    EXPECT_EQ(ruvos_lib_init(), 0);
    EXPECT_TRUE(log.Contains("ruvos", "select::Error creating the pipe"));
    EXPECT_TRUE(log.Contains("ruvos", "ruvos_lib_init(): Error initializing the timer library"));
  }
  // Threads are initialised (counter at 1, no timer thread took a handle).
  EXPECT_EQ(StartAndJoin(), 1u);
  ruvos_timer_t id = 0;
  ruvos_sigevent_t event = {};
  event.sigev_notify = RUVOS_SIGEV_CALLBACK;

  {
    embms_test::ScopedLogCapture log;
    EXPECT_EQ(ruvos_lib_init(), 1);
    EXPECT_FALSE(log.Contains("ruvos", "Error initializing"));
  }
  ASSERT_EQ(ruvos_timer_create(0, &event, &id), 0);
  EXPECT_EQ(id, 1u);
  EXPECT_TRUE(TimerFires());
  // The retry left the thread family alone: its counter went on.
  EXPECT_EQ(StartAndJoin(), 3u);
}

TEST(RuvosLib, FlagOnlyFamiliesAnswerOne) {
  EXPECT_EQ(ruvos_net_lib_init(), 1);
  EXPECT_EQ(ruvos_shm_lib_init(), 1);
  EXPECT_EQ(ruvos_file_lib_init(), 1);
  EXPECT_EQ(ruvos_sem_lib_init(), 1);
  EXPECT_EQ(ruvos_utils_lib_init(), 1);
  ruvos_utils_lib_cleanup();
  ruvos_sem_lib_cleanup();
  ruvos_file_lib_cleanup();
  ruvos_shm_lib_cleanup();
  ruvos_net_lib_cleanup();
  EXPECT_EQ(ruvos_utils_lib_init(), 1);
}

}  // namespace
