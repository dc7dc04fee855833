/*
 * Maps the layer's error codes to errno values and back through one table, and prints debug text
 * to the Android log when the print's mask shares a bit with a process-wide mask. The last error
 * has no store of its own: it is written to and read from errno, so a later library call that sets
 * errno replaces it. The mask starts with its low 32 bits set, so prints appear even before the
 * initialisation call.
 */
#include "os/ruvos_error.h"

#include <android/log.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>

namespace {

struct ErrorRow {
  uint32_t layer;
  int64_t platform;
};

// Scanned from the top; the first match wins in both directions.
constexpr ErrorRow kErrorTable[] = {
    {0, 0},     {1, 1},     {2, 2},     {3, 3},     {4, 4},     {5, 5},     {6, 6},
    {7, 7},     {8, 8},     {9, 9},     {10, 10},   {11, 35},   {12, 12},   {13, 13},
    {14, 14},   {15, 125},  {16, 16},   {17, 17},   {18, 18},   {19, 19},   {20, 20},
    {21, 21},   {22, 22},   {23, 23},   {24, 24},   {25, 25},   {27, 27},   {28, 28},
    {29, 29},   {30, 30},   {32, 32},   {35, 11},   {36, 115},  {37, 114},  {38, 88},
    {39, 89},   {40, 90},   {42, 92},   {43, 93},   {44, 94},   {45, 95},   {46, 96},
    {47, 97},   {48, 98},   {49, 99},   {50, 100},  {51, 101},  {52, 102},  {53, 103},
    {54, 104},  {55, 105},  {56, 106},  {57, 107},  {58, 108},  {60, 110},  {61, 111},
    {62, 40},   {63, 36},   {64, 112},  {65, 113},  {66, 39},   {67, 75},
    {68, RUVOS_NO_PLATFORM_VALUE},      {69, RUVOS_NO_PLATFORM_VALUE},
    {70, RUVOS_NO_PLATFORM_VALUE},
};

constexpr uint64_t kInitialMask = 0xFFFFFFFFu;

// Read on every print from every thread and written by the host at any time.
std::atomic<uint64_t> g_debug_mask{kInitialMask};
std::atomic<bool> g_debug_initialised{false};

}  // namespace

int64_t ruvos_error_convert_to_platform(ruvos_error_type code) {
  for (const ErrorRow& row : kErrorTable) {
    if (row.layer == code) return row.platform;
  }
  return RUVOS_NO_PLATFORM_VALUE;
}

ruvos_error_type ruvos_error_convert_from_platform(uint64_t value) {
  for (const ErrorRow& row : kErrorTable) {
    // The rows for 68 to 70 share one platform value, so 4294967294 gives 68, the first of them.
    if (static_cast<uint64_t>(row.platform) == value) return row.layer;
  }
  return RUVOS_EPLATFORM;
}

ruvos_error_type ruvos_getlasterror() {
  // Widening keeps the sign: errno -2 becomes 0xFFFFFFFFFFFFFFFE, which is not the table's
  // 0xFFFFFFFE. Setting code 68 and reading it back therefore gives 69.
  const int64_t widened = static_cast<int64_t>(errno);
  return ruvos_error_convert_from_platform(static_cast<uint64_t>(widened));
}

void ruvos_setlasterror(ruvos_error_type code) {
  for (const ErrorRow& row : kErrorTable) {
    if (row.layer == code) {
      errno = static_cast<int>(static_cast<uint32_t>(row.platform));
      return;
    }
  }
  errno = -2;
}

int ruvos_dbg_lib_init() {
  bool expected = false;
  // Only the first call wins the exchange, so a repeated call does not undo a mask set in between.
  if (g_debug_initialised.compare_exchange_strong(expected, true)) {
    g_debug_mask.store(kInitialMask, std::memory_order_relaxed);
  }
  return 1;
}

void ruvos_dbg_lib_cleanup() {}

void ruvos_dbg_set_file(const char* /*path*/) {}

void ruvos_dbg_set_mask(uint64_t level) {
  uint64_t mask = 0x7FFFFFFFu;
  // Level 8 folds in 4, 2 and 1, giving 0x7FFFFFF8: prints under bits 1 and 4 stop, those under 8
  // and 16 still pass.
  for (uint64_t shifted = level >> 1; shifted != 0; shifted >>= 1) {
    mask ^= shifted;
  }
  g_debug_mask.store(mask, std::memory_order_relaxed);
}

uint64_t ruvos_dbg_get_mask() { return g_debug_mask.load(std::memory_order_relaxed); }

void ruvos_dbg_msg(const void* /*unused1*/, uint64_t /*unused2*/, uint64_t mask,
                   const char* format, ...) {
  if ((g_debug_mask.load(std::memory_order_relaxed) & mask) == 0) return;
  va_list args;
  va_start(args, format);
  __android_log_vprint(ANDROID_LOG_DEBUG, "ruvos", format, args);
  va_end(args);
}

void ruvos_dbg_assert(const void* unused1, uint64_t unused2, int condition) {
  if (condition == 0) {
    ruvos_dbg_msg(unused1, unused2, RUVOS_DBG_LOGGER, "ASSERTION failed, program terminating");
  }
}
