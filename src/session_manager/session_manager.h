#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "persistence/session_retention.h"
#include "store/app_store.h"

namespace vantor::session_manager {

// Rules for creating and changing chat session records in a store value the caller
// holds (the live store under its lock, or a copy). Nothing here locks, touches a file
// or schedules a save. Lookups by id take the first session whose id matches exactly.
// The retention rule and the removal of a session's records come with
// persistence/session_retention.h, since every store write applies them.

// The title trimmed; "New Chat" when nothing is left. No length limit.
std::string normalize_title(std::string_view title);

// Appends a new session "session-<ms>" with the normalised title and returns it.
store::ChatSessionRecord create_session(store::AppStore& store, std::string_view title,
                                 std::optional<Json> metadata);

// A chat message of the session with an id "message-<ms>" that no other record of this
// process shares (two messages written in one millisecond would otherwise collapse into
// one when the session is saved) and createdAt now.
store::ChatMessageRecord new_chat_message(std::string_view session_id, std::string_view role, std::string_view content);

// Renames the session and refreshes `updatedAt`; nothing for an unknown id.
std::optional<store::ChatSessionRecord> rename_session(store::AppStore& store, std::string_view session_id,
                                                std::string_view title);

// Replaces the session's metadata (absent removes it) and refreshes `updatedAt`; false
// for an unknown id.
bool update_metadata(store::AppStore& store, std::string_view session_id, std::optional<Json> metadata);

struct ForkedSession {
  store::ChatSessionRecord session;
  std::size_t transcript_count = 0;  // of the source; not copied
  std::size_t checkpoint_count = 0;  // of the source; not copied
};

// Copies the session (title + " (Fork)"), its messages (new ids, the fork time) and its
// first context record; nothing for an unknown id.
std::optional<ForkedSession> fork_session(store::AppStore& store, std::string_view source_id);

// Copies of the sessions bound to the context, greatest `updatedAt` text first (stable).
std::vector<store::ChatSessionRecord> list_context_sessions(const store::AppStore& store,
                                                     std::string_view context_type,
                                                     std::string_view context_id);

// A new session bound to the context; `updatedAt` stays the creation time.
store::ChatSessionRecord create_context_session(store::AppStore& store, std::string_view context_type,
                                         std::string_view context_id, std::string_view title,
                                         std::optional<std::string_view> initial_context);

// The session "context-session:<type>:<slug of id>", created when missing; its binding
// is rewritten and `updatedAt` refreshed on every call.
store::ChatSessionRecord ensure_context_session(store::AppStore& store, std::string_view context_type,
                                         std::string_view context_id, std::string_view title,
                                         std::optional<std::string_view> initial_context);

// The trimmed requested id, unless it is missing, blank or "latest": then the latest
// session's id, or nothing on a store without sessions.
std::optional<std::string> resolve_resume_target_session_id(
    const store::AppStore& store, const std::optional<std::string_view>& requested_id);

// Epoch milliseconds of a stored time text: decimal integers above 10^12 are
// milliseconds, other integers seconds; RFC 3339 text by its instant; anything else 0.
std::int64_t session_timestamp_score(std::string_view text);

}  // namespace vantor::session_manager
