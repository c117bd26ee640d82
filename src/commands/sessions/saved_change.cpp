#include "commands/sessions/saved_change.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "persistence/save_ledger.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "persistence/store_paths.h"

namespace vantor::commands::sessions {

namespace fs = std::filesystem;

namespace {

template <class Record>
void copy_records_of(const std::vector<Record>& from, std::vector<Record>& to,
                     const std::unordered_set<std::string>& ids) {
  for (const Record& record : from) {
    if (ids.contains(record.session_id)) to.push_back(record);
  }
}

template <class Record>
void replace_records_of(std::vector<Record>& in, const std::vector<Record>& kept,
                        const std::unordered_set<std::string>& ids) {
  std::erase_if(in, [&](const Record& record) { return ids.contains(record.session_id); });
  in.insert(in.end(), kept.begin(), kept.end());
}

}  // namespace

Result<SessionsBeforeChange> SessionsBeforeChange::take(AppState& state, const std::vector<std::string>& history_of) {
  SessionsBeforeChange before;
  before.history_of_ = history_of;
  const std::unordered_set<std::string> ids(history_of.begin(), history_of.end());
  auto taken = persistence::with_store(state, [&](const store::AppStore& store) {
    before.sessions_ = store.chat_sessions;
    if (ids.empty()) return;
    copy_records_of(store.chat_messages, before.history_.chat_messages, ids);
    copy_records_of(store.session_context_records, before.history_.session_context_records, ids);
    copy_records_of(store.session_transcript_records, before.history_.session_transcript_records, ids);
    copy_records_of(store.session_checkpoints, before.history_.session_checkpoints, ids);
    copy_records_of(store.session_tool_results, before.history_.session_tool_results, ids);
  });
  if (!taken) return fail(taken.error());
  return before;
}

void SessionsBeforeChange::note_touched(const store::AppStore& store) {
  noted_ = true;
  std::unordered_map<std::string_view, std::size_t> before_at;
  before_at.reserve(sessions_.size());
  for (std::size_t i = 0; i < sessions_.size(); ++i) before_at.try_emplace(sessions_[i].id, i);
  std::unordered_set<std::string_view> now_ids;
  now_ids.reserve(store.chat_sessions.size());
  for (const store::ChatSessionRecord& session : store.chat_sessions) {
    now_ids.insert(session.id);
    auto found = before_at.find(session.id);
    if (found == before_at.end()) {
      touched_.push_back(Touched{session.id, std::nullopt, 0, true});
    } else if (!(sessions_[found->second] == session)) {
      touched_.push_back(Touched{session.id, sessions_[found->second], found->second, true});
    }
  }
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    if (!now_ids.contains(sessions_[i].id)) touched_.push_back(Touched{sessions_[i].id, sessions_[i], i, true});
  }
}

Result<void> SessionsBeforeChange::save_or_put_back(AppState& state) {
  auto noted = persistence::with_store(state, [&](const store::AppStore& store) { note_touched(store); });
  if (!noted) return fail(noted.error());
  // Whether an added session's file was there before this save could write one.
  for (Touched& touched : touched_) {
    if (touched.before) continue;
    auto path = persistence::session_file_path(state.store_path, touched.id);
    std::error_code error;
    touched.had_file = !path || fs::exists(fs::symlink_status(*path, error));
  }
  auto saved = persistence::persist_store_now(state);
  if (!saved) put_back(state);
  return saved;
}

void SessionsBeforeChange::put_back(AppState& state) {
  if (!noted_) {
    (void)persistence::with_store(state, [&](const store::AppStore& store) { note_touched(store); });
  }
  std::unordered_set<std::string> reset(history_of_.begin(), history_of_.end());
  for (const Touched& touched : touched_) {
    if (!touched.before) reset.insert(touched.id);
  }
  (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
    // Removed or changed sessions go back to where they stood, in the order they stood.
    std::vector<const Touched*> order;
    for (const Touched& touched : touched_) {
      std::erase_if(store.chat_sessions, [&](const store::ChatSessionRecord& session) { return session.id == touched.id; });
      if (touched.before) order.push_back(&touched);
    }
    std::sort(order.begin(), order.end(), [](const Touched* a, const Touched* b) { return a->position < b->position; });
    for (const Touched* touched : order) {
      const std::size_t at = std::min(touched->position, store.chat_sessions.size());
      store.chat_sessions.insert(store.chat_sessions.begin() + static_cast<std::ptrdiff_t>(at), *touched->before);
    }
    if (reset.empty()) return;
    replace_records_of(store.chat_messages, history_.chat_messages, reset);
    replace_records_of(store.session_context_records, history_.session_context_records, reset);
    replace_records_of(store.session_transcript_records, history_.session_transcript_records, reset);
    replace_records_of(store.session_checkpoints, history_.session_checkpoints, reset);
    replace_records_of(store.session_tool_results, history_.session_tool_results, reset);
  });
  // A file the failed save wrote for a session that is gone again would bring it back
  // when the sessions index has to be rebuilt from the files.
  for (const Touched& touched : touched_) {
    if (touched.before || touched.had_file) continue;
    auto path = persistence::session_file_path(state.store_path, touched.id);
    if (!path) continue;
    std::error_code error;
    fs::remove(*path, error);
    persistence::forget_saved_session(state.store_path, touched.id);
  }
}

}  // namespace vantor::commands::sessions
