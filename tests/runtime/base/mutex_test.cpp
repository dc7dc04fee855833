/*
 * Checks the mutex wrapper and its scope_lock guard through return codes, through the log lines
 * they print, and with competing threads. Where output matters, a log capture is opened before the
 * mutex is built, because a failed constructor already prints. An invalid kind is the way used
 * here to get a mutex without a handle. The threaded tests share plain variables on purpose, so
 * that only the mutex under test protects them.
 */
#include "runtime/base/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/joining_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace {

using brin::base::mutex;
using brin::base::scope_lock;

constexpr char kTag[] = "ruvos";
constexpr char kCreateFailed[] = "mutex::mutex Error while initializing Mutex. ";
constexpr char kLockFailed[] = "scope_lock::scope_lock  Error while Locking mutex: Error No= ";
constexpr char kUnlockFailed[] =
    "scope_lock::~scope_lock  Error while Un Locking mutex: Error No= ";

TEST(MutexTest, KindsAndInvalidKind) {
  embms_test::ScopedLogCapture capture;
  // The values 3 and 0xFFFFFFFF lie outside the accepted kinds; both must leave the mutex without
  // a handle and print code 22.
  const struct {
    ruvos_mutex_type_t kind;
    bool valid;
  } cases[] = {{RUVOS_MUTEX_NORMAL, true}, {RUVOS_MUTEX_ERRORCHECK, true},
               {RUVOS_MUTEX_RECURSIVE, true}, {3, false}, {0xFFFFFFFFu, false}};
  for (const auto& c : cases) {
    // Clearing for each case means exactly one line is expected for an invalid kind: it comes from
    // the constructor, and the failing lock() and unlock() add none.
    capture.Clear();
    mutex m(c.kind);
    EXPECT_EQ(m.valid(), c.valid) << c.kind;
    if (c.valid) {
      EXPECT_EQ(m.lock(), RUVOS_SUCCESS);
      EXPECT_EQ(m.unlock(), RUVOS_SUCCESS);
      EXPECT_EQ(capture.Lines().size(), 0u);
    } else {
      EXPECT_EQ(m.lock(), RUVOS_EINVAL);
      EXPECT_EQ(m.unlock(), RUVOS_EINVAL);
      const auto lines = capture.Lines();
      ASSERT_EQ(lines.size(), 1u) << c.kind;
      EXPECT_EQ(lines[0].text, std::string(kCreateFailed) + "22");
      EXPECT_EQ(lines[0].tag, kTag);
      EXPECT_EQ(lines[0].priority, 3);
    }
  }
}

TEST(MutexTest, InitRejectsNullKindSilently) {
  embms_test::ScopedLogCapture capture;
  mutex m;
  EXPECT_EQ(m.init(nullptr), RUVOS_EINVAL);
  EXPECT_TRUE(m.valid());  // the handle is left as it was
  EXPECT_EQ(capture.Lines().size(), 0u);
}

TEST(MutexTest, ErrorCheckingMutexReportsRelock) {
  embms_test::ScopedLogCapture capture;
  mutex m(RUVOS_MUTEX_ERRORCHECK);
  ASSERT_EQ(m.lock(), RUVOS_SUCCESS);
  {
    // The guard's destructor unlocks even though its own lock failed, so this block undoes the
    // direct lock() above and leaves the mutex free.
    scope_lock relock(m);  // same thread again: deadlock avoided, code 11
    EXPECT_EQ(relock.get_status(), RUVOS_EDEADLK);
  }  // its unlock releases the hold taken above
  const auto texts = capture.Texts(kTag);
  // A single line shows that the guard's unlock succeeded; a failed one would have printed a
  // second line.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], std::string(kLockFailed) + "11");
  // Released: another thread can take it.
  std::thread other([&] {
    scope_lock guard(m);
    EXPECT_EQ(guard.get_status(), RUVOS_SUCCESS);
  });
  // If the first hold were still in place, the other thread would block in its guard and this join
  // would not return.
  other.join();
}

TEST(ScopeLockTest, MutexWithoutHandlePrintsBothFailuresAndRunsTheBlock) {
  embms_test::ScopedLogCapture capture;
  mutex broken(3);
  capture.Clear();
  bool ran = false;
  {
    scope_lock guard(broken);
    EXPECT_EQ(guard.get_status(), RUVOS_EINVAL);
    ran = true;
  }
  EXPECT_TRUE(ran);
  const auto texts = capture.Texts(kTag);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], std::string(kLockFailed) + "22");
  EXPECT_EQ(texts[1], std::string(kUnlockFailed) + "22");
}

// The scoped-lock failures are mask 8, the creation failure mask 16.
TEST(ScopeLockTest, MaskSixteenSilencesLockFailuresButNotCreationFailures) {
  embms_test::ScopedLogCapture capture;
  // The mask has to stay in force until the guard is destroyed, since the unlock failure is
  // printed there; the inner block ends before the mask is restored.
  ruvos_dbg_set_mask(16);
  {
    mutex broken(7);
    scope_lock guard(broken);
  }
  ruvos_dbg_set_mask(0);  // 0x7FFFFFFF: masks 1 to 16 on again
  const auto texts = capture.Texts(kTag);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], std::string(kCreateFailed) + "22");
}

// The stages order the two threads: 1 means the holder has left the nested lock but keeps the
// outer one, 2 means the contender is about to lock. The value then goes 1, 2, 3, and the
// contender can read 2 only if the inner unlock did not release the mutex.
TEST(ScopeLockTest, RecursiveMutexNestsAndExcludesOtherThreads) {
  mutex m;
  std::atomic<int> stage{0};
  std::atomic<bool> other_inside{false};
  int shared_value = 0;

  embms_test::JoiningThread holder([&] {
    scope_lock outer(m);
    {
      scope_lock inner(m);  // nested lock on the same thread does not block
      EXPECT_EQ(inner.get_status(), RUVOS_SUCCESS);
      shared_value = 1;
    }
    stage.store(1);
    // Still held once: the other thread must not get in.
    ASSERT_TRUE(embms_test::WaitUntil([&] { return stage.load() == 2; }));
    // With a working mutex this cannot fail by timing, because the contender sets the flag only
    // after it has the lock.
    EXPECT_FALSE(other_inside.load());
    shared_value = 2;
  });

  ASSERT_TRUE(embms_test::WaitUntil([&] { return stage.load() == 1; }));
  embms_test::JoiningThread contender([&] {
    stage.store(2);  // about to block on the lock
    scope_lock guard(m);
    other_inside.store(true);
    EXPECT_EQ(shared_value, 2);  // ran only after the outer unlock
    shared_value = 3;
  });
  holder.Join();
  contender.Join();
  EXPECT_TRUE(other_inside.load());
  EXPECT_EQ(shared_value, 3);
}

// The counter is not atomic, so a lost update would leave it below 8 * 5000 = 40000. Locking twice
// in each round also tests nesting under contention.
TEST(ScopeLockTest, GuardsACounterAcrossThreads) {
  mutex m;
  uint64_t counter = 0;
  constexpr int kThreads = 8;
  constexpr int kIterations = 5000;
  std::thread threads[kThreads];
  for (auto& t : threads) {
    t = std::thread([&] {
      for (int i = 0; i < kIterations; ++i) {
        scope_lock outer(m);
        scope_lock inner(m);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, static_cast<uint64_t>(kThreads) * kIterations);
}

}  // namespace
