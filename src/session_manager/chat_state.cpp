/*
 * Derives a chat session's context and runtime mode from two places: the metadata stored on the
 * session and the text of its id. split_id cuts an id at its colons, the two infer functions read
 * the pieces, and ensure_chat_session writes what they find into the metadata of a session it
 * creates. Later bindings rewrite those keys through apply_context_binding_metadata, and the
 * matching and mode functions read them back. When the mode is resolved, metadata goes before the
 * id. Nothing here keeps state between calls.
 */
#include "session_manager/chat_state.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "provider_runtime/config_runtime.h"

namespace vantor::session_manager {

namespace {

// Views into the id given to split_id, valid only while that text lives. A missing colon leaves
// the later parts null, while a colon with nothing after it gives an empty text.
struct IdParts {
  std::string_view first;
  std::optional<std::string_view> second;
  std::optional<std::string_view> third;
};

IdParts split_id(std::string_view id) {
  IdParts parts;
  const std::size_t colon = id.find(':');
  if (colon == std::string_view::npos) {
    parts.first = id;
    return parts;
  }
  parts.first = id.substr(0, colon);
  std::string_view rest = id.substr(colon + 1);
  const std::size_t second_colon = rest.find(':');
  if (second_colon == std::string_view::npos) {
    parts.second = rest;
    return parts;
  }
  parts.second = rest.substr(0, second_colon);
  // The third part keeps any further colons: "context-session:file:C:/a" gives "context-session",
  // "file" and "C:/a".
  parts.third = rest.substr(second_colon + 1);
  return parts;
}

bool is_file_session_id(std::string_view id) {
  return id.size() >= 13 && id.starts_with("file-session:");
}

}  // namespace

std::string latest_session_id(const store::AppStore& store) {
  if (store.chat_sessions.empty()) return "tool-confirmation";
  const store::ChatSessionRecord* latest = &store.chat_sessions.front();
  for (const auto& session : store.chat_sessions) {
    if (session.updated_at >= latest->updated_at) latest = &session;
  }
  return latest->id;
}

std::optional<std::string> infer_context_type_from_session_id(std::string_view session_id) {
  const IdParts parts = split_id(session_id);
  // A blank type counts as none: "context-session::7" names no type, so ensure_chat_session gives
  // such a session no metadata.
  if (parts.first == "context-session" && parts.second && !is_blank(*parts.second)) {
    return std::string(trim_text(*parts.second));
  }
  if (is_file_session_id(session_id)) return std::string("file");
  return std::nullopt;
}

std::optional<std::string> infer_context_id_from_session_id(std::string_view session_id) {
  const IdParts parts = split_id(session_id);
  if (parts.first == "context-session") {
    if (parts.third && !is_blank(*parts.third)) return std::string(trim_text(*parts.third));
  } else if (is_file_session_id(session_id)) {
    // Cut at the first colon only, so "file-session:C:/a.txt" gives "C:/a.txt". Unlike a context
    // id, the path keeps the spaces at its ends.
    std::string_view rest = session_id.substr(session_id.find(':') + 1);
    if (!is_blank(rest)) return std::string(rest);
  }
  return std::nullopt;
}

std::pair<store::ChatSessionRecord&, bool> ensure_chat_session(std::vector<store::ChatSessionRecord>& sessions,
                                                        std::optional<std::string_view> session_id,
                                                        std::optional<std::string_view> title) {
  const std::string id = session_id ? std::string(*session_id) : make_id("session");
  if (store::ChatSessionRecord* session = store::find_session_record(sessions, id)) return {*session, false};
  store::ChatSessionRecord record;
  record.id = id;
  record.title = title && !is_blank(*title) ? std::string(*title) : std::string("New Chat");
  record.created_at = now_iso();
  record.updated_at = record.created_at;
  if (auto type = infer_context_type_from_session_id(id)) {
    Json metadata = Json::object();
    metadata["contextType"] = *type;
    auto context_id = infer_context_id_from_session_id(id);
    // session_matches_context_binding needs a text here, so a session with a null contextId
    // matches no binding until one is applied.
    metadata["contextId"] = context_id ? Json(*context_id) : Json(nullptr);
    metadata["isContextBound"] = true;
    record.metadata = std::move(metadata);
  }
  // Appending may move the whole vector, which ends the validity of references taken into it
  // earlier. The returned reference is therefore taken after the append.
  sessions.push_back(std::move(record));
  return {sessions.back(), true};
}

void apply_context_binding_metadata(store::ChatSessionRecord& session, std::string_view context_type,
                                    std::string_view context_id,
                                    std::optional<std::string_view> initial_context) {
  // Works on a copy, so the arguments may be views into the session's own metadata: they are read
  // before the old value is replaced. Metadata that is missing or not an object starts afresh.
  Json metadata = session.metadata && session.metadata->is_object() ? *session.metadata
                                                                     : Json::object();
  metadata["contextType"] = std::string(context_type);
  metadata["contextId"] = std::string(context_id);
  if (trim_text(context_type) == "advisor-discussion") metadata["advisorId"] = std::string(context_id);
  metadata["isContextBound"] = true;
  // Without a new text, an "initialContext" from an earlier binding stays in place.
  if (initial_context && !is_blank(*initial_context)) {
    metadata["initialContext"] = std::string(trim_text(*initial_context));
  }
  session.metadata = std::move(metadata);
}

bool session_matches_context_binding(const store::ChatSessionRecord& session,
                                     std::string_view context_type, std::string_view context_id) {
  if (!session.metadata || !session.metadata->is_object()) return false;
  const Json& metadata = *session.metadata;
  auto type = metadata.find("contextType");
  auto id = metadata.find("contextId");
  if (type == metadata.end() || !type->is_string()) return false;
  if (id == metadata.end() || !id->is_string()) return false;
  // The binding is stored untrimmed, so both sides are trimmed here: a stored " file " matches
  // "file".
  return trim_text(type->get_ref<const std::string&>()) == trim_text(context_type) &&
         trim_text(id->get_ref<const std::string&>()) == trim_text(context_id);
}

std::string resolve_runtime_mode_for_session(const store::AppStore& store, std::string_view session_id) {
  return resolve_runtime_mode_for_session_record(store::find_session_record(store.chat_sessions, session_id), session_id);
}

std::string resolve_runtime_mode_for_session_record(const store::ChatSessionRecord* session, std::string_view session_id) {
  std::optional<std::string> context_type;
  if (session != nullptr && session->metadata && session->metadata->is_object()) {
    const Json& metadata = *session->metadata;
    // An editor profile decides at once and must match exactly, without trimming. Other profile
    // texts fall through to the context type.
    if (auto profile = metadata.find("agentProfile"); profile != metadata.end() && profile->is_string()) {
      const auto& text = profile->get_ref<const std::string&>();
      if (text == "manuscript-editor" || text == "video-editor" || text == "audio-editor") return text;
    }
    if (auto type = metadata.find("contextType"); type != metadata.end() && type->is_string()) {
      context_type = type->get<std::string>();
    }
  }
  // The id is consulted only when the metadata holds no text under "contextType"; an empty text
  // there still counts as present. Without metadata, "context-session:notes:3" hands "notes" to
  // the resolver.
  if (!context_type) context_type = infer_context_type_from_session_id(session_id);
  if (!context_type) context_type = "chat";
  return provider_runtime::resolve_runtime_mode_from_context_type(context_type);
}

DiagnosticsSessionDefaults diagnostics_session_defaults() {
  return {.context_type = "diagnostics", .context_id = "developer-diagnostics", .title = "Developer Diagnostics"};
}

}  // namespace vantor::session_manager
