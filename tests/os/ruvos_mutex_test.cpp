/*
 * Covers the mutex layer from its kind table through attribute sets to locking itself. An
 * attribute set or mutex is a handle that init fills and destroy resets to null, and later calls
 * rely on that null to refuse a dead handle. Calls return layer error codes directly instead of
 * going through errno. The locking tests use a second thread to show that other threads are kept
 * out and that ownership belongs to a thread.
 */
#include "os/ruvos_mutex.h"

#include <pthread.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/joining_thread.h"
#include "tests/support/sanitizers.h"
#include "tests/support/wait_until.h"

namespace {

using embms_test::kUnderThreadSanitizer;

// Both sides are compared by their named constants, so the test holds whatever numbers the
// platform gives its kinds.
TEST(RuvosMutexKindTable, ConvertsBySymbolicKindBothWays) {
  struct Row {
    ruvos_mutex_type_t layer;
    int platform;
  };
  const Row rows[] = {
      {RUVOS_MUTEX_NORMAL, PTHREAD_MUTEX_NORMAL},
      {RUVOS_MUTEX_ERRORCHECK, PTHREAD_MUTEX_ERRORCHECK},
      {RUVOS_MUTEX_RECURSIVE, PTHREAD_MUTEX_RECURSIVE},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ruvos_mutex_convert_to_platform(row.layer), row.platform) << row.layer;
    EXPECT_EQ(ruvos_mutex_convert_from_platform(row.platform), row.layer) << row.platform;
  }
  // Out of range on either side falls back to the normal kind.
  EXPECT_EQ(ruvos_mutex_convert_to_platform(3), PTHREAD_MUTEX_NORMAL);
  EXPECT_EQ(ruvos_mutex_convert_to_platform(0xFFFFFFFFu), PTHREAD_MUTEX_NORMAL);
  EXPECT_EQ(ruvos_mutex_convert_from_platform(-1), RUVOS_MUTEX_NORMAL);
  EXPECT_EQ(ruvos_mutex_convert_from_platform(3), RUVOS_MUTEX_NORMAL);
}

TEST(RuvosMutexAttr, KindRoundTripsAndRejectsOutOfRange) {
  ruvos_mutex_attr_t attr = nullptr;
  ASSERT_EQ(ruvos_mutex_attr_init(&attr), RUVOS_SUCCESS);
  ASSERT_NE(attr, nullptr);
  // 99 is no valid kind, so the normal kind read next must have been written by the call.
  ruvos_mutex_type_t type = 99;
  ASSERT_EQ(ruvos_mutex_attr_gettype(&attr, &type), RUVOS_SUCCESS);
  EXPECT_EQ(type, RUVOS_MUTEX_NORMAL);
  for (ruvos_mutex_type_t kind : {RUVOS_MUTEX_ERRORCHECK, RUVOS_MUTEX_RECURSIVE, RUVOS_MUTEX_NORMAL}) {
    ASSERT_EQ(ruvos_mutex_attr_settype(&attr, kind), RUVOS_SUCCESS);
    ASSERT_EQ(ruvos_mutex_attr_gettype(&attr, &type), RUVOS_SUCCESS);
    EXPECT_EQ(type, kind);
  }
  ASSERT_EQ(ruvos_mutex_attr_settype(&attr, RUVOS_MUTEX_ERRORCHECK), RUVOS_SUCCESS);
  // Setting an unknown kind is an error and keeps the previous one, unlike the conversion
  // functions, which fall back to normal.
  EXPECT_EQ(ruvos_mutex_attr_settype(&attr, 3), RUVOS_EINVAL);
  ASSERT_EQ(ruvos_mutex_attr_gettype(&attr, &type), RUVOS_SUCCESS);
  EXPECT_EQ(type, RUVOS_MUTEX_ERRORCHECK);

  EXPECT_EQ(ruvos_mutex_attr_gettype(&attr, nullptr), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_mutex_attr_destroy(&attr), RUVOS_SUCCESS);
  EXPECT_EQ(attr, nullptr);
  // The first destroy cleared the handle, so this and the calls after it are refused as null
  // handles.
  EXPECT_EQ(ruvos_mutex_attr_destroy(&attr), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_mutex_attr_settype(&attr, RUVOS_MUTEX_NORMAL), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_mutex_attr_gettype(&attr, &type), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_mutex_attr_init(nullptr), RUVOS_EINVAL);
}

TEST(RuvosMutex, NullPointersAndHandlesAreRejected) {
  ruvos_mutex_t mutex = nullptr;
  ruvos_mutex_attr_t never_initialised = nullptr;
  EXPECT_EQ(ruvos_mutex_init(nullptr, nullptr), RUVOS_EINVAL);
  // A pointer to an empty attribute handle is an error. Passing no attribute pointer at all is
  // valid and selects the default kind.
  EXPECT_EQ(ruvos_mutex_init(&mutex, &never_initialised), RUVOS_EINVAL);
  EXPECT_EQ(mutex, nullptr);
  EXPECT_EQ(ruvos_mutex_lock(nullptr), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_mutex_unlock(&mutex), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_mutex_lock(&mutex), RUVOS_EINVAL);
  EXPECT_EQ(ruvos_mutex_destroy(&mutex), RUVOS_EINVAL);
}

