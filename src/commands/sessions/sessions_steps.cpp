/*
 * Runs the chat session changes as closures handed to `with_store_mut`, with the session manager
 * or the persistence layer doing the actual edits. A step answers with the written record or with
 * a JSON value. Where a caller may pass metadata or a binding, a refusal text turns on a check
 * that the working directory stays as it was. That check works in two ways: the metadata update
 * compares before it writes, while the context and editor writes go through
 * `write_session_guarded`, which compares afterwards and restores the session list.
 */
#include "commands/sessions/sessions_steps.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "session_manager/chat_state.h"
#include "session_manager/session_manager.h"
#include "session_manager/session_records.h"

namespace vantor::commands::sessions {

namespace {

// The raw "workingDirectory" member of an object metadata, null when there is none.
Json working_directory_member(const std::optional<Json>& metadata) {
  // Absent metadata, metadata that is not an object, a missing key and an explicit null read
  // alike, so moving between these never counts as a change of directory.
  if (!metadata || !metadata->is_object()) return nullptr;
  auto found = metadata->find(kWorkingDirectoryKey);
  return found == metadata->end() ? Json(nullptr) : *found;
}

// Null for an unknown id. The pointer goes into the vector passed in, so it holds only until that
// vector is changed or moved from.
const store::ChatSessionRecord* find_session_in(const std::vector<store::ChatSessionRecord>& sessions, std::string_view id) {
  auto found = std::find_if(sessions.begin(), sessions.end(),
                            [&](const store::ChatSessionRecord& session) { return session.id == id; });
  return found == sessions.end() ? nullptr : &*found;
}

// Runs a write that changes only chat session records and answers the written record.
// With a refusal text, a write that changed the record's working directory is undone
// (the session list put back as it was) and fails with that text.
template <class Write>
Result<store::ChatSessionRecord> write_session_guarded(store::AppStore& store, WorkingDirectoryRefusal refusal, Write&& write) {
  // Without a refusal text nothing is compared, which also spares the copy of the whole session
  // list below.
  if (!refusal) return write(store);
  std::vector<store::ChatSessionRecord> before = store.chat_sessions;
  Result<store::ChatSessionRecord> written = write(store);
  if (!written) return written;
  // Looked up in the copy, because the write may already have altered the store's own record. The
  // id comes from the written record, since the caller cannot know beforehand which session a
  // write will create or find.
  const store::ChatSessionRecord* previous = find_session_in(before, written->id);
  // A session that the write created has no earlier record and counts as having had null: created
  // with "/a" it is refused, created without the key it passes.
  const Json old_value = previous ? working_directory_member(previous->metadata) : Json(nullptr);
  // Compares JSON values, not paths: "/a" and "/a/" differ, and so are refused.
  if (working_directory_member(written->metadata) != old_value) {
    // Puts back the session list and nothing else, so a write that also touches other parts of the
    // store must not be run through this guard.
    store.chat_sessions = std::move(before);
    return fail(std::string(*refusal));
  }
  return written;
}

Result<store::ChatSessionRecord> merged_context_session(store::AppStore& store, store::ChatSessionRecord record,
                                                 const ContextSessionRequest& request) {
  // The merge works on the stored record, so its result is answered in place of `record`, a copy
  // taken earlier. When the merge yields nothing, that copy stands.
  if (auto merged = session_manager::merge_session_metadata_fields(store, record.id, request.metadata)) return *merged;
  return record;
}

// Keeps absent apart from empty: an empty text is passed on as a present, empty view. The view
// borrows from `request`, which must outlive its use.
std::optional<std::string_view> initial_context_view(const ContextSessionRequest& request) {
  if (!request.initial_context) return std::nullopt;
  return std::string_view(*request.initial_context);
}

using ContextSessionWrite = store::ChatSessionRecord (*)(store::AppStore&, std::string_view, std::string_view, std::string_view,
                                                  std::optional<std::string_view>);

// Creates or finds the context session with `write`, then merges the request's metadata.
Result<store::ChatSessionRecord> context_session_write_step(AppState& state, const ContextSessionRequest& request,
                                                     WorkingDirectoryRefusal refusal, ContextSessionWrite write) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<store::ChatSessionRecord> {
    // Creating and merging share one guarded write, so a directory brought in by the request's
    // metadata is seen by the comparison, and a refusal also takes back a session just created.
    return write_session_guarded(store, refusal, [&](store::AppStore& target) -> Result<store::ChatSessionRecord> {
      store::ChatSessionRecord record =
          write(target, request.context_type, request.context_id, request.title, initial_context_view(request));
      return merged_context_session(target, std::move(record), request);
    });
  });
}

}  // namespace

Result<store::ChatSessionRecord> chat_session_create_step(AppState& state, std::string_view title) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<store::ChatSessionRecord> {
    return session_manager::create_session(store, title, std::nullopt);
  });
}

