// The session channels that create or change chat sessions. The store work of each is
// one write step, saved at once before the channel answers: a save that fails (a full
// disk) puts the change back and is the answer. What follows outside the store lock
// (runtime bundles, the run state, events) never fails the channel; the session file
// work that is the change itself (clearing a file's history, archiving) does.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "interactive_runtime_shared/chat_run_state.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/sessions/saved_change.h"
#include "commands/sessions/sessions.h"
#include "events/runtime_events.h"
#include "helpers/relative_paths.h"
#include "member_skill/publish.h"
#include "persistence/save_ledger.h"
#include "platform/process.h"
#include "persistence/session_files.h"
#include "persistence/session_index.h"
#include "persistence/shared_texts.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "record_io/codec.h"
#include "session_runtime/compact_boundary.h"
#include "session_runtime/session_files.h"
#include "session_manager/chat_state.h"
#include "session_manager/session_records.h"
#include "session_manager/session_list.h"
#include "skills/member_flags.h"
#include "state/app_state.h"

namespace vantor::commands::sessions {

namespace {


Json session_record_json(const Result<store::ChatSessionRecord>& record) { return record_io::to_value(*record); }

// Forgets the session's in-memory run state; a damaged run-state lock leaves it.
void forget_chat_run_state(AppState& state, const std::string& session_id) {
  (void)state.chat_runtime_states.with([&](auto& states) { states.erase(session_id); },
                                       "chat runtime state lock 已损坏");
}

// The page hears of a turn that a delete or clear stopped as it hears of a cancelled one.
void tell_turn_stopped(const state::AppHandle& app, const std::string& session_id) {
  events::emit_runtime_task_checkpoint_saved(app, std::nullopt, session_id, "chat.cancelled",
                                             "chat generation cancelled",
                                             Json{{"sessionId", session_id}, {"cancelled", true}});
}

// The binding of "chat:create-context-session" and "chat:getOrCreateContextSession",
// with the defaults of the keys not given; the metadata starts as the request's object.
struct ContextSessionPayload {
  ContextSessionRequest request;
  Json metadata = Json::object();
};

ContextSessionPayload context_session_payload(ContextSessionWireRequest& wire) {
  ContextSessionPayload read;
  read.request.context_id = wire.context_id ? std::move(*wire.context_id) : make_id("context");
  read.request.context_type = wire.context_type.value_or("context");
  read.request.title = wire.title.value_or("New Chat");
  read.request.initial_context = std::move(wire.initial_context);
  if (wire.metadata) read.metadata = std::move(wire.metadata->value);
  return read;
}

// "workingDirectory", when given, is written into the metadata last.
void finish_context_session_metadata(ContextSessionPayload& read, const std::optional<std::string>& folder) {
  if (folder) read.metadata[kWorkingDirectoryKey] = *folder;
  if (!read.metadata.empty()) read.request.metadata = std::move(read.metadata);
}

std::string file_session_title(const std::string& file_path) {
  const std::filesystem::path path(file_path);
  if (!path.has_filename()) return "Untitled";
  std::string stem = path.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return "Untitled";
  return stem;
}

}  // namespace

Result<Json> chat_create_session(AppState& state, std::string_view title) {
  auto created = chat_session_create_step(state, title);
  if (!created) return fail(created.error());
  // The new session is answered only once its files are written; a save that fails
  // (a full disk) takes it back out, so no session the caller was told failed turns up
  // later from the store or a stray session file.
  if (auto saved = persistence::persist_store_now(state); !saved) {
    (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
      std::erase_if(store.chat_sessions, [&](const store::ChatSessionRecord& session) { return session.id == created->id; });
    });
    (void)persistence::delete_session_file(state.store_path, created->id);
    return fail(saved.error());
  }
  return session_record_json(created);
}

Result<Json> chat_rename_session(const state::AppHandle& app, AppState& state, const RenameSessionRequest& request) {
  const std::string session_id = request.session_id.value_or("");
  if (session_id.empty()) return fail("missing sessionId");
  const auto& title = request.title;
  if (!title) return fail("missing title");
  auto renamed = saved_session_change(state, {}, [&] { return chat_session_rename_step(state, session_id, *title); });
  if (!renamed) return fail(renamed.error());
  state::emit_best_effort(app, "chat:session-title-updated",
                          Json{{"sessionId", renamed->id}, {"title", renamed->title}});
  return Json{{"session", session_record_json(renamed)}, {"success", true}};
}

