/*
 * Supplies the layer's clock from one of two sources and shifts it onto a simulated timeline.
 * ruvos_get_clocktime returns the system's wall time until ruvos_set_clocktime stores a network
 * time beside a monotonic reading; after that the time is the network value plus the monotonic
 * time elapsed. Current time, differences and ticks build on that result and add the simulated
 * offset, while uptime, ruvos_time and the raw monotonic readings bypass both. The shared state is
 * atomic except for the anchor, which has its own lock.
 */
#include "os/ruvos_time.h"

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cstring>

#include "os/ruvos_error.h"
#include "os/ruvos_time_internal.h"

namespace {

int PlatformWallClock(struct timeval* out) { return gettimeofday(out, nullptr); }
int PlatformMonotonicClock(struct timespec* out) { return clock_gettime(CLOCK_MONOTONIC, out); }

// Atomic, so a source can be swapped while other threads are reading the clock.
std::atomic<ruvos_wall_clock_fn> g_wall_clock{&PlatformWallClock};
std::atomic<ruvos_monotonic_clock_fn> g_monotonic_clock{&PlatformMonotonicClock};

// Simulated-time offset in seconds; signed, 0 until ruvos_time_set_sim.
std::atomic<int64_t> g_sim_offset{0};

std::atomic<bool> g_time_initialised{false};
std::atomic<int64_t> g_start_time{0};

// The network-time anchor. It is only read and written under g_anchor_lock;
// the mode flag is set (release) under the same lock after the anchor is
// stored, so a reader that sees the mode on and then takes the lock always
// reads one whole anchor.
struct NetworkAnchor {
  // The two pairs belong together: the network time, and the monotonic reading taken when it was
  // set.
  uint64_t network_sec;
  uint64_t network_nsec;
  uint64_t monotonic_sec;
  uint64_t monotonic_nsec;
};
// A plain platform mutex: no destructor runs at exit, so threads that outlive
// main may still read the clock.
pthread_mutex_t g_anchor_lock = PTHREAD_MUTEX_INITIALIZER;

class AnchorLock {
 public:
  AnchorLock() { pthread_mutex_lock(&g_anchor_lock); }
  ~AnchorLock() { pthread_mutex_unlock(&g_anchor_lock); }
  AnchorLock(const AnchorLock&) = delete;
  AnchorLock& operator=(const AnchorLock&) = delete;
};
NetworkAnchor g_anchor = {0, 0, 0, 0};
std::atomic<uint8_t> g_network_mode{0};

constexpr char kTicksMissing[] = "Clock ticks are not received correctly while time request";

// Fractions of a millisecond are cut off, not rounded: 12 s and 345678901 ns give 12345.
uint64_t ToMilliseconds(uint64_t sec, uint64_t nsec) { return sec * 1000u + nsec / 1000000u; }

// Clock seconds on the simulated timeline; wraps rather than overflowing for
// extreme offsets handed in by the host.
int64_t Shifted(int64_t clock_seconds) {
  return static_cast<int64_t>(static_cast<uint64_t>(clock_seconds) +
                              static_cast<uint64_t>(g_sim_offset.load()));
}

}  // namespace

// Null puts the platform's clock back, separately for each source.
void ruvos_time_set_clock_sources_for_testing(ruvos_wall_clock_fn wall,
                                              ruvos_monotonic_clock_fn monotonic) {
  g_wall_clock.store(wall != nullptr ? wall : &PlatformWallClock);
  g_monotonic_clock.store(monotonic != nullptr ? monotonic : &PlatformMonotonicClock);
}

int ruvos_time_read_wall(struct timeval* out) { return g_wall_clock.load()(out); }

int ruvos_time_read_monotonic(struct timespec* out) { return g_monotonic_clock.load()(out); }

// A failed read gives 0, so callers cannot tell failure from a clock at zero.
uint64_t ruvos_time_monotonic_ms() {
  struct timespec now;
  if (ruvos_time_read_monotonic(&now) != 0) return 0;
  return ToMilliseconds(static_cast<uint64_t>(now.tv_sec), static_cast<uint64_t>(now.tv_nsec));
}

