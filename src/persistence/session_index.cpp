#include "persistence/session_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/payload.h"
#include "helpers/relative_paths.h"
#include "persistence/repeated_ids.h"
#include "persistence/session_artifacts.h"
#include "persistence/session_files.h"
#include "persistence/store_paths.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "platform/damaged_file.h"
#include "record_io/codec.h"

namespace vantor::persistence {

// The journal's first line and its change lines (see kSessionIndexJournalFileName).
struct SessionIndexJournalHeader {
  std::int64_t index_size = 0;
  std::string index_hash;
};
struct SessionIndexJournalPut {
  std::int64_t at = 0;
  SessionIndexEntry entry;
};
struct SessionIndexJournalLine {
  std::vector<std::string> drop;
  std::vector<SessionIndexJournalPut> put;
};

VANTOR_DECLARE_RECORD_IO(SessionIndexJournalHeader);
VANTOR_DECLARE_RECORD_IO(SessionIndexJournalPut);
VANTOR_DECLARE_RECORD_IO(SessionIndexJournalLine);

}  // namespace vantor::persistence

namespace vantor {

VANTOR_RECORD(persistence::SessionIndexJournalHeader, "SessionIndexJournalHeader",
    required("indexSize", &R::index_size), required("indexHash", &R::index_hash));

VANTOR_RECORD(persistence::SessionIndexJournalPut, "SessionIndexJournalPut",
    required("at", &R::at), required("entry", &R::entry));

VANTOR_RECORD(persistence::SessionIndexJournalLine, "SessionIndexJournalLine",
    required("drop", &R::drop), required("put", &R::put));

VANTOR_RECORD(persistence::SessionIndexEntry, "SessionIndexEntry",
    required("id", &R::id), required("title", &R::title), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at), optional("metadata", &R::metadata),
    defaulted("archived", &R::archived), optional("archivedAt", &R::archived_at),
    defaulted("starred", &R::starred), defaulted("messageCount", &R::message_count),
    optional("workingDirectory", &R::working_directory));
}  // namespace vantor

namespace vantor::persistence {

namespace fs = std::filesystem;

VANTOR_DEFINE_RECORD_IO(SessionIndexEntry)
VANTOR_DEFINE_RECORD_IO(SessionIndexJournalHeader)
VANTOR_DEFINE_RECORD_IO(SessionIndexJournalPut)
VANTOR_DEFINE_RECORD_IO(SessionIndexJournalLine)

std::mutex& session_index_update_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

std::optional<std::string> working_directory_of(const store::ChatSessionRecord& session) {
  if (!session.metadata) return std::nullopt;
  return payload_string(*session.metadata, "workingDirectory");
}

SessionIndexEntry index_entry_for(const store::ChatSessionRecord& session, std::int64_t message_count) {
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

namespace {

// Stable across processes and builds: it names an index text inside the journal.
std::uint64_t index_text_hash(std::string_view text) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    hash = (hash ^ word) * kPrime;
    hash ^= hash >> 32;
  }
  for (; at < text.size(); ++at) hash = (hash ^ static_cast<unsigned char>(text[at])) * kPrime;
  return hash ^ text.size();
}

std::string journal_header_line(std::size_t index_size, std::uint64_t index_hash) {
  SessionIndexJournalHeader header;
  header.index_size = static_cast<std::int64_t>(index_size);
  header.index_hash = fmt::format("{:016x}", index_hash);
  return record_io::to_text(header) + "\n";
}

// The entries while the journal's lines are applied. A put whose place holds its own
// id, in a line that drops nothing, replaces that entry where it stands (a round's
// change); anything else is done the long way, on as much of the front of the list as
// the line reaches: its drops and the entries of its put ids, found through the number
// of entries of each id, and its places. A new session's entry goes in before the
// archived ones, which end the list, so such a line moves the few entries before its
// place rather than every entry after it: the entries are kept last first for that.
class JournalTarget {
 public:
  explicit JournalTarget(std::vector<SessionIndexEntry>& entries) : entries_(entries) {}
  JournalTarget(const JournalTarget&) = delete;
  JournalTarget& operator=(const JournalTarget&) = delete;
  ~JournalTarget() {
    if (reversed_) std::reverse(entries_.begin(), entries_.end());
  }