Result<Json> chat_delete_session(const state::AppHandle& app, AppState& state, const std::string& session_id) {
  bool stopped_a_turn = false;
  Result<Json> deleted = Json::object();
  {
    // The session's turn, stopped, writes nothing that would bring the session back.
    interactive_runtime_shared::ChatSessionRemoval removal(state, session_id);
    stopped_a_turn = removal.stopped_a_turn();
    deleted = saved_session_change(state, {session_id}, [&] { return chat_session_delete_step(state, session_id); });
    if (deleted) {
      (void)session_runtime::remove_session_bundle(state, session_id);
      (void)persistence::delete_session_file(state.store_path, session_id);
    }
  }
  if (stopped_a_turn) tell_turn_stopped(app, session_id);
  if (!deleted) return deleted;
  persistence::forget_escaped_long_texts();
  platform::process::release_free_memory();
  return deleted;
}

Result<Json> chat_clear_messages(const state::AppHandle& app, AppState& state, const std::string& session_id) {
  bool stopped_a_turn = false;
  auto cleared = [&]() -> Result<Json> {
    // The session's turn, stopped, adds no answer to the emptied session.
    interactive_runtime_shared::ChatSessionRemoval removal(state, session_id);
    stopped_a_turn = removal.stopped_a_turn();
    auto before = SessionsBeforeChange::take(state, {session_id});
    if (!before) return fail(before.error());
    if (auto emptied = chat_session_clear_step(state, session_id); !emptied) return fail(emptied.error());
    if (auto saved = before->save_or_put_back(state); !saved) return fail(saved.error());
    // The file still holds what was cleared: an open or a send would read it back in. A
    // file that cannot be cleared keeps the history, so the store takes it back too.
    if (auto emptied = persistence::clear_session_file_history(state.store_path, session_id); !emptied) {
      before->put_back(state);
      return fail(emptied.error());
    }
    (void)session_runtime::remove_session_bundle(state, session_id);
    return Json{{"success", true}};
  }();
  if (stopped_a_turn) tell_turn_stopped(app, session_id);
  return cleared;
}

Result<Json> sessions_fork(AppState& state, const SessionRequest& request) {
  const std::string source_id = request.session_id.value_or("");
  auto fork = saved_session_change(state, {}, [&] { return chat_session_fork_step(state, source_id); });
  if (!fork) return fork;
  if (auto new_id = payload_string(fork->value("session", Json()), "id")) {
    (void)session_runtime::duplicate_session_bundle(state, source_id, *new_id);
  }
  return fork;
}

Result<Json> chat_update_session_metadata(AppState& state, SessionMetadataRequest request,
                                          WorkingDirectoryRefusal refusal) {
  const std::string session_id = request.session_id.value_or("");
  return saved_session_change(state, {}, [&] {
    return session_metadata_update_step(state, session_id, request.metadata, refusal);
  });
}

Result<Json> chat_compact_context(AppState& state, const std::string& session_id) {
  auto compacted =
      saved_session_change(state, {session_id}, [&] { return session_context_compact_step(state, session_id); });
  if (!compacted) return compacted;
  const std::optional<Json> flag = payload_field(*compacted, "compacted");
  if (flag && flag->is_boolean() && flag->get<bool>()) {
    std::string summary;
    if (auto context = payload_field(*compacted, "context")) {
      if (auto text = payload_field(*context, "summary"); text && text->is_string()) summary = text->get<std::string>();
    }
    (void)persistence::with_store(state, [&](const store::AppStore& store) {
      return session_runtime::append_compact_boundary_entry(state, store, session_id, summary);
    });
  }
  return compacted;
}

Result<Json> chat_create_context_session(AppState& state, ContextSessionWireRequest wire,
                                         WorkingDirectoryRefusal refusal) {
  ContextSessionPayload read = context_session_payload(wire);
  if (read.request.context_type == "advisor-discussion") {
    read.metadata["advisorId"] = read.request.context_id;
    std::optional<std::string> reference;
    auto looked_up = persistence::with_store(state, [&](const store::AppStore& store) {
      return member_skill::advisor_member_skill_ref(store, read.request.context_id);
    });
    if (looked_up && *looked_up) reference = std::move(**looked_up);
    if (reference) {
      skills::attach_member_skill_metadata(read.metadata, *reference);
    } else {
      skills::detach_member_skill_metadata(read.metadata);
    }
  }
  finish_context_session_metadata(read, wire.working_directory);
  auto created =
      saved_session_change(state, {}, [&] { return context_session_create_step(state, read.request, refusal); });
  if (!created) return fail(created.error());
  return session_record_json(created);
}

