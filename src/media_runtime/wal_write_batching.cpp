#include "media_runtime/wal_write_batching.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace vantor::media_runtime {

namespace {

constexpr const char* kVfsName = "vantor-wal-batching";
// A frame header of the write-ahead log; bytes 4..7 hold the database size after the
// commit, which is zero in every frame but a transaction's last.
constexpr int kFrameHeaderBytes = 24;
// Past this much, the kept frames are written out before more are added.
constexpr std::size_t kKeepLimit = 4u << 20;
// The platform layer cuts the length of one write to 17 bits and takes a write it could
// not finish for a full disk, so longer runs go out in pieces of this size.
constexpr std::size_t kWriteChunk = 124u << 10;

sqlite3_vfs* base_vfs = nullptr;

struct BatchingFile {
  sqlite3_file base;      // what SQLite sees: this layer's methods
  sqlite3_file* real;     // the platform file object, right after this one
  bool wal;               // a write-ahead log, whose frame writes are kept
  bool commit_frame;      // the last write was a commit frame's header: its page follows
  sqlite3_int64 kept_at;  // where the kept bytes go in the file
  std::string kept;       // bytes written since the last write-out, contiguous
};

// A frame header and one page: SQLite's page sizes are the powers of two from 512 to
// 65536 bytes.
bool is_frame_size(int amount) {
  const int page = amount - kFrameHeaderBytes;
  return page >= 512 && page <= 65536 && (page & (page - 1)) == 0;
}

BatchingFile* batching(sqlite3_file* file) { return reinterpret_cast<BatchingFile*>(file); }

// Writes the kept bytes out in one write; SQLite's error code when that fails, and the
// bytes are dropped either way (SQLite treats a failed write of its frames as a failed
// transaction and writes them again from its own pages).
int write_out(BatchingFile* file) {
  file->commit_frame = false;
  int done = SQLITE_OK;
  for (std::size_t at = 0; at < file->kept.size() && done == SQLITE_OK; at += kWriteChunk) {
    const std::size_t size = std::min(kWriteChunk, file->kept.size() - at);
    done = file->real->pMethods->xWrite(file->real, file->kept.data() + at, static_cast<int>(size),
                                        file->kept_at + static_cast<sqlite3_int64>(at));
  }
  file->kept.clear();
  // A rare large transaction does not keep its room for the life of the connection.
  if (file->kept.capacity() > kKeepLimit / 4) std::string().swap(file->kept);
  return done;
}

int file_close(sqlite3_file* handle) {
  BatchingFile* file = batching(handle);
  (void)write_out(file);
  const int done = file->real->pMethods ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
  file->kept.~basic_string();
  return done;
}

int file_read(sqlite3_file* handle, void* buffer, int amount, sqlite3_int64 offset) {
  BatchingFile* file = batching(handle);
  if (const int written = write_out(file); written != SQLITE_OK) return written;
  return file->real->pMethods->xRead(file->real, buffer, amount, offset);
}

int file_write(sqlite3_file* handle, const void* buffer, int amount, sqlite3_int64 offset) {
  BatchingFile* file = batching(handle);
  if (!file->wal) return file->real->pMethods->xWrite(file->real, buffer, amount, offset);
  // A write that does not continue the kept bytes (the log restarted, a page of this
  // transaction written again in place) sends them out first, so writes reach the file
  // in SQLite's order.
  if (!file->kept.empty() && offset != file->kept_at + static_cast<sqlite3_int64>(file->kept.size())) {
    if (const int written = write_out(file); written != SQLITE_OK) return written;
  }
  if (file->kept.size() + static_cast<std::size_t>(amount) > kKeepLimit) {
    if (const int written = write_out(file); written != SQLITE_OK) return written;
  }
  // The commit frame's header comes in a write of its own and its page in the next one;
  // a frame written whole (header and page at once) is looked at the same way.
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  const bool commit_size = amount >= kFrameHeaderBytes && (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
  const bool commit_header = amount == kFrameHeaderBytes && commit_size;
  const bool whole_commit_frame = commit_size && is_frame_size(amount);
  const bool commit_ends = file->commit_frame || whole_commit_frame;
  try {
    if (file->kept.empty()) file->kept_at = offset;
    file->kept.append(static_cast<const char*>(buffer), static_cast<std::size_t>(amount));
  } catch (const std::bad_alloc&) {
    // Out of memory: the kept bytes go out, and this write goes straight through.
    if (const int written = write_out(file); written != SQLITE_OK) return written;
    const int written = file->real->pMethods->xWrite(file->real, buffer, amount, offset);
    file->commit_frame = written == SQLITE_OK && commit_header;
    return written;
  }
  if (commit_ends) return write_out(file);  // the commit is whole: out before it counts
  file->commit_frame = commit_header;
  return SQLITE_OK;
}

int file_truncate(sqlite3_file* handle, sqlite3_int64 size) {
  BatchingFile* file = batching(handle);
  if (const int written = write_out(file); written != SQLITE_OK) return written;
  return file->real->pMethods->xTruncate(file->real, size);
}

int file_sync(sqlite3_file* handle, int flags) {
  BatchingFile* file = batching(handle);
  if (const int written = write_out(file); written != SQLITE_OK) return written;
  return file->real->pMethods->xSync(file->real, flags);
}

int file_size(sqlite3_file* handle, sqlite3_int64* size) {
  BatchingFile* file = batching(handle);
  if (const int written = write_out(file); written != SQLITE_OK) return written;
  return file->real->pMethods->xFileSize(file->real, size);
}

int file_lock(sqlite3_file* handle, int level) {
  BatchingFile* file = batching(handle);
  if (const int written = write_out(file); written != SQLITE_OK) return written;
  return file->real->pMethods->xLock(file->real, level);
}

int file_unlock(sqlite3_file* handle, int level) {
  BatchingFile* file = batching(handle);
  if (const int written = write_out(file); written != SQLITE_OK) return written;
  return file->real->pMethods->xUnlock(file->real, level);
}

int file_check_reserved(sqlite3_file* handle, int* reserved) {
  BatchingFile* file = batching(handle);
  return file->real->pMethods->xCheckReservedLock(file->real, reserved);
}

int file_control(sqlite3_file* handle, int op, void* argument) {
  BatchingFile* file = batching(handle);
  if (const int written = write_out(file); written != SQLITE_OK) return written;
  return file->real->pMethods->xFileControl(file->real, op, argument);
}

int file_sector_size(sqlite3_file* handle) {
  BatchingFile* file = batching(handle);
  return file->real->pMethods->xSectorSize(file->real);
}

int file_device_characteristics(sqlite3_file* handle) {
  BatchingFile* file = batching(handle);
  return file->real->pMethods->xDeviceCharacteristics(file->real);
}

int file_shm_map(sqlite3_file* handle, int region, int size, int extend, void volatile** mapped) {
  BatchingFile* file = batching(handle);
  return file->real->pMethods->xShmMap(file->real, region, size, extend, mapped);
}

int file_shm_lock(sqlite3_file* handle, int offset, int count, int flags) {
  BatchingFile* file = batching(handle);
  return file->real->pMethods->xShmLock(file->real, offset, count, flags);
}

void file_shm_barrier(sqlite3_file* handle) {
  BatchingFile* file = batching(handle);
  file->real->pMethods->xShmBarrier(file->real);
}

int file_shm_unmap(sqlite3_file* handle, int remove) {
  BatchingFile* file = batching(handle);
  return file->real->pMethods->xShmUnmap(file->real, remove);
}

int file_fetch(sqlite3_file* handle, sqlite3_int64 offset, int amount, void** pointer) {
  BatchingFile* file = batching(handle);
  if (const int written = write_out(file); written != SQLITE_OK) return written;
  return file->real->pMethods->xFetch(file->real, offset, amount, pointer);
}

int file_unfetch(sqlite3_file* handle, sqlite3_int64 offset, void* pointer) {
  BatchingFile* file = batching(handle);
  return file->real->pMethods->xUnfetch(file->real, offset, pointer);
}

// The platform's own methods of at least version 3 (memory-mapped reads and shared
// memory), which every method below forwards to.
const sqlite3_io_methods kMethods = {
    3,           file_close,        file_read,         file_write,         file_truncate,
    file_sync,   file_size,         file_lock,         file_unlock,        file_check_reserved,
    file_control, file_sector_size, file_device_characteristics, file_shm_map, file_shm_lock,
    file_shm_barrier, file_shm_unmap, file_fetch,      file_unfetch,
};

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* handle, int flags, int* out_flags) {
  auto* file = reinterpret_cast<BatchingFile*>(handle);
  file->base.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(handle) + sizeof(BatchingFile));
  const int opened = base_vfs->xOpen(base_vfs, name, file->real, flags, out_flags);
  if (opened != SQLITE_OK || file->real->pMethods == nullptr || file->real->pMethods->iVersion < 3) {
    // Nothing to forward to (or too old a file system to forward every method to):
    // the platform's file is closed again when it was opened, and the open fails.
    if (file->real->pMethods) file->real->pMethods->xClose(file->real);
    return opened != SQLITE_OK ? opened : SQLITE_CANTOPEN;
  }
  file->wal = (flags & SQLITE_OPEN_WAL) != 0;
  file->commit_frame = false;
  file->kept_at = 0;
  new (&file->kept) std::string();
  file->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) { return base_vfs->xDelete(base_vfs, name, sync_dir); }
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* result) {
  return base_vfs->xAccess(base_vfs, name, flags, result);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return base_vfs->xFullPathname(base_vfs, name, size, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) { return base_vfs->xDlOpen(base_vfs, name); }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) { base_vfs->xDlError(base_vfs, size, out); }
