// The repository lock cannot be created (pthread_mutex_init refused through
// the link-time wrapper of mutex_init_fault.h).
#include <gtest/gtest.h>

#include "android_log_sim.h"
#include "runtime/logging/logger_repository.h"
#include "tests/runtime/base/mutex_init_fault.h"

namespace {

// The repository is never used without its lock: the first fetch ends the
// process. The lock is made on first use, so nothing in this executable may
// fetch a logger before the death test's child does.
TEST(LoggerRepositoryLockFailureTest, FirstFetchWithoutLockTerminates) {
  EXPECT_DEATH(
      {
        sim::android_log::SetEcho(true);
        embms_test::ScopedMutexInitFailure failing;
        brin::logging::get_logger("Embms_Service", 6);
      },
      "mutex::mutex Error while initializing Mutex. 35(.|\n)*logger_repository Error: lock could "
      "not be created");
}

}  // namespace
