#include "persistence/session_index.h"

#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "base/io_error.h"
#include "base/payload.h"
#include "persistence/session_artifacts.h"
#include "persistence/store_paths.h"
#include "platform/atomic_file.h"
#include "record_io/codec.h"

namespace vantor::record_io {

template <>
struct Schema<persistence::SessionIndexEntry> {
  using R = persistence::SessionIndexEntry;
  static constexpr std::string_view name = "SessionIndexEntry";
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("title", &R::title),
      required("createdAt", &R::created_at), required("updatedAt", &R::updated_at),
      optional("metadata", &R::metadata), defaulted("archived", &R::archived),
      optional("archivedAt", &R::archived_at), defaulted("starred", &R::starred),
      defaulted("messageCount", &R::message_count),
      optional("workingDirectory", &R::working_directory));
};
}  // namespace vantor::record_io

namespace vantor::persistence {

namespace fs = std::filesystem;

VANTOR_DEFINE_RECORD_IO(SessionIndexEntry)

std::mutex& session_index_update_lock() {
  static std::mutex lock;
  return lock;
}

Result<std::vector<SessionIndexEntry>> load_session_index(const fs::path& store_path) {
  auto folder = sessions_dir(store_path);
  if (!folder) return fail(folder.error());
  std::ifstream file(*folder / "index.json", std::ios::binary);
  if (!file) return fail(last_io_error_text());
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return fail(last_io_error_text());
  return record_io::from_text<std::vector<SessionIndexEntry>>(text);
}

Result<void> write_session_index(const fs::path& store_path,
                                 const std::vector<SessionIndexEntry>& entries) {
  auto folder = sessions_dir(store_path);
  if (!folder) return fail(folder.error());
  return replace_file_atomically(*folder / "index.json", record_io::to_text(entries, 2));
}

std::vector<SessionIndexEntry> derive_session_index_entries(
    const std::vector<ChatSessionRecord>& sessions,
    const std::vector<PersistedSessionArtifacts>& artifacts,
    const std::vector<SessionIndexEntry>& previous) {
  std::unordered_map<std::string_view, const SessionIndexEntry*> previous_by_id;
  for (const auto& entry : previous) previous_by_id[entry.id] = &entry;
  std::unordered_map<std::string_view, const PersistedSessionArtifacts*> artifacts_by_id;
  for (const auto& record : artifacts) artifacts_by_id[record.session_id] = &record;

  std::vector<SessionIndexEntry> entries;
  entries.reserve(sessions.size());
  std::unordered_set<std::string_view> listed;
  for (const auto& session : sessions) {
    SessionIndexEntry entry;
    entry.id = session.id;
    entry.title = session.title;
    entry.created_at = session.created_at;
    entry.updated_at = session.updated_at;
    entry.metadata = session.metadata;
    entry.starred = session.starred;
    if (session.metadata) entry.working_directory = payload_string(*session.metadata, "workingDirectory");
    if (auto group = artifacts_by_id.find(session.id); group != artifacts_by_id.end()) {
      entry.message_count = static_cast<std::int64_t>(group->second->chat_messages.size());
    } else if (auto old = previous_by_id.find(session.id); old != previous_by_id.end()) {
      entry.message_count = old->second->message_count;
    }
    listed.insert(session.id);
    entries.push_back(std::move(entry));
  }
  // An archived session has left the store; its entry is the only trace the archived
  // list and unarchiving can find, so it survives the rewrite.
  for (const auto& entry : previous) {
    if (entry.archived && !listed.contains(entry.id)) {
      listed.insert(entry.id);
      entries.push_back(entry);
    }
  }
  return entries;
}

}  // namespace vantor::persistence
