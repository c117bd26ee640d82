#pragma once

// Stand-ins for the chat-state helpers of the chat send pipeline, under their own
// names, holding just what the session manager and the session views need. When the
// chat pipeline's `commands::chat_state` module brings the real ones, the callers here
// switch to them and this file goes.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/app_store.h"

namespace vantor::session_manager::chat_state_seam {

// The id of the session whose `updatedAt` text is greatest (bytewise; on equal texts
// the later one in the list); "tool-confirmation" for a store without sessions.
std::string latest_session_id(const AppStore& store);

// The session with that id (and false), or a new one appended with that id (else
// "session-<ms>") and title (else "New Chat") and true. A new session whose id names a
// context carries the context binding in its metadata.
std::pair<ChatSessionRecord, bool> ensure_chat_session(std::vector<ChatSessionRecord>& sessions,
                                                       std::optional<std::string_view> session_id,
                                                       std::optional<std::string_view> title);

// Rewrites the binding keys of the session's metadata ("contextType", "contextId",
// "isContextBound", "advisorId" for advisor discussions, "initialContext" when given),
// keeping its other keys. `updatedAt` is left alone.
void apply_context_binding_metadata(ChatSessionRecord& session, std::string_view context_type,
                                    std::string_view context_id,
                                    std::optional<std::string_view> initial_context);

// True when the metadata's "contextType" and "contextId" texts equal the arguments,
// all four trimmed.
bool session_matches_context_binding(const ChatSessionRecord& session,
                                     std::string_view context_type, std::string_view context_id);

// The context type and id that a "context-session:<type>:<id>" or "file-session:<path>"
// id names.
std::optional<std::string> infer_context_type_from_session_id(std::string_view session_id);
std::optional<std::string> infer_context_id_from_session_id(std::string_view session_id);

// The runtime mode of a session: its editor profile, else the mode of its context type
// (from the metadata, else from the id, else "chat").
std::string resolve_runtime_mode_for_session(const AppStore& store, std::string_view session_id);

}  // namespace vantor::session_manager::chat_state_seam
