// The start-up migration run: one detached job that imports the legacy database into a
// working copy of the store, upgrades the legacy Markdown manuscripts, saves the copy,
// carries the run's changes over to the live store and records the outcome in the
// status and the receipt.

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/clock.h"
#include "job_definitions/definition_sync.h"
#include "migration/legacy_import.h"
#include "migration/startup_migration.h"
#include "migration/startup_migration_slot.h"
#include "persistence/store_access.h"
#include "persistence/store_save.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "store/app_store.h"
#include "workspace/app_shared.h"
#include "workspace/workspace.h"

namespace vantor::migration {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateLockPoisoned = "state lock is poisoned";
constexpr const char* kWorkspaceCacheLockPoisoned = "workspace cache lock is poisoned";

std::mutex& services_mutex() {
  static std::mutex mutex;
  return mutex;
}

RunServices& installed_services() {
  static RunServices services;
  return services;
}

RunServices current_services() {
  std::lock_guard lock(services_mutex());
  return installed_services();
}

// What the run reads of the status when it begins.
struct RunPlan {
  bool needs_db_import = false;
  bool needs_project_upgrade = false;
  std::optional<std::string> legacy_db_path;
  std::optional<fs::path> counted_workspace;
};

Result<void> emit_status_change(const state::AppHandle& app, AppState& state,
                                const std::function<void(StartupMigrationStatus&)>& change) {
  auto updated = migration::status_slot(state).with(
      [&](StartupMigrationStatus& status) {
        change(status);
        return status;
      },
      kStatusLockPoisoned);
  if (!updated) return fail(updated.error());
  emit_status(app, *updated);
  return {};
}

Result<void> step(const state::AppHandle& app, AppState& state, const StatusUpdate& update) {
  auto updated = set_status(app, state, update);
  if (!updated) return fail(updated.error());
  return {};
}

std::optional<std::string> fingerprint_of(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return legacy_db_fingerprint(*path);
}

// The list the import fills only when it is empty: the imported records first, then
// whatever was added to the live list while the run worked.
template <class T>
void carry_filled(std::vector<T>& live, const std::vector<T>& before, const std::vector<T>& after) {
  if (after == before) return;
  if (!before.empty()) {
    live = after;
    return;
  }
  std::vector<T> merged = after;
  merged.insert(merged.end(), live.begin(), live.end());
  live = std::move(merged);
}

// A value the run replaced as a whole (spaces, workspace collections, stamps).
template <class T>
void carry_replaced(T& live, const T& before, const T& after) {
  if (!(after == before)) live = after;
}

// A list the run replaced whole (reloaded from the workspace files, rebuilt, imported).
// The run's records are taken, except where the run left a record as it found it: then
// the live one is kept, and one removed meanwhile stays removed. A record both changed
// comes from the run. Records added to the live list while the run worked follow, so a
// write answered as saved during the run is not lost.
template <class T>
void carry_merged(std::vector<T>& live, const std::vector<T>& before, const std::vector<T>& after) {
  if (after == before) return;
  std::unordered_map<std::string, const T*> before_by_id;
  std::unordered_map<std::string, const T*> live_by_id;
  std::unordered_set<std::string> after_ids;
  for (const T& record : before) before_by_id.emplace(record.id, &record);
  for (const T& record : live) live_by_id.emplace(record.id, &record);
  std::vector<T> merged;
  merged.reserve(after.size() + live.size());
  for (const T& record : after) {
    after_ids.insert(record.id);
    auto was = before_by_id.find(record.id);
    if (was == before_by_id.end() || !(*was->second == record)) {
      merged.push_back(record);
      continue;
    }
    if (auto now = live_by_id.find(record.id); now != live_by_id.end()) merged.push_back(*now->second);
  }
  for (const T& record : live) {
    if (!before_by_id.contains(record.id) && !after_ids.contains(record.id)) merged.push_back(record);
  }
  live = std::move(merged);
}

void carry_kestrix_state(runtime_records::KestrixStateRecord& live, const runtime_records::KestrixStateRecord& before,
                         const runtime_records::KestrixStateRecord& after) {
  if (after == before) return;
  auto scheduled = live.scheduled_tasks;
  auto long_cycle = live.long_cycle_tasks;
  auto projects = live.projects;
  carry_merged(scheduled, before.scheduled_tasks, after.scheduled_tasks);
  carry_merged(long_cycle, before.long_cycle_tasks, after.long_cycle_tasks);
  carry_merged(projects, before.projects, after.projects);
  live = after;
  live.scheduled_tasks = std::move(scheduled);
  live.long_cycle_tasks = std::move(long_cycle);
  live.projects = std::move(projects);
}

void carry_settings(Json& live, const Json& before, const Json& after) {
  if (after == before) return;
  if (!after.is_object() || !live.is_object() || !before.is_object()) {
    live = after;
    return;
  }
  for (const auto& [key, value] : after.items()) {
    auto old = before.find(key);
    if (old == before.end() || *old != value) live[key] = value;
  }
  for (const auto& [key, value] : before.items()) {
    if (!after.contains(key)) live.erase(key);
  }
}

}  // namespace

