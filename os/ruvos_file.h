// File family of the OS layer: buffered files, directories, file-system
// statistics, the layer's stat and directory-entry records, file-system magic
// conversion, the device registry and the storage-prefix path translations.
//
// Free functions, callable from any thread, without locks of their own. File
// and directory handles follow the platform's rules for streams; one directory
// handle must not be read by two threads at once (its entry buffer is shared).
// The device and change registries are built at load and only read afterwards.
//
// Failures: a null argument sets last error 22 and returns the row's failure
// value (-1, null or 0); a failed platform call leaves its own error number as
// the last error (read it back with ruvos_getlasterror).
#ifndef OS_RUVOS_FILE_H_
#define OS_RUVOS_FILE_H_

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <map>

#include "os/ruvos_error.h"
#include "os/ruvos_export.h"

// The layer's view of a platform stat record. Slots 9 to 11 are never written.
struct ruvos_file_stat_t {
  uint64_t device;
  uint64_t inode;
  uint64_t mode;  // layer mode encoding (see os/ruvos_shm.h), a u32 in its slot
  uint64_t link_count;
  uint64_t user_id;
  uint64_t group_id;
  uint64_t special_device;
  uint64_t size;
  uint64_t reserved[3];
  int64_t block_size;
  uint64_t block_count;
};
static_assert(sizeof(ruvos_file_stat_t) == 13 * 8, "thirteen 64-bit slots");

constexpr size_t RUVOS_DIRENT_NAME_SIZE = 256;

// One directory entry as ruvos_file_readdir_r fills it.
struct ruvos_dirent_t {
  uint64_t inode;
  char name[RUVOS_DIRENT_NAME_SIZE];  // at most 254 characters, always terminated
  uint32_t type;                      // 0x200 directory, 0x400 regular, 0x800 link
};

// Directory handle, owned by the layer from opendir to closedir.
struct ruvos_dir_t;

// Storage kinds of the path translations.
enum : uint32_t {
  RUVOS_STORAGE_INTERNAL = 0,
  RUVOS_STORAGE_INTERNAL_ALT = 1,
  RUVOS_STORAGE_EXTERNAL0 = 2,
  RUVOS_STORAGE_EXTERNAL1 = 3,
};

// Storage prefixes; writable by the host and read anew at every translation.
EMBMS_EXPORT extern const char* RUVOS_STORAGE_LOCAL_INTERNAL_PREFIX;
EMBMS_EXPORT extern const char* RUVOS_STORAGE_LOCAL_INTERNAL_APP_PREFIX;
EMBMS_EXPORT extern const char* RUVOS_STORAGE_REMOTE_INTERNAL_PREFIX;
EMBMS_EXPORT extern const char* RUVOS_STORAGE_REMOTE_INTERNAL_APP_PREFIX;
EMBMS_EXPORT extern const char* RUVOS_STORAGE_REMOTE_EXTERNAL0_PREFIX;
EMBMS_EXPORT extern const char* RUVOS_STORAGE_REMOTE_EXTERNAL0_APP_PREFIX;
EMBMS_EXPORT extern const char* RUVOS_STORAGE_REMOTE_EXTERNAL1_PREFIX;
EMBMS_EXPORT extern const char* RUVOS_STORAGE_REMOTE_EXTERNAL1_APP_PREFIX;

EMBMS_EXPORT FILE* ruvos_file_open(const char* path, const char* mode);
// Descriptor 0 or a null mode: last error 22, null.
EMBMS_EXPORT FILE* ruvos_fd_file_open(int32_t descriptor, const char* mode);
// whence 0 start, 1 current, 2 end, negative as 0; 3 or more: 22, -1.
EMBMS_EXPORT int32_t ruvos_file_seek(FILE* handle, int64_t offset, int32_t whence);
// Reads size x count bytes; returns the number of bytes read. A product that
// overflows is refused with last error 22 and 0.
EMBMS_EXPORT uint64_t ruvos_file_read(void* buffer, uint64_t size, uint64_t count, FILE* handle);
// Writes size x count bytes as one block; returns size x count, or 0. A
// product that overflows is refused with last error 22 and 0.
EMBMS_EXPORT uint64_t ruvos_file_write(const void* buffer, uint64_t size, uint64_t count,
                                       FILE* handle);
