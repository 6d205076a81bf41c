/*
 * Lets SQLite read database files through SDL streams by supplying the two method tables it calls.
 * register_seed_vfs fills the VFS record once and must succeed before a database is opened under
 * this VFS name. vfs_open then builds a SeedFile in memory that SQLite owns and attaches
 * kFileMethods, and from there the file functions work on that file's stream until file_close. The
 * default VFS found at registration travels in pAppData for the few services that are forwarded.
 */
#include "platform/gx/seed_vfs.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/base/fs.h"
#include "platform/sdl/sdl.h"

namespace corvane::sqlite {
namespace {

constexpr int kMaxPath = 4096;
constexpr int kSectorSize = 4096;
constexpr int64_t kMaxRead = 0x7FFFFFFF;
constexpr double kUnixEpochJulianDay = 2440587.5;

// What SQLite allocates per open file: its method table, then our stream.
struct SeedFile {
  // Must stay the first member: SQLite sees this memory as a sqlite3_file, which begins with the
  // method table pointer, and the casts in the file methods rely on the same layout.
  const sqlite3_io_methods* methods;
  sdl::IOStream* stream;
};
// Two 8-byte pointers without padding; a build with 4-byte pointers stops here.
static_assert(sizeof(SeedFile) == 16);

// May return null if SQLite had no default VFS at registration, so callers test the result.
sqlite3_vfs* default_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// ---- File methods ------------------------------------------------------------------------------

int file_close(sqlite3_file* file) {
  auto* f = reinterpret_cast<SeedFile*>(file);
  if (f->stream) sdl::io_close(f->stream);
  // Clearing the pointer makes a second close do nothing and makes later reads and size queries
  // fail instead of using a closed stream.
  f->stream = nullptr;
  return SQLITE_OK;
}

int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  auto* f = reinterpret_cast<SeedFile*>(file);
  if (amount < 0 || offset < 0 || !f->stream) return SQLITE_IOERR_READ;
  if (sdl::io_seek(f->stream, offset, RW_SEEK_SET) < 0) return SQLITE_IOERR_SEEK;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  // A stream may deliver fewer bytes than asked, so reading goes on until the request is filled or
  // nothing more comes.
  while (total < amount) {
    const size_t got = sdl::io_read(f->stream, out + total, static_cast<size_t>(amount - total));
    if (got == 0) {
      // SDL 2 reports end of stream and errors alike; the stream's size tells them apart.
      const int64_t size = sdl::io_size(f->stream);
      // Bytes left before the end mean a real error. With size 100, offset 90 and amount 16, the
      // first read yields 10 and the next 0; 90 + 10 is not below 100, so this is the end of the
      // file.
      if (size < 0 || offset + total < size) return SQLITE_IOERR_READ;
      // SQLite requires the unread part of the buffer to be zeroed on a short read. In that
      // example the last 6 bytes are cleared.
      std::memset(out + total, 0, static_cast<size_t>(amount - total));
      return SQLITE_IOERR_SHORT_READ;
    }
    total += static_cast<int64_t>(got);
    if (total > kMaxRead) return SQLITE_IOERR_READ;
  }
  return SQLITE_OK;
}

int file_write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int file_truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
// Succeeds because no write gets through this VFS, so there is nothing to flush.
int file_sync(sqlite3_file*, int) { return SQLITE_OK; }

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  auto* f = reinterpret_cast<SeedFile*>(file);
  const int64_t s = f->stream ? sdl::io_size(f->stream) : -1;
  // An unknown size is an error rather than 0, which SQLite would take for an empty database.
  if (s < 0) return SQLITE_IOERR_FSTAT;
  *size = s;
  return SQLITE_OK;
}

int file_lock(sqlite3_file*, int) { return SQLITE_OK; }
int file_unlock(sqlite3_file*, int) { return SQLITE_OK; }
int file_check_reserved_lock(sqlite3_file*, int* out) {
  *out = 0;
  return SQLITE_OK;
}

// Both queries answered with 0 expect an int behind arg: no lock is held, and the file has not
// moved. SQLITE_NOTFOUND is the answer SQLite expects for an operation a VFS does not handle.
int file_control(sqlite3_file*, int op, void* arg) {
  switch (op) {
    case SQLITE_FCNTL_LOCKSTATE:
    case SQLITE_FCNTL_HAS_MOVED:
      *static_cast<int*>(arg) = 0;
      return SQLITE_OK;
    case SQLITE_FCNTL_SIZE_HINT: return SQLITE_OK;
    default: return SQLITE_NOTFOUND;
  }
}

int file_sector_size(sqlite3_file*) { return kSectorSize; }
// The immutable flag is a promise to SQLite: it will not notice if another program changes the
// file while it is open.
int file_device_characteristics(sqlite3_file*) { return SQLITE_IOCAP_IMMUTABLE | SQLITE_IOCAP_UNDELETABLE_WHEN_OPEN; }

