#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/write_turns.h"

namespace vantor::knowledge_index {

// A file of a knowledge source that the last full build skipped (it could not be read
// or parsed) or indexed only in part (its text ran past the per-file limit), with why.
struct IndexedFileProblem {
  std::string source_id;
  std::string path;    // the file's path as the build met it
  std::string reason;

  bool operator==(const IndexedFileProblem&) const = default;
};

// What a build of every source read besides the files of the document sources and the
// advisors' folders, taken before it read anything: those files are told apart by their
// change times against `taken_at_ms`, the rest by `fixed` (the catalog it wrote, the
// source list, the advisors, the parse settings and the notes' and videos' pictures with
// what a stat says of them).
struct WholeBuildInputs {
  std::int64_t taken_at_ms = 0;          // epoch ms, before the first read
  std::int64_t newest_picture_ms = 0;    // the latest change of a note's or video's picture
  std::string fixed;

  bool operator==(const WholeBuildInputs&) const = default;
};

// The in-memory state of the knowledge index, one per application, held in its slot of
// the application state (`runtime_slot`) behind its own mutex. It starts empty (nothing
// indexed, nothing waiting, every flag false) and is never stored: after a restart the
// start-up step decides again from the catalog, which also keeps the lists of files the
// builds left out. The index jobs own the job fields, the folder watcher the watched
// folders, the visual backfill advances the progress; the index status, the file index
// dashboard and the diagnostics view copy it. Nobody holds the lock while index work
// runs or while calling elsewhere.
struct KnowledgeIndexRuntimeState {
  std::optional<double> rebuild_progress;               // 0..1 of the running job
  std::optional<std::int64_t> visual_retry_wakeup_at;   // epoch ms a retry wakeup is armed for
  std::vector<std::filesystem::path> watched_roots;     // folders the watcher watches now
  std::optional<std::string> last_indexed_at;           // epoch milliseconds as text
  std::optional<std::string> last_error;                // of the last failed job
  // `last_error` tells that the index never started (no job has run since): a start is
  // tried again while it does.
  bool start_failed = false;
  std::optional<std::string> migration_status;  // "migration_pending", "rebuilding", "stale_fallback"
  std::optional<std::string> pending_rebuild_reason;    // latest request, or the running job
  std::uint64_t pending_count = 0;  // 1 while a request waits, else 0
  std::uint64_t failed_count = 0;   // consecutive failed jobs
  std::vector<IndexedFileProblem> failed_files;     // skipped by the last full build
  std::vector<IndexedFileProblem> truncated_files;  // cut short by the last full build
  // The two lists above are this run's: a build set them, or they were read back from
  // the catalog, which keeps them across restarts (`restore_build_problems`).
  bool build_problems_known = false;
  bool is_building = false;         // an index job runs
  bool whole_build_running = false;  // the running job builds every source anew
  bool pending_rebuild = false;     // a request came while a job ran: a follow-up is due
  // What the last build of every source read, while the index has been in step with the
  // folders since (that build and every job after it ended well): a build asked for
  // next only takes in what changed after it.
  std::optional<WholeBuildInputs> last_whole_build;
  // A build of every source was asked for as such (a user's rebuild, rows lost to a
  // failed delete): the next one reads every file, whatever changed.
  bool whole_build_forced = false;
  bool visual_backfill_running = false;    // a visual maintenance check task runs
  bool visual_backfill_requested = false;  // another check was asked for meanwhile
  bool catalog_refresh_running = false;    // a background catalog refresh runs
  bool catalog_refresh_requested = false;  // another refresh was asked for meanwhile
  bool catalog_refreshed_whole = false;    // a whole catalog refresh ended well in this run
  // Why the catalog does not take the library's latest changes yet (it could not be
  // written: a full or failing disk); the background refresh tries again until it can.
  std::optional<std::string> catalog_refresh_waiting;
  // The order of catalog writes. A whole write (a refresh or a build) reads every folder
  // long before it commits, while adds of single items commit meanwhile: each write takes
  // a tick of `catalog_clock` first, a whole one before it reads, an item one before it
  // writes, and a whole write leaves alone the items written after its tick.
  std::uint64_t catalog_clock = 0;
  WriteTurns catalog_turns;
};

// The text every reader of the state fails with once its lock is damaged.
inline constexpr const char* kKnowledgeIndexStatePoisoned = "knowledge index state lock 已损坏";

}  // namespace vantor::knowledge_index