Result<store::ChatSessionRecord> chat_session_rename_step(AppState& state, std::string_view session_id,
                                                   std::string_view title) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<store::ChatSessionRecord> {
    auto renamed = session_manager::rename_session(store, session_id, title);
    // An unknown id fails the step here, unlike deleting or updating metadata, which answer
    // success for one.
    if (!renamed) return fail("session not found");
    return *renamed;
  });
}

Result<Json> chat_session_delete_step(AppState& state, std::string_view session_id) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<Json> {
    // An unknown id leaves the store alone yet still answers success, so deleting twice gives the
    // same answer. Records left under an id without a session stay; archiving is what removes
    // those.
    if (find_session_in(store.chat_sessions, session_id)) persistence::remove_session_artifacts(store, session_id);
    return Json{{"success", true}};
  });
}

Result<Json> chat_session_archive_step(AppState& state, std::string_view session_id) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<Json> {
    // No lookup first: leftovers of a session that is already gone are to be removed too.
    persistence::remove_session_artifacts(store, session_id);
    return Json{{"success", true}};
  });
}

Result<Json> chat_session_fork_step(AppState& state, std::string_view source_session_id) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<Json> {
    auto fork = session_manager::fork_session(store, source_session_id);
    // An unknown source is an ordinary answer, not a failed Result, so callers must read "success"
    // as well.
    if (!fork) return Json{{"error", "会话不存在"}, {"success", false}};
    Json session = record_io::to_value(fork->session);
    // The counts are added to the JSON copy only; the stored session record does not gain them.
    session["transcriptCount"] = fork->transcript_count;
    session["checkpointCount"] = fork->checkpoint_count;
    return Json{{"success", true},
                {"session", std::move(session)},
                {"transcriptCount", fork->transcript_count},
                {"checkpointCount", fork->checkpoint_count}};
  });
}

Result<Json> session_metadata_update_step(AppState& state, std::string_view session_id,
                                          std::optional<Json> metadata, WorkingDirectoryRefusal refusal) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<Json> {
    const store::ChatSessionRecord* session = find_session_in(store.chat_sessions, session_id);
    // The new metadata replaces the old, so leaving the key out is a removal: with "/a" stored,
    // {"note": "x"} compares null with "/a" and is refused. Checking before the write means there
    // is nothing to undo. An unknown id has no directory to protect and skips the check.
    if (refusal && session &&
        working_directory_member(session->metadata) != working_directory_member(metadata)) {
      return fail(std::string(*refusal));
    }
    session_manager::update_metadata(store, session_id, std::move(metadata));
    return Json{{"success", true}};
  });
}

Result<Json> session_context_compact_step(AppState& state, std::string_view session_id) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<Json> {
    return session_manager::compact_session_context(store, session_id);
  });
}

Result<Json> chat_session_clear_step(AppState& state, std::string_view session_id) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<Json> {
    return session_manager::clear_session_records(store, session_id);
  });
}

Result<store::ChatSessionRecord> context_session_create_step(AppState& state, const ContextSessionRequest& request,
                                                      WorkingDirectoryRefusal refusal) {
  // A new session has no earlier directory, so with a refusal text a request whose metadata sets
  // one is refused.
  return context_session_write_step(state, request, refusal, &session_manager::create_context_session);
}

Result<store::ChatSessionRecord> context_session_ensure_step(AppState& state, const ContextSessionRequest& request,
                                                      WorkingDirectoryRefusal refusal) {
  // A session found here is compared with its earlier self: with "/a" stored, a request repeating
  // "/a" passes and one with "/b" is refused.
  return context_session_write_step(state, request, refusal, &session_manager::ensure_context_session);
}

Result<store::ChatSessionRecord> file_session_ensure_step(AppState& state, std::string_view session_id,
                                                   std::string_view title) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<store::ChatSessionRecord> {
    // Works on the session list alone and keeps just the record from the returned pair.
    return session_manager::ensure_chat_session(store.chat_sessions, session_id, title).first;
  });
}

Result<store::ChatSessionRecord> diagnostics_session_ensure_step(AppState& state, std::string_view context_type,
                                                          std::string_view context_id, std::string_view title) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<store::ChatSessionRecord> {
    return session_manager::ensure_diagnostics_session(store, context_type, context_id, title);
  });
}

Result<store::ChatSessionRecord> editor_session_bind_step(AppState& state, agent::EditorChatBindingRequest request,
                                                   WorkingDirectoryRefusal refusal) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<store::ChatSessionRecord> {
    return write_session_guarded(store, refusal, [&](store::AppStore& target) {
      // Moving the request out is sound because `write_session_guarded` calls the write exactly
      // once on either path; a second call would see a moved-from request.
      return agent::bind_editor_session(target, std::move(request));
    });
  });
}

}  // namespace vantor::commands::sessions