void set_run_services(RunServices services) {
  std::lock_guard lock(services_mutex());
  installed_services() = std::move(services);
}

void apply_migrated_store(store::AppStore& live, const store::AppStore& before, const store::AppStore& after) {
  carry_settings(live.settings, before.settings, after.settings);
  carry_replaced(live.active_space_id, before.active_space_id, after.active_space_id);
  carry_replaced(live.legacy_imported_at, before.legacy_imported_at, after.legacy_imported_at);
  carry_replaced(live.legacy_import_source, before.legacy_import_source, after.legacy_import_source);
  carry_replaced(live.spaces, before.spaces, after.spaces);

  carry_filled(live.chat_sessions, before.chat_sessions, after.chat_sessions);
  carry_filled(live.chat_messages, before.chat_messages, after.chat_messages);
  carry_filled(live.session_transcript_records, before.session_transcript_records,
               after.session_transcript_records);
  carry_filled(live.session_checkpoints, before.session_checkpoints, after.session_checkpoints);
  carry_filled(live.session_tool_results, before.session_tool_results, after.session_tool_results);
  carry_filled(live.wander_history, before.wander_history, after.wander_history);
  carry_filled(live.archive_profiles, before.archive_profiles, after.archive_profiles);
  carry_filled(live.archive_samples, before.archive_samples, after.archive_samples);

  // Reloaded from the workspace files (memories are imported and then reloaded too);
  // requests served meanwhile may have added to them.
  carry_merged(live.memories, before.memories, after.memories);
  carry_merged(live.memory_history, before.memory_history, after.memory_history);
  store::note_memory_lists_changed(live);
  carry_merged(live.categories, before.categories, after.categories);
  carry_merged(live.subjects, before.subjects, after.subjects);
  carry_merged(live.advisors, before.advisors, after.advisors);
  carry_merged(live.chat_rooms, before.chat_rooms, after.chat_rooms);
  carry_merged(live.chatroom_messages, before.chatroom_messages, after.chatroom_messages);
  carry_merged(live.media_assets, before.media_assets, after.media_assets);
  carry_merged(live.cover_assets, before.cover_assets, after.cover_assets);
  carry_merged(live.knowledge_notes, before.knowledge_notes, after.knowledge_notes);
  carry_merged(live.knowledge_authors, before.knowledge_authors, after.knowledge_authors);
  carry_merged(live.youtube_videos, before.youtube_videos, after.youtube_videos);
  carry_merged(live.document_sources, before.document_sources, after.document_sources);
  carry_kestrix_state(live.kestrix_state, before.kestrix_state, after.kestrix_state);
  carry_merged(live.kestrix_job_definitions, before.kestrix_job_definitions, after.kestrix_job_definitions);
  carry_merged(live.work_items, before.work_items, after.work_items);
}