Result<Json> chat_get_or_create_context_session(AppState& state, ContextSessionWireRequest wire,
                                                WorkingDirectoryRefusal refusal) {
  ContextSessionPayload read = context_session_payload(wire);
  finish_context_session_metadata(read, wire.working_directory);
  auto found =
      saved_session_change(state, {}, [&] { return context_session_ensure_step(state, read.request, refusal); });
  if (!found) return fail(found.error());
  return session_record_json(found);
}

Result<Json> chat_get_or_create_file_session(AppState& state, const FileSessionRequest& request) {
  const std::string file_path = request.file_path.value_or("");
  const std::string session_id = "file-session:" + helpers::slug_from_relative_path(file_path);
  auto session = saved_session_change(
      state, {}, [&] { return file_session_ensure_step(state, session_id, file_session_title(file_path)); });
  if (!session) return fail(session.error());
  return session_record_json(session);
}

Result<Json> chat_create_diagnostics_session(AppState& state, const DiagnosticsSessionRequest& request) {
  auto defaults = session_manager::diagnostics_session_defaults();
  if (request.context_type) defaults.context_type = *request.context_type;
  if (request.context_id) defaults.context_id = *request.context_id;
  if (request.title) defaults.title = *request.title;
  auto session = saved_session_change(state, {}, [&] {
    return diagnostics_session_ensure_step(state, defaults.context_type, defaults.context_id, defaults.title);
  });
  if (!session) return fail(session.error());
  return session_record_json(session);
}

Result<Json> chat_bind_editor_session(AppState& state, agent::EditorChatBindingRequest request,
                                      WorkingDirectoryRefusal refusal) {
  auto session =
      saved_session_change(state, {}, [&] { return editor_session_bind_step(state, std::move(request), refusal); });
  if (!session) return fail(session.error());
  return session_record_json(session);
}

Result<Json> chat_archive_session(AppState& state, std::string_view session_id) {
  auto before = SessionsBeforeChange::take(state, {std::string(session_id)});
  if (!before) return fail(before.error());
  Result<Json> archived;
  {
    // No save may come between moving the file with its index entry and taking the
    // session out of the store: it would write the session's file and entry back as live.
    std::lock_guard saves(persistence::save_files_lock());
    if (auto moved = persistence::archive_session(state.store_path, session_id); !moved) return fail(moved.error());
    archived = chat_session_archive_step(state, session_id);
    if (!archived) {
      (void)persistence::unarchive_session(state.store_path, session_id);
      return archived;
    }
  }
  if (auto saved = before->save_or_put_back(state); !saved) {
    std::lock_guard saves(persistence::save_files_lock());
    (void)persistence::unarchive_session(state.store_path, session_id);
    return fail(saved.error());
  }
  (void)session_runtime::remove_session_bundle(state, session_id);
  forget_chat_run_state(state, std::string(session_id));
  return archived;
}

Result<Json> chat_unarchive_session(AppState& state, std::string_view session_id) {
  const std::string id(trim_text(session_id));
  auto before = SessionsBeforeChange::take(state, {id});
  if (!before) return fail(before.error());
  auto restored = session_manager::restore_archived_session(state, id);
  if (!restored) return fail(restored.error());
  if (!*restored) return Json{{"success", false}};
  if (auto saved = before->save_or_put_back(state); !saved) {
    std::lock_guard saves(persistence::save_files_lock());
    (void)persistence::archive_session(state.store_path, id);
    return fail(saved.error());
  }
  auto record = persistence::with_store(state, [&](const store::AppStore& store) -> Json {
    const store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, id);
    return session ? record_io::to_value(*session) : Json(nullptr);
  });
  return Json{{"session", record ? std::move(*record) : Json(nullptr)}, {"success", true}};
}

Json chat_list_archived_sessions(const AppState& state) {
  auto entries = persistence::load_session_index(state.store_path);
  if (!entries) return Json::array();
  return session_manager::archived_session_items(*entries);
}

}  // namespace vantor::commands::sessions
