/*
 * Builds the JSON answers about sessions and their messages, edits or clears a session's records,
 * and brings sessions back from their files into the store. The upper functions work on a store
 * value they are given; hydrate_session_file_if_needed and restore_archived_session take the whole
 * AppState and reach the store through with_store and its relatives. Both read the file outside
 * those callbacks and raise the id floor from its entries before adding them to the store.
 */
#include "session_manager/session_records.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/id_floor.h"
#include "base/text_helpers.h"
#include "persistence/save_ledger.h"
#include "persistence/session_files.h"
#include "persistence/session_index.h"
#include "persistence/store_paths.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "session_runtime/context_usage.h"
#include "session_manager/session_manager.h"
#include "session_manager/session_views.h"

namespace vantor::session_manager {

namespace {

// Keeps the order of the remaining records. `session_id` must not view text inside `records`,
// since erasing moves and destroys those strings while the comparison still needs it.
template <class Record>
void erase_records_of_session(std::vector<Record>& records, std::string_view session_id) {
  std::erase_if(records, [&](const Record& record) { return record.session_id == session_id; });
}

}  // namespace

// The merge is shallow: a patched key replaces the old value whole, nested objects included, and a
// null is stored rather than removing the key. {"a":1,"b":2} patched with {"b":null} gives
// {"a":1,"b":null}. An empty patch object still refreshes `updated_at`. Nothing is returned both
// for a patch that is not an object and for an unknown session.
std::optional<store::ChatSessionRecord> merge_session_metadata_fields(store::AppStore& store, std::string_view session_id,
                                                               const std::optional<Json>& patch) {
  if (!patch || !patch->is_object()) return std::nullopt;
  store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, session_id);
  if (!session) return std::nullopt;
  // Metadata that is absent or not an object is replaced by an empty object, so that the keyed
  // writes below cannot throw.
  Json merged = session->metadata && session->metadata->is_object() ? *session->metadata : Json::object();
  for (const auto& [key, value] : patch->items()) merged[key] = value;
  session->metadata = std::move(merged);
  session->updated_at = now_iso();
  return *session;
}

Json session_messages_value(const store::AppStore& store, std::string_view session_id) {
  // The views and pointers refer to records in the store, so it must stay unchanged until the list
  // is built.
  std::unordered_set<std::string_view> seen_ids;
  std::vector<const store::ChatMessageRecord*> kept;
  for (const store::ChatMessageRecord& message : store.chat_messages) {
    if (message.session_id != session_id) continue;
    if (message.role != "user" && message.role != "assistant") continue;
    // The first record in store order wins for a repeated id. The role test comes earlier, so a
    // record of another role does not use up an id that a user or assistant message shares.
    if (!seen_ids.insert(message.id).second) continue;
    kept.push_back(&message);
  }
  // Oldest first by time text; messages with the same time stay in store order, which keeps a
  // question ahead of an answer appended after it.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto* a, const auto* b) { return a->created_at < b->created_at; });
  Json list = Json::array();
  for (const store::ChatMessageRecord* message : kept) list.push_back(record_io::to_value(*message));
  return list;
}

Json chat_sessions_value(const store::AppStore& store) {
  std::vector<const store::ChatSessionRecord*> sessions;
  sessions.reserve(store.chat_sessions.size());
  for (const store::ChatSessionRecord& session : store.chat_sessions) sessions.push_back(&session);
  // Newest first, the reverse of the message list; sorting pointers avoids copying whole records.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const auto* a, const auto* b) { return a->updated_at > b->updated_at; });
  Json list = Json::array();
  for (const store::ChatSessionRecord* session : sessions) list.push_back(record_io::to_value(*session));
  return list;
}

// Items come out in the order of `sessions`, with no sorting here; a session without a transcript
// entry is still listed, with no file meta passed on.
Json context_session_items(const store::AppStore& store, const std::vector<store::ChatSessionRecord>& sessions,
                           const TranscriptEntriesById& entries_by_id) {
  Json items = Json::array();
  for (const store::ChatSessionRecord& session : sessions) {
    auto entry = entries_by_id.find(session.id);
    items.push_back(session_manager::session_list_item_value(
        store, session,
        entry == entries_by_id.end() ? std::nullopt
                                     : std::optional<session_runtime::SessionTranscriptFileMeta>(entry->second)));
  }
  return items;
}

// The session record itself stays, with its title and metadata; only what hangs on it goes. The
// answer is a success even when nothing matched. `session_id` must outlive all five passes, so it
// must not view a record being erased.
Json clear_session_records(store::AppStore& store, std::string_view session_id) {
  erase_records_of_session(store.chat_messages, session_id);
  erase_records_of_session(store.session_transcript_records, session_id);
  erase_records_of_session(store.session_checkpoints, session_id);
  erase_records_of_session(store.session_tool_results, session_id);
  erase_records_of_session(store.session_context_records, session_id);
  return Json{{"success", true}};
}

store::ChatSessionRecord ensure_diagnostics_session(store::AppStore& store, std::string_view context_type,
                                             std::string_view context_id, std::string_view title) {
  return session_manager::ensure_context_session(store, context_type, context_id, title, std::nullopt);
}

