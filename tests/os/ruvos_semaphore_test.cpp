#include "os/ruvos_semaphore.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "os/ruvos_error.h"
#include "os/ruvos_time.h"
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
  std::thread producer([&] {
    for (int i = 0; i < kPosts; ++i) EXPECT_EQ(ruvos_sem_post(&sem_), 0);
  });
  for (int i = 0; i < kPosts; ++i) ASSERT_EQ(ruvos_sem_wait(&sem_), 0);
  producer.join();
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

TEST_F(Semaphore, WaitGoesOnAfterAnInterruptingSignal) {
  struct sigaction action = {};
  action.sa_handler = &CountInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the platform wait fails with EINTR
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  std::atomic<bool> entered{false};
  std::atomic<int> result{-2};
  std::thread waiter([&] {
    entered = true;
    result = ruvos_sem_wait(&sem_);
  });
  ASSERT_TRUE(embms_test::WaitUntil([&] { return entered.load(); }));
  const int before = g_interrupts.load();
  pthread_kill(waiter.native_handle(), SIGUSR1);
  ASSERT_TRUE(embms_test::WaitUntil([&] { return g_interrupts.load() > before; }));
  EXPECT_EQ(result.load(), -2);  // still waiting
  ASSERT_EQ(ruvos_sem_post(&sem_), 0);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