TEST(RuvosMutex, DefaultIsRecursiveAndExcludesOtherThreadsUntilFullyUnlocked) {
  ruvos_mutex_t mutex = nullptr;
  ASSERT_EQ(ruvos_mutex_init(&mutex, nullptr), RUVOS_SUCCESS);
  ASSERT_EQ(ruvos_mutex_lock(&mutex), RUVOS_SUCCESS);
  ASSERT_EQ(ruvos_mutex_lock(&mutex), RUVOS_SUCCESS);

  std::atomic<bool> other_started{false};
  std::atomic<bool> other_locked{false};
  std::atomic<bool> first_unlock_done{false};
  std::atomic<bool> locked_too_early{false};
  int held = 2;  // the owner's locks still to undo
  // On a failed assertion the owner's remaining locks are undone so that the
  // other thread can finish.
  embms_test::JoiningThread other(
      [&] {
        // Set before the lock call, so it shows that the thread runs, not that it is already
        // blocked.
        other_started = true;
        EXPECT_EQ(ruvos_mutex_lock(&mutex), RUVOS_SUCCESS);
        // Only reachable after both unlocks of the owner.
        if (!first_unlock_done.load()) locked_too_early = true;
        other_locked = true;
        EXPECT_EQ(ruvos_mutex_unlock(&mutex), RUVOS_SUCCESS);
      },
      [&] {
        // Raised here too, so that an early exit of the test is not also reported as a lock taken
        // too early.
        first_unlock_done = true;
        for (; held > 0; --held) ruvos_mutex_unlock(&mutex);
      });
  ASSERT_TRUE(embms_test::WaitUntil([&] { return other_started.load(); }));
  // Counted down before the attempt: a failed ASSERT leaves the test at once, and the cleanup then
  // makes only the unlocks not yet tried.
  --held;
  ASSERT_EQ(ruvos_mutex_unlock(&mutex), RUVOS_SUCCESS);
  // One of two locks is undone, so the recursive mutex still belongs to this thread.
  EXPECT_FALSE(other_locked.load());
  // Must come before the last unlock. The other thread may get the mutex at once and read the
  // flag, and setting it afterwards could report a false early lock.
  first_unlock_done = true;
  --held;
  ASSERT_EQ(ruvos_mutex_unlock(&mutex), RUVOS_SUCCESS);
  other.Join();
  EXPECT_TRUE(other_locked.load());
  EXPECT_FALSE(locked_too_early.load());

  EXPECT_EQ(ruvos_mutex_destroy(&mutex), RUVOS_SUCCESS);
  EXPECT_EQ(mutex, nullptr);
  EXPECT_EQ(ruvos_mutex_destroy(&mutex), RUVOS_EINVAL);
}

TEST(RuvosMutex, ErrorCheckingKindReportsPlatformErrorsAsLayerCodes) {
  if (kUnderThreadSanitizer) {
    GTEST_SKIP() << "deliberate lock misuse is reported by ThreadSanitizer itself";
  }
  ruvos_mutex_attr_t attr = nullptr;
  ASSERT_EQ(ruvos_mutex_attr_init(&attr), RUVOS_SUCCESS);
  ASSERT_EQ(ruvos_mutex_attr_settype(&attr, RUVOS_MUTEX_ERRORCHECK), RUVOS_SUCCESS);
  ruvos_mutex_t mutex = nullptr;
  ASSERT_EQ(ruvos_mutex_init(&mutex, &attr), RUVOS_SUCCESS);
  // The attribute set may go as soon as the mutex exists.
  ASSERT_EQ(ruvos_mutex_attr_destroy(&attr), RUVOS_SUCCESS);

  EXPECT_EQ(ruvos_mutex_unlock(&mutex), RUVOS_EPERM);  // not held
  ASSERT_EQ(ruvos_mutex_lock(&mutex), RUVOS_SUCCESS);
  // The error-checking kind answers a second lock by its owner with an error, where the default
  // kind would count it.
  EXPECT_EQ(ruvos_mutex_lock(&mutex), RUVOS_EDEADLK);  // platform deadlock error

  ruvos_error_type unlock_from_other = RUVOS_SUCCESS;
  // The result needs no atomic because it is read after the join. This thread still holds the
  // mutex, so the refusal is about who unlocks, not about whether it is locked.
  std::thread other([&] { unlock_from_other = ruvos_mutex_unlock(&mutex); });
  other.join();
  EXPECT_EQ(unlock_from_other, RUVOS_EPERM);

  // Destroying a held mutex reports busy, yet the handle is freed and cleared.
  EXPECT_EQ(ruvos_mutex_destroy(&mutex), RUVOS_EBUSY);
  EXPECT_EQ(mutex, nullptr);
}

}  // namespace
