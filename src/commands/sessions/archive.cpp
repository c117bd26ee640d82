#include "commands/sessions/archive.h"

#include <string>

#include "commands/sessions/sessions.h"
#include "persistence/store_io.h"

namespace vantor::commands::sessions {

Result<Json> archive_session_channel(AppState& state, const std::string& session_id) {
  // The archive is the session's file as last saved, and archiving takes the session's
  // records out of the store: whatever the background save has not written yet (the
  // last round, a new title) would be lost with them. So the store is written first,
  // and a store that cannot be written keeps the session where it is.
  if (auto saved = persistence::persist_store_now(state); !saved) {
    return fail("the session could not be saved before archiving it: " + saved.error().message());
  }
  return chat_archive_session(state, session_id);
}

Result<Json> unarchive_session_channel(AppState& state, const std::string& session_id) {
  return chat_unarchive_session(state, session_id);
}

Result<Json> list_archived_sessions_channel(const AppState& state) { return chat_list_archived_sessions(state); }

}  // namespace vantor::commands::sessions