  // False, with the list as it was, for a line that cannot be applied.
  bool apply(SessionIndexJournalLine& line) {
    const std::size_t size = entries_.size();
    auto at = [&](std::size_t place) -> SessionIndexEntry& {
      return reversed_ ? entries_[size - 1 - place] : entries_[place];
    };
    bool in_place = line.drop.empty();
    for (const auto& put : line.put) {
      in_place = in_place && put.at >= 0 && static_cast<std::size_t>(put.at) < size &&
                 at(static_cast<std::size_t>(put.at)).id == put.entry.id;
    }
    if (in_place) {
      for (auto& put : line.put) at(static_cast<std::size_t>(put.at)) = std::move(put.entry);
      return true;
    }
    if (!reversed_) {
      std::reverse(entries_.begin(), entries_.end());
      reversed_ = true;
      counts_.reserve(size);
      for (const auto& entry : entries_) ++counts_[entry.id];
    }
    std::unordered_set<std::string_view> leaving(line.drop.begin(), line.drop.end());
    for (const auto& put : line.put) leaving.insert(put.entry.id);
    std::size_t needed = 0;
    for (std::string_view id : leaving) {
      if (auto found = counts_.find(id); found != counts_.end()) needed += found->second;
    }
    // Checked before anything moves: the places rise and each lies within the list.
    std::size_t reach = 0;
    std::int64_t last = -1;
    for (std::size_t k = 0; k < line.put.size(); ++k) {
      const std::int64_t place = line.put[k].at;
      if (place <= last || static_cast<std::size_t>(place) > size - needed + k) return false;
      last = place;
      reach = std::max(reach, static_cast<std::size_t>(place) - k + needed);
    }
    std::size_t scanned = 0;
    for (std::size_t found = 0; found < needed; ++scanned) {
      if (scanned >= size) return false;
      if (leaving.contains(entries_[size - 1 - scanned].id)) ++found;
    }
    reach = std::max(reach, scanned);
    std::vector<SessionIndexEntry> front;
    front.reserve(reach - needed + line.put.size());
    for (std::size_t place = 0; place < reach; ++place) {
      SessionIndexEntry& entry = entries_[size - 1 - place];
      if (!leaving.contains(entry.id)) {
        front.push_back(std::move(entry));
      } else if (auto count = counts_.find(entry.id); count != counts_.end() && --count->second == 0) {
        counts_.erase(count);
      }
    }
    for (auto& put : line.put) {
      ++counts_[put.entry.id];
      front.insert(front.begin() + put.at, std::move(put.entry));
    }
    entries_.resize(size - reach);
    for (std::size_t k = front.size(); k-- > 0;) entries_.push_back(std::move(front[k]));
    return true;
  }

 private:
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  std::vector<SessionIndexEntry>& entries_;
  bool reversed_ = false;
  std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> counts_;
};

// Applies the journal in `folder` to the entries read from `index_text`; fills the
// journal's size and whether it can take more lines.
void apply_session_index_journal(const fs::path& folder, std::string_view index_text, std::uint64_t index_hash,
                                 ReadSessionIndex& read) {
  read.journal_size = 0;
  read.journal_appendable = true;
  const fs::path path = folder / kSessionIndexJournalFileName;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return;
  auto text = read_file_bytes(path);
  // Unreadable or naming another text: the next save writes the index whole, which
  // removes it.
  read.journal_appendable = false;
  if (!text) return;
  std::string_view rest = *text;
  const std::size_t header_end = rest.find('\n');
  if (header_end == std::string_view::npos) return;
  auto header = record_io::from_text<SessionIndexJournalHeader>(rest.substr(0, header_end));
  if (!header || header->index_size != static_cast<std::int64_t>(index_text.size()) ||
      header->index_hash != fmt::format("{:016x}", index_hash)) {
    return;
  }
  rest.remove_prefix(header_end + 1);
  JournalTarget entries(read.entries);
  bool whole = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A last line cut short by a crash was never answered: it counts for nothing.
    if (end == std::string_view::npos) {
      whole = false;
      break;
    }
    auto line = record_io::from_text<SessionIndexJournalLine>(rest.substr(0, end));
    if (!line || !entries.apply(*line)) {
      whole = false;
      break;
    }
    rest.remove_prefix(end + 1);
  }
  read.journal_size = text->size();
  read.journal_appendable = whole;
}

