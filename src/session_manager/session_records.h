#pragma once

// Reads and changes of one chat session's records that the sessions channels share.
// Unless a function says otherwise it works on the store value it is given, under the
// caller's store lock, and touches no file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "persistence/session_file.h"
#include "session_manager/session_list.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::session_manager {

// Folds the object `patch` into the session's metadata one level deep (a given key
// replaces the old value, null included; no key is removed) and stamps `updatedAt`.
// Nothing, and no change, when the patch is not an object or no session has the id
// (compared as given).
std::optional<store::ChatSessionRecord> merge_session_metadata_fields(store::AppStore& store, std::string_view session_id,
                                                               const std::optional<Json>& patch);

// The session's user and assistant messages, first of each id, ordered by `createdAt`
// text (stable), as an array of message records.
Json session_messages_value(const store::AppStore& store, std::string_view session_id);

// Every chat session record, greatest `updatedAt` text first (stable).
Json chat_sessions_value(const store::AppStore& store);

// The session list items of the given records, in the given order.
Json context_session_items(const store::AppStore& store, const std::vector<store::ChatSessionRecord>& sessions,
                           const TranscriptEntriesById& entries_by_id);

// Drops the session's messages, transcript records, checkpoints, tool results and
// context records (id compared as given); the session record stays. {"success": true}.
Json clear_session_records(store::AppStore& store, std::string_view session_id);

// The session bound to the context, created with the title when missing.
store::ChatSessionRecord ensure_diagnostics_session(store::AppStore& store, std::string_view context_type,
                                             std::string_view context_id, std::string_view title);

// A manual compaction: the session's older messages (all but the newest eight) are folded
// into its context record when it has more than eight. Answers {"success", "compacted",
// "message"} and, when compacted, "context", "usage" and "totalMessages".
Json compact_session_context(store::AppStore& store, std::string_view session_id);

// Makes sure the session's file has been merged into the store before a view reads it:
// checks under the store lock, reads the file without it, merges in one write step
// (which checks again). A file that cannot be read is reported on standard error and is
// no failure; only a damaged store lock fails the call. A blank id reads nothing.
Result<void> hydrate_session_file_if_needed(AppState& state, std::string_view session_id);

// Brings an archived session back among the live ones with its whole history: when the
// sessions index marks the (trimmed) id archived and the store has no session of that
// id, its file moves back out of the archive, its index mark is cleared and its records
// are merged into the store, the session record from the index entry when the file has
// none. False when there was no such archived session. Not saved here: the caller saves,
// and on a failed save takes it out of the store and archives it again.
Result<bool> restore_archived_session(AppState& state, std::string_view session_id);

}  // namespace vantor::session_manager
