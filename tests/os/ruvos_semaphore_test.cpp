#include "os/ruvos_semaphore.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "os/ruvos_error.h"
#include "os/ruvos_time.h"
#include "tests/support/joining_thread.h"
#include "tests/support/wait_until.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class Semaphore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ruvos_sem_init(&sem_, 0, 0), 0); }
  void TearDown() override {
    if (sem_ != nullptr) ruvos_sem_destroy(&sem_);
  }
  ruvos_sem_t sem_ = nullptr;
};

TEST_F(Semaphore, CountsAcrossThreads) {
  constexpr int kPosts = 1000;
  embms_test::JoiningThread producer([&] {
    for (int i = 0; i < kPosts; ++i) EXPECT_EQ(ruvos_sem_post(&sem_), 0);
  });
  for (int i = 0; i < kPosts; ++i) ASSERT_EQ(ruvos_sem_wait(&sem_), 0);
  producer.Join();
  int value = -1;
  ASSERT_EQ(ruvos_sem_getvalue(&sem_, &value), 0);
  EXPECT_EQ(value, 0);
  errno = 0;
  EXPECT_EQ(ruvos_sem_trywait(&sem_), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(ruvos_sem_post(&sem_), 0);
  EXPECT_EQ(ruvos_sem_trywait(&sem_), 0);
}

TEST_F(Semaphore, DestroyClearsTheCellAndASecondDestroyIsRefused) {
  EXPECT_EQ(ruvos_sem_destroy(&sem_), 0);
  EXPECT_EQ(sem_, nullptr);
  errno = 0;
  EXPECT_EQ(ruvos_sem_destroy(&sem_), -1);
  EXPECT_EQ(ruvos_getlasterror(), RUVOS_EINVAL);
  for (auto op : {&ruvos_sem_post, &ruvos_sem_wait, &ruvos_sem_trywait, &ruvos_sem_timedwait}) {
    errno = 0;
    EXPECT_EQ(op(&sem_), -1);
    EXPECT_EQ(ruvos_getlasterror(), RUVOS_EINVAL);
    EXPECT_EQ(op(nullptr), -1);
  }
  int value = 0;
  EXPECT_EQ(ruvos_sem_getvalue(&sem_, &value), -1);
  EXPECT_EQ(ruvos_sem_init(nullptr, 0, 0), -1);
}

TEST(SemaphoreInit, ValuesThePlatformCannotTakeAreRefusedNotCut) {
  ruvos_sem_t sem = reinterpret_cast<ruvos_sem_t>(uintptr_t{0x10});
  errno = 0;
  EXPECT_EQ(ruvos_sem_init(&sem, 0, uint64_t{1} << 32), -1);  // would read as 0
  EXPECT_EQ(ruvos_getlasterror(), RUVOS_EINVAL);
  EXPECT_EQ(sem, nullptr);
  ASSERT_EQ(ruvos_sem_init(&sem, 0, 3), 0);
  int value = 0;
  ASSERT_EQ(ruvos_sem_getvalue(&sem, &value), 0);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(ruvos_sem_destroy(&sem), 0);
}

TEST_F(Semaphore, TimedWaitTakesAnAvailableCountAtOnce) {
  ASSERT_EQ(ruvos_sem_post(&sem_), 0);
  EXPECT_EQ(ruvos_sem_timedwait(&sem_), 0);
}

TEST_F(Semaphore, TimedWaitTimesOutAfterAboutOneSecondWhateverTheLayerClockSays) {
  // The layer clock shifted either way, and finally in network-time mode far
  // from the system time: none of it may stretch or cut the platform wait.
  const uint64_t now = static_cast<uint64_t>(time(nullptr));
  struct Case {
    const char* what;
    void (*apply)(uint64_t now);
  };
  const Case cases[] = {
      {"offset one day ahead", [](uint64_t t) { ruvos_time_set_sim(t + 86400); }},
      {"offset one day behind", [](uint64_t t) { ruvos_time_set_sim(t - 86400); }},
      {"network time at 1970", [](uint64_t t) {
         ruvos_time_set_sim(t);
         ruvos_set_clocktime(ruvos_timespec_t{1000, 0});
       }},
  };
  for (const Case& c : cases) {
    c.apply(now);
    const auto start = steady_clock::now();
    EXPECT_EQ(ruvos_sem_timedwait(&sem_), 1) << c.what;
    const auto waited = steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(900)) << c.what;
    EXPECT_LT(waited, milliseconds(15000)) << c.what;
  }
  ruvos_time_set_sim(static_cast<uint64_t>(time(nullptr)));
}

std::atomic<int> g_interrupts{0};
void CountInterrupt(int) { g_interrupts.fetch_add(1); }

// Puts the previous action for |signo| back on every way out of the test.
class ScopedSigaction {
 public:
  ScopedSigaction(int signo, const struct sigaction& action) : _signo(signo) {
    _installed = sigaction(signo, &action, &_previous) == 0;
  }
  ~ScopedSigaction() {
    if (_installed) sigaction(_signo, &_previous, nullptr);
  }
  bool installed() const { return _installed; }

 private:
  int _signo;
  bool _installed = false;
  struct sigaction _previous = {};
};

// True while thread |tid| of this process is asleep in the kernel ('S').
bool ThreadIsSleeping(pid_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  FILE* file = fopen(path, "r");
  if (file == nullptr) return false;
  char text[512] = {};
  const size_t got = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  // "<tid> (<name>) <state> ...": the name may hold spaces and parentheses.
  const char* end = strrchr(text, ')');
  return got > 0 && end != nullptr && end[1] == ' ' && end[2] == 'S';
}

TEST_F(Semaphore, WaitGoesOnAfterAnInterruptingSignal) {
  struct sigaction action = {};
  action.sa_handler = &CountInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the platform wait fails with EINTR
  ScopedSigaction handler(SIGUSR1, action);
  ASSERT_TRUE(handler.installed());

  std::atomic<pid_t> waiter_tid{0};
  std::atomic<int> result{-2};
  // On a failed assertion the waiter is released by a post before the join.
  embms_test::JoiningThread waiter(
      [&] {
        waiter_tid = static_cast<pid_t>(syscall(SYS_gettid));
        result = ruvos_sem_wait(&sem_);
      },
      [&] { ruvos_sem_post(&sem_); });
  ASSERT_TRUE(embms_test::WaitUntil([&] { return waiter_tid.load() != 0; }));
  // Aim the signal at the wait itself: let the waiter fall asleep first. Only
  // an aim: where the task state cannot be read the signals below still go.
  embms_test::WaitUntil([&] { return ThreadIsSleeping(waiter_tid.load()); });

  // A signal can still land just before the wait, and a sanitizer may hold a
  // signal back until the thread's next blocking call: send again until the
  // handler has run twice, so at least one signal found the waiter parked.
  const int before = g_interrupts.load();
  const auto deadline = steady_clock::now() + embms_test::kLongWait;
  while (g_interrupts.load() < before + 2 && steady_clock::now() < deadline) {
    const int seen = g_interrupts.load();
    pthread_kill(waiter.native_handle(), SIGUSR1);
    embms_test::WaitUntil([&] { return g_interrupts.load() > seen; }, milliseconds(100));
  }
  ASSERT_GE(g_interrupts.load(), before + 2);
  EXPECT_EQ(result.load(), -2);  // still waiting
  ASSERT_EQ(ruvos_sem_post(&sem_), 0);
  waiter.Join();
  EXPECT_EQ(result.load(), 0);
}

}  // namespace