bool ids_unique(const std::vector<SessionIndexEntry>& entries) { return !repeats_an_id(entries); }

// No id stands twice among the entries and the block after them.
bool ids_unique(const SessionIndexMemory& memory) {
  const auto& block = memory.archived;
  if (!ids_unique(memory.entries) || block.ids.size() != block.entries.size()) return false;
  return std::none_of(memory.entries.begin(), memory.entries.end(),
                      [&](const SessionIndexEntry& entry) { return block.ids.contains(entry.id); });
}

void remove_session_index_journal(const fs::path& folder) {
  const fs::path path = folder / kSessionIndexJournalFileName;
  std::error_code ignored;
  fs::remove(path, ignored);
  forget_written_file(path);
}

}  // namespace

Result<ReadSessionIndex> read_session_index(const fs::path& store_path) {
  auto folder = sessions_dir(store_path);
  if (!folder) return fail(folder.error());
  ReadSessionIndex read;
  auto text = read_file_bytes(*folder / "index.json", &read.inode);
  if (!text) return fail(text.error());
  auto entries = record_io::from_text<std::vector<SessionIndexEntry>>(*text);
  if (!entries) return fail(entries.error());
  read.entries = std::move(*entries);
  read.size = text->size();
  read.hash = index_text_hash(*text);
  apply_session_index_journal(*folder, *text, read.hash, read);
  return read;
}

Result<std::vector<SessionIndexEntry>> load_session_index(const fs::path& store_path) {
  auto read = read_session_index(store_path);
  if (!read) return fail(read.error());
  return std::move(read->entries);
}

Result<void> write_session_index(const fs::path& store_path,
                                 const std::vector<SessionIndexEntry>& entries) {
  auto folder = sessions_dir(store_path);
  if (!folder) return fail(folder.error());
  if (auto written = platform::replace_file_atomically(*folder / "index.json", record_io::to_text(entries, 2)); !written) {
    return written;
  }
  remove_session_index_journal(*folder);
  return {};
}

