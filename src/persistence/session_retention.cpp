/*
 * Drops sessions from the store together with the records filed under their ids, either on request
 * or because the store holds more than the limit. Both paths end in the batch removal, which
 * filters the session list by `id` and the five record lists by `session_id`. The work is done in
 * place and takes no lock here, so callers must already have exclusive access to the store.
 */
#include "persistence/session_retention.h"

#include <algorithm>
#include <unordered_set>

namespace vantor::persistence {

namespace {

template <class Record>
void erase_by_session(std::vector<Record>& records, const std::unordered_set<std::string>& ids) {
  std::erase_if(records, [&](const Record& record) { return ids.contains(record.session_id); });
}

}  // namespace

void remove_session_artifacts(store::AppStore& store, std::string_view session_id) {
  remove_session_artifacts_batch(store, {std::string(session_id)});
}

void remove_session_artifacts_batch(store::AppStore& store, const std::vector<std::string>& session_ids) {
  if (session_ids.empty()) return;
  const std::unordered_set<std::string> ids(session_ids.begin(), session_ids.end());
  std::erase_if(store.chat_sessions, [&](const auto& session) { return ids.contains(session.id); });
  erase_by_session(store.chat_messages, ids);
  erase_by_session(store.session_context_records, ids);
  erase_by_session(store.session_transcript_records, ids);
  erase_by_session(store.session_checkpoints, ids);
  erase_by_session(store.session_tool_results, ids);
}

std::vector<std::string> enforce_default_retention(store::AppStore& store) {
  const auto& sessions = store.chat_sessions;
  if (sessions.size() <= kDefaultSessionRetention) return {};
  // Sort positions rather than copies of the records: this runs on every store write.
  std::vector<std::size_t> order(sessions.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return sessions[a].updated_at > sessions[b].updated_at;
  });
  // The ids are copied out before anything is erased, because the positions in `order` stop
  // matching `chat_sessions` once the batch removal shifts it.
  std::vector<std::string> removed;
  removed.reserve(order.size() - kDefaultSessionRetention);
  // With 10,002 sessions this takes `order[10000]` and `order[10001]`, the two whose `updated_at`
  // sorts lowest.
  for (std::size_t i = kDefaultSessionRetention; i < order.size(); ++i) {
    removed.push_back(sessions[order[i]].id);
  }
  remove_session_artifacts_batch(store, removed);
  return removed;
}

}  // namespace vantor::persistence