Result<store::AppStore> execute_startup_migration(const state::AppHandle& app, AppState& state) {
  // The run works on a copy of the store, its memories read beside the first answers
  // included.
  persistence::await_memory_lists(state.store_path);
  auto plan = migration::status_slot(state).with(
      [](const StartupMigrationStatus& status) {
        return RunPlan{status.needs_db_import, status.needs_project_upgrade, status.legacy_db_path,
                       status.counted_workspace};
      },
      kStatusLockPoisoned);
  if (!plan) return fail(plan.error());
  if (!plan->needs_db_import && !plan->needs_project_upgrade) return fail("startup migration is not needed");
  if (plan->needs_db_import && !plan->legacy_db_path) return fail("legacy db path is unavailable");

  const fs::path& store_path = state.store_path;
  StartupMigrationReceipt receipt;
  receipt.version = 2;
  receipt.status = "running";
  receipt.legacy_db_path = plan->legacy_db_path;
  receipt.source_fingerprint = fingerprint_of(plan->legacy_db_path);
  receipt.started_at = now_iso();
  if (auto saved = save_startup_migration_receipt(store_path, receipt); !saved) return fail(saved.error());

  if (auto prepared = emit_status_change(app, state,
                                         [&](StartupMigrationStatus& status) {
                                           status.status = "running";
                                           status.should_show_modal = true;
                                           status.current_step = "准备迁移";
                                           status.message = plan->needs_db_import
                                                                ? "正在准备数据库导入和工程文件升级。"
                                                                : "正在准备旧稿件工程升级。";
                                           status.error.reset();
                                           status.imported_counts.reset();
                                           status.project_upgrade_counts.reset();
                                           status.progress = 0.05;
                                         });
      !prepared) {
    return fail(prepared.error());
  }

  auto copied = state.store->with([](const store::AppStore& store) { return store; }, kStateLockPoisoned);
  if (!copied) return fail(copied.error());
  const store::AppStore before = *copied;
  store::AppStore working = std::move(*copied);

  const RunServices services = current_services();
  if (plan->needs_db_import) {
    if (auto s = step(app, state, updates::DatabaseRecords{}); !s) return fail(s.error());
    if (auto imported = migration::maybe_import_legacy_store(working, store_path); !imported) {
      return fail(imported.error());
    }
    if (auto s = step(app, state, updates::SignInAndSpaceData{}); !s) return fail(s.error());
    if (services.migrate_legacy_auth_store) {
      if (auto migrated = services.migrate_legacy_auth_store(store_path, working); !migrated) {
        return fail(migrated.error());
      }
    }
  } else if (auto s = step(app, state, updates::WorkspaceCheck{}); !s) {
    return fail(s.error());
  }

  if (auto settled = normalize_workspace_dir_setting(working); !settled) return fail(settled.error());
  job_definitions::sync_kestrix_job_definitions(working);
  auto workspace = workspace::workspace_root_from_snapshot(working.settings, working.active_space_id);
  if (!workspace) return fail(workspace.error());

  std::optional<Json> upgrade_counts;
  if (plan->needs_project_upgrade) {
    if (auto s = step(app, state, updates::ProjectFiles{plan->needs_db_import}); !s) return fail(s.error());
    // The manuscripts the dialog counted, in the folder it counted them in: the import may
    // have pointed the workspace elsewhere since.
    auto counts = migrate_legacy_markdown_manuscripts(plan->counted_workspace.value_or(*workspace));
    if (!counts) return fail(counts.error());
    upgrade_counts = *counts;
    if (auto s = step(app, state, updates::UpgradeResult{*counts}); !s) return fail(s.error());
  }

  if (auto s = step(app, state, updates::Saving{}); !s) return fail(s.error());
  if (auto saved = persistence::persist_store(store_path, working); !saved) return fail(saved.error());

  // Requests served while the run worked may have changed the live store; only what the
  // run itself changed is carried over, and the merged store is saved again.
  auto merged = state.store->with([&](store::AppStore& live) { apply_migrated_store(live, before, working); },
                                  kStateLockPoisoned);
  if (!merged) return fail(merged.error());
  // The run may have moved the workspace (an import that sets the space, a folder setting
  // made whole): the memory lists go to the folder the merged store names, not to the
  // one the program started in, which would otherwise take them while the new folder
  // kept its old lists.
  auto cached = state.workspace_root_cache.with([&](fs::path& root) { root = *workspace; },
                                                kWorkspaceCacheLockPoisoned);
  if (!cached) return fail(cached.error());
  if (auto write = current_services().write_memory_lists) {
    if (auto written = write(state); !written) return fail(written.error());
  }
  persistence::schedule_store_persist(state);

  receipt.status = "completed";
  receipt.completed_at = now_iso();
  receipt.imported_counts = plan->needs_db_import ? std::optional<Json>(counts_payload(working)) : std::nullopt;
  receipt.project_upgrade_counts = upgrade_counts;
  if (auto saved = save_startup_migration_receipt(store_path, receipt); !saved) return fail(saved.error());

  const std::string message = startup_completed_message(receipt.imported_counts, receipt.project_upgrade_counts);
  if (auto s = step(app, state, updates::Completion{message, receipt.imported_counts, receipt.project_upgrade_counts});
      !s) {
    return fail(s.error());
  }
  workspace::emit_space_changed(app, working.active_space_id);
  state::emit_best_effort(app, "settings:updated", Json{{"updatedAt", now_iso()}});
  return working;
}