namespace {

// The entry of one session file, from its session line (else its messages), or nothing
// when the file names no session.
std::optional<SessionIndexEntry> entry_from_session_file(const fs::path& file, bool archived) {
  const std::string stem = file.stem().string();
  auto entries = read_session_file_at(file, stem);
  if (!entries) return std::nullopt;
  std::optional<store::ChatSessionRecord> session;
  for (const SessionFileEntry& entry : *entries) {
    if (const auto* record = std::get_if<store::ChatSessionRecord>(&entry);
        record && helpers::storage_safe_file_stem(record->id) == stem) {
      session = *record;
      break;
    }
  }
  std::vector<const store::ChatMessageRecord*> messages;
  for (const SessionFileEntry& entry : *entries) {
    if (const auto* message = std::get_if<store::ChatMessageRecord>(&entry)) {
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
    for (const store::ChatMessageRecord* message : messages) {
      if (message->session_id != session->id) continue;
      session->created_at = std::min(session->created_at, message->created_at);
      session->updated_at = std::max(session->updated_at, message->created_at);
    }
  }
  std::unordered_set<std::string_view> ids;
  for (const store::ChatMessageRecord* message : messages) {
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
    notice.reason += "; setting it aside failed: " + aside.error().message();
  }
  notice.outcome = fmt::format("rebuilt from the session files: {} session{}, {} archived", entries.size() - archived,
                               entries.size() - archived == 1 ? "" : "s", archived);
  if (!written) notice.outcome += "; writing the rebuilt index failed: " + written.error().message();
  platform::report_damaged_file(std::move(notice));
  if (!written) return fail(written.error());
  return entries;
}

Result<std::vector<SessionIndexEntry>> load_session_index_recovering(const fs::path& store_path) {
  auto folder = sessions_dir(store_path);
  if (!folder) return fail(folder.error());
  if (auto text = read_file_bytes(*folder / "index.json"); !text) return fail(text.error());
  auto read = read_session_index(store_path);
  if (read) return std::move(read->entries);
  return recover_damaged_session_index(store_path, read.error().message());
}

namespace {

// True when `index_entry_for(session, message_count)` would give exactly this entry.
bool index_entry_matches(const SessionIndexEntry& entry, const store::ChatSessionRecord& session,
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
    const std::vector<store::ChatSessionRecord>& sessions,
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

Result<void> fold_session_index_journal(const fs::path& store_path, SessionIndexMemory& memory) {
  std::lock_guard lock(session_index_update_lock());
  auto folder = sessions_dir(store_path);
  if (!folder) return fail(folder.error());
  std::error_code error;
  if (!fs::exists(fs::symlink_status(*folder / kSessionIndexJournalFileName, error))) return {};
  memory = SessionIndexMemory{};
  auto read = read_session_index(store_path);
  // An index that cannot be read is left to the next start's recovery.
  if (!read) return {};
  return write_session_index(store_path, read->entries);
}

store::ChatSessionRecord session_from_index_entry(const SessionIndexEntry& entry) {
  store::ChatSessionRecord session;
  session.id = entry.id;
  session.title = entry.title;
  session.created_at = entry.created_at;
  session.updated_at = entry.updated_at;
  session.metadata = entry.metadata;
  session.starred = entry.starred;
  return session;
}

namespace {

constexpr std::size_t kNew = static_cast<std::size_t>(-1);
// The most entries one journal line carries: a save that changes more (a reload, a
// reorder) writes the index whole.
constexpr std::size_t kMostJournalPuts = 64;
// The journal is folded into the index once it would outgrow the index, or this much
// when the index is smaller: a round then costs its own line, and now and then a share
// of one whole write.
constexpr std::size_t kJournalFloorBytes = 64 * 1024;

// Which of the old positions the new list reuses, in an order that keeps them: the
// longest increasing run of `reused` (a plain change keeps every reused entry).
std::vector<bool> kept_old_positions(const std::vector<std::size_t>& reused, std::size_t old_size) {
  std::vector<bool> kept(old_size, false);
  std::size_t last = kNew;
  bool increasing = true;
  for (std::size_t position : reused) {
    if (position == kNew) continue;
    if (last != kNew && position <= last) {
      increasing = false;
      break;
    }
    last = position;
  }
  if (increasing) {
    for (std::size_t position : reused) {
      if (position != kNew) kept[position] = true;
    }
    return kept;
  }
  // Patience sorting: tails[k] is the index into `reused` ending the best run of k+1.
  std::vector<std::size_t> tails, before(reused.size(), kNew);
  for (std::size_t i = 0; i < reused.size(); ++i) {
    if (reused[i] == kNew) continue;
    auto at = std::lower_bound(tails.begin(), tails.end(), reused[i],
                               [&](std::size_t tail, std::size_t value) { return reused[tail] < value; });
    if (at != tails.begin()) before[i] = *(at - 1);
    if (at == tails.end()) {
      tails.push_back(i);
    } else {
      *at = i;
    }
  }
  for (std::size_t i = tails.empty() ? kNew : tails.back(); i != kNew; i = before[i]) kept[reused[i]] = true;
  return kept;
}

// Writes the journal line (after the header when the journal is made) at its end, in
// one write. A failure may leave a part of the line, which the next read counts for
// nothing and the next save, reading again, folds away.
Result<void> append_journal_text(const fs::path& path, bool create, std::string_view text, bool sync = false) {
  const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_TRUNC : O_APPEND);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return fail(last_os_error());
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      auto error = fail(last_os_error());
      ::close(fd);
      return error;
    }
    done += static_cast<std::size_t>(written);
  }
  if (sync && ::fdatasync(fd) != 0) {
    auto error = fail(last_os_error());
    ::close(fd);
    return error;
  }
  if (::close(fd) != 0) return fail(last_os_error());
  return {};
}

// The index and its journal are, as far as this process knows, as `memory` says they
// were left.
bool files_as_in_memory(const fs::path& file, const fs::path& journal, const SessionIndexMemory& memory) {
  if (!memory.known || !file_untouched_since_written(file, memory.size)) return false;
  if (memory.journal_size == 0) {
    std::error_code error;
    return !fs::exists(fs::symlink_status(journal, error));
  }
  return file_untouched_since_written(journal, memory.journal_size);
}

// The archived block moves into the list before it (an archived entry must be found or
// changed where the block would hide it, or a session's id stands in it).
void flatten_archived_block(SessionIndexMemory& memory) {
  auto& block = memory.archived;
  memory.entries.reserve(memory.entries.size() + block.entries.size());
  memory.texts.reserve(memory.texts.size() + block.texts.size());
  for (std::size_t k = block.entries.size(); k-- > 0;) {
    memory.entries.push_back(std::move(block.entries[k]));
    memory.texts.push_back(std::move(block.texts[k]));
  }
  block = {};
}


}  // namespace

void settle_archived_block(SessionIndexMemory& memory) {
  if (!memory.known || !memory.unique_ids || memory.texts.size() != memory.entries.size()) return;
  auto& block = memory.archived;
  while (!memory.entries.empty() && memory.entries.back().archived) {
    block.ids.insert(memory.entries.back().id);
    block.entries.push_back(std::move(memory.entries.back()));
    block.texts.push_back(std::move(memory.texts.back()));
    memory.entries.pop_back();
    memory.texts.pop_back();
  }
}

Result<void> save_session_index(const fs::path& store_path, const std::vector<SessionIndexSource>& sessions,
                                std::uint64_t pass, SessionIndexMemory& memory, std::int64_t& size_change,
                                fs::path* written) {
  size_change = 0;
  if (written) written->clear();
  std::lock_guard lock(session_index_update_lock());
  auto folder = sessions_dir(store_path);
  if (!folder) return fail(folder.error());
  const fs::path file = *folder / "index.json";
  const fs::path journal = *folder / kSessionIndexJournalFileName;

  // The entries the files hold now: as this process wrote them, else read again (an
  // unreadable index counts as empty).
  const bool as_written = files_as_in_memory(file, journal, memory);
  std::vector<SessionIndexEntry> read_entries;
  // What the files read hold, when they could be read: the index text's size and hash
  // and the journal's state, for a change the journal can take.
  std::optional<ReadSessionIndex> read_files;
  if (!as_written) {
    memory = SessionIndexMemory{};
    auto read = read_session_index(store_path);
    std::error_code missing;
    if (!read && fs::exists(fs::symlink_status(file, missing))) {
      if (auto rebuilt = recover_damaged_session_index(store_path, read.error().message())) {
        // Damaged since this process read it: the archived entries come back from the
        // archived files, and the files the save compares with are those just written.
        read = read_session_index(store_path);
      }
    }
    if (read) {
      read_entries = std::move(read->entries);
      read_files.emplace(std::move(*read));
    }
  }
  // The block of archived entries stays apart unless a session's id stands in it (a
  // session brought back): then every entry is looked at.
  if (as_written && !memory.archived.entries.empty()) {
    for (const SessionIndexSource& source : sessions) {
      if (memory.archived.ids.contains(source.session->id)) {
        flatten_archived_block(memory);
        break;
      }
    }
  }
  // The entries before the block (all of them when read again).
  std::vector<SessionIndexEntry>& old = as_written ? memory.entries : read_entries;
  bool any_archived = false;
  for (const auto& entry : old) any_archived = any_archived || entry.archived;
  // Made only when an entry is not found in its old place.
  std::unordered_map<std::string_view, std::size_t> old_by_id;  // a later entry wins
  auto old_position = [&](std::size_t place, std::string_view id) -> std::optional<std::size_t> {
    if (place < old.size() && old[place].id == id) return place;
    if (old_by_id.empty() && !old.empty()) {
      old_by_id.reserve(old.size());
      for (std::size_t i = 0; i < old.size(); ++i) old_by_id[old[i].id] = i;
    }
    auto found = old_by_id.find(id);
    if (found == old_by_id.end()) return std::nullopt;
    return found->second;
  };

  // Each new entry is an old one that still fits (its text can be kept) or a new one;
  // a new one notes the old place of its id, if any.
  std::vector<std::size_t> reused;  // old position, or kNew
  std::vector<SessionIndexEntry> made;
  std::vector<std::size_t> made_origin;
  reused.reserve(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const SessionIndexSource& source = sessions[i];
    const store::ChatSessionRecord& session = *source.session;
    if (as_written && source.unchanged && i < old.size() && !old[i].archived && old[i].id == session.id) {
      reused.push_back(i);
      continue;
    }
    const std::optional<std::size_t> position = old_position(i, session.id);
    const SessionIndexEntry* previous = position ? &old[*position] : nullptr;
    const std::int64_t count = source.message_count ? *source.message_count
                               : previous           ? previous->message_count
                                                    : 0;
    if (previous && index_entry_matches(*previous, session, count)) {
      reused.push_back(*position);
    } else {
      reused.push_back(kNew);
      made.push_back(index_entry_for(session, count));
      made_origin.push_back(position ? *position : kNew);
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
  if (same_entries && (as_written || read_files)) {
    if (!as_written) {
      memory.known = true;
      memory.entries = std::move(read_entries);
      memory.texts.assign(memory.entries.size(), std::string());
      memory.size = read_files->size;
      memory.hash = read_files->hash;
      memory.journal_size = read_files->journal_size;
      memory.journal_appendable = read_files->journal_appendable;
      memory.unique_ids = ids_unique(memory.entries);
      remember_file_identity(file, read_files->inode);
      if (memory.journal_size > 0) remember_file_identity(journal);
    }
    memory.pass = pass;
    settle_archived_block(memory);
    return {};
  }

  // The state of the files the change starts from.
  const std::size_t index_size = as_written ? memory.size : read_files ? read_files->size : 0;
  const std::uint64_t index_hash = as_written ? memory.hash : read_files ? read_files->hash : 0;
  const std::size_t journal_size = as_written ? memory.journal_size : read_files ? read_files->journal_size : 0;
  const bool journal_appendable = as_written ? memory.journal_appendable : read_files && read_files->journal_appendable;
  const bool unique = as_written ? memory.unique_ids : read_files && ids_unique(old);

  // The change as one journal line, when the index on disk is known and the line can
  // say it: few entries put, no id standing twice afterwards.
  std::string line;
  if ((as_written || read_files) && journal_appendable && unique) {
    const std::vector<bool> kept = kept_old_positions(reused, old.size());
    SessionIndexJournalLine change;
    std::vector<bool> referenced(old.size(), false), reused_once(old.size(), false);
    std::unordered_set<std::string_view> put_ids;
    bool expressible = true;
    for (std::size_t i = 0, next_made = 0; expressible && i < reused.size(); ++i) {
      const bool is_made = reused[i] == kNew;
      const std::size_t origin = is_made ? made_origin[next_made] : reused[i];
      const SessionIndexEntry* entry = is_made ? &made[next_made] : &old[reused[i]];
      if (is_made) ++next_made;
      if (!is_made && reused_once[reused[i]]) {
        expressible = false;  // a session listed twice
        break;
      }
      if (!is_made) reused_once[reused[i]] = true;
      if (!is_made && kept[reused[i]]) continue;
      if (change.put.size() == kMostJournalPuts || (origin != kNew && (kept[origin] || referenced[origin])) ||
          !put_ids.insert(entry->id).second) {
        expressible = false;
        break;
      }
      if (origin != kNew) referenced[origin] = true;
      change.put.push_back({static_cast<std::int64_t>(i), *entry});
    }
    for (std::size_t i = 0; expressible && i < old.size(); ++i) {
      if (!kept[i] && !referenced[i]) change.drop.push_back(old[i].id);
    }
    expressible = expressible && change.drop.size() + change.put.size() <= kMostJournalPuts;
    if (expressible) {
      line = record_io::to_text(change) + "\n";
      if (journal_size == 0) line = journal_header_line(index_size, index_hash) + line;
      if (journal_size + line.size() > std::max(index_size, kJournalFloorBytes)) line.clear();
    }
  }

  std::vector<std::string> texts(reused.size());
  std::size_t next_size = index_size;
  std::uint64_t next_hash = index_hash;
  std::size_t next_journal_size = 0;
  if (!line.empty()) {
    // One synced line: the index file itself stays as it is.
    if (auto appended = append_journal_text(journal, journal_size == 0, line); !appended) {
      memory = SessionIndexMemory{};
      return appended;
    }
    remember_file_identity(journal);
    next_journal_size = journal_size + line.size();
    size_change = static_cast<std::int64_t>(line.size());
    if (written) *written = journal;
  } else {
    // The texts: kept where this process made them, made for the rest.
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
    // The block ends the list, its newest entry first.
    for (std::size_t k = memory.archived.entries.size(); k-- > 0;) {
      std::string& kept = memory.archived.texts[k];
      if (kept.empty()) kept = index_entry_text(memory.archived.entries[k]);
      text_order.push_back(&kept);
    }
    const std::string text = index_text(text_order);
    const std::uintmax_t old_size = file_size_or_zero(file);
    const std::uintmax_t old_journal_size = journal_size > 0 ? file_size_or_zero(journal) : 0;
    forget_written_file(file);
    // Flushed and renamed like the session files it lists, and synced by the save with
    // them; synced here when a journal is to go, which must not go before the index
    // holds its lines.
    const platform::Durability durability = journal_size > 0 || !journal_appendable ? platform::Durability::synced : platform::Durability::flushed;
    if (auto replaced = platform::replace_file_atomically(file, text, durability); !replaced) {
      memory = SessionIndexMemory{};
      return replaced;
    }
    if (journal_size > 0 || !journal_appendable) remove_session_index_journal(*folder);
    remember_file_identity(file);
    size_change = static_cast<std::int64_t>(text.size()) - static_cast<std::int64_t>(old_size) -
                  static_cast<std::int64_t>(old_journal_size);
    next_size = text.size();
    next_hash = index_text_hash(text);
    if (written) *written = file;
  }

  // Each entry where it was (a round's change): the memory is updated where it stands
  // rather than rebuilt entry by entry.
  bool in_place = as_written && reused.size() == old.size();
  for (std::size_t i = 0, next_made = 0; in_place && i < reused.size(); ++i) {
    in_place = reused[i] == i || (reused[i] == kNew && made_origin[next_made++] == i);
  }
  if (in_place) {
    for (std::size_t i = 0, next_made = 0; i < reused.size(); ++i) {
      if (reused[i] == kNew) {
        memory.entries[i] = std::move(made[next_made++]);
        memory.texts[i] = std::move(texts[i]);
      } else if (!texts[i].empty()) {
        memory.texts[i] = std::move(texts[i]);
      }
    }
    memory.pass = pass;
    memory.size = next_size;
    memory.hash = next_hash;
    memory.journal_size = next_journal_size;
    memory.journal_appendable = true;
    settle_archived_block(memory);
    return {};
  }

  SessionIndexMemory next;
  next.known = true;
  next.pass = pass;
  next.size = next_size;
  next.hash = next_hash;
  next.journal_size = next_journal_size;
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
      std::string kept_text;
      if (!texts[i].empty()) {
        kept_text = std::move(texts[i]);
      } else if (as_written) {
        kept_text = std::move(memory.texts[reused[i]]);
      }
      next.texts.push_back(std::move(kept_text));
    }
  }
  next.archived = std::move(memory.archived);
  next.unique_ids = line.empty() ? ids_unique(next) : true;
  memory = std::move(next);
  settle_archived_block(memory);
  return {};
}

Result<bool> save_session_index_in_place(const fs::path& store_path, const std::vector<SessionIndexPlace>& places,
                                         std::uint64_t pass, SessionIndexMemory& memory, std::int64_t& size_change,
                                         fs::path* written) {
  size_change = 0;
  if (written) written->clear();
  std::lock_guard lock(session_index_update_lock());
  if (!memory.known || !memory.unique_ids || !memory.journal_appendable || memory.texts.size() != memory.entries.size()) {
    return false;
  }
  auto folder = sessions_dir(store_path);
  if (!folder) return fail(folder.error());
  const fs::path file = *folder / "index.json";
  const fs::path journal = *folder / kSessionIndexJournalFileName;
  if (!files_as_in_memory(file, journal, memory)) return false;

  SessionIndexJournalLine change;
  for (const SessionIndexPlace& place : places) {
    const store::ChatSessionRecord& session = *place.source.session;
    if (place.at >= memory.entries.size()) return false;
    const SessionIndexEntry& old = memory.entries[place.at];
    if (old.id != session.id || old.archived) return false;
    const std::int64_t count = place.source.message_count ? *place.source.message_count : old.message_count;
    if (place.source.unchanged || index_entry_matches(old, session, count)) continue;
    if (change.put.size() == kMostJournalPuts) return false;
    change.put.push_back({static_cast<std::int64_t>(place.at), index_entry_for(session, count)});
  }
  if (change.put.empty()) {
    memory.pass = pass;
    return true;
  }
  std::string line = record_io::to_text(change) + "\n";
  if (memory.journal_size == 0) line = journal_header_line(memory.size, memory.hash) + line;
  // A journal grown to the index's size is folded by a whole write.
  if (memory.journal_size + line.size() > std::max(memory.size, kJournalFloorBytes)) return false;
  if (auto appended = append_journal_text(journal, memory.journal_size == 0, line); !appended) {
    memory = SessionIndexMemory{};
    return fail(appended.error());
  }
  remember_file_identity(journal);
  for (auto& put : change.put) {
    const auto at = static_cast<std::size_t>(put.at);
    memory.entries[at] = std::move(put.entry);
    // Made again when the index is next written whole.
    memory.texts[at].clear();
  }
  memory.journal_size += line.size();
  memory.pass = pass;
  size_change = static_cast<std::int64_t>(line.size());
  if (written) *written = journal;
  return true;
}

namespace {

// Waits until the bytes of a file written earlier are on the disk.
Result<void> sync_written_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(last_os_error());
  if (::fdatasync(fd) != 0) {
    auto error = fail(last_os_error());
    ::close(fd);
    return error;
  }
  if (::close(fd) != 0) return fail(last_os_error());
  return {};
}

}  // namespace

