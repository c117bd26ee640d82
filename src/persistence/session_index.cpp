#include "persistence/session_index.h"

#include <algorithm>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/payload.h"
#include "helpers/relative_paths.h"
#include "persistence/session_artifacts.h"
#include "persistence/session_files.h"
#include "persistence/store_paths.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "platform/damaged_file.h"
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

}  // namespace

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

// The entry of one session file, from its session line (else its messages), or nothing
// when the file names no session.
std::optional<SessionIndexEntry> entry_from_session_file(const fs::path& file, bool archived) {
  const std::string stem = file.stem().string();
  auto entries = read_session_file_at(file, stem);
  if (!entries) return std::nullopt;
  std::optional<ChatSessionRecord> session;
  for (const SessionFileEntry& entry : *entries) {
    if (const auto* record = std::get_if<ChatSessionRecord>(&entry);
        record && helpers::storage_safe_file_stem(record->id) == stem) {
      session = *record;
      break;
    }
  }
  std::vector<const ChatMessageRecord*> messages;
  for (const SessionFileEntry& entry : *entries) {
    if (const auto* message = std::get_if<ChatMessageRecord>(&entry)) {
      if (!session && helpers::storage_safe_file_stem(message->session_id) != stem) continue;
      if (session && message->session_id != session->id) continue;
      messages.push_back(message);
    }
  }
  if (!session) {
    // Its session line is lost: the session is named by its messages and dated by them.
    if (messages.empty()) return std::nullopt;
    session.emplace();
    session->id = messages.front()->session_id;
    session->created_at = messages.front()->created_at;
    session->updated_at = messages.front()->created_at;
    for (const ChatMessageRecord* message : messages) {
      if (message->session_id != session->id) continue;
      session->created_at = std::min(session->created_at, message->created_at);
      session->updated_at = std::max(session->updated_at, message->created_at);
    }
  }
  std::unordered_set<std::string_view> ids;
  for (const ChatMessageRecord* message : messages) {
    if (message->session_id == session->id) ids.insert(message->id);
  }
  SessionIndexEntry entry = index_entry_for(*session, static_cast<std::int64_t>(ids.size()));
  entry.archived = archived;
  return entry;
}

// The session files of a folder, by name.
std::vector<fs::path> session_files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
    std::error_code entry_error;
    if (entries->path().extension() == ".jsonl" && entries->is_regular_file(entry_error)) {
      files.push_back(entries->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<SessionIndexEntry> session_index_from_files(const fs::path& store_path) {
  std::vector<SessionIndexEntry> entries;
  std::unordered_set<std::string> listed;
  auto add_folder = [&](const fs::path& folder, bool archived) {
    for (const fs::path& file : session_files_in(folder)) {
      auto entry = entry_from_session_file(file, archived);
      if (entry && listed.insert(entry->id).second) entries.push_back(std::move(*entry));
    }
  };
  if (auto folder = sessions_dir(store_path)) add_folder(*folder, false);
  if (auto root = store_root_from_store_path(store_path)) add_folder(*root / "archived", true);
  return entries;
}

Result<std::vector<SessionIndexEntry>> recover_damaged_session_index(const fs::path& store_path,
                                                                     std::string_view reason) {
  auto folder = sessions_dir(store_path);
  if (!folder) return fail(folder.error());
  const fs::path file = *folder / "index.json";
  forget_written_file(file);
  auto aside = platform::set_damaged_file_aside(file, platform::SetAside::move);
  std::vector<SessionIndexEntry> entries = session_index_from_files(store_path);
  std::size_t archived = 0;
  for (const auto& entry : entries) archived += entry.archived ? 1 : 0;
  Result<void> written = write_session_index(store_path, entries);
  platform::DamagedFileNotice notice;
  notice.file = file.string();
  notice.reason = std::string(reason);
  if (aside) {
    notice.aside = aside->string();
  } else {
    notice.reason += "; setting it aside failed: " + aside.error();
  }
  notice.outcome = fmt::format("rebuilt from the session files: {} session{}, {} archived", entries.size() - archived,
                               entries.size() - archived == 1 ? "" : "s", archived);
  if (!written) notice.outcome += "; writing the rebuilt index failed: " + written.error();
  platform::report_damaged_file(std::move(notice));
  if (!written) return fail(written.error());
  return entries;
}

Result<std::vector<SessionIndexEntry>> load_session_index_recovering(const fs::path& store_path) {
  auto folder = sessions_dir(store_path);
  if (!folder) return fail(folder.error());
  auto text = read_file_bytes(*folder / "index.json");
  if (!text) return fail(text.error());
  auto entries = record_io::from_text<std::vector<SessionIndexEntry>>(*text);
  if (entries) return entries;
  return recover_damaged_session_index(store_path, entries.error());
}

namespace {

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
                                std::uint64_t pass, SessionIndexMemory& memory, std::int64_t& size_change,
                                bool* rewrote) {
  size_change = 0;
  if (rewrote) *rewrote = false;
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
        read_text = std::move(*text);
      } else if (auto rebuilt = recover_damaged_session_index(store_path, parsed.error())) {
        // Damaged since this process read it: the archived entries come back from the
        // archived files, and the file the save compares with is the one just written.
        read_entries = std::move(*rebuilt);
        if (auto written = read_file_bytes(file)) read_text = std::move(*written);
      }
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
    if (rewrote) *rewrote = true;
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
