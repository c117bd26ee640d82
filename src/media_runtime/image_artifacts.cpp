#include "media_runtime/image_artifacts.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "knowledge/media_asset_import.h"
#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/projections.h"
#include "media_runtime/transitions.h"
#include "media_runtime/worker_frame.h"
#include "persistence/store_reads.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::media_runtime {

namespace {

// The picture the generator draws when no provider answered is an SVG; it is kept as
// one and marked, so nobody takes it for a generated image.
constexpr const char* kPlaceholderMimeType = "image/svg+xml";

// The catalogue writes of one application state. Each write puts on disk every asset
// the store holds when it starts (appended to the catalogue's journal, or the whole
// file replaced), so one write serves every worker whose asset was in the store by
// then: a worker waits for such a write (its own, or the one that started after it
// asked) instead of each writing in turn. No worker goes on before a write that holds
// its asset has finished.
struct CatalogWrites {
  std::mutex lock;
  std::condition_variable finished;
  std::uint64_t asked = 0;    // tickets handed out
  std::uint64_t written = 0;  // every ticket up to this one is in a finished write
  bool writing = false;
};

std::shared_ptr<CatalogWrites> catalog_writes_of(const AppState& state) {
  static auto* groups = new std::pair<std::mutex, std::map<const AppState*, std::shared_ptr<CatalogWrites>>>();
  std::lock_guard guard(groups->first);
  auto& group = groups->second[&state];
  if (!group) group = std::make_shared<CatalogWrites>();
  return group;
}

// Writes the catalogue, or waits for a write that started after this call; the asset
// must be in the store before the call. A failed write is tried again by the next
// worker still waiting, and its error goes to the worker that made it.
Result<void> persist_catalog_with_others(AppState& state, const knowledge::MediaLibraryAccess& library) {
  auto group = catalog_writes_of(state);
  std::unique_lock guard(group->lock);
  const std::uint64_t ticket = ++group->asked;
  for (;;) {
    if (group->written >= ticket) return {};
    if (!group->writing) break;
    group->finished.wait(guard);
  }
  group->writing = true;
  const std::uint64_t through = group->asked;
  guard.unlock();
  Result<void> written;
  try {
    written = library.persist_media_workspace_catalog_appends ? library.persist_media_workspace_catalog_appends(state)
                                                              : library.persist_media_workspace_catalog(state);
  } catch (const std::exception& failure) {
    written = fail(failure.what());
  }
  guard.lock();
  group->writing = false;
  if (written && group->written < through) group->written = through;
  group->finished.notify_all();
  return written;
}

}  // namespace

Result<Json> generated_image_asset_json(const store::MediaAssetRecord& asset) {
  Json value;
  try {
    value = write_record_value(asset);
  } catch (const std::exception& failure) {
    return fail(std::string("serialize media asset: ") + failure.what());
  }
  if (asset.mime_type && *asset.mime_type == kPlaceholderMimeType) value["placeholder"] = true;
  return value;
}

