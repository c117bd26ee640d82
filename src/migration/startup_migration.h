#pragma once

// The one-time start-up migration that brings a user of the previous product
// generation over: its visible status record, the start-up probe that decides whether
// anything is left to bring over, and the receipt file that remembers a finished run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>  // the records hold JSON values by value

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle_fwd.h"
#include "store/app_store_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::migration {

// Error text of every user of a damaged migration-status lock.
inline constexpr const char* kStatusLockPoisoned = "startup migration lock is poisoned";

// Event (and channel) name of the status.
inline constexpr const char* kStatusEvent = "app:startup-migration-status";

// The migration's whole visible state. `status` is one of "not-needed", "pending",
// "running", "completed", "failed".
struct StartupMigrationStatus {
  std::string status = "not-needed";
  bool needs_db_import = false;
  bool needs_project_upgrade = false;
  bool should_show_modal = false;
  std::optional<std::string> legacy_db_path;
  std::optional<std::string> legacy_workspace_path;
  std::optional<std::string> workspace_path;
  std::optional<std::string> current_step;
  std::optional<std::string> message;
  std::optional<std::string> error;
  double progress = 0.0;
  std::optional<std::uint64_t> legacy_markdown_count;
  std::optional<Json> imported_counts;
  std::optional<Json> project_upgrade_counts;
  // The workspace folder whose manuscripts the probe counted; the run upgrades those, so
  // what the dialog offered is what is done even when the import moves the workspace.
  // Kept in the process only, never sent.
  std::optional<std::filesystem::path> counted_workspace;

  bool operator==(const StartupMigrationStatus&) const = default;
};

// The record with its fourteen camelCase keys in field order, absent values as null
// (the event payload).
OrderedJson status_to_ordered_json(const StartupMigrationStatus& status);
// The same as a plain JSON value (keys sorted when written; the channel answer).
Json status_to_json(const StartupMigrationStatus& status);

// The step updates a migration run applies, in the order it uses them. A field an
// update does not name keeps its value.
namespace updates {
struct WorkspaceCheck {};
struct DatabaseRecords {};
struct SignInAndSpaceData {};
// `with_db_import`: this run also imports the legacy database (changes the progress).
struct ProjectFiles {
  bool with_db_import = false;
};
// The manuscript upgrade returned these counts.
struct UpgradeResult {
  Json counts;
};
struct Saving {};
struct Completion {
  std::string message;
  std::optional<Json> imported_counts;
  std::optional<Json> project_upgrade_counts;
};
}  // namespace updates

using StatusUpdate =
    std::variant<updates::WorkspaceCheck, updates::DatabaseRecords, updates::SignInAndSpaceData,
                 updates::ProjectFiles, updates::UpgradeResult, updates::Saving,
                 updates::Completion>;

// Applies one update to the record in place.
void apply_status_update(StartupMigrationStatus& status, const StatusUpdate& update);

// Applies the update under the migration-status lock, then (lock released) emits the
// new status and returns a copy of it. Fails with "startup migration lock is poisoned",
// changing and emitting nothing.
Result<StartupMigrationStatus> set_status(const state::AppHandle& app, AppState& state,
                                          const StatusUpdate& update);

// Sends "app:startup-migration-status" with the record to every window; a failure to
// deliver is swallowed.
void emit_status(const state::AppHandle& app, const StartupMigrationStatus& status);

// The sizes of ten store collections under fixed keys (the imported counts of a run).
Json counts_payload(const store::AppStore& store);

// The current status as a JSON value (the answer of "app:startup-migration-status"), or
// "startup migration lock is poisoned".
Result<Json> startup_migration_status_value(const AppState& state);

// The sentence for an unfinished migration.
std::string startup_failed_message(bool needs_db_import, std::uint64_t legacy_markdown_count);

// The sentence for a finished migration; only the presence of the imported counts
// matters, the upgrade counts give the "upgraded" and "skipped" numbers.
std::string startup_completed_message(const std::optional<Json>& imported_counts,
                                      const std::optional<Json>& project_upgrade_counts);

// The durable trace of a migration run, file "db-import-v1.json".
struct StartupMigrationReceipt {
  std::int64_t version = 0;
  std::string status;
  std::optional<std::string> legacy_db_path;
  std::optional<std::string> source_fingerprint;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::optional<Json> imported_counts;
  std::optional<Json> project_upgrade_counts;
  std::optional<std::string> last_error;

  bool operator==(const StartupMigrationReceipt&) const = default;
};

// The receipt in its file form: pretty-printed, keys in field order, absent as null.
std::string receipt_file_text(const StartupMigrationReceipt& receipt);
// Reads a receipt leniently (any key order, unknown keys ignored, missing keys take
// their defaults); absent when the text is not valid JSON, names a key twice or holds a
// value of the wrong type (null included for "version" and "status").
std::optional<StartupMigrationReceipt> parse_receipt_text(std::string_view text);

