/*
 * Brings the OS layer's families up and down. Families that own nothing are one atomic flag each,
 * raised by one helper and dropped by another; debug, threads, time and timers have init functions
 * of their own. ruvos_lib_init chains them and stops at the first failure it checks for, and
 * ruvos_lib_cleanup walks the chain backwards.
 */
#include "os/ruvos_lib.h"

#include <atomic>

#include "os/ruvos_error.h"
#include "os/ruvos_thread.h"
#include "os/ruvos_time.h"
#include "os/ruvos_timer.h"

namespace {

// Flags of the families that own nothing; tested and set without a lock.
std::atomic<uint8_t> g_net_initialised{0};
std::atomic<uint8_t> g_shm_initialised{0};
std::atomic<uint8_t> g_file_initialised{0};
std::atomic<uint8_t> g_sem_initialised{0};
std::atomic<uint8_t> g_utils_initialised{0};

// The result is 1 even when the flag was already set, so a repeated init changes nothing and
// ruvos_lib_init need not check the flag-only families.
int SetFlag(std::atomic<uint8_t>* flag) {
  flag->store(1);
  return 1;
}

void ClearFlag(std::atomic<uint8_t>* flag) { flag->store(0); }

}  // namespace

int ruvos_net_lib_init() { return SetFlag(&g_net_initialised); }
void ruvos_net_lib_cleanup() { ClearFlag(&g_net_initialised); }
int ruvos_shm_lib_init() { return SetFlag(&g_shm_initialised); }
void ruvos_shm_lib_cleanup() { ClearFlag(&g_shm_initialised); }
int ruvos_file_lib_init() { return SetFlag(&g_file_initialised); }
void ruvos_file_lib_cleanup() { ClearFlag(&g_file_initialised); }
int ruvos_sem_lib_init() { return SetFlag(&g_sem_initialised); }
void ruvos_sem_lib_cleanup() { ClearFlag(&g_sem_initialised); }
int ruvos_utils_lib_init() { return SetFlag(&g_utils_initialised); }
void ruvos_utils_lib_cleanup() { ClearFlag(&g_utils_initialised); }

int ruvos_lib_init() {
  // Debug comes first because both failure messages below go through ruvos_dbg_msg.
  ruvos_dbg_lib_init();
  if (ruvos_thread_lib_init() == 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "ruvos_lib_init(): Error initializing the threading library");
    return 0;
  }
  ruvos_net_lib_init();
  ruvos_shm_lib_init();
  ruvos_time_lib_init();
  // On failure the families started above stay up, and files, semaphores and utilities are not
  // started.
  if (ruvos_timer_lib_init() == 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR,
                  "ruvos_lib_init(): Error initializing the timer library");
    return 0;
  }
  ruvos_file_lib_init();
  ruvos_sem_lib_init();
  ruvos_utils_lib_init();
  return 1;
}

void ruvos_lib_cleanup() {
  ruvos_utils_lib_cleanup();
  ruvos_sem_lib_cleanup();
  ruvos_file_lib_cleanup();
  ruvos_timer_lib_cleanup();
  ruvos_time_lib_cleanup();
  ruvos_shm_lib_cleanup();
  ruvos_net_lib_cleanup();
  ruvos_thread_lib_cleanup();
}
