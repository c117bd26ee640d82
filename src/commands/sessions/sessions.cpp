#include "commands/sessions/sessions.h"

#include <array>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/sessions/archive.h"
#include "commands/sessions/session_requests.h"
#include "commands/wander/wander.h"
#include "diagnostics/debug_trace.h"
#include "persistence/session_files.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "record_io/request.h"
#include "session_runtime/context_usage.h"
#include "session_runtime/record_views.h"
#include "session_runtime/runtime_history.h"
#include "session_runtime/transcript_index.h"
#include "session_manager/session_list.h"
#include "session_manager/session_manager.h"
#include "session_manager/session_records.h"
#include "session_manager/session_views.h"
#include "state/app_state.h"

namespace vantor {

VANTOR_RECORD(commands::sessions::SessionsListRequest, "SessionsListRequest",
    optional("limit", &R::limit), optional("offset", &R::offset));

VANTOR_RECORD(commands::sessions::SessionRecordsRequest, "SessionRecordsRequest",
    optional("sessionId", &R::session_id), optional("limit", &R::limit));

VANTOR_RECORD(commands::sessions::ContextSessionsListRequest, "ContextSessionsListRequest",
    optional("contextId", &R::context_id), optional("contextType", &R::context_type));

VANTOR_RECORD(commands::sessions::RenameSessionRequest, "RenameSessionRequest",
    optional("sessionId", &R::session_id), optional("title", &R::title));

VANTOR_RECORD(commands::sessions::SessionMetadataRequest, "SessionMetadataRequest",
    optional("sessionId", &R::session_id), optional("metadata", &R::metadata));

VANTOR_RECORD(commands::sessions::ContextSessionWireRequest, "ContextSessionWireRequest",
    optional("contextId", &R::context_id), optional("contextType", &R::context_type),
    optional("title", &R::title), optional("initialContext", &R::initial_context),
    optional("metadata", &R::metadata), optional("workingDirectory", &R::working_directory));

VANTOR_RECORD(commands::sessions::FileSessionRequest, "FileSessionRequest",
    optional("filePath", &R::file_path));

VANTOR_RECORD(commands::sessions::DiagnosticsSessionRequest, "DiagnosticsSessionRequest",
    optional("contextType", &R::context_type), optional("contextId", &R::context_id),
    optional("title", &R::title));

}  // namespace vantor

namespace vantor::commands::sessions {

namespace {

using session_runtime::SessionTranscriptFileMeta;

// The channel names this handler serves. The chat attachment and voice channels
// ("chat:pick-attachment", "chat:create-path-attachment", "chat:create-inline-attachment",
// "chat:discard-attachments", "chat:create-video-thumbnail", "chat:transcribe-audio")
// belong to the same family but have a handler of their own.
constexpr std::array<std::string_view, 29> kSessionChannelNames = {
    "sessions:list",
    "sessions:get",
    "sessions:resume",
    "sessions:get-transcript",
    "sessions:get-tool-results",
    "sessions:fork",
    "chat:get-sessions",
    "chat:get-messages",
    "chat:get-context-usage",
    "chat:list-context-sessions",
    "chat:create-session",
    "chat:rename-session",
    "chat:delete-session",
    "chat:archive-session",
    "chat:unarchive-session",
    "chat:list-archived-sessions",
    "chat:clear-messages",
    "chat:update-session-metadata",
    "chat:compact-context",
    "chat:create-context-session",
    "chat:getOrCreateContextSession",
    "chat:getOrCreateFileSession",
    "chat:create-diagnostics-session",
    "chat:bind-editor-session",
    "wander:get-random",
    "wander:get-guided-items",
    "wander:brainstorm",
    "wander:list-history",
    "wander:delete-history",
};

// The transcript index entry of the session; a failed lookup counts as none.
std::optional<SessionTranscriptFileMeta> sessions_transcript_entry(const AppState& state, std::string_view session_id) {
  auto entry = session_runtime::transcript_session_meta_by_id(state, session_id);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

// The view's target session: the trimmed requested id, or the latest session for a
// missing, blank or "latest" id.
Result<std::optional<std::string>> sessions_resolve_target(const AppState& state,
                                                           const std::optional<std::string>& requested) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    std::optional<std::string_view> id;
    if (requested) id = *requested;
    return session_manager::resolve_resume_target_session_id(store, id);
  });
}

// The request R read from the payload, each key as the payload accessors read it, and
// handed to `operation`; a refused request is the channel's error, before the operation
// runs.
template <class R, class Operation>
ChannelOutcome answer_request(const Json& payload, Operation&& operation) {
  auto request = read_keyed_session_request<R>(payload);
  if (!request) return ChannelOutcome::error(std::move(request.error()));
  return ChannelOutcome::from(std::forward<Operation>(operation)(std::move(*request)));
}

