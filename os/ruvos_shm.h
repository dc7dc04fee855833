// Memory mapping, random numbers and bytes, and the conversions between the
// layer's open flags / file modes and the platform's.
//
// Stateless free functions, callable from any thread; no locks. ruvos_rand and
// ruvos_srand share the platform's single generator state.
//
// Layer open flags: 0x02 write only, 0x04 read and write (neither: read only),
// 0x08 create, 0x10 exclusive, 0x20 non-blocking; no other bit is converted.
// Layer file modes: permission triples ordered read, write, execute from the
// low bit upwards (others 0x001-0x004, group 0x008-0x020, owner 0x040-0x100),
// 0x200 directory, 0x400 regular file, 0x800 symbolic link.
// Mapping protection: 0x1 execute, 0x2 read, 0x4 write. Mapping kind: bit 0
// set shares the mapping, clear makes it private.
#ifndef OS_RUVOS_SHM_H_
#define OS_RUVOS_SHM_H_

#include <cstdint>

#include "os/ruvos_export.h"

// The platform's mapping-failure value: the pointer with every bit set.
EMBMS_EXPORT extern void* const PLATFORM_MAP_FAILED;

// Platform mmap with protection and kind converted; the mapped address or
// PLATFORM_MAP_FAILED (the platform's error number stays as the last error).
EMBMS_EXPORT void* ruvos_shm_mmap(void* address_hint, uint64_t length, uint8_t protection,
                                  uint8_t kind, int32_t descriptor, int64_t offset);
// Platform munmap; 0 or -1.
EMBMS_EXPORT int32_t ruvos_shm_munmap(void* address, uint64_t length);
// The platform page size.
EMBMS_EXPORT int64_t ruvos_shm_getpagesize();
// Platform close; 0 or -1.
EMBMS_EXPORT int32_t ruvos_shm_close(int32_t descriptor);

// Fills |buffer| with |count| bytes of /dev/urandom. 0 when all arrived,
// -1 otherwise (null buffer: last error 22). A count of 0 returns 0.
EMBMS_EXPORT int32_t ruvos_getrandombytes(void* buffer, uint64_t count);
EMBMS_EXPORT int32_t ruvos_rand();
EMBMS_EXPORT void ruvos_srand(uint32_t seed);

EMBMS_EXPORT uint32_t ruvos_util_flag_to_platform(uint32_t layer_flags);
EMBMS_EXPORT uint32_t ruvos_util_flag_from_platform(uint32_t platform_flags);
EMBMS_EXPORT uint32_t ruvos_util_mode_to_platform(int32_t layer_mode);
EMBMS_EXPORT uint32_t ruvos_util_mode_from_platform(uint32_t platform_mode);

#endif  // OS_RUVOS_SHM_H_
