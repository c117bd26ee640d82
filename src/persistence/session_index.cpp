#include "persistence/session_index.h"

#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "base/io_error.h"
#include "base/payload.h"
#include "persistence/session_artifacts.h"
#include "persistence/store_paths.h"
#include "persistence/written_files.h"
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
  auto text = read_file_bytes(*folder / "index.json");
  if (!text) return fail(text.error());
  return record_io::from_text<std::vector<SessionIndexEntry>>(*text);
}

Result<void> write_session_index(const fs::path& store_path,
                                 const std::vector<SessionIndexEntry>& entries) {
  auto folder = sessions_dir(store_path);
  if (!folder) return fail(folder.error());
  return replace_file_atomically(*folder / "index.json", record_io::to_text(entries, 2));
}

namespace {

std::optional<std::string> working_directory_of(const ChatSessionRecord& session) {
  if (!session.metadata) return std::nullopt;
  return payload_string(*session.metadata, "workingDirectory");
}

SessionIndexEntry index_entry_for(const ChatSessionRecord& session, std::int64_t message_count) {
  SessionIndexEntry entry;
  entry.id = session.id;
  entry.title = session.title;
  entry.created_at = session.created_at;
  entry.updated_at = session.updated_at;
  entry.metadata = session.metadata;
  entry.starred = session.starred;
  entry.working_directory = working_directory_of(session);
  entry.message_count = message_count;
  return entry;
}

// True when `index_entry_for(session, message_count)` would give exactly this entry.
bool index_entry_matches(const SessionIndexEntry& entry, const ChatSessionRecord& session,
                   std::int64_t message_count) {
  return entry.id == session.id && entry.title == session.title && entry.created_at == session.created_at &&
         entry.updated_at == session.updated_at && !entry.archived && !entry.archived_at &&
         entry.starred == session.starred && entry.message_count == message_count &&
         entry.metadata == session.metadata && entry.working_directory == working_directory_of(session);
}

// One entry as it stands inside the pretty array: indented one level, no separator.
std::string index_entry_text(const SessionIndexEntry& entry) {
  std::string text;
  record_io::TextOut out{text, 2, 1};
  record_io::write_member_text(out, entry);
  return text;
}

// The pretty array of the entries' texts: the bytes `record_io::to_text(entries, 2)`
// gives.
std::string index_text(const std::vector<const std::string*>& texts) {
  if (texts.empty()) return "[]";
  std::size_t size = 3;
  for (const auto* text : texts) size += text->size() + 4;
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "\n  ";
    out += *texts[i];
  }
  out += "\n]";
  return out;
}

}  // namespace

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
    std::int64_t message_count = 0;
    if (auto group = artifacts_by_id.find(session.id); group != artifacts_by_id.end()) {
      message_count = static_cast<std::int64_t>(group->second->chat_messages.size());
    } else if (auto old = previous_by_id.find(session.id); old != previous_by_id.end()) {
      message_count = old->second->message_count;
    }
    listed.insert(session.id);
    entries.push_back(index_entry_for(session, message_count));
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

ChatSessionRecord session_from_index_entry(const SessionIndexEntry& entry) {
  ChatSessionRecord session;
  session.id = entry.id;
  session.title = entry.title;
  session.created_at = entry.created_at;
  session.updated_at = entry.updated_at;
  session.metadata = entry.metadata;
  session.starred = entry.starred;
  return session;
}

