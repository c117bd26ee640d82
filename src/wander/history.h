#pragma once

// The wander history as the brainstorm flow needs it: rebuilt from the wander chat
// sessions while the store holds none, and the ids of the items that recent runs used.
// The caller holds the store lock; nothing here takes a lock or writes.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/app_store.h"

namespace vantor::wander {

// A decimal text of epoch milliseconds (optional sign); 0 for anything else.
std::int64_t parse_wander_session_timestamp(std::string_view text);

// True for a session whose metadata "contextType" is exactly "wander", whose id begins
// "session_wander_", or whose title is exactly "Wander Deep Think".
bool is_wander_session(const store::ChatSessionRecord& session);

// One history record per wander session whose newest assistant message holds a readable
// wander answer, newest session first; the items are read back from the session's
// "contextContent" items text.
std::vector<store::WanderHistoryRecord> rebuild_wander_history_from_sessions(const store::AppStore& store);

// The trimmed, non-empty item ids of the `count` newest history records (the rebuilt
// history when the store holds none; it is not stored).
std::set<std::string> recent_wander_excluded_ids(const store::AppStore& store, std::size_t count);

}  // namespace vantor::wander
