/*
 * Wraps memory mapping, descriptor closing and the platform's random sources, and translates open
 * flags and file modes in both directions. The mapping wrapper converts its protection and kind
 * bytes and then makes one platform call, while the converters walk bit tables shared by both
 * directions, so one new row serves both. Bits that have neither a row nor a mask are dropped
 * silently.
 */
#include "os/ruvos_shm.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "os/ruvos_error.h"

// The header's extern declaration gives this const external linkage; without that include it would
// be private to this file and users elsewhere would not link.
void* const PLATFORM_MAP_FAILED = MAP_FAILED;

namespace {

struct BitRow {
  uint32_t layer;
  uint32_t platform;
};

// Permission bits: each triple is reversed between the two encodings.
constexpr BitRow kPermissionBits[] = {
    {0x001, 0x004}, {0x002, 0x002}, {0x004, 0x001},  // others
    {0x008, 0x020}, {0x010, 0x010}, {0x020, 0x008},  // group
    {0x040, 0x100}, {0x080, 0x080}, {0x100, 0x040},  // owner
};

constexpr uint32_t kLayerDirectory = 0x200;
constexpr uint32_t kLayerRegular = 0x400;
constexpr uint32_t kLayerSymlink = 0x800;
constexpr uint32_t kPlatformDirectory = 0x4000;
constexpr uint32_t kPlatformRegular = 0x8000;
constexpr uint32_t kPlatformSymlink = 0xA000;
constexpr uint32_t kPlatformTypeMask = 0xF000;

constexpr BitRow kOpenFlagBits[] = {
    {0x08, 0x40},   // create
    {0x10, 0x80},   // exclusive
    {0x20, 0x800},  // non-blocking
};
// The access mode is a small number, not a set of separate bits, so it is shifted by one place:
// 0x02 becomes 1, 0x04 becomes 2, and neither stays 0.
constexpr uint32_t kLayerAccessMask = 0x06;
constexpr uint32_t kPlatformAccessMask = 0x03;

int ProtectionToPlatform(uint8_t protection) {
  int result = 0;
  if (protection & 0x1) result |= PROT_EXEC;
  if (protection & 0x2) result |= PROT_READ;
  if (protection & 0x4) result |= PROT_WRITE;
  return result;
}

int KindToPlatform(uint8_t kind) { return (kind & 0x1) ? MAP_SHARED : MAP_PRIVATE; }

}  // namespace

void* ruvos_shm_mmap(void* address_hint, uint64_t length, uint8_t protection, uint8_t kind,
                     int32_t descriptor, int64_t offset) {
  return mmap(address_hint, static_cast<size_t>(length), ProtectionToPlatform(protection),
              KindToPlatform(kind), descriptor, static_cast<off_t>(offset));
}

int32_t ruvos_shm_munmap(void* address, uint64_t length) {
  return munmap(address, static_cast<size_t>(length));
}

int64_t ruvos_shm_getpagesize() { return static_cast<int64_t>(sysconf(_SC_PAGESIZE)); }

int32_t ruvos_shm_close(int32_t descriptor) { return close(descriptor); }

// A short read also gives -1, and the buffer may then be partly overwritten, so its content must
// not be used after a failure.
int32_t ruvos_getrandombytes(void* buffer, uint64_t count) {
  if (buffer == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return -1;
  }
  if (count == 0) return 0;
  FILE* source = std::fopen("/dev/urandom", "rb");
  if (source == nullptr) return -1;
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(count), source);
  std::fclose(source);
  return got == count ? 0 : -1;
}

int32_t ruvos_rand() { return std::rand(); }

void ruvos_srand(uint32_t seed) { std::srand(seed); }

// For example 0x2C (read and write, create, non-blocking) gives 2 | 0x40 | 0x800 = 0x842.
uint32_t ruvos_util_flag_to_platform(uint32_t layer_flags) {
  uint32_t result = (layer_flags & kLayerAccessMask) >> 1;
  for (const BitRow& row : kOpenFlagBits) {
    if (layer_flags & row.layer) result |= row.platform;
  }
  return result;
}

uint32_t ruvos_util_flag_from_platform(uint32_t platform_flags) {
  uint32_t result = (platform_flags & kPlatformAccessMask) << 1;
  for (const BitRow& row : kOpenFlagBits) {
    if (platform_flags & row.platform) result |= row.layer;
  }
  return result;
}

// For example 0x4C9, a regular file that its owner may read and write and others may read, gives
// 0x180 | 0x20 | 0x04 | 0x8000 = 0x81A4.
uint32_t ruvos_util_mode_to_platform(int32_t layer_mode) {
  const uint32_t mode = static_cast<uint32_t>(layer_mode);
  uint32_t result = 0;
  for (const BitRow& row : kPermissionBits) {
    if (mode & row.layer) result |= row.platform;
  }
  if (mode & kLayerDirectory) result |= kPlatformDirectory;
  if (mode & kLayerRegular) result |= kPlatformRegular;
  if (mode & kLayerSymlink) result |= kPlatformSymlink;
  return result;
}

uint32_t ruvos_util_mode_from_platform(uint32_t platform_mode) {
  uint32_t result = 0;
  for (const BitRow& row : kPermissionBits) {
    if (platform_mode & row.platform) result |= row.layer;
  }
  if (platform_mode & kPlatformDirectory) result |= kLayerDirectory;
  if (platform_mode & kPlatformRegular) result |= kLayerRegular;
  // The symlink type 0xA000 contains the regular-file bit 0x8000, so a plain bit test would also
  // match regular files; the whole type field has to be compared.
  if ((platform_mode & kPlatformTypeMask) == kPlatformSymlink) result |= kLayerSymlink;
  return result;
}