void (*vfs_dl_sym(sqlite3_vfs*, void* library, const char* symbol))(void) {
  return base_vfs->xDlSym(base_vfs, library, symbol);
}
void vfs_dl_close(sqlite3_vfs*, void* library) { base_vfs->xDlClose(base_vfs, library); }
int vfs_randomness(sqlite3_vfs*, int size, char* out) { return base_vfs->xRandomness(base_vfs, size, out); }
int vfs_sleep(sqlite3_vfs*, int microseconds) { return base_vfs->xSleep(base_vfs, microseconds); }
int vfs_current_time(sqlite3_vfs*, double* now) { return base_vfs->xCurrentTime(base_vfs, now); }
int vfs_last_error(sqlite3_vfs*, int size, char* out) {
  return base_vfs->xGetLastError ? base_vfs->xGetLastError(base_vfs, size, out) : 0;
}
int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* now) {
  if (base_vfs->iVersion >= 2 && base_vfs->xCurrentTimeInt64) return base_vfs->xCurrentTimeInt64(base_vfs, now);
  double days = 0;
  const int done = base_vfs->xCurrentTime(base_vfs, &days);
  *now = static_cast<sqlite3_int64>(days * 86400000.0);
  return done;
}

sqlite3_vfs batching_vfs{};

const char* register_vfs() {
  base_vfs = sqlite3_vfs_find(nullptr);
  if (base_vfs == nullptr) return nullptr;
  batching_vfs.iVersion = 2;
  batching_vfs.szOsFile = static_cast<int>(sizeof(BatchingFile)) + base_vfs->szOsFile;
  batching_vfs.mxPathname = base_vfs->mxPathname;
  batching_vfs.zName = kVfsName;
  batching_vfs.xOpen = vfs_open;
  batching_vfs.xDelete = vfs_delete;
  batching_vfs.xAccess = vfs_access;
  batching_vfs.xFullPathname = vfs_full_pathname;
  batching_vfs.xDlOpen = vfs_dl_open;
  batching_vfs.xDlError = vfs_dl_error;
  batching_vfs.xDlSym = vfs_dl_sym;
  batching_vfs.xDlClose = vfs_dl_close;
  batching_vfs.xRandomness = vfs_randomness;
  batching_vfs.xSleep = vfs_sleep;
  batching_vfs.xCurrentTime = vfs_current_time;
  batching_vfs.xGetLastError = vfs_last_error;
  batching_vfs.xCurrentTimeInt64 = vfs_current_time_int64;
  if (sqlite3_vfs_register(&batching_vfs, 0) != SQLITE_OK) return nullptr;
  return kVfsName;
}

}  // namespace

const char* wal_write_batching_vfs_name() {
  static const char* const name = register_vfs();
  return name;
}

}  // namespace vantor::media_runtime
