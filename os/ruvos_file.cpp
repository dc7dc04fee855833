/*
 * Wraps the C library's file, directory and file-system calls behind the layer's own types and
 * error codes, and translates paths between storage prefixes. Arguments are checked first and bad
 * ones usually set RUVOS_EINVAL; after that a failing platform call mostly leaves its own errno
 * for ruvos_getlasterror to convert. Clean-up that could disturb that errno runs under an
 * ErrnoKeeper. Streams are plain FILE pointers, while a directory handle is a heap object that
 * lives from ruvos_file_opendir to ruvos_file_closedir.
 */
#include "os/ruvos_file.h"

#include <dirent.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "os/ruvos_errno_internal.h"
#include "os/ruvos_shm.h"

// The pointers themselves are not const, so a new value takes effect at the next translation. Each
// prefix must end in a slash, because TranslatePath joins prefix and rest without adding one.
const char* RUVOS_STORAGE_LOCAL_INTERNAL_PREFIX = "/vesk/";
const char* RUVOS_STORAGE_LOCAL_INTERNAL_APP_PREFIX = "/vesk/";
const char* RUVOS_STORAGE_REMOTE_INTERNAL_PREFIX = "/vesk/";
const char* RUVOS_STORAGE_REMOTE_INTERNAL_APP_PREFIX = "/vesk/";
const char* RUVOS_STORAGE_REMOTE_EXTERNAL0_PREFIX = "/card0/";
const char* RUVOS_STORAGE_REMOTE_EXTERNAL0_APP_PREFIX = "/card0/";
const char* RUVOS_STORAGE_REMOTE_EXTERNAL1_PREFIX = "/card1/";
const char* RUVOS_STORAGE_REMOTE_EXTERNAL1_APP_PREFIX = "/card1/";

// An open directory together with the entry buffer that readdir_r fills. As the buffer belongs to
// the handle, each read overwrites the entry of the read before.
struct ruvos_dir_t {
  DIR* stream;
  struct dirent buffer;
};

namespace ruvos_file_internal {

// A function-local static is built on first use, so code running during static initialisation
// elsewhere can call this in any order. Callers get the map itself, not a copy.
std::map<uint64_t, RuvosDeviceType>& DeviceRegistry() {
  static std::map<uint64_t, RuvosDeviceType> registry;
  return registry;
}

std::map<uint64_t, RuvosFsChangeType>& ChangeRegistry() {
  static std::map<uint64_t, RuvosFsChangeType> registry;
  return registry;
}

}  // namespace ruvos_file_internal