Result<void> mark_session_index_entry(const fs::path& store_path, std::string_view session_id,
                                      std::optional<std::int64_t> archived_at, SessionIndexMemory& memory) {
  std::lock_guard lock(session_index_update_lock());
  auto folder = sessions_dir(store_path);
  if (!folder) return fail(folder.error());
  const fs::path file = *folder / "index.json";
  const fs::path journal = *folder / kSessionIndexJournalFileName;
  auto mark = [&](SessionIndexEntry& entry) {
    entry.archived = archived_at.has_value();
    entry.archived_at = archived_at;
  };

  if (memory.unique_ids && memory.journal_appendable && memory.texts.size() == memory.entries.size() &&
      files_as_in_memory(file, journal, memory)) {
    auto place_of = [&]() -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < memory.entries.size(); ++i) {
        if (memory.entries[i].id == session_id) return i;
      }
      return std::nullopt;
    };
    std::optional<std::size_t> at = place_of();
    if (!at && memory.archived.ids.contains(std::string(session_id))) {
      flatten_archived_block(memory);
      at = place_of();
    }
    // No entry has the id: the files already say what a whole write would.
    if (!at) return {};
    SessionIndexJournalLine change;
    change.put.push_back({static_cast<std::int64_t>(*at), memory.entries[*at]});
    mark(change.put.back().entry);
    std::string line = record_io::to_text(change) + "\n";
    const bool create = memory.journal_size == 0;
    if (create) line = journal_header_line(memory.size, memory.hash) + line;
    if (memory.journal_size + line.size() <= std::max(memory.size, kJournalFloorBytes)) {
      // Answered as done: the line is synced, and with a new journal the index it names
      // (which a background save may have left unsynced) and the journal's name.
      auto appended = append_journal_text(journal, create, line, true);
      if (appended && create) appended = sync_written_file(file);
      if (appended && create) appended = platform::sync_folder(*folder);
      if (!appended) {
        memory = SessionIndexMemory{};
        return appended;
      }
      remember_file_identity(journal);
      memory.entries[*at] = std::move(change.put.back().entry);
      memory.texts[*at].clear();
      memory.journal_size += line.size();
      return {};
    }
  }

  // Read, changed and written whole (a journal due to be folded goes with it).
  memory = SessionIndexMemory{};
  auto loaded = load_session_index_recovering(store_path);
  std::vector<SessionIndexEntry> entries = loaded ? std::move(*loaded) : std::vector<SessionIndexEntry>{};
  for (auto& entry : entries) {
    if (entry.id == session_id) {
      mark(entry);
      break;
    }
  }
  return write_session_index(store_path, entries);
}

}  // namespace vantor::persistence
