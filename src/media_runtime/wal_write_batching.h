// src/media_runtime/wal_write_batching.h
//
// An SQLite file system layer over the platform's own that hands the frames of one
// write-ahead log commit to the operating system in one write instead of two writes
// per page (frame header, then page). A commit of a few dozen pages otherwise spends
// most of its time in those system calls, and the job database's single writer holds
// every other writer of the file waiting meanwhile.
//
// Nothing changes about what reaches the file or when a commit counts: the frames of a
// transaction are kept in memory only until its commit frame is written, and written
// out before that write returns, so the log on disk when the commit returns is byte for
// byte what SQLite itself would have written, and the wal-index header that makes the
// commit visible is updated only afterwards. A failed write fails the commit as SQLite's
// own write would. Frames written ahead of a commit (a transaction too big for its page
// cache) are written out before any other use of the log file (a read, a sync, its
// size, a lock, closing it). Database files and every other file pass straight through.
#pragma once

namespace vantor::media_runtime {

// The name to open job database connections with; the layer is registered on the first
// call (not as the default). Nothing when SQLite refused to register it, in which case
// connections use the default file system.
const char* wal_write_batching_vfs_name();

}  // namespace vantor::media_runtime