namespace {

// Touch both registries at load so that they exist before any call.
[[maybe_unused]] const bool g_registries_built = (ruvos_file_internal::DeviceRegistry(),
                                 ruvos_file_internal::ChangeRegistry(), true);

// A layer code, not an errno value; the conversion table happens to map 19 to 19.
constexpr ruvos_error_type kNoSuchDevice = 19;

constexpr char kReadErrorFormat[] = "File read error number %d";
constexpr char kWriteErrorFormat[] = "File write error number %d";

int32_t FailInvalid() {
  ruvos_setlasterror(RUVOS_EINVAL);
  return -1;
}

// size x count, or false when the product does not fit in a byte count.
bool BlockBytes(uint64_t size, uint64_t count, size_t* total) {
  // Dividing the limit avoids the overflow that multiplying first would cause. With a 64-bit
  // size_t, size 2 and count 2^63 are refused because the limit divided by 2 is 2^63 - 1. A zero
  // size skips the division and gives a total of 0.
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return false;
  *total = static_cast<size_t>(size * count);
  return true;
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Puts |path| under the target prefix |target|; |other| (may be null) is the
// prefix the path may carry instead.
ruvos_error_type TranslatePath(const char* target, const char* other, const char* path, char* out,
                               int16_t size) {
  if (path == nullptr || out == nullptr || target == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return RUVOS_EINVAL;
  }
  // Must come before the casts below, which would turn a negative size into a huge one. Unlike the
  // null check, this path leaves errno alone, so callers should rely on the returned code.
  if (size <= 0) return RUVOS_EINVAL;
  int length;
  if (StartsWith(path, target)) {
    length = std::snprintf(out, static_cast<size_t>(size), "%s", path);
  } else if (other != nullptr && StartsWith(path, other)) {
    // Exchanges one prefix for the other: with target "/mnt/" and other "/card0/", "/card0/a"
    // becomes "/mnt/a".
    length = std::snprintf(out, static_cast<size_t>(size), "%s%s", target,
                           path + std::strlen(other));
  } else {
    // A path under neither prefix is taken as relative to the target. One leading slash is dropped
    // so that it does not double: with target "/vesk/", both "/a/b" and "a/b" become "/vesk/a/b".
    length = std::snprintf(out, static_cast<size_t>(size), "%s%s", target,
                           path[0] == '/' ? path + 1 : path);
  }
  // snprintf returns the length the whole text needs without its terminator, so a length equal to
  // |size| already means a cut. "/vesk/abcd" has 10 characters and needs a size of 11. On such a
  // failure |out| holds the shortened, terminated text.
  return (length >= 0 && length < size) ? RUVOS_SUCCESS : RUVOS_EINVAL;
}

// Translates |path| for storage |kind|: to the application-side prefix when
// |app|, else to the native one. A card's path may carry either of the card's
// two prefixes. The prefixes are read at each call.
ruvos_error_type TranslateForStorage(uint32_t kind, bool app, const char* path, char* out,
                                     int16_t size) {
  const char* target;
  const char* other;
  switch (kind) {
    case RUVOS_STORAGE_INTERNAL:
    case RUVOS_STORAGE_INTERNAL_ALT:
      if (app) {
        target = RUVOS_STORAGE_REMOTE_INTERNAL_APP_PREFIX;
        other = RUVOS_STORAGE_REMOTE_INTERNAL_PREFIX;
      } else {
        target = RUVOS_STORAGE_LOCAL_INTERNAL_PREFIX;
        // No alternative prefix exists in this direction, so a path that does not start with the
        // local prefix is placed beneath it whole.
        other = nullptr;
      }
      break;
    case RUVOS_STORAGE_EXTERNAL0:
      target = RUVOS_STORAGE_REMOTE_EXTERNAL0_PREFIX;
      other = RUVOS_STORAGE_REMOTE_EXTERNAL0_APP_PREFIX;
      // The swap makes the application prefix the target and the native one the alternative, so a
      // path in either form is accepted.
      if (app) std::swap(target, other);
      break;
    case RUVOS_STORAGE_EXTERNAL1:
      target = RUVOS_STORAGE_REMOTE_EXTERNAL1_PREFIX;
      other = RUVOS_STORAGE_REMOTE_EXTERNAL1_APP_PREFIX;
      if (app) std::swap(target, other);
      break;
    default:
      return RUVOS_EINVAL;
  }
  return TranslatePath(target, other, path, out, size);
}

// Builds a bit set from the platform's d_type: 4 (directory) gives 0x200 and 8 (regular file)
// gives 0x400. A symbolic link is 10, which contains bit 8, so it gives 0xC00; test for 0x800
// before 0x400 to tell the two apart. An unknown type, 0, gives 0.
uint32_t DirentTypeToLayer(unsigned char platform_type) {
  uint32_t type = 0;
  if (platform_type & 4) type |= 0x200;
  if (platform_type & 8) type |= 0x400;
  if (platform_type == 10) type |= 0x800;
  return type;
}

}  // namespace

FILE* ruvos_file_open(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return nullptr;
  }
  return std::fopen(path, mode);
}

FILE* ruvos_fd_file_open(int32_t descriptor, const char* mode) {
  // Descriptor 0 is refused as if it were unset, so standard input cannot be wrapped here. A
  // negative descriptor passes this test and is left for fdopen to reject.
  if (descriptor == 0 || mode == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return nullptr;
  }
  return fdopen(descriptor, mode);
}