Result<void> persist_generated_image_artifact(const state::AppHandle& app, const LoadedJob& job_context,
                                              const store::MediaAssetRecord& asset, std::uint64_t completed,
                                              std::uint64_t expected) {
  auto state = state_of(app);
  if (!state) return fail(state.error());
  auto db = open_media_runtime_connection(**state);
  if (!db) return fail(db.error());
  const std::string& job_id = job_context.job.job_id;
  // A job deleted while the generator ran takes nothing more: no asset, no row, no event.
  // Whether it is gone is looked at only when a write could not be made for it.
  const auto gone = [&]() -> bool {
    auto present = load_job_with_current_attempt(**db, job_id);
    return present && !*present;
  };
  // Nor does a job whose worker lost its lease (it was settled, or taken over): the
  // lease is checked, and extended, before the image goes anywhere.
  bool found = false;
  bool lease_checked = false;
  auto holding = with_stage_lease(**db, job_context, [&](SQLite::Database& connection) -> Result<void> {
    if (!lease_checked) {
      auto read = load_job_for_status_write(connection, job_id);
      if (!read) return fail(read.error());
      if (!*read) return {};
    }
    found = true;
    return {};
  }, &lease_checked);
  if (!holding) {
    if (holding.error().is(ErrorKind::refused) && gone()) return {};
    return holding;
  }
  if (!found) return {};

  auto asset_json = generated_image_asset_json(asset);
  if (!asset_json) return fail(asset_json.error());
  const Json progress = {{"completedImages", completed}, {"expectedImages", expected}};

  // The texts the step stores are made before it takes its turn on the writer, which
  // every other job's steps wait for.
  auto asset_text = json_to_text(*asset_json);
  if (!asset_text) return fail(asset_text.error());
  Json payload = progress;
  payload["asset"] = *asset_json;
  auto payload_text = json_to_text(payload);
  if (!payload_text) return fail(payload_text.error());
  const std::string message = "Image " + std::to_string(completed) + "/" + std::to_string(expected) + " persisted";

  // The library takes the image first, on disk in the catalogue (or its journal), and
  // the job only after: a kill between the two then leaves an image the library lists
  // and the job does not name, which its retry makes again, never an artifact row (or a
  // "completed" job) whose image the library has lost. Other jobs store theirs at the
  // same moment; the catalogue write that holds this one has ended when this returns.
  // The catalogue is rewritten from the store: a store that has not read the catalogue
  // yet would otherwise drop every asset it lists.
  (void)workspace::loaders::ensure_store_hydrated_for_media(**state);
  if (auto stored = persistence::append_media_asset(**state, asset); !stored) return fail(stored.error());
  auto library = knowledge::media_library_access();
  if (!library) return fail(library.error());
  if (auto written = persist_catalog_with_others(**state, *library); !written) return fail(written.error());

  // Row, status and event commit together, and only while the job's worker holds it. The
  // attempt's provider ids, poll time and response stay as stored.
  found = false;
  auto recorded = with_stage_lease(**db, job_context, [&](SQLite::Database& connection) -> Result<void> {
    // Under the worker's lease its check has just found the job on this attempt, and
    // nobody else writes the attempt's provider ids or poll time while the lease holds:
    // the job as the worker got it is the job as stored. Only a write outside a worker
    // reads it.
    std::optional<LoadedJob> reloaded;
    if (!lease_checked) {
      auto read = load_job_for_status_write(connection, job_id);
      if (!read) return fail(read.error());
      if (!*read) return {};
      reloaded = std::move(*read);
    }
    found = true;
    const LoadedJob& loaded = reloaded ? *reloaded : job_context;
    const auto& attempt = loaded.attempt;
    auto inserted = insert_artifact_text_with_connection(connection, job_id, "media", asset.relative_path,
                                                         asset.absolute_path, asset.mime_type, asset.preview_url,
                                                         *asset_text);
    if (!inserted) return inserted;
    auto persisting = set_attempt_details_with_text(connection, loaded, MediaJobStatus::kPersisting,
                                                    attempt.provider_task_id, attempt.provider_status_url,
                                                    attempt.next_poll_at, std::nullopt, std::nullopt, false);
    if (!persisting) return persisting;
    return append_event_text_with_connection(connection, job_id, attempt.attempt_id, "artifact_persisted", message,
                                             *payload_text);
  }, &lease_checked);
  if (!recorded) {
    if (recorded.error().is(ErrorKind::refused) && gone()) return {};
    return recorded;
  }
  if (!found) return {};

  // Only this worker adds artifacts to its job while it holds the lease (the calls for
  // one job never overlap), so they are read and the result built before the write's
  // turn, which then only checks the lease and stores the result.
  auto artifacts = load_artifacts_for_job(**db, job_id);
  if (!artifacts) return fail(artifacts.error());
  const Json result = {{"assets", artifacts_to_json(*artifacts)},
                       {"lastCompletedAsset", *asset_json},
                       {"progress", progress}};
  auto result_text = json_to_text(result);
  if (!result_text) return fail(result_text.error());
  auto result_written = with_stage_lease(**db, job_context, [&](SQLite::Database& connection) -> Result<void> {
    return update_job_result_text(connection, job_id, *result_text, false);
  });
  if (!result_written) return result_written;
  emit_job_updated(app, **db, job_id);
  return {};
}

