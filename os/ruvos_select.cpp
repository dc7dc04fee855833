/*
 * Offers select over records that list 64-bit descriptors in an array with a count, in place of
 * the platform's bit sets. The fd_zero, fd_set, fd_clr and fd_isset functions edit or search such
 * a record. ruvos_net_select validates the records, copies them into platform sets, waits, and
 * then reduces each record to its ready descriptors, so a caller must refill them before the next
 * wait.
 */
#include "os/ruvos_select.h"

#include <sys/select.h>
#include <sys/time.h>

#include <cstring>

#include "os/ruvos_error.h"

static_assert(RUVOS_PLATFORM_FD_SETSIZE <= FD_SETSIZE,
              "the platform descriptor set must hold every accepted descriptor");

namespace {

// A record the layer can work on: never more entries than the array holds.
bool CountValid(const ruvos_fd_set_t* set) { return set->count <= RUVOS_FD_SETSIZE; }

// Every entry of every record fits the platform set.
bool RecordSelectable(const ruvos_fd_set_t* set) {
  if (set == nullptr) return true;
  // The count is checked before the loop, which would otherwise read past the array.
  if (!CountValid(set)) return false;
  for (uint64_t i = 0; i < set->count; ++i) {
    // FD_SET on a descriptor outside this range would write beyond the platform set.
    if (set->fd_array[i] < 0 || set->fd_array[i] >= RUVOS_PLATFORM_FD_SETSIZE) return false;
  }
  return true;
}

void Fill(const ruvos_fd_set_t* set, fd_set* platform, int* highest) {
  if (set == nullptr) return;
  for (uint64_t i = 0; i < set->count; ++i) {
    const int fd = static_cast<int>(set->fd_array[i]);
    FD_SET(fd, platform);
    if (fd > *highest) *highest = fd;
  }
}

// Rebuilds the record with ready entries moved to the front in their old order: from 5, 8, 9 with
// only 8 ready, the count becomes 1 and slot 0 holds 8. The unused slots end up 0.
void KeepReady(ruvos_fd_set_t* set, const fd_set* platform) {
  if (set == nullptr) return;
  ruvos_fd_set_t ready;
  std::memset(&ready, 0, sizeof(ready));
  for (uint64_t i = 0; i < set->count; ++i) {
    const int fd = static_cast<int>(set->fd_array[i]);
    if (FD_ISSET(fd, platform)) ready.fd_array[ready.count++] = set->fd_array[i];
  }
  std::memcpy(set, &ready, sizeof(ready));
}

}  // namespace

void ruvos_net_fd_zero(ruvos_fd_set_t* set) {
  if (set == nullptr) return;
  std::memset(set, 0, sizeof(*set));
}

// A full record ignores the call silently. Duplicates are stored again, and the descriptor's range
// is not checked until ruvos_net_select.
void ruvos_net_fd_set(int64_t fd, ruvos_fd_set_t* set) {
  if (set == nullptr || set->count >= RUVOS_FD_SETSIZE) return;
  set->fd_array[set->count] = fd;
  set->count += 1;
}

void ruvos_net_fd_clr(int64_t fd, ruvos_fd_set_t* set) {
  if (set == nullptr || set->count == 0 || !CountValid(set)) return;
  for (uint64_t i = 0; i < set->count; ++i) {
    if (set->fd_array[i] == fd) {
      // The last entry fills the gap, so order is not kept: clearing 4 from 4, 7, 9 leaves 9, 7.
      // Only the first match goes, so a descriptor added twice remains once.
      set->fd_array[i] = set->fd_array[set->count - 1];
      set->count -= 1;
      return;
    }
  }
}

int ruvos_net_fd_isset(int64_t fd, ruvos_fd_set_t* set) {
  if (set == nullptr || set->count == 0 || !CountValid(set)) return 0;
  for (uint64_t i = 0; i < set->count; ++i) {
    if (set->fd_array[i] == fd) return 1;
  }
  return 0;
}

// The first argument is ignored, as the platform's limit is worked out from the records. A null
// record counts as empty, and a null timeout waits without limit.
int64_t ruvos_net_select(uint64_t /*nfds*/, ruvos_fd_set_t* read_set, ruvos_fd_set_t* write_set,
                         ruvos_fd_set_t* except_set, ruvos_timeval_t* timeout) {
  if (!RecordSelectable(read_set) || !RecordSelectable(write_set) ||
      !RecordSelectable(except_set)) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return -1;
  }
  fd_set platform_read;
  fd_set platform_write;
  fd_set platform_except;
  FD_ZERO(&platform_read);
  FD_ZERO(&platform_write);
  FD_ZERO(&platform_except);
  // Starting at 0 makes the limit 1 when no record has entries, and select then merely waits for
  // the timeout.
  int highest = 0;
  Fill(read_set, &platform_read, &highest);
  Fill(write_set, &platform_write, &highest);
  Fill(except_set, &platform_except, &highest);

  struct timeval platform_timeout;
  struct timeval* timeout_arg = nullptr;
  if (timeout != nullptr) {
    platform_timeout.tv_sec = static_cast<time_t>(timeout->tv_sec);
    platform_timeout.tv_usec = static_cast<suseconds_t>(timeout->tv_usec);
    timeout_arg = &platform_timeout;
  }
  const int result =
      select(highest + 1, &platform_read, &platform_write, &platform_except, timeout_arg);
  if (timeout != nullptr) {
    // The platform may have updated the remaining time; pass it back.
    timeout->tv_sec = platform_timeout.tv_sec;
    timeout->tv_usec = platform_timeout.tv_usec;
  }
  // On a timeout (0) or an error (-1) the records keep all their entries, so check the result
  // before asking ruvos_net_fd_isset.
  if (result < 1) return result;
  KeepReady(read_set, &platform_read);
  KeepReady(write_set, &platform_write);
  KeepReady(except_set, &platform_except);
  return result;
}
