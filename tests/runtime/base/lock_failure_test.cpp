// Platform mutex creation refused (EAGAIN, the layer's 35) through the
// link-time wrapper of mutex_init_fault.h.
#include <gtest/gtest.h>

#include "android_log_sim.h"
#include "runtime/base/mutex.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/sync_map.h"
#include "tests/runtime/base/mutex_init_fault.h"
#include "tests/support/log_capture.h"

namespace {

using brin::base::mutex;
using brin::base::scope_lock;

// Each failed constructor prints one line, so two mutexes give a count of 2. The total of 2 also
// shows that the refused lock(), unlock() and init() calls report only through their return codes.
TEST(LockFailureTest, BothConstructorsPrintTheCodeAndKeepNoHandle) {
  embms_test::ScopedLogCapture capture;
  {
    embms_test::ScopedMutexInitFailure failing;
    mutex by_default;
    mutex recursive(RUVOS_MUTEX_RECURSIVE);
    EXPECT_FALSE(by_default.valid());
    EXPECT_FALSE(recursive.valid());
    EXPECT_EQ(by_default.lock(), RUVOS_EINVAL);
    EXPECT_EQ(recursive.unlock(), RUVOS_EINVAL);
    ruvos_mutex_type_t kind = RUVOS_MUTEX_NORMAL;
    EXPECT_EQ(by_default.init(&kind), RUVOS_EAGAIN);  // init prints nothing
  }
  EXPECT_EQ(capture.Count("ruvos", "mutex::mutex Error while initializing Mutex. 35"), 2u);
  EXPECT_EQ(capture.Lines().size(), 2u);

  // Creation works again once the platform accepts it.
  mutex healthy;
  // Built after the inner block has ended the injected failure, so the refusal leaves nothing
  // behind that would affect a later mutex.
  EXPECT_TRUE(healthy.valid());
}

TEST(LockFailureTest, ScopeLockOnFailedMutexRunsTheBlockAndPrints) {
  embms_test::ScopedLogCapture capture;
  embms_test::ScopedMutexInitFailure failing;
  mutex broken;
  int guarded = 0;
  {
    scope_lock guard(broken);
    // The guard cannot stop the block it opens: a failed lock is printed with code 22 and the body
    // still runs, here without mutual exclusion.
    ++guarded;
  }
  EXPECT_EQ(guarded, 1);
  EXPECT_EQ(capture.Count("ruvos", "Error while Locking mutex: Error No= 22"), 1u);
  EXPECT_EQ(capture.Count("ruvos", "Error while Un Locking mutex: Error No= 22"), 1u);
}

// A shared object is never counted without its lock: the process ends, as it
// would on a failed allocation of the count cell.
TEST(LockFailureTest, SharedObjectWithoutLockTerminates) {
  // The death test runs the block in a child process and matches its stderr, so the log echo goes
  // on before the failing constructor. The pattern's (.|\n)* allows other output between the mutex
  // line and the termination message.
  EXPECT_DEATH(
      {
        sim::android_log::SetEcho(true);
        embms_test::ScopedMutexInitFailure failing;
        brin::base::shared_ptr<int> p(new int(4));
        sim::android_log::SetEcho(false);
      },
      "mutex::mutex Error while initializing Mutex. 35(.|\n)*lock of a new shared object could "
      "not be created");
}

TEST(LockFailureTest, NullSharedPointerNeedsNoLock) {
  embms_test::ScopedMutexInitFailure failing;
  brin::base::shared_ptr<int> p(static_cast<int*>(nullptr));
  // Neither the null pointer nor its copy may try to create a lock while creation is refused, or
  // the process would end here as in the test above.
  brin::base::shared_ptr<int> copy(p);
  EXPECT_EQ(copy.use_count(), 0u);
}

TEST(LockFailureTest, SyncMapWithoutLockTerminates) {
  typedef brin::base::sync_map<int, int> int_map;
  EXPECT_DEATH(
      {
        sim::android_log::SetEcho(true);
        embms_test::ScopedMutexInitFailure failing;
        int_map map;
        map.add(1, 1);
      },
      "sync_map::sync_map Error: lock could not be created");
}

}  // namespace