int ruvos_get_clocktime(ruvos_timeval_t* out) {
  if (out == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return -1;
  }
  // Pairs with the release store in ruvos_set_clocktime.
  if (g_network_mode.load(std::memory_order_acquire) == 0) {
    struct timeval now;
    if (ruvos_time_read_wall(&now) != 0) return -1;
    out->tv_sec = now.tv_sec;
    out->tv_usec = now.tv_usec;
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "system time %lld useconds %lld ",
                  static_cast<long long>(out->tv_sec), static_cast<long long>(out->tv_usec));
    return 0;
  }

  struct timespec mono;
  // On failure the call returns before writing |out|, as it does on the wall-clock path.
  if (ruvos_time_read_monotonic(&mono) != 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "%s", kTicksMissing);
    return -1;
  }
  NetworkAnchor anchor;
  {
    AnchorLock hold;
    // Copied whole so the lock is not held during the arithmetic.
    anchor = g_anchor;
  }
  const uint64_t now_ms =
      ToMilliseconds(static_cast<uint64_t>(mono.tv_sec), static_cast<uint64_t>(mono.tv_nsec));
  const uint64_t then_ms = ToMilliseconds(anchor.monotonic_sec, anchor.monotonic_nsec);
  const uint64_t base_ms = ToMilliseconds(anchor.network_sec, anchor.network_nsec);
  // With a base of 1000000 ms, an anchor reading of 5000 and a current reading of 7250, the total
  // is 1002250, giving 1002 s and 250000 us. If a new anchor lands after the monotonic read above,
  // the difference may wrap, but the addition wraps it back and the result is just below the new
  // base.
  const uint64_t total = base_ms + (now_ms - then_ms);
  out->tv_sec = static_cast<int64_t>(total / 1000u);
  out->tv_usec = static_cast<int64_t>((total % 1000u) * 1000u);
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_TRACE, "network time sec %lld  useconds %lld ",
                static_cast<long long>(out->tv_sec), static_cast<long long>(out->tv_usec));
  return 0;
}

int ruvos_set_clocktime(ruvos_timespec_t network_time) {
  struct timespec mono;
  // Read before the anchor is touched, so a failure keeps the previous anchor and mode.
  if (ruvos_time_read_monotonic(&mono) != 0) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "%s", kTicksMissing);
    return -1;
  }
  AnchorLock hold;
  g_anchor.network_sec = static_cast<uint64_t>(network_time.tv_sec);
  g_anchor.network_nsec = static_cast<uint64_t>(network_time.tv_nsec);
  g_anchor.monotonic_sec = static_cast<uint64_t>(mono.tv_sec);
  g_anchor.monotonic_nsec = static_cast<uint64_t>(mono.tv_nsec);
  // Nothing turns the mode off again; a later call only replaces the anchor.
  g_network_mode.store(1, std::memory_order_release);
  return 0;
}

ruvos_timeval_t ruvos_add_clocktime(ruvos_timeval_t a, ruvos_timeval_t b) {
  ruvos_timeval_t sum;
  sum.tv_sec = a.tv_sec + b.tv_sec;
  sum.tv_usec = a.tv_usec + b.tv_usec;
  // One carry suffices when both inputs hold less than a million microseconds. 1 s 700000 us plus
  // 2 s 600000 us gives 3 s 1300000 us, carried to 4 s 300000 us.
  if (sum.tv_usec >= 1000000) {
    sum.tv_sec += 1;
    sum.tv_usec -= 1000000;
  }
  return sum;
}

void ruvos_time_set_sim(uint64_t simulated_seconds) {
  // The offset is taken against the platform's time(), not the replaceable source or the network
  // time. At 1000, a simulated time of 400 stores -600.
  const uint64_t now = static_cast<uint64_t>(time(nullptr));
  // Wrapping difference read back as signed: an earlier simulated time gives
  // a negative offset.
  g_sim_offset.store(static_cast<int64_t>(simulated_seconds - now));
}

int64_t ruvos_time_get_sim_offset() { return g_sim_offset.load(); }

