#pragma once

// Archiving chat sessions: "chat:archive-session" takes a session out of the store and
// its file into the archive folder, "chat:unarchive-session" brings it back with its
// history, and "chat:list-archived-sessions" lists what the sessions index holds as
// archived.

#include <string>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::sessions {

// "chat:archive-session": the request is the bare session id, trimmed (the empty id when
// blank). Answers {"success": true}, also for an id no session has.
Result<Json> archive_session_channel(AppState& state, const std::string& session_id);

// "chat:unarchive-session": the request is the bare session id, trimmed. Answers
// {"success": true, "session": record} once the session is back and saved, and
// {"success": false} when no archived session has the id.
Result<Json> unarchive_session_channel(AppState& state, const std::string& session_id);

// "chat:list-archived-sessions": the archived entries of the sessions index, in index
// order; an unreadable index lists none.
Result<Json> list_archived_sessions_channel(const AppState& state);

}  // namespace vantor::commands::sessions