int32_t ruvos_file_seek(FILE* handle, int64_t offset, int32_t whence) {
  if (handle == nullptr || whence >= 3) return FailInvalid();
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // Only values of 3 and above were refused, so a negative whence gets here and must not index the
  // table; it seeks from the start.
  const int platform_whence = whence < 0 ? SEEK_SET : kWhence[whence];
  return fseeko(handle, static_cast<off_t>(offset), platform_whence) == 0 ? 0 : -1;
}

uint64_t ruvos_file_read(void* buffer, uint64_t size, uint64_t count, FILE* handle) {
  size_t total = 0;
  if (buffer == nullptr || handle == nullptr || !BlockBytes(size, count, &total)) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return 0;
  }
  // An element size of 1 makes the result a byte count, not an item count: size 4 and count 10
  // with 37 bytes left returns 37.
  const size_t got = std::fread(buffer, 1, total, handle);
  // A short read at end of file is normal and stays silent; any other short read is logged, and
  // the bytes that did arrive are still returned.
  if (got < total && !std::feof(handle)) {
    ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, kReadErrorFormat, errno);
  }
  return got;
}

uint64_t ruvos_file_write(const void* buffer, uint64_t size, uint64_t count, FILE* handle) {
  size_t total = 0;
  if (buffer == nullptr || handle == nullptr || !BlockBytes(size, count, &total)) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return 0;
  }
  // The block goes out as a single item, so the result is the full byte count or 0: 4 x 10 returns
  // 40 or 0. After a 0, part of the block may still have been written.
  if (std::fwrite(buffer, total, 1, handle) == 1) return total;
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, kWriteErrorFormat, errno);
  return 0;
}

int32_t ruvos_file_close(FILE* handle) {
  if (handle == nullptr) return FailInvalid();
  // The stream is gone even when fclose reports a failure, so the handle must not be used or
  // closed again.
  return std::fclose(handle) == 0 ? 0 : -1;
}

int32_t ruvos_file_feof(FILE* handle) {
  if (handle == nullptr) return FailInvalid();
  // Here -1 means end of file has been reached. A null handle also returns -1 and differs only by
  // setting RUVOS_EINVAL.
  return std::feof(handle) ? -1 : 0;
}

int32_t ruvos_file_flush(FILE* handle) {
  if (handle == nullptr) return FailInvalid();
  return std::fflush(handle) == 0 ? 0 : -1;
}