// "migrations/db-import-v1.json" in the folder of the store file ("." without one).
std::filesystem::path startup_migration_receipt_path(const std::filesystem::path& store_path);

// Writes the receipt beside the store file, creating its folder; fails with the file
// system's or the JSON writer's text.
Result<void> save_startup_migration_receipt(const std::filesystem::path& store_path,
                                            const StartupMigrationReceipt& receipt);

// Reads the receipt beside the store file; absent when missing or unreadable.
std::optional<StartupMigrationReceipt> load_startup_migration_receipt(
    const std::filesystem::path& store_path);

// "<path>:<size>:<mtime ms>" of a legacy database file (links followed); absent when its
// metadata or modification time cannot be read or lies before the epoch.
std::optional<std::string> legacy_db_fingerprint(const std::filesystem::path& path);

// Settles "workspace_dir" in the store's settings: the compatible base folder, the
// preferred folder instead of a vanished legacy one; folders other than the legacy one
// are created. A settings value that is no object becomes an object. Fails with the file
// system's text, leaving the setting untouched.
Result<void> normalize_workspace_dir_setting(store::AppStore& store);

// Decides, from the legacy database, the legacy workspace, the legacy Markdown
// manuscripts and the receipt, what the first status of this process is. Never fails.
StartupMigrationStatus probe_startup_migration(const store::AppStore& store,
                                               const std::filesystem::path& store_path);

// One plain Markdown manuscript of the previous generation.
struct LegacyMarkdownManuscript {
  std::filesystem::path path;   // full path
  std::string relative_path;    // below the manuscripts folder, "/" separators
};

// The plain Markdown files under the manuscripts folder, depth first, sorted by name in
// each folder; package folders (holding a manifest.json file) and symbolic links are
// skipped. A missing folder gives an empty list; fails with the file system's text.
Result<std::vector<LegacyMarkdownManuscript>> list_legacy_markdown_manuscripts(
    const std::filesystem::path& manuscripts_dir);

// The recursive walker behind the listing: appends what `dir` holds, relative to `root`.
Result<void> collect_legacy_markdown_manuscripts(const std::filesystem::path& root,
                                                 const std::filesystem::path& dir,
                                                 std::vector<LegacyMarkdownManuscript>& out);

// Turns every plain Markdown manuscript below the workspace's "manuscripts" folder into
// a package folder of the same stem beside it ("post", the stem as title) and deletes
// the file; a file whose package path is taken is skipped. Answers {"found", "upgraded",
// "skipped"}; stops at the first error, keeping what was done before it.
Result<Json> migrate_legacy_markdown_manuscripts(const std::filesystem::path& workspace);

// ---------------------------------------------------------------------------------
// The migration run

// Steps of the run served by areas above this one, installed at start-up. A step left
// unset is skipped.
struct RunServices {
  // Moves a sign-in session kept in the settings into the sign-in cache file.
  std::function<Result<void>(const std::filesystem::path& store_path, store::AppStore& store)> migrate_legacy_auth_store;
  // Once the run has put its memories into the live store: writes the lists to the
  // workspace's memory folder, which alone keeps them (the store file leaves them out).
  std::function<Result<void>(AppState& state)> write_memory_lists;
};
void set_run_services(RunServices services);

// The answer of "app:startup-migration-start": marks a status with work left as
// "running", emits the status (always) and, only when it just set "running", starts the
// run as one detached job on the blocking pool. Answers the status as JSON at once, or
// "startup migration lock is poisoned".
Result<Json> start_startup_migration(const state::AppHandle& app, AppState& state);

// The run itself: imports the legacy database into a working copy of the store, settles
// the workspace, upgrades the legacy Markdown manuscripts, saves the copy, carries what
// the run changed over to the live store (writes made meanwhile stay), writes the
// receipt and reports every step. Answers the finished working copy, or the error text
// that failed it (the caller records the failure with `record_startup_migration_failure`).
Result<store::AppStore> execute_startup_migration(const state::AppHandle& app, AppState& state);

// The failure path of a run: a "failed" receipt with the error and the "failed" status.
void record_startup_migration_failure(const state::AppHandle& app, AppState& state, const std::string& error);

// Carries the changes a run made to its working copy (`after`, taken as `before`) over
// to the live store: the changed settings keys, the active space and the import stamp,
// the lists the import filled from empty (entries added meanwhile stay after them), the
// replaced spaces, and the workspace collections merged by id with what was written
// meanwhile.
void apply_migrated_store(store::AppStore& live, const store::AppStore& before, const store::AppStore& after);

}  // namespace vantor::migration