void record_startup_migration_failure(const state::AppHandle& app, AppState& state, const std::string& error) {
  auto path = migration::status_slot(state).with(
      [](const StartupMigrationStatus& status) { return status.legacy_db_path; }, kStatusLockPoisoned);
  StartupMigrationReceipt receipt;
  receipt.version = 2;
  receipt.status = "failed";
  receipt.legacy_db_path = path ? *path : std::nullopt;
  receipt.source_fingerprint = fingerprint_of(receipt.legacy_db_path);
  receipt.started_at = now_iso();
  receipt.last_error = error;
  (void)save_startup_migration_receipt(state.store_path, receipt);

  (void)emit_status_change(app, state, [&](StartupMigrationStatus& status) {
    status.status = "failed";
    status.should_show_modal = true;
    status.current_step = "迁移失败";
    status.message = startup_failed_message(status.needs_db_import, status.legacy_markdown_count.value_or(0));
    status.error = error;
    status.progress = 0.0;
  });
}

Result<Json> start_startup_migration(const state::AppHandle& app, AppState& state) {
  bool spawn = false;
  auto current = migration::status_slot(state).with(
      [&](StartupMigrationStatus& status) {
        if (status.status != "running" && (status.needs_db_import || status.needs_project_upgrade)) {
          status.status = "running";
          status.current_step = "准备迁移";
          status.message = status.needs_db_import ? "正在启动数据库导入和稿件工程升级。" : "正在启动旧稿件工程升级。";
          status.error.reset();
          status.progress = 0.02;
          spawn = true;
        }
        return status;
      },
      kStatusLockPoisoned);
  if (!current) return fail(current.error());
  emit_status(app, *current);

  if (spawn) {
    // The job outlives this call: it keeps the application's own handle (or a copy of a
    // managed one with its state); any other handle and state are borrowed, and their
    // owner outlives the job.
    std::shared_ptr<const state::AppHandle> handle = state::shared_app_handle(app);
    std::shared_ptr<AppState> keep_state;
    if (const auto* managed = dynamic_cast<const state::ManagedAppHandle*>(&app)) {
      keep_state = managed->shared_state();
      if (!handle) handle = std::make_shared<const state::ManagedAppHandle>(*managed);
    }
    if (!handle) handle = std::shared_ptr<const state::AppHandle>(std::shared_ptr<const state::AppHandle>{}, &app);
    base::post_blocking([handle = std::move(handle), keep_state = std::move(keep_state), &state] {
      auto finished = execute_startup_migration(*handle, state);
      if (!finished) record_startup_migration_failure(*handle, state, finished.error().message());
    });
  }
  return status_to_json(*current);
}

}  // namespace vantor::migration