namespace {

// Whether the workspace has a job database: without one no job has recorded an image,
// and none is made only to note a delete.
bool has_job_database(const AppState& state) {
  auto file = media_job_database_file(state);
  std::error_code error;
  return file && std::filesystem::exists(*file, error);
}

// A full disk SQLite reports (SQLITE_FULL) is told to the user as every other full disk is.
Result<void> told_as_a_full_disk(Result<void> written) {
  if (written || (written.error().sqlite_code().value_or(0) & 0xff) != SQLITE_FULL) return written;
  return fail(os_error(std::error_code(ENOSPC, std::generic_category())));
}

}  // namespace

namespace {

// Runs one statement on the deleted assets' table, the asset id its first value and, for
// a note, the time its second.
Result<void> write_deleted_asset_row(const AppState& state, const char* statement, const std::string& asset_id,
                                     bool stamped) {
  if (!has_job_database(state)) return {};
  auto db = open_media_runtime_connection(state);
  if (!db) return told_as_a_full_disk(fail(db.error()));
  return told_as_a_full_disk(with_immediate_transaction(**db, [&](SQLite::Database& connection) -> Result<void> {
    try {
      SQLite::Statement write(connection, statement);
      write.bind(1, asset_id);
      if (stamped) write.bind(2, now_iso());
      write.exec();
    } catch (const std::exception& failure) {
      return fail(database_failure(failure));
    }
    return {};
  }));
}

}  // namespace

Result<void> note_deleted_media_asset(const AppState& state, const std::string& asset_id) {
  return write_deleted_asset_row(
      state, "INSERT OR REPLACE INTO media_deleted_assets (asset_id, deleted_at) VALUES (?, ?)", asset_id, true);
}

Result<void> forget_deleted_media_asset(const AppState& state, const std::string& asset_id) {
  return write_deleted_asset_row(state, "DELETE FROM media_deleted_assets WHERE asset_id = ?", asset_id, false);
}

std::vector<store::MediaAssetRecord> job_images_the_catalog_may_have_lost(const AppState& state,
                                                                   const std::filesystem::path& media_folder) {
  namespace fs = std::filesystem;
  std::vector<store::MediaAssetRecord> lost;
  if (!has_job_database(state)) return lost;
  std::error_code error;
  // Every delete, by this version or an older one, rewrites the catalogue whole after
  // the image was recorded, so an image recorded before the catalogue's last whole write
  // may have been deleted and is left alone; the journal's appends do not count.
  std::optional<std::int64_t> written_ms;
  const auto written = fs::last_write_time(media_folder / "catalog.json", error);
  if (!error) {
    const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    written_ms = std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
  }
  auto db = open_media_runtime_connection(state);
  if (!db) return lost;
  try {
    std::set<std::string> deleted;
    SQLite::Statement deletes(**db, "SELECT asset_id FROM media_deleted_assets");
    while (deletes.executeStep()) deleted.insert(deletes.getColumn(0).getString());
    SQLite::Statement rows(**db,
                           "SELECT a.metadata_json, a.created_at FROM media_job_artifacts a "
                           "JOIN media_jobs j ON j.job_id = a.job_id "
                           "WHERE a.kind = 'media' AND j.kind = 'image' AND a.metadata_json IS NOT NULL "
                           "ORDER BY a.created_at, a.artifact_id");
    while (rows.executeStep()) {
      const std::string created_text = rows.getColumn(1).getString();
      std::int64_t created_ms = 0;
      try {
        created_ms = std::stoll(created_text);
      } catch (const std::exception&) {
        continue;
      }
      if (written_ms && created_ms <= *written_ms) continue;
      auto value = parse_json(rows.getColumn(0).getString());
      if (!value || !value->is_object()) continue;
      value->erase("placeholder");
      store::MediaAssetRecord asset;
      std::string read_error;
      if (!read_record_value(std::move(*value), asset, read_error) || asset.id.empty()) continue;
      if (deleted.contains(asset.id)) continue;
      // An image whose file is gone (removed by hand, or by a delete) is not brought back.
      if (!asset.absolute_path || !fs::is_regular_file(fs::path(*asset.absolute_path), error)) continue;
      lost.push_back(std::move(asset));
    }
  } catch (const std::exception&) {
    // A job database that cannot be read brings nothing back; the catalogue stands.
  }
  return lost;
}

}  // namespace vantor::media_runtime
