#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime_records/chat_runtime_state.h"
#include "store/app_store.h"

namespace vantor::session_manager {

// Plain functions over the store's chat sessions. The caller holds the store lock; none
// of them takes a lock, writes a file or emits an event.

// The id of the session whose `updatedAt` text is greatest (bytewise; on equal texts
// the later one in the list); "tool-confirmation" for a store without sessions.
std::string latest_session_id(const store::AppStore& store);

// The session with that id in the list (and false, the title is then ignored), or a new
// session appended with that id (else "session-<ms>") and the title when not blank
// (else "New Chat"), and true. A new session whose id names a context carries
// {"contextType", "contextId" (null when the id names none), "isContextBound": true} as
// metadata. The reference stays valid until the list is changed.
std::pair<store::ChatSessionRecord&, bool> ensure_chat_session(std::vector<store::ChatSessionRecord>& sessions,
                                                        std::optional<std::string_view> session_id,
                                                        std::optional<std::string_view> title);

// Rewrites the binding keys of the session's metadata ("contextType", "contextId" as
// given, "isContextBound", "advisorId" for advisor discussions, "initialContext" trimmed
// when not blank), keeping the other keys of an object metadata. `updatedAt` is left
// alone.
void apply_context_binding_metadata(store::ChatSessionRecord& session, std::string_view context_type,
                                    std::string_view context_id,
                                    std::optional<std::string_view> initial_context);

// True when the metadata's "contextType" and "contextId" are texts equal to the
// arguments, all four trimmed.
bool session_matches_context_binding(const store::ChatSessionRecord& session,
                                     std::string_view context_type, std::string_view context_id);

// The context type and id that a "context-session:<type>:<id>" or "file-session:<path>"
// id names; nothing for other ids.
std::optional<std::string> infer_context_type_from_session_id(std::string_view session_id);
std::optional<std::string> infer_context_id_from_session_id(std::string_view session_id);

// The runtime mode of a session: its editor profile, else the mode of its context type
// (from the metadata, else from the id, else "chat").
std::string resolve_runtime_mode_for_session(const store::AppStore& store, std::string_view session_id);
// The same for the store's first session of that id, already found (null: none).
std::string resolve_runtime_mode_for_session_record(const store::ChatSessionRecord* session, std::string_view session_id);

// The context of the developer diagnostics chat: "diagnostics" / "developer-diagnostics",
// titled "Developer Diagnostics".
struct DiagnosticsSessionDefaults {
  std::string context_type;
  std::string context_id;
  std::string title;
};
DiagnosticsSessionDefaults diagnostics_session_defaults();

}  // namespace vantor::session_manager