// The same for a bare-text request (an id or a title), none when blank.
template <class Operation>
ChannelOutcome answer_bare_text(const Json& payload, Operation&& operation) {
  auto text = record_io::read_bare_text_request(payload);
  if (!text) return ChannelOutcome::error(std::move(text.error()));
  return ChannelOutcome::from(std::forward<Operation>(operation)(std::move(*text)));
}

}  // namespace

bool is_chat_sessions_wander_channel(std::string_view channel) {
  return std::find(kSessionChannelNames.begin(), kSessionChannelNames.end(), channel) != kSessionChannelNames.end();
}

std::span<const std::string_view> chat_sessions_wander_channel_names() { return kSessionChannelNames; }

WorkingDirectoryRefusal working_directory_refusal_for(ChannelCaller caller) {
  if (caller == ChannelCaller::front_end || caller == ChannelCaller::internal) return std::nullopt;
  return std::string_view(kNeedsTheUser);
}

ChannelOutcome handle_chat_sessions_wander_channel(const state::AppHandle& app, AppState& state,
                                                   const ChannelCall& call) {
  const std::string& channel = call.channel;
  if (!is_chat_sessions_wander_channel(channel)) return ChannelOutcome::not_mine();
  if (channel.starts_with("wander:")) return wander::handle_wander_channel(app, state, call);
  const Json& payload = call.payload;
  const WorkingDirectoryRefusal refusal = working_directory_refusal_for(call.caller);

  if (channel == "sessions:list") {
    auto request = record_io::read_payload_request<SessionsListRequest>(payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(sessions_list(state, *request));
  }
  if (channel == "sessions:get") {
    return answer_request<SessionRequest>(payload,
                                          [&](SessionRequest request) { return sessions_get(state, request); });
  }
  if (channel == "sessions:resume") {
    return answer_request<SessionRequest>(payload,
                                          [&](SessionRequest request) { return sessions_resume(state, request); });
  }
  if (channel == "sessions:get-transcript") {
    return answer_request<SessionRecordsRequest>(
        payload, [&](SessionRecordsRequest request) { return sessions_get_transcript(state, request); });
  }
  if (channel == "sessions:get-tool-results") {
    return answer_request<SessionRecordsRequest>(
        payload, [&](SessionRecordsRequest request) { return sessions_get_tool_results(state, request); });
  }
  if (channel == "sessions:fork") {
    return answer_request<SessionRequest>(payload,
                                          [&](SessionRequest request) { return sessions_fork(state, request); });
  }
  if (channel == "chat:get-sessions") return ChannelOutcome::from(chat_get_sessions(state));
  if (channel == "chat:get-messages") {
    return answer_bare_text(payload, [&](std::optional<std::string> id) { return chat_get_messages(state, id); });
  }
  if (channel == "chat:get-context-usage") {
    return answer_bare_text(
        payload, [&](std::optional<std::string> id) { return chat_get_context_usage(state, id.value_or("")); });
  }
  if (channel == "chat:list-context-sessions") {
    return answer_request<ContextSessionsListRequest>(
        payload, [&](ContextSessionsListRequest request) { return chat_list_context_sessions(state, request); });
  }
  if (channel == "chat:create-session") {
    return answer_bare_text(payload, [&](std::optional<std::string> title) {
      return chat_create_session(state, title.value_or("New Chat"));
    });
  }
  if (channel == "chat:rename-session") {
    return answer_request<RenameSessionRequest>(
        payload, [&](RenameSessionRequest request) { return chat_rename_session(app, state, request); });
  }
  if (channel == "chat:delete-session") {
    return answer_bare_text(
        payload, [&](std::optional<std::string> id) { return chat_delete_session(app, state, id.value_or("")); });
  }
  if (channel == "chat:archive-session") {
    return answer_bare_text(
        payload, [&](std::optional<std::string> id) { return archive_session_channel(state, id.value_or("")); });
  }
  if (channel == "chat:unarchive-session") {
    return answer_bare_text(
        payload, [&](std::optional<std::string> id) { return unarchive_session_channel(state, id.value_or("")); });
  }
  if (channel == "chat:list-archived-sessions") return ChannelOutcome::from(list_archived_sessions_channel(state));
  if (channel == "chat:clear-messages") {
    return answer_bare_text(
        payload, [&](std::optional<std::string> id) { return chat_clear_messages(app, state, id.value_or("")); });
  }
  if (channel == "chat:update-session-metadata") {
    return answer_request<SessionMetadataRequest>(payload, [&](SessionMetadataRequest request) {
      return chat_update_session_metadata(state, std::move(request), refusal);
    });
  }
  if (channel == "chat:compact-context") {
    return answer_bare_text(
        payload, [&](std::optional<std::string> id) { return chat_compact_context(state, id.value_or("")); });
  }
  if (channel == "chat:create-context-session") {
    return answer_request<ContextSessionWireRequest>(payload, [&](ContextSessionWireRequest request) {
      return chat_create_context_session(state, std::move(request), refusal);
    });
  }
  if (channel == "chat:getOrCreateContextSession") {
    return answer_request<ContextSessionWireRequest>(payload, [&](ContextSessionWireRequest request) {
      return chat_get_or_create_context_session(state, std::move(request), refusal);
    });
  }
  if (channel == "chat:getOrCreateFileSession") {
    return answer_request<FileSessionRequest>(
        payload, [&](FileSessionRequest request) { return chat_get_or_create_file_session(state, request); });
  }
  if (channel == "chat:create-diagnostics-session") {
    return answer_request<DiagnosticsSessionRequest>(
        payload, [&](DiagnosticsSessionRequest request) { return chat_create_diagnostics_session(state, request); });
  }
  if (channel == "chat:bind-editor-session") {
    auto request = agent::read_editor_chat_binding_request(payload);
    if (!request) return ChannelOutcome::error("invalid editor chat binding payload: " + request.error().message());
    return ChannelOutcome::from(chat_bind_editor_session(state, std::move(*request), refusal));
  }
  return ChannelOutcome::not_mine();
}

Result<Json> sessions_list(AppState& state, const SessionsListRequest& request) {
  const std::int64_t started = now_ms();
  const std::string timing_id = fmt::format("sessions:list:{}", started);
  // A page builds only its own items: a long history answers in time.
  if (const auto limit = request.limit; limit && *limit > 0) {
    const std::size_t offset = request.offset.value_or(0);
    auto shared = session_runtime::shared_transcript_sessions(state);
    const std::vector<SessionTranscriptFileMeta> none;
    const auto& transcripts = shared && *shared ? **shared : none;
    auto page = persistence::with_store(state, [&](const store::AppStore& store) {
      return session_manager::list_session_items_page(store, transcripts, offset, *limit);
    });
    if (!page) return fail(page.error());
    log_timing_event(state, "settings", timing_id, "sessions:list",
                     static_cast<std::uint64_t>(std::max<std::int64_t>(started, 0)),
                     fmt::format("sessions={}", page->items.size()));
    const std::size_t next = offset + page->items.size();
    Json items = Json::array();
    for (Json& item : page->items) items.push_back(std::move(item));
    return Json{{"items", std::move(items)},
                {"total", page->total},
                {"offset", offset},
                {"nextOffset", next < page->total ? Json(next) : Json(nullptr)}};
  }
  auto entries = session_runtime::list_transcript_sessions(state);
  std::vector<Json> transcript_items;
  session_manager::TranscriptEntriesById entries_by_id;
  if (entries) {
    transcript_items.reserve(entries->size());
    for (SessionTranscriptFileMeta& entry : *entries) {
      transcript_items.push_back(session_runtime::transcript_session_meta_value(entry));
      std::string id = entry.session_id;
      entries_by_id.emplace(std::move(id), std::move(entry));
    }
  }
  auto items = persistence::with_store(state, [&](const store::AppStore& store) {
    return session_manager::list_session_items(store, std::move(transcript_items), entries_by_id);
  });
  if (!items) return fail(items.error());
  log_timing_event(state, "settings", timing_id, "sessions:list", static_cast<std::uint64_t>(std::max<std::int64_t>(started, 0)),
                   fmt::format("sessions={}", items->size()));
  Json answer = Json::array();
  for (Json& item : *items) answer.push_back(std::move(item));
  return answer;
}

Result<Json> sessions_get(AppState& state, const SessionRequest& request) {
  auto target = sessions_resolve_target(state, request.session_id);
  if (!target) return fail(target.error());
  if (!*target) return Json(nullptr);
  const std::string& session_id = **target;
  if (auto hydrated = session_manager::hydrate_session_file_if_needed(state, session_id); !hydrated) {
    return fail(hydrated.error());
  }
  const auto entry = sessions_transcript_entry(state, session_id);
  return persistence::with_store(
      state, [&](const store::AppStore& store) { return session_manager::session_detail_value(store, session_id, entry); });
}

Result<Json> sessions_resume(AppState& state, const SessionRequest& request) {
  auto first_copy = persistence::with_store(state, [](const store::AppStore& store) { return store; });
  if (!first_copy) return fail(first_copy.error());
  std::optional<std::string_view> requested;
  if (request.session_id) requested = *request.session_id;
  const auto target = session_manager::resolve_resume_target_session_id(*first_copy, requested);
  if (!target) return Json(nullptr);
  if (auto hydrated = session_manager::hydrate_session_file_if_needed(state, *target); !hydrated) {
    return fail(hydrated.error());
  }

  auto snapshot = persistence::with_store(state, [](const store::AppStore& store) { return store; });
  if (!snapshot) return fail(snapshot.error());
  const auto entry = sessions_transcript_entry(state, *target);
  std::optional<std::vector<Json>> messages;
  if (auto resumed = session_runtime::transcript_resume_messages(state, *snapshot, *target, 8)) {
    messages = std::move(*resumed);
  }
  Json value = session_manager::session_resume_value(*snapshot, *target, entry, messages);
  if (!value.is_null()) return value;

  Json fallback = Json::object();
  fallback["chatSession"] = entry ? Json{{"id", entry->session_id},
                                         {"title", entry->title},
                                         {"createdAt", entry->created_at},
                                         {"updatedAt", entry->updated_at}}
                                  : Json(nullptr);
  fallback["summary"] = entry ? entry->summary : std::string();
  fallback["messageCount"] = entry ? entry->message_count : 0;
  fallback["context"] = nullptr;
  fallback["resumeMessages"] = messages ? Json(*messages) : Json::array();
  fallback["lastCheckpoint"] = nullptr;
  return fallback;
}

Result<Json> chat_get_messages(AppState& state, const std::optional<std::string>& session_id_given) {
  auto target = sessions_resolve_target(state, session_id_given);
  if (!target) return fail(target.error());
  if (!*target) return Json::array();
  const std::string& session_id = **target;
  auto loaded = persistence::with_store(
      state, [&](const store::AppStore& store) { return persistence::is_session_file_loaded(store, session_id); });
  if (!loaded) return fail(loaded.error());
  if (*loaded) {
    return persistence::with_store(
        state, [&](const store::AppStore& store) { return session_manager::session_messages_value(store, session_id); });
  }
  auto messages = persistence::load_session_messages_from_file(state.store_path, session_id);
  if (!messages) {
    std::cerr << fmt::format("[{}] failed to stream session messages {}: {}", "Vantor", session_id, messages.error())
              << '\n';
    return Json::array();
  }
  Json list = Json::array();
  for (const store::ChatMessageRecord& message : *messages) list.push_back(record_io::to_value(message));
  return list;
}

Result<Json> sessions_get_transcript(AppState& state, const SessionRecordsRequest& request) {
  const auto& requested = request.session_id;
  const std::optional<std::size_t> limit = request.limit;
  if (requested && requested->starts_with(session_manager::kChatroomSessionPrefix)) {
    const std::string room_id = requested->substr(session_manager::kChatroomSessionPrefix.size());
    return persistence::with_store(state, [&](const store::AppStore& store) {
      return session_manager::synthetic_chatroom_transcript_value(store.chatroom_messages, room_id, limit);
    });
  }
  auto target = sessions_resolve_target(state, requested);
  if (!target) return fail(target.error());
  if (!*target) return Json::array();
  const std::string& session_id = **target;
  if (auto hydrated = session_manager::hydrate_session_file_if_needed(state, session_id); !hydrated) {
    return fail(hydrated.error());
  }
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return session_runtime::trace_value_for_session(store, session_id, false, limit);
  });
}