// Version 1: no shared memory and no memory mapping.
const sqlite3_io_methods kFileMethods = {1,
                                         file_close,
                                         file_read,
                                         file_write,
                                         file_truncate,
                                         file_sync,
                                         file_size,
                                         file_lock,
                                         file_unlock,
                                         file_check_reserved_lock,
                                         file_control,
                                         file_sector_size,
                                         file_device_characteristics,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

// ---- VFS methods -------------------------------------------------------------------------------

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* f = reinterpret_cast<SeedFile*>(file);
  f->methods = nullptr;  // SQLite calls no close for a failed open
  f->stream = nullptr;
  const bool read_only = (flags & SQLITE_OPEN_READONLY) && !(flags & SQLITE_OPEN_READWRITE);
  // SQLite passes a null name for temporary files, so those are refused too.
  if (!read_only || !name) return SQLITE_CANTOPEN;
  // Through the file helpers: a FIFO, device or folder under the name is refused, not waited on.
  f->stream = fs::open(fs::path_from_utf8(name), "rb");
  if (!f->stream) return SQLITE_CANTOPEN;
  // Set only once the stream is open; the earlier returns leave it null, which tells SQLite there
  // is nothing to close.
  f->methods = &kFileMethods;
  if (out_flags) *out_flags = SQLITE_OPEN_READONLY;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs*, const char*, int) { return SQLITE_READONLY; }

int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  if (!out) return SQLITE_IOERR_ACCESS;
  *out = 0;
  // Nothing is writable here, so that question gets 0 with a success code. Other checks are
  // answered by opening the file, so a name counts as present exactly when it can be opened for
  // reading.
  if (flags == SQLITE_ACCESS_READWRITE || !name) return SQLITE_OK;
  if (sdl::IOStream* s = fs::open(fs::path_from_utf8(name), "rb")) {
    sdl::io_close(s);
    *out = 1;
  }
  return SQLITE_OK;
}

int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (size <= 0 || !name || !out) return SQLITE_CANTOPEN;
  // The name is kept as given, without making it absolute, so vfs_open hands the same text to
  // fs::open. Unlike snprintf, this function takes the size first.
  sqlite3_snprintf(size, out, "%s", name);
  return SQLITE_OK;
}

// Null makes SQLite ask vfs_dl_error for the message.
void* vfs_dl_open(sqlite3_vfs*, const char*) { return nullptr; }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  if (size > 0 && out) sqlite3_snprintf(size, out, "%s", "Dynamic loading is unsupported");
}
void (*vfs_dl_sym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void vfs_dl_close(sqlite3_vfs*, void*) {}

int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) {
  // The default VFS gets its own record d, not this one, since its methods may read their own data
  // from it.
  if (sqlite3_vfs* d = default_vfs(vfs); d && d->xRandomness) return d->xRandomness(d, size, out);
  if (size > 0 && out) std::memset(out, 0, static_cast<size_t>(size));
  return size;
}

int vfs_sleep(sqlite3_vfs* vfs, int microseconds) {
  if (sqlite3_vfs* d = default_vfs(vfs); d && d->xSleep) return d->xSleep(d, microseconds);
  return microseconds;
}

int vfs_current_time(sqlite3_vfs* vfs, double* out) {
  // Time is a Julian day number; without a default VFS the clock stands at the start of 1970.
  if (sqlite3_vfs* d = default_vfs(vfs); d && d->xCurrentTime) return d->xCurrentTime(d, out);
  *out = kUnixEpochJulianDay;
  return SQLITE_OK;
}

int vfs_last_error(sqlite3_vfs*, int, char*) { return 0; }

}  // namespace

bool register_seed_vfs() {
  // SQLite keeps the record for the life of the process: it is registered once and never freed.
  static sqlite3_vfs vfs;
  static int result = SQLITE_ERROR;
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished, so result is set when it is read. A
  // failed registration is remembered and not tried again.
  std::call_once(once, [] {
    vfs = sqlite3_vfs{};
    // Version 1 tells SQLite to ignore the later members, such as the 64-bit time method, and to
    // use xCurrentTime.
    vfs.iVersion = 1;
    vfs.szOsFile = sizeof(SeedFile);
    // SQLite sizes the buffer it passes to vfs_full_pathname from this.
    vfs.mxPathname = kMaxPath;
    vfs.zName = kSeedVfsName;
    // Looked up before this record is registered, so it cannot find itself; the forwarding methods
    // would otherwise call themselves without end.
    vfs.pAppData = sqlite3_vfs_find(nullptr);
    vfs.xOpen = vfs_open;
    vfs.xDelete = vfs_delete;
    vfs.xAccess = vfs_access;
    vfs.xFullPathname = vfs_full_pathname;
    vfs.xDlOpen = vfs_dl_open;
    vfs.xDlError = vfs_dl_error;
    vfs.xDlSym = vfs_dl_sym;
    vfs.xDlClose = vfs_dl_close;
    vfs.xRandomness = vfs_randomness;
    vfs.xSleep = vfs_sleep;
    vfs.xCurrentTime = vfs_current_time;
    vfs.xGetLastError = vfs_last_error;
    result = sqlite3_vfs_register(&vfs, /*makeDflt=*/0);
  });
  return result == SQLITE_OK;
}

}  // namespace corvane::sqlite