int ruvos_time_gettimeofday(ruvos_timeval_t* tv, ruvos_timezone_t* tz) {
  if (tv == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return -1;
  }
  ruvos_timeval_t now;
  int result = -1;
  int64_t clock_seconds = 0;
  if (ruvos_get_clocktime(&now) == 0) {
    clock_seconds = now.tv_sec;
    tv->tv_sec = Shifted(now.tv_sec);
    tv->tv_usec = now.tv_usec;
    result = 0;
  }
  // The zone is worked out from the unshifted time, so the simulated offset does not affect the
  // daylight-saving result. When the clock fails, |tv| is left alone and the zone is that of
  // second 0.
  if (tz != nullptr) {
    const time_t seconds = static_cast<time_t>(clock_seconds);
    struct tm local;
    std::memset(&local, 0, sizeof(local));
    localtime_r(&seconds, &local);
    tz->tz_gmtoff = local.tm_gmtoff;
    tz->tz_dst = static_cast<int16_t>(local.tm_isdst);
  }
  return result;
}

// Milliseconds from |start| to now. The current time is shifted, so |start| has to be on the
// simulated timeline too, as ruvos_time_gettimeofday returns it.
int64_t ruvos_time_diff(const ruvos_timeval_t* start) {
  if (start == nullptr) return 0;
  ruvos_timeval_t now = {0, 0};
  if (ruvos_get_clocktime(&now) == 0) {
    now.tv_sec = Shifted(now.tv_sec);
  } else {
    // A failed clock counts as time 0, so a start of 5 s gives -5000.
    now.tv_sec = 0;
    now.tv_usec = 0;
  }
  // Unsigned arithmetic: a wild start value wraps instead of overflowing.
  uint64_t now_sec = static_cast<uint64_t>(now.tv_sec);
  int64_t d_us = static_cast<int64_t>(static_cast<uint64_t>(now.tv_usec) -
                                      static_cast<uint64_t>(start->tv_usec));
  // Borrows a second when the microseconds go negative. From 10 s 900000 us to 12 s 100000 us the
  // difference is -800000, so the seconds drop to 11 and 200000 us remain: 1000 + 200 = 1200 ms.
  if (d_us < 0) {
    now_sec -= 1;
    d_us += 1000000;
  }
  const uint64_t whole = (now_sec - static_cast<uint64_t>(start->tv_sec)) * 1000u;
  return static_cast<int64_t>(whole + static_cast<uint64_t>(d_us / 1000));
}

// Converts the shifted time to ticks of 1/32768 s, multiplying before dividing to keep the
// fraction: 2 s 500000 us gives 65536 + 16384 = 81920. If the clock fails, the result is still 0
// and |ticks| is set to 0.
int ruvos_time_clock(uint64_t* ticks) {
  if (ticks == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return -1;
  }
  ruvos_timeval_t now;
  uint64_t s = 0;
  uint64_t u = 0;
  if (ruvos_get_clocktime(&now) == 0) {
    s = static_cast<uint64_t>(Shifted(now.tv_sec));
    u = static_cast<uint64_t>(now.tv_usec);
  }
  *ticks = s * 32768u + (u * 32768u) / 1000000u;
  return 0;
}

uint64_t ruvos_time_gettime(uint64_t* out) {
  ruvos_timeval_t now;
  // A failed clock reads as 0 seconds, in the result and in *out alike.
  const uint64_t seconds =
      ruvos_get_clocktime(&now) == 0 ? static_cast<uint64_t>(Shifted(now.tv_sec)) : 0;
  if (out != nullptr) *out = seconds;
  return seconds;
}

// Plain system time, without network time or simulated offset.
time_t ruvos_time(time_t* out) { return time(out); }

// Measured on the wall clock, so setting the system time moves the result. Until
// ruvos_time_lib_init has run, the start is 0 and the result is the full system time.
uint64_t ruvos_time_uptime(uint64_t* out) {
  const uint64_t uptime =
      static_cast<uint64_t>(time(nullptr)) - static_cast<uint64_t>(g_start_time.load());
  if (out != nullptr) *out = uptime;
  return uptime;
}