// "success" is true in both answers; "compacted" tells whether anything was archived. The context
// and usage values are read after the update, so they describe the session as compacted.
Json compact_session_context(store::AppStore& store, std::string_view session_id) {
  const std::size_t total = session_runtime::session_message_count_for_session(store, session_id);
  auto record = session_runtime::update_session_context_record(store, session_id, "manual", true);
  if (!record) {
    return Json{{"success", true},
                {"compacted", false},
                {"message", fmt::format("当前仅有 {} 条消息，至少需要超过 {} 条消息才有可归档内容", total,
                                        session_runtime::kCompactTailMessages)}};
  }
  return Json{{"success", true},
              {"compacted", true},
              {"message", fmt::format("已归档 {} 条历史消息，保留最近 {} 条用于继续对话", record->compacted_message_count,
                                      record->tail_message_count)},
              {"context", session_runtime::session_context_value_for_session(store, session_id)},
              {"usage", session_runtime::session_context_usage_value(store, session_id)},
              {"totalMessages", total}};
}

// A session file's records may carry ids an earlier process made ahead of the clock: the
// records this process adds to the session keep clear of them.
void keep_ids_above_records_of(const std::vector<persistence::SessionFileEntry>& entries) {
  for (const auto& entry : entries) {
    std::visit(
        [](const auto& record) {
          // Tested at compile time for each record type the entry can hold; types without an `id`
          // member are skipped instead of failing to compile.
          if constexpr (requires { record.id; }) keep_ids_above(record.id);
        },
        entry);
  }
}

// Success does not prove that the file was loaded: a blank id, a session already loaded and a file
// that cannot be read all return success, the last with a log line, so the caller goes on with
// what the store holds. Errors come only from access to the store or from the merge.
Result<void> hydrate_session_file_if_needed(AppState& state, std::string_view session_id) {
  const std::string id(trim_text(session_id));
  if (id.empty()) return {};
  auto loaded = persistence::with_store(
      state, [&](const store::AppStore& store) { return persistence::is_session_file_loaded(store, id); });
  if (!loaded) return fail(loaded.error());
  if (*loaded) return {};
  auto read = persistence::read_session_file(state.store_path, id);
  if (!read) {
    std::cerr << "[Vantor] failed to lazy-load session " << id << ": " << read.error() << '\n';
    return {};
  }
  // Must come before the merge, which moves the entries away.
  keep_ids_above_records_of(read->entries);
  return persistence::merge_session_file_into_store(state, id, std::move(*read));
}

// True means that this call brought the session back. False covers a blank id, a session already
// in the store, an index that cannot be loaded and an id with no archived entry; later failures
// are errors.
Result<bool> restore_archived_session(AppState& state, std::string_view session_id) {
  const std::string id(trim_text(session_id));
  if (id.empty()) return false;
  auto live = persistence::with_store(
      state, [&](const store::AppStore& store) { return store::find_session_record(store.chat_sessions, id) != nullptr; });
  if (!live) return fail(live.error());
  if (*live) return false;
  auto index = persistence::load_session_index(state.store_path);
  if (!index) return false;
  auto entry = std::find_if(index->begin(), index->end(), [&](const auto& e) { return e.id == id; });
  if (entry == index->end() || !entry->archived) return false;

  // No save may come between the file's move back with its index entry and the
  // session's return to the store: it would find a live entry with no session and drop it.
  std::lock_guard saves(persistence::save_files_lock());
  // A second send to the same chat may have waited here while the first brought it back.
  auto back_meanwhile = persistence::with_store(
      state, [&](const store::AppStore& store) { return store::find_session_record(store.chat_sessions, id) != nullptr; });
  if (!back_meanwhile) return fail(back_meanwhile.error());
  if (*back_meanwhile) return false;
  if (auto moved = persistence::unarchive_session(state.store_path, id); !moved) return fail(moved.error());
  auto file = persistence::session_file_path(state.store_path, id);
  if (!file) return fail(file.error());
  std::vector<persistence::SessionFileEntry> entries;
  // A missing file is no error: the entries stay empty and the session is rebuilt from its index
  // entry alone, without messages.
  if (std::error_code error; std::filesystem::exists(*file, error)) {
    auto read = persistence::load_session_file(state.store_path, id);
    if (!read) {
      // A file that cannot be read stays archived rather than come back as an empty chat.
      (void)persistence::archive_session(state.store_path, id);
      return fail(read.error());
    }
    entries = std::move(*read);
  }
  keep_ids_above_records_of(entries);
  auto restored = persistence::with_store_mut(state, [&](store::AppStore& store) {
    // Looked up before the entries are moved into the store below. A file may hold messages but no
    // record of its own session; the index entry then supplies the title, times, metadata and
    // star.
    const bool has_record = std::any_of(entries.begin(), entries.end(), [&](const auto& line) {
      const auto* record = std::get_if<store::ChatSessionRecord>(&line);
      return record && record->id == id;
    });
    if (!has_record) {
      store::ChatSessionRecord record;
      record.id = id;
      record.title = entry->title;
      record.created_at = entry->created_at;
      record.updated_at = entry->updated_at;
      record.metadata = entry->metadata;
      record.starred = entry->starred;
      store.chat_sessions.push_back(std::move(record));
    }
    persistence::apply_session_file_entries_to_store(store, std::move(entries));
    if (store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, id)) {
      // The record read from the file may still carry its archive marks, so they are cleared after
      // the entries are applied, not before.
      session->archived = false;
      session->archived_at.reset();
    }
  });
  // The file and index entry are already live at this point; archiving them again avoids leaving a
  // live entry that has no session in the store.
  if (!restored) {
    (void)persistence::archive_session(state.store_path, id);
    return fail(restored.error());
  }
  return true;
}

}  // namespace vantor::session_manager