Result<Json> sessions_get_tool_results(AppState& state, const SessionRecordsRequest& request) {
  const std::optional<std::size_t> limit = request.limit;
  auto target = sessions_resolve_target(state, request.session_id);
  if (!target) return fail(target.error());
  if (!*target) return Json::array();
  const std::string& session_id = **target;
  if (auto hydrated = session_manager::hydrate_session_file_if_needed(state, session_id); !hydrated) {
    return fail(hydrated.error());
  }
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return session_runtime::tool_results_value_for_session(store, session_id, false, std::nullopt, limit);
  });
}

Result<Json> chat_get_sessions(AppState& state) {
  return persistence::with_store(state,
                                 [](const store::AppStore& store) { return session_manager::chat_sessions_value(store); });
}

Result<Json> chat_get_context_usage(AppState& state, std::string_view session_id) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return session_runtime::session_context_usage_value(store, session_id);
  });
}

Result<Json> chat_list_context_sessions(AppState& state, const ContextSessionsListRequest& request) {
  const std::string context_id = request.context_id.value_or("");
  const std::string context_type = request.context_type.value_or("");
  auto sessions = persistence::with_store(state, [&](const store::AppStore& store) {
    return session_manager::list_context_sessions(store, context_type, context_id);
  });
  if (!sessions) return fail(sessions.error());
  session_manager::TranscriptEntriesById entries_by_id;
  for (const store::ChatSessionRecord& session : *sessions) {
    if (auto entry = sessions_transcript_entry(state, session.id)) entries_by_id.emplace(session.id, std::move(*entry));
  }
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return session_manager::context_session_items(store, *sessions, entries_by_id);
  });
}

}  // namespace vantor::commands::sessions
