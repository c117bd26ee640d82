// Bringing the previous generation's database into a store value once: its settings,
// spaces and record tables (each only into an empty list), the active space, the import
// stamp, and a reload of the collections that live in workspace files.

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "migration/legacy_import.h"
#include "runtime_records/session_records.h"
#include "store/app_store.h"

namespace vantor::migration {

namespace {

std::mutex& reload_mutex() {
  static std::mutex mutex;
  return mutex;
}

WorkspaceFilesReload& installed_reload() {
  static WorkspaceFilesReload reload;
  return reload;
}

WorkspaceFilesReload current_reload() {
  std::lock_guard lock(reload_mutex());
  return installed_reload();
}

// Reads one record table into `list` when the list is still empty; a table that is
// not there adds nothing.
template <class Record, class Map>
Result<void> fill_if_empty(std::vector<Record>& list, const std::filesystem::path& db, std::string_view table,
                           const std::vector<LegacyColumn>& columns, OrderBy order, Map map) {
  if (!list.empty()) return {};
  auto rows = legacy_json_rows(db, table, columns, order);
  if (!rows) return fail(rows.error());
  list.reserve(rows->size());
  for (const Json& row : *rows) list.push_back(map(row));
  return {};
}

// The same for a list the store holds before the import whatever the store file says
// (the memories, read from the workspace's memory folder): the rows whose id the list
// lacks are added, a record the list holds as well staying as it is.
template <class Record, class Map>
Result<void> add_missing(std::vector<Record>& list, const std::filesystem::path& db, std::string_view table,
                         const std::vector<LegacyColumn>& columns, OrderBy order, Map map) {
  auto rows = legacy_json_rows(db, table, columns, order);
  if (!rows) return fail(rows.error());
  std::unordered_set<std::string> ids;
  for (const Record& record : list) ids.insert(record.id);
  for (const Json& row : *rows) {
    Record record = map(row);
    if (ids.insert(record.id).second) list.push_back(std::move(record));
  }
  return {};
}

// The old database often holds NULL (or an empty text) in columns its generation never
// used, such as the AI sources, their keys and the workspace folder. Writing those over
// what the creator has since set up in this program would switch their workspace and
// leave their own source without its key, so a legacy value that says nothing keeps the
// current setting; where this program has no value yet, the legacy one is taken as it is.
bool keeps_current_setting(const Json& settings, const std::string& key, const Json& legacy) {
  const bool says_nothing =
      legacy.is_null() || (legacy.is_string() && trim_text(legacy.get_ref<const std::string&>()).empty());
  if (!says_nothing) return false;
  auto current = settings.find(key);
  if (current == settings.end() || current->is_null()) return false;
  return !(current->is_string() && current->get_ref<const std::string&>().empty());
}

Result<void> import_settings(store::AppStore& store, const std::filesystem::path& db) {
  if (!store.settings.is_object()) store.settings = Json::object();
  auto columns = sqlite_table_columns(db, "settings");
  if (!columns) return fail(columns.error());
  std::string items;
  for (const std::string& key : legacy_settings_keys()) {
    if (!columns->contains(key)) continue;
    if (!items.empty()) items += ", ";
    items += quote_literal(key) + ", " + quote_identifier(key);
  }
  if (items.empty()) return {};
  auto rows = run_sqlite_json_lines(db, "select json_object(" + items + ") from settings limit 1;");
  if (!rows) return fail(rows.error());
  if (rows->empty() || !rows->front().is_object()) return {};
  const Json& row = rows->front();
  for (const auto& [key, value] : row.items()) {
    if (keeps_current_setting(store.settings, key, value)) continue;
    store.settings[key] = value;
  }
  if (auto active = row.find("active_space_id"); active != row.end() && active->is_string()) {
    const std::string_view trimmed = trim_text(active->get_ref<const std::string&>());
    if (!trimmed.empty()) store.active_space_id = std::string(trimmed);
  }
  return {};
}

Result<void> import_spaces(store::AppStore& store, const std::filesystem::path& db) {
  if (store.spaces.size() > 1) return {};
  auto rows = legacy_json_rows(db, "spaces", space_columns(), OrderBy{"updated_at", "desc"});
  if (!rows) return fail(rows.error());
  std::vector<store::SpaceRecord> spaces;
  for (const Json& row : *rows) {
    if (auto space = space_from_row(row)) spaces.push_back(std::move(*space));
  }
  if (!spaces.empty()) store.spaces = std::move(spaces);
  return {};
}

// Appends to `reloaded` the records of `before` whose id it does not hold, in their
// order: a record the files hold comes from the files, one they lack is not dropped.
template <class Record>
void keep_store_only(std::vector<Record>& reloaded, const std::vector<Record>& before) {
  std::unordered_set<std::string> ids;
  for (const Record& record : reloaded) ids.insert(record.id);
  for (const Record& record : before) {
    if (ids.insert(record.id).second) reloaded.push_back(record);
  }
}

void keep_records_only_the_store_holds(store::AppStore& store, const store::AppStore& before) {
  keep_store_only(store.categories, before.categories);
  keep_store_only(store.subjects, before.subjects);
  keep_store_only(store.advisors, before.advisors);
  keep_store_only(store.chat_rooms, before.chat_rooms);
  keep_store_only(store.chatroom_messages, before.chatroom_messages);
  keep_store_only(store.memories, before.memories);
  keep_store_only(store.memory_history, before.memory_history);
  store::note_memory_lists_changed(store);
  keep_store_only(store.media_assets, before.media_assets);
  keep_store_only(store.cover_assets, before.cover_assets);
  keep_store_only(store.knowledge_notes, before.knowledge_notes);
  keep_store_only(store.knowledge_authors, before.knowledge_authors);
  keep_store_only(store.youtube_videos, before.youtube_videos);
  keep_store_only(store.document_sources, before.document_sources);
  keep_store_only(store.work_items, before.work_items);
  // The Kestrix state's settings come from its file; its tasks and projects are records.
  keep_store_only(store.kestrix_state.scheduled_tasks, before.kestrix_state.scheduled_tasks);
  keep_store_only(store.kestrix_state.long_cycle_tasks, before.kestrix_state.long_cycle_tasks);
  keep_store_only(store.kestrix_state.projects, before.kestrix_state.projects);
}

}  // namespace

void set_workspace_files_reload(WorkspaceFilesReload reload) {
  std::lock_guard lock(reload_mutex());
  installed_reload() = std::move(reload);
}

const std::vector<std::string>& legacy_settings_keys() {
  static const std::vector<std::string> keys = {
      "api_endpoint", "api_key", "model_name", "role_mapping", "workspace_dir",
      "transcription_model", "transcription_endpoint", "transcription_key", "embedding_endpoint",
      "embedding_key", "embedding_model", "active_space_id", "image_provider", "image_endpoint",
      "image_api_key", "image_model", "image_size", "image_quality", "ai_sources_json",
      "default_ai_source_id", "mcp_servers_json", "kestrix_compact_target_tokens",
      "image_provider_template", "image_aspect_ratio", "wander_deep_think_enabled",
      "chat_max_tokens_default", "chat_max_tokens_deepseek", "model_name_wander", "model_name_chatroom",
      "model_name_knowledge", "model_name_kestrix", "debug_log_enabled", "developer_mode_enabled",
      "developer_mode_unlocked_at", "search_provider", "search_endpoint", "search_api_key",
      "video_endpoint", "video_api_key", "video_model", "proxy_enabled", "proxy_url", "proxy_bypass",
  };
  return keys;
}

Result<void> import_legacy_store_from_db(store::AppStore& store, const std::filesystem::path& /*store_path*/,
                                         const std::filesystem::path& db) {
  const WorkspaceFilesReload reload_workspace_files = current_reload();
  if (!reload_workspace_files) return fail("legacy import: the workspace files reload is not installed");
  if (auto settings = import_settings(store, db); !settings) return settings;
  if (auto spaces = import_spaces(store, db); !spaces) return spaces;

  // The record tables in import order, each with its select list and row order.
  for (auto step : {
           +[](store::AppStore& s, const std::filesystem::path& d) {
             return fill_if_empty(s.chat_sessions, d, "chat_sessions", chat_session_columns(),
                                  OrderBy{"updated_at", "desc"}, &chat_session_from_row);
           },
           +[](store::AppStore& s, const std::filesystem::path& d) {
             return fill_if_empty(s.chat_messages, d, "chat_messages", chat_message_columns(),
                                  OrderBy{"timestamp", "asc"}, &chat_message_from_row);
           },
           +[](store::AppStore& s, const std::filesystem::path& d) {
             return fill_if_empty(s.session_transcript_records, d, "session_transcript_records",
                                  transcript_columns(), OrderBy{"created_at", "asc"}, &transcript_from_row);
           },
           +[](store::AppStore& s, const std::filesystem::path& d) {
             return fill_if_empty(s.session_checkpoints, d, "session_checkpoints", checkpoint_columns(),
                                  OrderBy{"created_at", "asc"}, &checkpoint_from_row);
           },
           +[](store::AppStore& s, const std::filesystem::path& d) {
             return fill_if_empty(s.session_tool_results, d, "session_tool_results", tool_result_columns(),
                                  OrderBy{"created_at", "asc"}, &tool_result_from_row);
           },
           +[](store::AppStore& s, const std::filesystem::path& d) {
             return fill_if_empty(s.wander_history, d, "wander_history", wander_history_columns(),
                                  OrderBy{"created_at", "desc"}, &wander_history_from_row);
           },
           +[](store::AppStore& s, const std::filesystem::path& d) {
             return add_missing(s.memories, d, "user_memories", memory_columns(), OrderBy{"updated_at", "desc"},
                                &memory_from_row);
           },
           +[](store::AppStore& s, const std::filesystem::path& d) {
             return fill_if_empty(s.archive_profiles, d, "archive_profiles", archive_profile_columns(),
                                  OrderBy{"updated_at", "desc"}, &archive_profile_from_row);
           },
           +[](store::AppStore& s, const std::filesystem::path& d) {
             return fill_if_empty(s.archive_samples, d, "archive_samples", archive_sample_columns(),
                                  OrderBy{"created_at", "desc"}, &archive_sample_from_row);
           },
       }) {
    if (auto filled = step(store, db); !filled) return filled;
  }

  const bool known_space = std::any_of(store.spaces.begin(), store.spaces.end(),
                                       [&](const store::SpaceRecord& space) { return space.id == store.active_space_id; });
  if (!known_space) store.active_space_id = "default";
  if (trim_text(store.active_space_id).empty()) store.active_space_id = "default";

  store.legacy_imported_at = now_iso();
  store.legacy_import_source = utf8_lossy(db.string());

  // The reload replaces the file-backed collections whole; what the files do not hold
  // (the memories just imported, records kept only in the store) is put back after it.
  const store::AppStore before_reload = store;
  (void)reload_workspace_files(store);
  keep_records_only_the_store_holds(store, before_reload);
  return {};
}

Result<void> maybe_import_legacy_store(store::AppStore& store, const std::filesystem::path& store_path) {
  const auto db = detect_best_legacy_db();
  if (!db) return fail("legacy database not found");
  return import_legacy_store_from_db(store, store_path, *db);
}

}  // namespace vantor::migration