int64_t ruvos_file_tell(FILE* handle) {
  if (handle == nullptr) return FailInvalid();
  const off_t position = ftello(handle);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

int32_t ruvos_file_unlink(const char* path) {
  if (path == nullptr) return FailInvalid();
  return unlink(path) == 0 ? 0 : -1;
}

int32_t ruvos_file_rename(const char* old_path, const char* new_path) {
  if (old_path == nullptr || new_path == nullptr) return FailInvalid();
  return std::rename(old_path, new_path) == 0 ? 0 : -1;
}

void ruvos_file_stat_copy(ruvos_file_stat_t* out, const struct stat* platform) {
  if (out == nullptr || platform == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return;
  }
  out->device = static_cast<uint64_t>(platform->st_dev);
  out->inode = static_cast<uint64_t>(platform->st_ino);
  out->mode = ruvos_util_mode_from_platform(static_cast<uint32_t>(platform->st_mode));
  out->link_count = static_cast<uint64_t>(platform->st_nlink);
  out->user_id = static_cast<uint64_t>(platform->st_uid);
  out->group_id = static_cast<uint64_t>(platform->st_gid);
  out->special_device = static_cast<uint64_t>(platform->st_rdev);
  out->size = static_cast<uint64_t>(platform->st_size);
  out->block_size = static_cast<int64_t>(static_cast<int32_t>(platform->st_blksize));
  out->block_count = static_cast<uint64_t>(platform->st_blocks);
}

int32_t ruvos_file_stat(const char* path, ruvos_file_stat_t* out) {
  if (path == nullptr || out == nullptr) return FailInvalid();
  struct stat platform;
  // On failure |out| keeps its old contents, unlike in ruvos_file_fstat.
  if (stat(path, &platform) != 0) return -1;
  ruvos_file_stat_copy(out, &platform);
  return 0;
}

int32_t ruvos_file_fstat(FILE* handle, ruvos_file_stat_t* out) {
  if (handle == nullptr || out == nullptr) return FailInvalid();
  struct stat platform;
  // The copy below runs even when fstat fails; clearing first means it then reads zeros instead of
  // uninitialised stack memory.
  std::memset(&platform, 0, sizeof(platform));
  const int result = fstat(fileno(handle), &platform);
  ruvos_file_stat_copy(out, &platform);
  return result == 0 ? 0 : -1;
}

int32_t ruvos_file_truncate(const char* path, int64_t length) {
  if (path == nullptr) return FailInvalid();
  // Append mode opens without emptying the file, which "w" would do before the length is applied.
  // It also creates a missing file.
  FILE* handle = std::fopen(path, "a");
  // Replaces fopen's errno, so every failure to open is reported as RUVOS_EINVAL.
  if (handle == nullptr) return FailInvalid();
  const int32_t result = ruvos_file_ftruncate(handle, length);
  // Declared after the truncation and before fclose, so it saves the errno of the former and
  // restores it on return, whatever fclose does.
  const ruvos_internal::ErrnoKeeper keep_errno;
  std::fclose(handle);
  return result;
}

int32_t ruvos_file_ftruncate(FILE* handle, int64_t length) {
  if (handle == nullptr) return FailInvalid();
  const int descriptor = fileno(handle);
  if (descriptor < 0) return -1;
  // Acts on the descriptor, beneath the stdio buffer: bytes still buffered in |handle| are written
  // later, at a flush or close. A length beyond the current end extends the file with zeros.
  return ftruncate(descriptor, static_cast<off_t>(length)) == 0 ? 0 : -1;
}

int32_t ruvos_file_fdtruncate(int32_t descriptor, FILE* /*unused*/, int64_t length) {
  return ftruncate(descriptor, static_cast<off_t>(length)) == 0 ? 0 : -1;
}

int32_t ruvos_file_lock(FILE* /*handle*/, int32_t /*operation*/) { return 0; }

int32_t ruvos_file_mkdir(const char* path, uint32_t layer_mode) {
  if (path == nullptr) return FailInvalid();
  const mode_t mode =
      static_cast<mode_t>(ruvos_util_mode_to_platform(static_cast<int32_t>(layer_mode)));
  // The process umask still removes bits from the converted mode.
  return mkdir(path, mode) == 0 ? 0 : -1;
}

int32_t ruvos_file_rmdir(const char* path) {
  if (path == nullptr) return FailInvalid();
  return rmdir(path) == 0 ? 0 : -1;
}

ruvos_dir_t* ruvos_file_opendir(const char* path) {
  if (path == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return nullptr;
  }
  auto* directory = new (std::nothrow) ruvos_dir_t();
  if (directory == nullptr) {
    ruvos_setlasterror(RUVOS_ENOMEM);
    return nullptr;
  }
  directory->stream = opendir(path);
  if (directory->stream == nullptr) {
    // Freeing the wrapper may change errno; the keeper lets the caller see why opendir failed.
    const ruvos_internal::ErrnoKeeper keep_errno;
    delete directory;
    return nullptr;
  }
  return directory;
}

int32_t ruvos_file_closedir(ruvos_dir_t* directory) {
  if (directory == nullptr) return FailInvalid();
  const int result = closedir(directory->stream);
  const ruvos_internal::ErrnoKeeper keep_errno;
  // The wrapper is freed whether or not closedir succeeded, so the handle is invalid after this
  // call in both cases.
  delete directory;
  return result == 0 ? 0 : -1;
}

// Three outcomes: an entry returns 0 with |*result| equal to |entry|, the end of the directory
// returns 0 with |*result| null, and an error returns -1. A loop must therefore test |*result| as
// well as the return value.
int32_t ruvos_file_readdir_r(ruvos_dir_t* directory, ruvos_dirent_t* entry,
                             ruvos_dirent_t** result) {
  if (directory == nullptr || entry == nullptr || result == nullptr) return FailInvalid();
  *result = nullptr;
  struct dirent* platform_entry = nullptr;
  // readdir_r is the reentrant form on every platform this runs on; glibc
  // marks it deprecated in favour of readdir.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const int error = readdir_r(directory->stream, &directory->buffer, &platform_entry);
#pragma GCC diagnostic pop
  if (error != 0) {
    // readdir_r hands back its error as the return value, so it is copied to errno, where
    // ruvos_getlasterror looks. It is already a platform value and needs no conversion.
    errno = error;
    return -1;
  }
  if (platform_entry == nullptr) return 0;
  entry->inode = static_cast<uint64_t>(platform_entry->d_ino);
  // Longer names are cut without an error; the terminator lands at index RUVOS_DIRENT_NAME_SIZE -
  // 2 at the latest.
  const size_t name_length = strnlen(platform_entry->d_name, RUVOS_DIRENT_NAME_SIZE - 2);
  std::memcpy(entry->name, platform_entry->d_name, name_length);
  entry->name[name_length] = '\0';
  entry->type = DirentTypeToLayer(platform_entry->d_type);
  *result = entry;
  return 0;
}

int32_t ruvos_file_rewinddir(ruvos_dir_t* directory) {
  if (directory == nullptr) return FailInvalid();
  rewinddir(directory->stream);
  return 0;
}

uint32_t ruvos_file_type_from_native(long magic) {
  switch (magic) {
    case 0x137D: return 1;  // first extended file system
    case 0xEF51: return 2;  // second extended file system, old magic
    case 0x6969: return 4;  // NFS
    case 0x4D44: return 5;  // FAT
    case 0xEF53: return 6;  // second extended file system
    case 0x72B6: return 7;  // JFFS2
    default: return 0x7FFFFFFE;
  }
}

int32_t ruvos_mount_statvfs(const char* path, uint64_t* free_bytes) {
  if (path == nullptr || free_bytes == nullptr) return FailInvalid();
  struct statfs platform;
  if (statfs(path, &platform) != 0) return -1;
  // Both factors are widened before multiplying: 4096 x 2000000 is 8192000000, which would not fit
  // in 32 bits. f_bfree includes blocks reserved for privileged users, so an ordinary process may
  // be able to write less.
  const uint64_t value =
      static_cast<uint64_t>(platform.f_bsize) * static_cast<uint64_t>(platform.f_bfree);
  *free_bytes = value;
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "available free space %lld path : %s",
                static_cast<long long>(value), path);
  return 0;
}