EMBMS_EXPORT int32_t ruvos_file_close(FILE* handle);
// 0 until a read has met the end of the file, -1 afterwards.
EMBMS_EXPORT int32_t ruvos_file_feof(FILE* handle);
EMBMS_EXPORT int32_t ruvos_file_flush(FILE* handle);
EMBMS_EXPORT int64_t ruvos_file_tell(FILE* handle);
EMBMS_EXPORT int32_t ruvos_file_unlink(const char* path);
EMBMS_EXPORT int32_t ruvos_file_rename(const char* old_path, const char* new_path);
// On failure -1 and |out| untouched.
EMBMS_EXPORT int32_t ruvos_file_stat(const char* path, ruvos_file_stat_t* out);
// Fills |out| from a zeroed platform record whether or not the call succeeded.
EMBMS_EXPORT int32_t ruvos_file_fstat(FILE* handle, ruvos_file_stat_t* out);
EMBMS_EXPORT void ruvos_file_stat_copy(ruvos_file_stat_t* out, const struct stat* platform);
// Opens |path| for appending (creating it), truncates it to |length|, closes it.
EMBMS_EXPORT int32_t ruvos_file_truncate(const char* path, int64_t length);
EMBMS_EXPORT int32_t ruvos_file_ftruncate(FILE* handle, int64_t length);
EMBMS_EXPORT int32_t ruvos_file_fdtruncate(int32_t descriptor, FILE* unused, int64_t length);
// Does nothing; returns 0.
EMBMS_EXPORT int32_t ruvos_file_lock(FILE* handle, int32_t operation);
EMBMS_EXPORT int32_t ruvos_file_mkdir(const char* path, uint32_t layer_mode);
EMBMS_EXPORT int32_t ruvos_file_rmdir(const char* path);
EMBMS_EXPORT ruvos_dir_t* ruvos_file_opendir(const char* path);
// Releases the handle whatever the platform's result.
EMBMS_EXPORT int32_t ruvos_file_closedir(ruvos_dir_t* directory);
// 0 with *result = entry for an entry, 0 with *result = null at the end,
// -1 with *result = null when the platform fails; a null argument: last
// error 22, -1 and nothing changed.
EMBMS_EXPORT int32_t ruvos_file_readdir_r(ruvos_dir_t* directory, ruvos_dirent_t* entry,
                                          ruvos_dirent_t** result);
EMBMS_EXPORT int32_t ruvos_file_rewinddir(ruvos_dir_t* directory);
// File-system magic to the layer's file-system type; 0x7FFFFFFE when unknown.
EMBMS_EXPORT uint32_t ruvos_file_type_from_native(long magic);
// Stores block size x free blocks of the file system holding |path|.
EMBMS_EXPORT int32_t ruvos_mount_statvfs(const char* path, uint64_t* free_bytes);
// Copies the registered device's path into |dest| (truncated, terminated).
// Unknown identifier: last error 19, -1.
EMBMS_EXPORT int32_t ruvos_file_get_path(const uint64_t* device_id, char* dest, uint64_t size);
// Storage-prefix translations; 0, or 22 for an unknown kind, a size of 0 or
// less, or a result that does not fit (the buffer then holds it truncated).
EMBMS_EXPORT ruvos_error_type ruvos_file_get_native_path(uint32_t kind, const char* path,
                                                         char* out, int16_t size);
EMBMS_EXPORT ruvos_error_type ruvos_file_get_app_path(uint32_t kind, const char* path, char* out,
                                                      int16_t size);

// Registries of the file family, keyed by a 64-bit identifier. Nothing in the
// library fills them; they are not exported. Code linked into the library
// (tests among it) may fill them before any reader runs.
struct RuvosDeviceType {
  uint64_t identifier;
  uint32_t kind;
  char path[256];  // terminated
};
struct RuvosFsChangeType {
  uint64_t identifier;
  uint32_t events;
};
namespace ruvos_file_internal {
std::map<uint64_t, RuvosDeviceType>& DeviceRegistry();
std::map<uint64_t, RuvosFsChangeType>& ChangeRegistry();
}  // namespace ruvos_file_internal

#endif  // OS_RUVOS_FILE_H_