int ruvos_time_clockticks(ruvos_timespec_t* out) {
  if (out == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return -1;
  }
  struct timespec mono;
  // The raw monotonic reading, unaffected by network time and simulated offset, which suits
  // measuring intervals.
  if (ruvos_time_read_monotonic(&mono) != 0) return -1;
  out->tv_sec = mono.tv_sec;
  out->tv_nsec = mono.tv_nsec;
  return 0;
}

namespace {

// Values keep the platform's conventions, so the month starts at 0 and the year counts from 1900.
// The daylight-saving flag stays signed because it can be negative.
void CopyBrokenDown(const struct tm& in, ruvos_tm_t* out) {
  out->tm_sec = static_cast<uint16_t>(in.tm_sec);
  out->tm_min = static_cast<uint16_t>(in.tm_min);
  out->tm_hour = static_cast<uint16_t>(in.tm_hour);
  out->tm_mday = static_cast<uint16_t>(in.tm_mday);
  out->tm_mon = static_cast<uint16_t>(in.tm_mon);
  out->tm_year = static_cast<uint16_t>(in.tm_year);
  out->tm_wday = static_cast<uint16_t>(in.tm_wday);
  out->tm_yday = static_cast<uint16_t>(in.tm_yday);
  out->tm_isdst = static_cast<int16_t>(in.tm_isdst);
}

// Breaks |seconds| down with |convert| (localtime_r or gmtime_r) into |out|.
ruvos_tm_t* BreakDown(struct tm* (*convert)(const time_t*, struct tm*), const uint64_t* seconds,
                      ruvos_tm_t* out) {
  if (seconds == nullptr || out == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return nullptr;
  }
  const time_t t = static_cast<time_t>(*seconds);
  struct tm broken_down;
  // A time the platform cannot break down gives null and leaves |out| unwritten.
  if (convert(&t, &broken_down) == nullptr) return nullptr;
  CopyBrokenDown(broken_down, out);
  return out;
}

}  // namespace

ruvos_tm_t* ruvos_time_localtime_r(const uint64_t* seconds, ruvos_tm_t* out) {
  return BreakDown(localtime_r, seconds, out);
}

ruvos_tm_t* ruvos_time_gmtime_r(const uint64_t* seconds, ruvos_tm_t* out) {
  return BreakDown(gmtime_r, seconds, out);
}

int64_t ruvos_time_mktime(const ruvos_tm_t* in, ruvos_timezone_t* tz) {
  if (in == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return -1;
  }
  struct tm local;
  std::memset(&local, 0, sizeof(local));
  local.tm_sec = in->tm_sec;
  local.tm_min = in->tm_min;
  local.tm_hour = in->tm_hour;
  local.tm_mday = in->tm_mday;
  local.tm_mon = in->tm_mon;
  local.tm_year = in->tm_year;
  local.tm_wday = 0;
  local.tm_yday = 0;
  // A negative value lets mktime decide whether daylight saving applies.
  local.tm_isdst = in->tm_isdst;
  // mktime normalises out-of-range fields in the local copy, so the caller's structure stays as it
  // was. It also fills in the zone fields, which is why they are read only afterwards. Its failure
  // value is -1, the same as for null input.
  const time_t result = mktime(&local);
  if (tz != nullptr) {
    tz->tz_gmtoff = local.tm_gmtoff;
    tz->tz_dst = static_cast<int16_t>(local.tm_isdst);
  }
  return static_cast<int64_t>(result);
}

void ruvos_time_set_system(uint64_t /*seconds*/, uint64_t /*microseconds*/, uint8_t /*flag*/) {}

void ruvos_time_set_local_offset(uint64_t /*offset*/, uint8_t /*flag*/) {}

int ruvos_time_lib_init() {
  bool expected = false;
  // Only the call that flips the flag records the start time, so repeated initialisation does not
  // restart the uptime.
  if (g_time_initialised.compare_exchange_strong(expected, true)) {
    g_start_time.store(static_cast<int64_t>(time(nullptr)));
  }
  return 1;
}

// Clears just the flag: the next initialisation takes a new start time, while the simulated offset
// and network anchor carry over.
void ruvos_time_lib_cleanup() { g_time_initialised.store(false); }