int32_t ruvos_file_get_path(const uint64_t* device_id, char* dest, uint64_t size) {
  // Refusing size 0 keeps size - 1 below from wrapping around.
  if (device_id == nullptr || dest == nullptr || size == 0) return FailInvalid();
  const auto& registry = ruvos_file_internal::DeviceRegistry();
  const auto found = registry.find(*device_id);
  if (found == registry.end()) {
    ruvos_setlasterror(kNoSuchDevice);
    return -1;
  }
  const char* path = found->second.path;
  size_t length = strnlen(path, sizeof(found->second.path));
  // A path that does not fit is cut and still returns 0: "/dev/x" with size 4 gives "/de".
  if (length > size - 1) length = static_cast<size_t>(size - 1);
  std::memcpy(dest, path, length);
  dest[length] = '\0';
  // Writes the last byte even for a short path, so |size| must never exceed the real buffer.
  dest[size - 1] = '\0';
  return 0;
}

// The result is a layer code, not 0 or -1, and it is the only sign of an unknown kind or a text
// that does not fit, since errno is set just for null arguments.
ruvos_error_type ruvos_file_get_native_path(uint32_t kind, const char* path, char* out,
                                            int16_t size) {
  return TranslateForStorage(kind, /*app=*/false, path, out, size);
}

ruvos_error_type ruvos_file_get_app_path(uint32_t kind, const char* path, char* out,
                                         int16_t size) {
  return TranslateForStorage(kind, /*app=*/true, path, out, size);
}
