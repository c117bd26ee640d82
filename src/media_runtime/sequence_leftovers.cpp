#include "media_runtime/sequence_leftovers.h"

#include <set>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "media_runtime/job_store.h"
#include "media_runtime/worker_frame.h"

namespace vantor::media_runtime {

namespace fs = std::filesystem;

std::string attempt_file_suffix(std::int64_t attempt_no) {
  return attempt_no > 1 ? fmt::format("-attempt-{}", attempt_no) : std::string();
}

Result<void> remove_sequence_leftovers(AppState& state, const LoadedJob& job, const std::string& first_kind,
                                       const std::string& second_kind, const fs::path& work_folder) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(std::move(db.error()));
  std::vector<std::string> files;
  // The rows go first and only while this worker holds the job; their files follow once
  // the rows are gone, so no row ever names a deleted file.
  auto removed = with_stage_lease(**db, job, [&](SQLite::Database& connection) -> Result<void> {
    try {
      // Only rows added after the job's last delivered result are leftovers: the result's
      // row (of `first_kind`) is written last, in the same transaction that completes the
      // attempt, so every row up to it belongs to an attempt that handed its file to the
      // media library and is kept, as is any file such a row names. Rows are ordered by
      // rowid, which only grows as rows are added.
      KeptStatement kept_select(connection,
                                "SELECT absolute_path, rowid > COALESCE((SELECT MAX(rowid) FROM media_job_artifacts "
                                "WHERE job_id = ?1 AND kind = ?2), 0) FROM media_job_artifacts "
                                "WHERE job_id = ?1 AND kind IN (?2, ?3)");
      SQLite::Statement& select = *kept_select;
      select.bind(1, job.job.job_id);
      select.bind(2, first_kind);
      select.bind(3, second_kind);
      std::set<std::string> delivered;
      while (select.executeStep()) {
        if (select.getColumn(0).isNull()) continue;
        std::string file = select.getColumn(0).getString();
        if (select.getColumn(1).getInt() != 0) {
          files.push_back(std::move(file));
        } else {
          delivered.insert(std::move(file));
        }
      }
      std::erase_if(files, [&](const std::string& file) { return delivered.contains(file); });
      KeptStatement kept_remove(connection,
                                "DELETE FROM media_job_artifacts WHERE job_id = ?1 AND kind IN (?2, ?3) AND rowid > "
                                "COALESCE((SELECT MAX(rowid) FROM media_job_artifacts WHERE job_id = ?1 AND kind = ?2), 0)");
      SQLite::Statement& remove = *kept_remove;
      remove.bind(1, job.job.job_id);
      remove.bind(2, first_kind);
      remove.bind(3, second_kind);
      remove.exec();
    } catch (const std::exception& failure) {
      return fail(failure.what());
    }
    return {};
  });
  if (!removed) return removed;
  db->reset();
  std::error_code ignored;
  for (const std::string& file : files) fs::remove(file, ignored);
  fs::remove_all(work_folder, ignored);
  return {};
}

}  // namespace vantor::media_runtime