Result<void> save_session_index(const fs::path& store_path, const std::vector<SessionIndexSource>& sessions,
                                std::uint64_t pass, SessionIndexMemory& memory, std::int64_t& size_change) {
  size_change = 0;
  std::lock_guard lock(session_index_update_lock());
  auto folder = sessions_dir(store_path);
  if (!folder) return fail(folder.error());
  const fs::path file = *folder / "index.json";

  // The entries the file holds now: as this process wrote them, else read again (an
  // unreadable index counts as empty).
  const bool as_written = memory.known && file_untouched_since_written(file, memory.size);
  std::vector<SessionIndexEntry> read_entries;
  std::optional<std::string> read_text;
  if (!as_written) {
    memory = SessionIndexMemory{};
    if (auto text = read_file_bytes(file)) {
      if (auto parsed = record_io::from_text<std::vector<SessionIndexEntry>>(*text)) {
        read_entries = std::move(*parsed);
      }
      read_text = std::move(*text);
    }
  }
  std::vector<SessionIndexEntry>& old = as_written ? memory.entries : read_entries;
  bool any_archived = false;
  for (const auto& entry : old) any_archived = any_archived || entry.archived;
  // Made only when an entry is not found in its old place.
  std::unordered_map<std::string_view, std::size_t> old_by_id;  // a later entry wins
  auto old_position = [&](std::string_view id) -> std::optional<std::size_t> {
    if (old_by_id.empty() && !old.empty()) {
      old_by_id.reserve(old.size());
      for (std::size_t i = 0; i < old.size(); ++i) old_by_id[old[i].id] = i;
    }
    auto found = old_by_id.find(id);
    if (found == old_by_id.end()) return std::nullopt;
    return found->second;
  };

  // Each new entry is an old one that still fits (its text can be kept) or a new one.
  constexpr std::size_t kNew = static_cast<std::size_t>(-1);
  std::vector<std::size_t> reused;  // old position, or kNew
  std::vector<SessionIndexEntry> made;
  reused.reserve(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const SessionIndexSource& source = sessions[i];
    const ChatSessionRecord& session = *source.session;
    if (as_written && source.unchanged && i < old.size() && !old[i].archived && old[i].id == session.id) {
      reused.push_back(i);
      continue;
    }
    const std::optional<std::size_t> position = old_position(session.id);
    const SessionIndexEntry* previous = position ? &old[*position] : nullptr;
    const std::int64_t count = source.message_count ? *source.message_count
                               : previous           ? previous->message_count
                                                    : 0;
    if (previous && index_entry_matches(*previous, session, count)) {
      reused.push_back(*position);
    } else {
      reused.push_back(kNew);
      made.push_back(index_entry_for(session, count));
    }
  }
  // An archived session has left the store; its entry is the only trace the archived
  // list and unarchiving can find, so it survives the rewrite.
  if (any_archived) {
    std::unordered_set<std::string_view> listed;
    for (const SessionIndexSource& source : sessions) listed.insert(source.session->id);
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (old[i].archived && listed.insert(old[i].id).second) reused.push_back(i);
    }
  }

  bool same_entries = reused.size() == old.size();
  for (std::size_t i = 0; same_entries && i < reused.size(); ++i) same_entries = reused[i] == i;
  if (as_written && same_entries) {
    memory.pass = pass;
    return {};
  }

  // The texts: kept where this process made them, made for the rest.
  std::vector<std::string> texts(reused.size());
  std::vector<const std::string*> text_order(reused.size());
  for (std::size_t i = 0, next_made = 0; i < reused.size(); ++i) {
    if (reused[i] != kNew && as_written && !memory.texts[reused[i]].empty()) {
      text_order[i] = &memory.texts[reused[i]];
    } else {
      texts[i] = index_entry_text(reused[i] == kNew ? made[next_made] : old[reused[i]]);
      text_order[i] = &texts[i];
    }
    if (reused[i] == kNew) ++next_made;
  }
  const std::string text = index_text(text_order);
  if (read_text != text) {
    const std::uintmax_t old_size = file_size_or_zero(file);
    forget_written_file(file);
    // Flushed and renamed like the session files it lists, not synced: a killed
    // process still leaves the old index or the new one, whole, and a save costs no
    // disk round trip for an index that changes with every round.
    if (auto written = replace_file_atomically(file, text, Durability::flushed); !written) {
      memory = SessionIndexMemory{};
      return written;
    }
    size_change = static_cast<std::int64_t>(text.size()) - static_cast<std::int64_t>(old_size);
  }
  remember_file_identity(file);

  SessionIndexMemory next;
  next.known = true;
  next.pass = pass;
  next.size = text.size();
  next.entries.reserve(reused.size());
  next.texts.reserve(reused.size());
  // A session listed twice reuses one old entry twice: the second use copies.
  std::vector<std::size_t> first_use(old.size(), kNew);
  for (std::size_t i = 0, next_made = 0; i < reused.size(); ++i) {
    if (reused[i] == kNew) {
      next.entries.push_back(std::move(made[next_made++]));
      next.texts.push_back(std::move(texts[i]));
    } else if (std::size_t& first = first_use[reused[i]]; first != kNew) {
      next.entries.push_back(next.entries[first]);
      next.texts.push_back(next.texts[first]);
    } else {
      first = i;
      next.entries.push_back(std::move(old[reused[i]]));
      next.texts.push_back(text_order[i] == &texts[i] ? std::move(texts[i]) : std::move(memory.texts[reused[i]]));
    }
  }
  memory = std::move(next);
  return {};
}

}  // namespace vantor::persistence
