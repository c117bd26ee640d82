#include "persistence/store_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "auth/settings_data.h"
#include "auth/settings_projection.h"
#include "base/async.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "official_support/api_key_texts.h"
#include "persistence/record_journal.h"
#include "persistence/save_ledger.h"
#include "persistence/session_file.h"
#include "persistence/session_files.h"
#include "persistence/session_index.h"
#include "persistence/shared_texts.h"
#include "persistence/store_document.h"
#include "persistence/store_paths.h"
#include "persistence/store_journal.h"
#include "persistence/store_snapshot.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "record_io/codec.h"

namespace vantor::persistence {

namespace fs = std::filesystem;

namespace {

// How long the total of the sessions folder is trusted before it is counted again, so
// that files others put there count towards the disk budget too.
constexpr std::chrono::seconds kSessionsFolderRecount{60};

// Counts the regular files directly in the folder as the disk retention does: a folder
// that cannot be listed counts as empty, entries that cannot be read are passed over.
void count_sessions_folder(const fs::path& folder, SaveLedger& ledger) {
  std::uintmax_t total = 0;
  std::error_code error;
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
    std::error_code entry_error;
    if (!entries->is_regular_file(entry_error) || entry_error) continue;
    const std::uintmax_t size = entries->file_size(entry_error);
    if (!entry_error) total += size;
  }
  ledger.sessions_folder_bytes = total;
  ledger.sessions_folder_counted_at = std::chrono::steady_clock::now();
}

void add_to_sessions_folder(SaveLedger& ledger, std::int64_t size_change) {
  if (!ledger.sessions_folder_bytes) return;
  const auto total = static_cast<std::int64_t>(*ledger.sessions_folder_bytes) + size_change;
  ledger.sessions_folder_bytes = static_cast<std::uintmax_t>(std::max<std::int64_t>(total, 0));
}

// The session's records as its files hold them: each id once, the first one kept.
// Copied only when the store repeats an id (the snapshot noted it), which it normally
// does not.
template <class Session>
auto& deduplicated(Session& session, std::optional<PersistedSessionArtifacts>& storage) {
  if (session.ids_unique) return session.artifacts;
  storage = session.artifacts;
  dedupe_session_artifacts(*storage);
  return *storage;
}

// The record's session file line, its long texts escaped once for the whole save and
// standing in the text as the shared escaped texts.
template <class Record>
void append_line_sharing_texts(PiecedText& out, Record& record, SharedTexts& shared) {
  shared.write(out, long_text_fields(record), [&](std::string& text) { append_session_file_line(text, record); });
}

// The largest session line rewritten in place: it stays within the file's first page,
// so a reader or a kill sees the old line or the new one, never a mix.
constexpr std::size_t kLargestLineRewrittenInPlace = 4096;

// Writes all of `text` at `offset`. (Not through O_APPEND: Linux then puts every
// pwrite at the end too.)
bool write_all(int fd, std::string_view text, off_t offset) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written =
        ::pwrite(fd, text.data() + done, text.size() - done, offset + static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// Puts the records a session gained since the last save at the end of its file, which
// must still be exactly as that save left it, instead of writing the whole file again.
// The lines go in the writer's kind order; a reader files each kind into its own list,
// so the file reads back as a rewrite would have written it. A changed session line
// of the same length is rewritten in place, after the new lines are in. False when the
// file cannot take the change this way (the caller then rewrites it whole); `text`
// then holds nothing of use.
bool append_to_session_file(const fs::path& path, ChangedSession& change, const SavedSession& saved,
                            PiecedText& text, std::int64_t& size_change, SharedTexts& shared) {
  SavedSession& now = change.now;
  if (!change.appended || saved.file_size == 0 || now.records.size() != 1 || saved.records.size() != 1) {
    return false;
  }
  const auto& counts = change.saved_counts;
  PersistedSessionArtifacts& records = now.artifacts;
  // A record repeating an id of its kind is dropped by a rewrite and by the reader
  // alike; appending it would make the file differ from a rewrite, so such a change
  // is left to the rewrite.
  if (!now.ids_unique) return false;

  text.clear();
  for (std::size_t i = counts[2]; i < records.chat_messages.size(); ++i) {
    append_line_sharing_texts(text, records.chat_messages[i], shared);
  }
  for (std::size_t i = counts[3]; i < records.session_transcript_records.size(); ++i) {
    append_line_sharing_texts(text, records.session_transcript_records[i], shared);
  }
  for (std::size_t i = counts[4]; i < records.session_checkpoints.size(); ++i) {
    append_session_file_line(text.runs(), records.session_checkpoints[i]);
  }
  for (std::size_t i = counts[5]; i < records.session_tool_results.size(); ++i) {
    append_session_file_line(text.runs(), records.session_tool_results[i]);
  }
  std::string old_line, new_line;
  if (!(saved.records.front() == now.records.front())) {
    append_session_file_line(old_line, saved.records.front());
    append_session_file_line(new_line, now.records.front());
    if (old_line.size() != new_line.size() || new_line.size() > kLargestLineRewrittenInPlace) return false;
  }
  if (!file_still_as_written(path, saved.file_digest, saved.file_size)) return false;

  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The new lines' space first: a full disk leaves the file as the last save left it,
  // not with a cut-off last line.
  if (!platform::reserve_file_bytes(fd, saved.file_size + text.size())) {
    ::close(fd);
    forget_written_file(path);
    return false;
  }
  bool written = true;
  off_t at = static_cast<off_t>(saved.file_size);
  for (std::string_view piece : text.pieces()) {
    if (!(written = write_all(fd, piece, at))) break;
    at += static_cast<off_t>(piece.size());
  }
  if (written && !new_line.empty()) written = write_all(fd, new_line, 0);
  ::close(fd);
  // Whatever happened, the file is no longer the one remembered; a failed append is
  // mended by the rewrite that follows.
  forget_written_file(path);
  if (!written) return false;
  size_change = static_cast<std::int64_t>(text.size());
  return true;
}

// The digest a file is remembered with after an append: derived from the one before,
// so it never equals the digest of a whole text by accident of the same size.
std::size_t appended_digest(std::size_t before, std::size_t appended) {
  return before * 1099511628211ULL ^ appended ^ 0x9e3779b97f4a7c15ULL;
}
std::size_t appended_digest(std::size_t before, std::string_view appended) {
  return appended_digest(before, text_digest(appended));
}

// What a save did with the files beside the store file: the first session file or
// index write that failed, the sessions whose files were not written (the ledger
// forgets them, so the next save writes them again), and the session and artifact
// files it wrote.
struct SessionFileWrites {
  Result<void> outcome;
  std::vector<std::string> failed_sessions;
  std::vector<fs::path> written;
  // The folders in which a file was made or replaced: their entries changed too. A
  // file changed in place (lines appended) leaves its folder as it was.
  std::vector<fs::path> folders;
  // The same for the artifact files, which the background save syncs (see the ledger's
  // `unsynced_artifact_files`).
  std::vector<fs::path> artifacts;
  std::vector<fs::path> artifact_folders;
};

void note_folder(std::vector<fs::path>& folders, const fs::path& folder) {
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

// The session files of the changed sessions, in store order. A session with nothing
// beyond its record keeps an existing file: it may hold history never loaded into the
// store. A file whose write fails does not stop the others; the first failure is the
// outcome and the session is noted, so the next save writes its file again.
void write_changed_session_files(const fs::path& folder, SaveSnapshot& snapshot, SaveLedger& ledger,
                                 SharedTexts& shared, SessionFileWrites& writes) {
  PiecedText text;
  for (ChangedSession& change : snapshot.changed) {
    if (change.now.records.empty()) continue;  // records of a session that is not listed
    std::optional<PersistedSessionArtifacts> storage;
    PersistedSessionArtifacts& records = deduplicated(change.now, storage);
    const fs::path path = folder / session_file_name(change.session_id);
    if (auto saved = ledger.sessions.find(change.session_id); saved != ledger.sessions.end()) {
      std::int64_t size_change = 0;
      if (append_to_session_file(path, change, saved->second, text, size_change, shared)) {
        const std::size_t digest = appended_digest(saved->second.file_digest, text.piece_digest());
        remember_written_file(path, digest);
        writes.written.push_back(path);
        change.now.file_digest = digest;
        change.now.file_size = saved->second.file_size + text.size();
        add_to_sessions_folder(ledger, size_change);
        continue;
      }
    }
    change.now.file_size = 0;
    change.now.file_digest = 0;
    for (const store::ChatSessionRecord& session : change.now.records) {
      text.clear();
      append_session_file_line(text.runs(), session);
      const std::size_t session_line_end = text.size();
      for (auto& r : records.chat_messages) append_line_sharing_texts(text, r, shared);
      for (auto& r : records.session_transcript_records) append_line_sharing_texts(text, r, shared);
      for (const auto& r : records.session_checkpoints) append_session_file_line(text.runs(), r);
      for (const auto& r : records.session_tool_results) append_session_file_line(text.runs(), r);
      for (const auto& context : change.now.contexts) append_session_file_line(text.runs(), context);
      if (text.size() == session_line_end) {
        if (std::error_code error; fs::exists(path, error) && !error) continue;
      }
      std::int64_t size_change = 0;
      const std::size_t digest = text.digest();
      if (auto written = write_session_file_pieces_at(path, text.pieces(), digest, size_change)) {
        writes.written.push_back(path);
        note_folder(writes.folders, folder);
        add_to_sessions_folder(ledger, size_change);
        change.now.file_size = text.size();
        change.now.file_digest = digest;
      } else {
        change.now.file_size = 0;
        if (writes.outcome) writes.outcome = fail(written.error());
        writes.failed_sessions.push_back(change.session_id);
      }
    }
  }
}

// The sessions index of the save: every listed session in store order, with the
// records of a changed session from the snapshot and those of the others from the
// ledger (they are equal to the store's).
Result<void> write_index(const fs::path& store_path, const SaveSnapshot& snapshot, SaveLedger& ledger,
                         fs::path& written) {
  // The index memory's entries were derived from the ledger's sessions: those of the
  // unchanged sessions can be kept as they are.
  const bool index_matches_ledger = ledger.index.known && ledger.index.pass == ledger.committed_pass;
  auto source_of = [&](const ListedSession& listed) {
    const SavedSession& saved = listed.unchanged ? *listed.unchanged : snapshot.changed[listed.changed].now;
    SessionIndexSource source;
    source.session = &saved.records[std::min(listed.occurrence, saved.records.size() - 1)];
    if (saved.has_artifacts()) source.message_count = saved.message_count;
    source.unchanged = listed.unchanged && index_matches_ledger;
    return source;
  };
  std::int64_t size_change = 0;
  if (snapshot.listed_in_place && index_matches_ledger) {
    // Every other entry is the memory's, in its place: only these can change.
    std::vector<SessionIndexPlace> places;
    places.reserve(snapshot.listed.size());
    for (const ListedSession& listed : snapshot.listed) places.push_back({listed.at, source_of(listed)});
    auto saved = save_session_index_in_place(store_path, places, snapshot.pass, ledger.index, size_change, &written);
    if (!saved) return fail(saved.error());
    if (*saved) {
      add_to_sessions_folder(ledger, size_change);
      return {};
    }
  }
  std::vector<SessionIndexSource> sources;
  if (snapshot.listed_in_place) {
    // The whole list: the ledger's, with the sessions looked at in their places.
    sources.reserve(ledger.listed_order.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < ledger.listed_order.size(); ++i) {
      if (next < snapshot.listed.size() && snapshot.listed[next].at == i) {
        sources.push_back(source_of(snapshot.listed[next++]));
      } else {
        ListedSession unchanged;
        unchanged.unchanged = ledger.listed_order[i];
        sources.push_back(source_of(unchanged));
      }
    }
  } else {
    sources.reserve(snapshot.listed.size());
    for (const ListedSession& listed : snapshot.listed) sources.push_back(source_of(listed));
  }
  // A failure leaves the previous index in force; the next save writes it again.
  auto saved = save_session_index(store_path, sources, snapshot.pass, ledger.index, size_change, &written);
  if (saved) add_to_sessions_folder(ledger, size_change);
  return saved;
}

// The api-key records' member of `settings`, null when there is none.
Json api_key_records(const Json& settings) {
  if (!settings.is_object()) return nullptr;
  const auto found = settings.find(official_support::kApiKeyRecordsSetting);
  return found == settings.end() ? Json(nullptr) : *found;
}

bool same_timespec(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool credentials_as_settled(const struct stat& status, const SaveLedger::SettledApiKeys& settled) {
  return status.st_dev == settled.device && status.st_ino == settled.inode && status.st_size == settled.size &&
         same_timespec(status.st_mtim, settled.modified) && same_timespec(status.st_ctim, settled.changed);
}

// Moves the key texts of the settings' api-key records to the credential file beside
// the store. A round's saves mostly find the records as the last save did, without a
// text, and the file as it was then: reading the file again would change nothing.
void move_api_key_texts(const fs::path& store_path, Json& settings, SaveLedger& ledger) {
  const auto credentials = platform::credentials::credential_file_in(
      store_path.has_parent_path() ? store_path.parent_path() : fs::path("."));
  struct stat before {};
  const bool found = ::stat(credentials.path().c_str(), &before) == 0;
  Json records = api_key_records(settings);
  if (found && ledger.settled_api_keys && credentials_as_settled(before, *ledger.settled_api_keys) &&
      ledger.settled_api_keys->records == records) {
    return;
  }
  ledger.settled_api_keys.reset();
  if (auto moved = official_support::move_official_api_key_texts_to_credentials(credentials, settings); !moved) {
    std::cerr << "[Vantor api key store] " << moved.error() << '\n';
    return;
  }
  // Settled only when no record held a text (the records are as they came) and nobody
  // changed the file meanwhile.
  struct stat after {};
  if (!found || ::stat(credentials.path().c_str(), &after) != 0 || api_key_records(settings) != records) return;
  SaveLedger::SettledApiKeys settled{std::move(records), before.st_dev, before.st_ino, before.st_size,
                                     before.st_mtim, before.st_ctim};
  if (credentials_as_settled(after, settled)) ledger.settled_api_keys = std::move(settled);
}

// The files of a save beside its store file, on the snapshot: the session files, the
// sessions index and the disk budget of the sessions folder. What they came to goes to
// `writes`: a failure there does not stop the store file, but the save must not answer
// success.
void write_session_files_of_save(const fs::path& store_path, SaveSnapshot& snapshot, SaveLedger& ledger,
                                 SharedTexts& shared, SessionFileWrites& writes) {
  // The sessions folder is counted (again) when this save is about to write session
  // files and the count is missing or old: a folder the saves do not add to cannot
  // outgrow its budget through them, so a start-up that changes no session lists
  // nothing.
  const bool writes_session_files = std::any_of(snapshot.changed.begin(), snapshot.changed.end(),
                                                [](const auto& change) { return !change.now.records.empty(); });
  writes = {};
  auto folder = sessions_dir(store_path);
  if (!folder && writes_session_files) {
    writes.outcome = fail(folder.error());
    for (const ChangedSession& change : snapshot.changed) writes.failed_sessions.push_back(change.session_id);
  }
  if (folder && writes_session_files) {
    bool recount = !ledger.sessions_folder_bytes ||
                   std::chrono::steady_clock::now() - ledger.sessions_folder_counted_at > kSessionsFolderRecount;
    {
      std::lock_guard lock(ledger.forget_lock);
      recount = std::exchange(ledger.recount_requested, false) || recount;
    }
    if (recount) count_sessions_folder(*folder, ledger);
    write_changed_session_files(*folder, snapshot, ledger, shared, writes);
  }
  fs::path index_written;
  const bool journal_existed = ledger.index.known && ledger.index.journal_size > 0;
  if (auto index = write_index(store_path, snapshot, ledger, index_written); !index) {
    if (writes.outcome) writes.outcome = index;
  } else if (!index_written.empty()) {
    // The index (or its journal) lists the sessions whose files were just written: it is
    // synced with them. It alone holds what a rename or a metadata change of a session
    // without history changed, so it is synced also when no session file was. A line
    // added to a journal that was there leaves the folder as it was.
    writes.written.push_back(index_written);
    if (index_written.filename() != kSessionIndexJournalFileName || !journal_existed) {
      note_folder(writes.folders, index_written.parent_path());
    }
  } else if (folder && !writes.written.empty()) {
    // Unchanged here, but perhaps last written by a background save, which syncs nothing.
    writes.written.push_back(*folder / "index.json");
    if (ledger.index.journal_size > 0) writes.written.push_back(*folder / kSessionIndexJournalFileName);
    note_folder(writes.folders, *folder);
  }
  if (ledger.sessions_folder_bytes && *ledger.sessions_folder_bytes >= kSessionDiskBudgetBytes) {
    enforce_disk_retention(store_path);
  }
}

// The store file's text of the snapshot, secrets out of its settings: none when the
// file holds it already; its digest and journal header are left in the snapshot's take.
Result<std::optional<std::string>> store_text_of_save(const fs::path& store_path, SaveSnapshot& snapshot,
                                                      SaveLedger& ledger) {
  const std::optional<Json> session = auth::official_settings_session(snapshot.main.settings);
  auth::clear_persisted_auth_fields(snapshot.main.settings, session);
  move_api_key_texts(store_path, snapshot.main.settings, ledger);
  return store_document_from_pieces(snapshot.main, snapshot.document, ledger.document);
}

// The steps of a save before its store file: its session files, then the store file's
// text (see the two steps).
Result<std::optional<std::string>> prepare_save(const fs::path& store_path, SaveSnapshot& snapshot,
                                                SaveLedger& ledger, SharedTexts& shared, SessionFileWrites& writes) {
  write_session_files_of_save(store_path, snapshot, ledger, shared, writes);
  return store_text_of_save(store_path, snapshot, ledger);
}

// A history this long keeps the texts of its records for the artifact file. A shorter
// one keeps them only while it grows round by round and its file stays small (a chat
// going on: each save then makes and writes only the new records); otherwise it makes
// them again on each save, which costs less than keeping them.
constexpr std::size_t kRecordsWithKeptTexts = 100;
constexpr std::size_t kLargestShortHistoryKept = 64 * 1024;

// The artifact file's text for a changed session. A session that only gained records
// reuses the texts its last save made of the others and makes only the new ones; the
// texts are kept with the session for the next save. A record list that had to be
// copied without repeated ids (`deduplicated`) gets the text of the whole record.
// The whole artifact file's text of `record`, its long texts escaped once for the save.
PiecedText whole_artifact_text(PersistedSessionArtifacts& record, SharedTexts& shared) {
  PiecedText text;
  shared.write(text, long_text_fields(record), [&](std::string& out) { out = record_io::to_text(record, 2); });
  return text;
}

// An element's text in the artifact file, its long texts escaped once for the save.
template <class Record>
std::string artifact_element_text_sharing(Record& record, SharedTexts& shared) {
  std::string text;
  shared.write(text, long_text_fields(record), [&](std::string& out) { out += artifact_element_text(record); });
  return text;
}

// Whether the session's kept texts are those of the records its last save had, in order.
bool kept_texts_reusable(const ChangedSession& change) {
  const auto& texts = change.now.artifact_texts;
  const auto& counts = change.saved_counts;
  return change.appended && texts[0].size() == counts[2] && texts[1].size() == counts[3] &&
         texts[2].size() == counts[4] && texts[3].size() == counts[5];
}

// Adds to the session's kept texts those of the records after them.
void extend_kept_texts(ChangedSession& change, SharedTexts& shared) {
  auto& texts = change.now.artifact_texts;
  const auto& lists = change.now.artifacts;
  auto extend = [&](std::vector<std::string>& kept, auto& list) {
    kept.reserve(list.size());
    for (std::size_t i = kept.size(); i < list.size(); ++i) kept.push_back(artifact_element_text_sharing(list[i], shared));
  };
  extend(texts[0], lists.chat_messages);
  extend(texts[1], lists.session_transcript_records);
  extend(texts[2], lists.session_checkpoints);
  extend(texts[3], lists.session_tool_results);
}

PiecedText artifact_file_text(ChangedSession& change, PersistedSessionArtifacts& record, bool deduplicated,
                              ArtifactTextMarks& marks, bool& from_kept_texts, SharedTexts& shared) {
  from_kept_texts = false;
  auto& texts = change.now.artifact_texts;
  const auto& lists = change.now.artifacts;
  const std::size_t records = lists.chat_messages.size() + lists.session_transcript_records.size() +
                              lists.session_checkpoints.size() + lists.session_tool_results.size();
  const bool short_history = records < kRecordsWithKeptTexts;
  if (deduplicated || (short_history && !change.appended)) {
    texts = {};
    return whole_artifact_text(record, shared);
  }
  const auto& counts = change.saved_counts;
  const bool reusable = kept_texts_reusable(change);
  if (!reusable) texts = {};
  extend_kept_texts(change, shared);
  from_kept_texts = reusable;
  for (std::size_t kind = 0; kind < 4; ++kind) marks.counts[kind] = reusable ? counts[kind + 2] : 0;
  PiecedText text;
  text.runs() = artifact_text_from_elements(record.session_id, record.updated_at, texts, &marks);
  if (short_history && text.size() > kLargestShortHistoryKept) {
    // Written whole, as a text not kept is.
    texts = {};
    from_kept_texts = false;
  }
  return text;
}

// From this size on, an artifact file that only gains records takes them in its journal
// (see `session_artifact_journal_path`) until the journal holds a quarter of the file:
// the lists after the first one that grew would otherwise be written again at every
// save, which in a long chat is most of the file for a few new records.
constexpr std::uintmax_t kShortestJournaledArtifactFile = kLargestShortHistoryKept;

// Puts the records a long artifact file gained since the last save into its journal,
// which must still be as that save left it. False when they do not go there (the caller
// then writes the file). Like the file, the journal is synced off the answer's path.
bool journal_artifact_records(const fs::path& journal, ChangedSession& change, const SavedSession& before,
                              const PersistedSessionArtifacts& record, SharedTexts& shared, SessionFileWrites& writes) {
  if (before.artifact_file_size < kShortestJournaledArtifactFile || before.artifact_journal_header.empty()) {
    return false;
  }
  const std::uintmax_t journaled = before.artifact_journal_size;
  if (journaled > 0 && !file_untouched_since_written(journal, journaled)) return false;
  const auto& counts = change.saved_counts;
  std::string lines = artifact_journal_line(record, {counts[2], counts[3], counts[4], counts[5]});
  const bool fresh = journaled == 0;
  if (fresh) lines.insert(0, before.artifact_journal_header + "\n");
  if (journaled + lines.size() > before.artifact_file_size / 4) return false;
  const int fd = ::open(journal.c_str(), O_WRONLY | O_CLOEXEC | (fresh ? O_CREAT | O_TRUNC : 0), 0666);
  if (fd < 0) return false;
  // A line cut short by a failure ends without its line feed and counts for nothing; the
  // file's write that follows drops the journal (a new one at once).
  const bool written = write_all(fd, lines, static_cast<off_t>(journaled));
  if (::close(fd) != 0 || !written) {
    if (fresh) (void)::unlink(journal.c_str());
    return false;
  }
  remember_file_identity(journal);
  SavedSession& now = change.now;
  now.artifact_file_size = before.artifact_file_size;
  now.artifact_file_digest = before.artifact_file_digest;
  now.artifact_header_end = before.artifact_header_end;
  now.artifact_journal_size = journaled + lines.size();
  now.artifact_journal_header = before.artifact_journal_header;
  // The texts of every record stay kept, those of the journal's too: the write that folds
  // the journal makes the file of them.
  if (kept_texts_reusable(change)) {
    extend_kept_texts(change, shared);
  } else {
    now.artifact_texts = {};
  }
  writes.artifacts.push_back(journal);
  if (fresh) note_folder(writes.artifact_folders, journal.parent_path());
  return true;
}

// Rewrites only what changed in an artifact file made of kept texts, which still is
// exactly as the last save left it: the `updatedAt` value, of the same length, and
// everything from the end of the records that were there before. The file grows, so
// nothing is cut off. False when nothing could be written.
bool write_artifact_change(const fs::path& path, std::string_view text, std::size_t header_end,
                           std::size_t changed_from) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Space for the grown file first, so a full disk changes none of its bytes.
  const bool written = platform::reserve_file_bytes(fd, text.size()) &&
                       write_all(fd, text.substr(changed_from), static_cast<off_t>(changed_from)) &&
                       write_all(fd, text.substr(0, header_end), 0);
  ::close(fd);
  return written;
}

// The artifact files: written for the changed sessions whose records differ from what
// their file holds (an unchanged file keeps its `updatedAt`), deleted for sessions
// whose records went away. The first save of a process also deletes every other
// ".json" file of the folder, as a save that wrote them all would.
Result<void> write_changed_artifact_files(const fs::path& store_path, SaveSnapshot& snapshot, SaveLedger& ledger,
                                          SharedTexts& shared, SessionFileWrites& writes) {
  auto folder = session_artifact_dir(store_path);
  if (!folder) return fail(folder.error());

  for (ChangedSession& change : snapshot.changed) {
    if (!change.now.has_artifacts()) continue;
    // The record written is the session's own lists (the ledger ignores its id and
    // time), or a copy without the repeated ids.
    std::optional<PersistedSessionArtifacts> storage;
    PersistedSessionArtifacts& record = deduplicated(change.now, storage);
    record.session_id = change.session_id;
    const fs::path path = *folder / session_artifact_file_name(change.session_id);
    // Lists that grew since the last save cannot give the text the file holds.
    const auto& counts = change.saved_counts;
    const bool grew = change.appended && (counts[2] < record.chat_messages.size() ||
                                          counts[3] < record.session_transcript_records.size() ||
                                          counts[4] < record.session_checkpoints.size() ||
                                          counts[5] < record.session_tool_results.size());
    const auto saved = ledger.sessions.find(change.session_id);
    const SavedSession* before_file =
        saved != ledger.sessions.end() && saved->second.artifact_file_size > 0 ? &saved->second : nullptr;
    if (before_file && (!file_still_as_written(path, before_file->artifact_file_digest,
                                               before_file->artifact_file_size) ||
                        !ledger.artifact_updated_at.contains(path.string()))) {
      before_file = nullptr;
    }
    if (change.appended && !grew && before_file) {
      // The lists are those the file and its journal hold: they stay as they are,
      // `updatedAt` included.
      change.now.artifact_file_size = before_file->artifact_file_size;
      change.now.artifact_file_digest = before_file->artifact_file_digest;
      change.now.artifact_header_end = before_file->artifact_header_end;
      change.now.artifact_journal_size = before_file->artifact_journal_size;
      change.now.artifact_journal_header = before_file->artifact_journal_header;
      continue;
    }
    // A file with a journal beside it (this process's, or one a failed save or an earlier
    // process left) does not hold every record alone: it is written again.
    const fs::path journal = session_artifact_journal_path(path);
    struct stat journal_status {};
    const bool journaled = (saved != ledger.sessions.end() && saved->second.artifact_journal_size > 0) ||
                           ::lstat(journal.c_str(), &journal_status) == 0;
    if (auto before = ledger.artifact_updated_at.find(path.string());
        !grew && !journaled && before != ledger.artifact_updated_at.end()) {
      record.updated_at = before->second;
      const PiecedText same = whole_artifact_text(record, shared);
      if (file_still_as_written(path, same.digest(), same.size())) continue;
    }
    record.updated_at = now_iso();
    if (grew && before_file && !storage && journal_artifact_records(journal, change, *before_file, record, shared, writes)) {
      continue;
    }
    ArtifactTextMarks marks;
    bool from_kept_texts = false;
    const PiecedText pieced = artifact_file_text(change, record, storage.has_value(), marks, from_kept_texts, shared);
    // Made of kept texts, the file's text stands whole in its runs.
    const std::string& text = pieced.runs();
    // The first list that grew: the text before the end of its old records is the
    // file's, but for `updatedAt`.
    std::size_t changed_from = pieced.size();
    for (std::size_t kind = 0; kind < 4; ++kind) {
      if (change.saved_counts[kind + 2] < change.now.artifact_texts[kind].size()) {
        changed_from = marks.list_ends[kind];
        break;
      }
    }
    const bool partial = from_kept_texts && before_file && !journaled &&
                         before_file->artifact_header_end == marks.header_end &&
                         changed_from <= before_file->artifact_file_size && pieced.size() >= before_file->artifact_file_size;
    forget_written_file(path);
    ledger.artifact_updated_at.erase(path.string());
    std::size_t digest = 0;
    if (partial && write_artifact_change(path, text, marks.header_end, changed_from)) {
      digest = appended_digest(before_file->artifact_file_digest, std::string_view(text).substr(changed_from)) ^
               text_digest(std::string_view(text).substr(0, marks.header_end));
    } else {
      bool created = false;
      if (auto written = write_session_artifact_pieces(store_path, path, pieced.pieces(), &created); !written) {
        return written;
      }
      digest = pieced.digest();
      // Overwritten in place, an existing file leaves its folder's entries as they were.
      if (created) note_folder(writes.artifact_folders, *folder);
    }
    remember_written_file(path, digest);
    writes.artifacts.push_back(path);
    ledger.artifact_updated_at[path.string()] = record.updated_at;
    // A journal beside the file names a text the file no longer holds. It goes after the
    // write, so that until then the file and its journal read as they did.
    if (journaled) (void)::unlink(journal.c_str());
    // Known also for a file written whole without kept texts (a few long answers): such a
    // file too takes the next rounds' records in its journal instead of being written
    // again at every save.
    change.now.artifact_file_size = pieced.size();
    change.now.artifact_file_digest = digest;
    change.now.artifact_header_end = marks.header_end;
    // A long file that only grows takes its next records in a journal that names this text.
    if (change.appended && change.now.artifact_file_size >= kShortestJournaledArtifactFile) {
      change.now.artifact_journal_header = record_journal_header(pieced.pieces());
    }
  }

  // Files of sessions whose records went away, unless a session with records shares
  // the file name.
  std::vector<fs::path> stale;
  auto had_artifacts = [&](std::string_view id) {
    auto saved = ledger.sessions.find(id);
    return saved != ledger.sessions.end() && saved->second.has_artifacts();
  };
  for (const ChangedSession& change : snapshot.changed) {
    if (!change.now.has_artifacts() && had_artifacts(change.session_id)) {
      stale.push_back(*folder / session_artifact_file_name(change.session_id));
    }
  }
  for (const std::string& id : snapshot.gone) {
    if (had_artifacts(id)) stale.push_back(*folder / session_artifact_file_name(id));
  }
  if (stale.empty() && ledger.artifact_folder_cleaned) return {};

  std::unordered_set<std::string> kept;
  std::unordered_set<std::string_view> changed_ids;
  for (const ChangedSession& change : snapshot.changed) {
    changed_ids.insert(change.session_id);
    if (change.now.has_artifacts()) kept.insert((*folder / session_artifact_file_name(change.session_id)).string());
  }
  for (const auto& [id, saved] : ledger.sessions) {
    if (saved.seen_in_pass == snapshot.pass && !changed_ids.contains(id) && saved.has_artifacts()) {
      kept.insert((*folder / session_artifact_file_name(id)).string());
    }
  }
  if (!ledger.artifact_folder_cleaned) {
    std::error_code error;
    fs::directory_iterator entries(*folder, error);
    if (error) return fail(os_error(error));
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) return fail(os_error(error));
      if (entries->path().extension() == ".json") stale.push_back(entries->path());
    }
    if (error) return fail(os_error(error));
  }
  for (const auto& path : stale) {
    if (kept.contains(path.string())) continue;
    std::error_code ignored;
    fs::remove(path, ignored);
    fs::remove(session_artifact_journal_path(path), ignored);
    forget_written_file(path);
    ledger.artifact_updated_at.erase(path.string());
  }
  ledger.artifact_folder_cleaned = true;
  return {};
}

Result<void> create_store_folder(const fs::path& store_path) {
  const fs::path folder = store_path.parent_path();
  if (folder.empty()) return {};
  return make_store_folder(folder);
}

// True when the store file already holds exactly `text`, private to the user: as this
// process wrote it, or as found on disk (the first save of a process).
bool store_file_holds(const fs::path& store_path, std::string_view text, std::size_t digest) {
  if (file_still_as_written(store_path, digest, text.size())) return true;
  struct stat status {};
  if (::stat(store_path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) != text.size() || (status.st_mode & 0777) != 0600) {
    return false;
  }
  auto found = read_file_bytes(store_path);
  if (!found || *found != text) return false;
  remember_written_file(store_path, digest, static_cast<std::uint64_t>(status.st_ino));
  return true;
}

// A save that got this far wrote everything but the session files of `failed_sessions`:
// the ledger now describes its snapshot without those, so the next save writes them
// again. Sessions forgotten while it ran stay forgotten, so the next save looks at them
// again.
void commit_save(SaveLedger& ledger, SaveSnapshot& snapshot, const std::vector<std::string>& failed_sessions) {
  ledger.committed_pass = snapshot.pass;
  ledger.committed_lists = std::move(snapshot.lists);
  std::vector<SavedSession*> changed_entries;
  changed_entries.reserve(snapshot.changed.size());
  for (ChangedSession& change : snapshot.changed) {
    change.now.seen_in_pass = snapshot.pass;
    auto entry = ledger.sessions.insert_or_assign(std::move(change.session_id), std::move(change.now)).first;
    changed_entries.push_back(&entry->second);
  }
  if (snapshot.listed_in_place) {
    // The list kept its sessions in their places; a changed session's entry took its
    // new state where it stood, so the list still points at it.
    for (const ListedSession& listed : snapshot.listed) {
      if (!listed.unchanged) changed_entries[listed.changed]->listed_at = listed.at;
    }
  } else {
    // Every listed session is in the ledger now; none of them goes below.
    ledger.listed_order.clear();
    ledger.listed_order.reserve(snapshot.listed.size());
    for (const ListedSession& listed : snapshot.listed) {
      SavedSession* entry = listed.unchanged ? listed.unchanged : changed_entries[listed.changed];
      entry->listed_at = ledger.listed_order.size();
      ledger.listed_order.push_back(entry);
    }
  }
  for (const std::string& id : snapshot.gone) {
    if (auto saved = ledger.sessions.find(id); saved != ledger.sessions.end()) ledger.sessions.erase(saved);
  }
  // Counted as changed by the next save, which then writes the file whole. Every entry
  // lent to this save or an earlier one took its new state above.
  ledger.lent.clear();
  for (const std::string& id : failed_sessions) {
    if (auto saved = ledger.sessions.find(id); saved != ledger.sessions.end()) {
      saved->second.lent = true;
      ledger.lent.insert(id);
    }
  }
  {
    // The ledger is now the store as of the snapshot's mark: later writes are those the
    // next save looks at. A copy of a store not behind its lock leaves no mark, and the
    // next save compares every session.
    std::lock_guard lock(ledger.touched_lock);
    auto& touched = ledger.touched;
    if (!snapshot.mark || snapshot.mark->store == 0) {
      touched = {};
    } else {
      const std::uint64_t mark = snapshot.mark->writes;
      if (touched.store != snapshot.mark->store) touched = {};
      // What the writes up to the mark changed is in the ledger now; those after it
      // stay for the next save.
      std::erase_if(touched.sessions, [&](const auto& session) { return session.second.last_write <= mark; });
      std::erase_if(touched.declared, [&](std::uint64_t write) { return write <= mark; });
      touched.store = snapshot.mark->store;
      touched.committed = mark;
    }
  }
  std::lock_guard lock(ledger.forget_lock);
  std::erase_if(ledger.forgotten,
                [&](const auto& request) { return request.second <= snapshot.forget_requests_seen; });
}

// The store paths whose last save failed. Never destroyed: a background save may still
// end while the process exits.
std::mutex failed_store_paths_lock;
std::unordered_set<std::string>& failed_store_paths() {
  static auto* paths = new std::unordered_set<std::string>;
  return *paths;
}

void note_save_outcome(const fs::path& store_path, bool saved) {
  std::lock_guard lock(failed_store_paths_lock);
  if (saved) {
    failed_store_paths().erase(store_path.string());
  } else {
    failed_store_paths().insert(store_path.string());
  }
}

// The changes answered without a save of their own (`note_store_change_held_elsewhere`)
// that no store file written since holds: by store path, the newest such change's
// write mark. Never destroyed, as above.
std::mutex held_changes_lock;
std::unordered_map<std::string, StoreWriteMark>& held_changes() {
  static auto* held = new std::unordered_map<std::string, StoreWriteMark>;
  return *held;
}

// The store file now holds the store as it stood at `mark`.
void note_store_file_holds(const fs::path& store_path, const std::optional<StoreWriteMark>& mark) {
  if (!mark) return;
  std::lock_guard lock(held_changes_lock);
  auto held = held_changes().find(store_path.string());
  if (held != held_changes().end() && held->second.store == mark->store && held->second.writes <= mark->writes) {
    held_changes().erase(held);
  }
}

void report_save_failure(const fs::path& store_path, std::string_view message) {
  note_save_outcome(store_path, false);
  std::cerr << "[Vantor async persist] " << message << "\n";
}

// Work handed to the next synchronous save (`finish_with_next_save`). Each piece is done
// once, under its own lock, by whichever thread takes it first; the thread that handed
// it keeps it too, to find it done (and its outcome) before its save returns.
struct HandedWork {
  std::mutex lock;
  std::function<Result<void>()> work;
  Result<void> outcome;
  std::atomic<bool> done{false};
};

std::mutex handed_work_lock;
// The pieces not yet done, in the order handed. Never destroyed: a worker may still do
// handed work while the process exits.
std::vector<std::shared_ptr<HandedWork>>& handed_work() {
  static auto* work = new std::vector<std::shared_ptr<HandedWork>>;
  return *work;
}
thread_local std::vector<std::shared_ptr<HandedWork>> own_handed_work;

void do_handed_work(HandedWork& item) {
  std::lock_guard lock(item.lock);
  auto work = std::exchange(item.work, {});
  if (!work) return;
  try {
    item.outcome = work();
  } catch (const std::exception& error) {
    item.outcome = fail(fmt::format("session file write failed: {}", error.what()));
  }
  item.done = true;
}

// Does the pieces not yet done, in the order handed: each thread that does them goes
// through them in that order and waits for a piece another thread is doing before it
// takes the next, so a piece never starts before the ones handed ahead of it ended.
void do_waiting_handed_work() {
  std::vector<std::shared_ptr<HandedWork>> waiting;
  {
    std::lock_guard lock(handed_work_lock);
    waiting = handed_work();
  }
  for (const auto& item : waiting) do_handed_work(*item);
  std::lock_guard lock(handed_work_lock);
  std::erase_if(handed_work(), [](const auto& item) { return item->done.load(); });
}

// Begins the work handed over on a worker, when there is any: a synchronous save starts
// it as it begins, so that the work (which needs nothing of the save) runs beside the
// save's copy of the store and its session files, and the save finds it done or nearly
// when its syncs wait, instead of doing it then (the two together outlasted the syncs).
// Not begun as it is handed: the hander's own steps before its save read the files the
// work writes under the same locks, and would wait for it. A worker that has not got to
// it when the save needs it leaves it to the save's thread, which never waits for a
// worker to come free.
void begin_handed_work_beside_save() {
  {
    std::lock_guard lock(handed_work_lock);
    if (handed_work().empty()) return;
  }
  try {
    base::post_blocking(do_waiting_handed_work);
  } catch (const std::system_error&) {
    // No worker to be had: the save does it.
  }
}

// A synchronous save is what a change is answered after (a chat round, a new session):
// the few session and artifact files it wrote are synced, and their folders, before
// the store file. A save that wrote many (the first of a process, a reload) leaves them
// to the system, as the background save does: one disk round trip per file would hold
// it up for minutes.
constexpr std::size_t kMostFilesSyncedPerSave = 16;

// Work of the caller's that may run while a save's syncs wait (the artifact files, which
// are not synced then): run once, by whichever step gets to it first.
class Meanwhile {
 public:
  explicit Meanwhile(std::function<void()> work = {}) : work_(std::move(work)) {}
  void run() {
    if (auto work = std::exchange(work_, {})) work();
  }

 private:
  std::function<void()> work_;
};

// Runs `step(i)` for every `i` below `count`, each but the first on a worker of the
// blocking pool beside the caller's thread, and waits for all of them: syncs run so are
// committed by the file system together, one disk round trip for all. The pool's idle
// workers are woken rather than a thread started and torn down per step, which a round
// paid for in its own time. Given `meanwhile`, the first step goes to the pool too and
// the caller does that work while every step waits for the disk: a round's end then
// waits for the longer of the two, not for both one after the other. A step no worker
// has begun by then is done by the caller: it never waits for a worker to come free
// (the pool's busy workers may be waiting for the save lock it holds), nor for a pool
// that takes no more work because the program is ending.
template <class Step>
void run_side_by_side(std::size_t count, const Step& step, Meanwhile* meanwhile = nullptr) {
  struct Other {
    std::shared_ptr<std::atomic<bool>> taken = std::make_shared<std::atomic<bool>>(false);
    std::future<void> done;
  };
  const std::size_t first_handed = meanwhile ? 0 : 1;
  std::vector<Other> others(count);
  for (std::size_t i = first_handed; i < count; ++i) {
    try {
      others[i].done = base::spawn_blocking([&step, i, taken = others[i].taken] {
        if (!taken->exchange(true)) step(i);
      });
    } catch (const std::system_error&) {
      // No worker to be had: the step is the caller's below.
    }
  }
  if (meanwhile) meanwhile->run();
  if (count > 0 && first_handed == 1) step(0);
  for (std::size_t i = first_handed; i < count; ++i) {
    if (!others[i].taken->exchange(true)) {
      step(i);
    } else {
      others[i].done.wait();
    }
  }
}

// The first failure in the order given, or success.
Result<void> first_failure(std::vector<Result<void>>& outcomes) {
  for (auto& outcome : outcomes) {
    if (!outcome) return std::move(outcome);
  }
  return {};
}

// The files' bytes on disk, the first failure in the order given being the outcome; a
// file gone again (the disk budget of the sessions folder removed it after the write)
// needs nothing. The write-back of every file is started before any is waited for, and
// the waits run side by side.
Result<void> sync_written_files(const std::vector<fs::path>& paths, Meanwhile* meanwhile = nullptr) {
  std::vector<int> opened;
  std::vector<std::size_t> opened_path;
  std::vector<Result<void>> outcomes(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno != ENOENT) outcomes[i] = fail(last_os_error());
      continue;
    }
    // Only a start: what it cannot do, the fdatasync below does and answers for.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    opened.push_back(fd);
    opened_path.push_back(i);
  }
  run_side_by_side(
      opened.size(),
      [&](std::size_t i) {
        if (::fdatasync(opened[i]) != 0) outcomes[opened_path[i]] = fail(last_os_error());
      },
      meanwhile);
  for (const int fd : opened) ::close(fd);
  return first_failure(outcomes);
}

// The folders' entries on disk, side by side (a folder's write-back cannot be started
// ahead as a file's can). The first failure in the order given is the outcome.
Result<void> sync_folders_at_once(const std::vector<fs::path>& folders) {
  std::vector<Result<void>> outcomes(folders.size());
  run_side_by_side(folders.size(), [&](std::size_t i) { outcomes[i] = platform::sync_folder(folders[i]); });
  return first_failure(outcomes);
}

std::vector<fs::path> take_handed_files(SaveLedger& ledger) {
  std::lock_guard lock(ledger.handed_lock);
  return std::exchange(ledger.handed_files, {});
}

// Handed files whose sync failed are still not known to be on disk: the next save that
// syncs tries them again.
void hand_back(SaveLedger& ledger, const std::vector<fs::path>& files) {
  std::lock_guard lock(ledger.handed_lock);
  for (const fs::path& path : files) note_folder(ledger.handed_files, path);
}

bool files_handed_over(SaveLedger& ledger) {
  std::lock_guard lock(ledger.handed_lock);
  return !ledger.handed_files.empty();
}

// `handed`: files others wrote and handed to this save (`sync_with_next_save`), synced
// however many files the save wrote.
Result<void> sync_written_session_files(std::vector<fs::path> paths, const std::vector<fs::path>& folders,
                                        const std::vector<fs::path>& handed, Meanwhile* meanwhile = nullptr) {
  if (paths.size() > kMostFilesSyncedPerSave) paths.clear();
  for (const fs::path& path : handed) note_folder(paths, path);
  if (paths.empty()) return {};
  // The files' bytes first, then the folders' entries that name them.
  Result<void> outcome = sync_written_files(paths, meanwhile);
  auto synced_folders = sync_folders_at_once(folders);
  if (outcome && !synced_folders) outcome = synced_folders;
  return outcome;
}

// Writes a snapshot and, when every step succeeded, commits it to the ledger; the
// error is the first failing step's text.
// The files and folders a save that syncs must sync: its own, and those saves before it
// left unsynced. Those of a save that leaves them to the next one wait in the ledger.
// `meanwhile` (the caller's artifact files) is done while the syncs wait, or before this
// returns when nothing is synced.
Result<void> sync_or_leave_for_later(SessionFileWrites& writes, SaveLedger& ledger, SaveSync sync,
                                     Meanwhile* meanwhile = nullptr) {
  auto add = [](std::vector<fs::path>& to, const std::vector<fs::path>& from) {
    for (const fs::path& path : from) note_folder(to, path);
  };
  Result<void> synced;
  if (sync == SaveSync::with_next_save) {
    add(ledger.unsynced_files, writes.written);
    add(ledger.unsynced_folders, writes.folders);
  } else {
    add(writes.written, ledger.unsynced_files);
    add(writes.folders, ledger.unsynced_folders);
    ledger.unsynced_files.clear();
    ledger.unsynced_folders.clear();
    std::vector<fs::path> handed = take_handed_files(ledger);
    synced = sync_written_session_files(writes.written, writes.folders, handed, meanwhile);
    if (!synced) hand_back(ledger, handed);
  }
  if (meanwhile) meanwhile->run();
  // Past the most a save syncs, they are left to the system, as a save's own files are.
  if (ledger.unsynced_artifact_files.size() + writes.artifacts.size() > kMostFilesSyncedPerSave) {
    ledger.unsynced_artifact_files.clear();
  } else {
    add(ledger.unsynced_artifact_files, writes.artifacts);
  }
  add(ledger.unsynced_artifact_folders, writes.artifact_folders);
  return synced;
}

// Syncs (or leaves for later) what the save wrote; a failed sync fails the save.
void sync_or_write_again(SessionFileWrites& writes, SaveLedger& ledger, const SaveSnapshot& snapshot,
                         SaveSync sync, Meanwhile* meanwhile = nullptr) {
  if (auto synced = sync_or_leave_for_later(writes, ledger, sync, meanwhile); !synced) {
    if (writes.outcome) writes.outcome = synced;
    // A file whose sync failed may have lost what it was given, and syncing it again need
    // not say so: the next save writes the files of this save's sessions whole, also those
    // that read as it left them.
    for (const fs::path& path : writes.written) forget_written_file(path);
    for (const ChangedSession& change : snapshot.changed) writes.failed_sessions.push_back(change.session_id);
  }
}

Result<void> save_synchronously(const fs::path& store_path, SaveSnapshot snapshot, SaveLedger& ledger,
                                std::uint64_t journal_mark, SaveSync sync,
                                const std::function<void()>& session_files_written = {}) {
  SharedTexts shared;
  SessionFileWrites writes;
  write_session_files_of_save(store_path, snapshot, ledger, shared, writes);
  if (session_files_written) session_files_written();
  // The store file's text, the artifact files (which this save does not sync) and the
  // work handed over are made and written while the session files' syncs wait for the
  // disk: none of them is needed before the syncs.
  Result<std::optional<std::string>> text;
  Result<void> artifacts;
  Result<void> handed;
  Meanwhile write_artifacts([&] {
    handed = finish_handed_work();
    text = store_text_of_save(store_path, snapshot, ledger);
    if (text) artifacts = write_changed_artifact_files(store_path, snapshot, ledger, shared, writes);
  });
  sync_or_write_again(writes, ledger, snapshot, sync, &write_artifacts);
  if (!text) return fail(std::move(text.error()));
  const std::size_t digest = snapshot.document.digest;
  if (!artifacts) return artifacts;
  if (auto folder = create_store_folder(store_path); !folder) return folder;
  // The store file then holds what the journal held up to the copy.
  auto replaced = replace_store_beside_journal(store_path, journal_mark, snapshot.document.journal_header,
                                               [&]() -> Result<void> {
    if (!*text || store_file_holds(store_path, **text, digest)) return {};
    forget_written_file(store_path);
    std::optional<struct stat> written;
    auto replaced_file = platform::replace_file_atomically(store_path, **text, platform::Durability::synced, &written);
    if (!replaced_file) return replaced_file;
    if (written) remember_renamed_file(store_path, digest, *written);
    return {};
  });
  if (!replaced) return replaced;
  note_store_file_holds(store_path, snapshot.mark);
  commit_save(ledger, snapshot, writes.failed_sessions);
  store_document_written(snapshot.document, ledger.document, store_path);
  // A session file or the index that could not be written fails the save: the next
  // one writes them again.
  if (!writes.outcome) return writes.outcome;
  return handed;
}

// A save whose last store file was written in place by someone else while its texts were
// read back fails as a conflict and lets that file go: taken again, it copies every
// record and reads nothing from it.
template <class Save>
Result<void> taking_again_once_changed_under(Save&& save) {
  auto saved = save();
  if (!saved && saved.error().is(ErrorKind::conflict)) saved = save();
  return saved;
}

}  // namespace

Result<void> persist_store(const fs::path& store_path, const store::AppStore& store) {
  begin_handed_work_beside_save();
  std::lock_guard lock(save_files_lock());
  SaveLedger& ledger = save_ledger(store_path);
  // Not the live store: the journal keeps its lines, the live store's background save
  // drops them once it holds them.
  const std::uint64_t journal_mark = store_journal_mark_of_none(store_path);
  auto saved = taking_again_once_changed_under([&] {
    return save_synchronously(store_path, take_save_snapshot(store, ledger), ledger, journal_mark, SaveSync::now);
  });
  note_save_outcome(store_path, saved.has_value());
  // What a save that failed early left undone.
  if (auto finished = finish_handed_work(); saved && !finished) return finished;
  return saved;
}

Result<void> persist_shared_store(const fs::path& store_path, const Guarded<store::AppStore>& store,
                                  std::string_view poisoned_error, SaveSync sync,
                                  const std::function<void()>& session_files_written) {
  begin_handed_work_beside_save();
  std::lock_guard lock(save_files_lock());
  SaveLedger& ledger = save_ledger(store_path);
  auto save = [&]() -> Result<void> {
    std::uint64_t journal_mark = 0;
    SaveSnapshot snapshot = begin_save_snapshot(ledger);
    auto taken = store.with(
        [&](const store::AppStore& live) {
          journal_mark = store_journal_mark(store_path);
          take_save_snapshot(snapshot, live, ledger, StoreWriteMark{store.instance(), store.writes()});
        },
        std::string(poisoned_error));
    if (!taken) return fail(taken.error());
    return save_synchronously(store_path, std::move(snapshot), ledger, journal_mark, sync, session_files_written);
  };
  auto saved = taking_again_once_changed_under(save);
  note_save_outcome(store_path, saved.has_value());
  // What a save that failed early left undone.
  if (auto finished = finish_handed_work(); saved && !finished) return finished;
  return saved;
}

void sync_with_next_save(const fs::path& store_path, const fs::path& file) {
  // Its sync starts now, on a worker, while the rest of the round is made: when the save
  // syncs its own files, the file is on disk or nearly, and the save's sync of it, which
  // alone answers for it, finds little or nothing to wait for. The file system's journal
  // commit that the save's own files wait for then no longer carries this file too; the
  // round ends sooner than with only its write-back started here, and that start, made
  // on the round's thread, held the round up by as long as the block layer took.
  auto sync_ahead = [file] {
    if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
      (void)::fdatasync(fd);
      ::close(fd);
    }
  };
  try {
    base::post_blocking(sync_ahead);
  } catch (const std::system_error&) {
    // No worker to be had: the save's sync does all of it.
  }
  SaveLedger& ledger = save_ledger(store_path);
  std::lock_guard lock(ledger.handed_lock);
  note_folder(ledger.handed_files, file);
}

Result<void> sync_files_handed_over(const fs::path& store_path) {
  auto finished = finish_handed_work();
  SaveLedger& ledger = save_ledger(store_path);
  std::vector<fs::path> handed = take_handed_files(ledger);
  auto synced = sync_written_files(handed);
  if (!synced) hand_back(ledger, handed);
  if (!synced) return synced;
  return finished;
}

void finish_with_next_save(std::function<Result<void>()> work) {
  auto item = std::make_shared<HandedWork>();
  item->work = std::move(work);
  {
    std::lock_guard lock(handed_work_lock);
    handed_work().push_back(item);
  }
  own_handed_work.push_back(std::move(item));
}

Result<void> finish_handed_work() {
  do_waiting_handed_work();
  Result<void> outcome;
  for (const auto& item : std::exchange(own_handed_work, {})) {
    // Taken by another thread, it is done once its lock is free.
    do_handed_work(*item);
    std::lock_guard lock(item->lock);
    if (outcome && !item->outcome) outcome = item->outcome;
  }
  return outcome;
}

Result<void> fold_session_index_journal(const fs::path& store_path) {
  std::lock_guard lock(save_files_lock());
  return fold_session_index_journal(store_path, save_ledger(store_path).index);
}

void note_store_change_held_elsewhere(const fs::path& store_path, const StoreWriteMark& mark) {
  std::lock_guard lock(held_changes_lock);
  StoreWriteMark& held = held_changes()[store_path.string()];
  if (held.store != mark.store || held.writes < mark.writes) held = mark;
}

namespace {

// The memory lists being read into the store of a path, and who waits for them.
struct MemoryListsLoads {
  std::mutex lock;
  std::condition_variable done;
  std::unordered_map<std::string, int> loading;
};

MemoryListsLoads& memory_lists_loads() {
  static MemoryListsLoads loads;
  return loads;
}

}  // namespace

void begin_memory_lists_load(const fs::path& store_path) {
  MemoryListsLoads& loads = memory_lists_loads();
  std::lock_guard guard(loads.lock);
  ++loads.loading[store_path.string()];
}

void end_memory_lists_load(const fs::path& store_path) {
  MemoryListsLoads& loads = memory_lists_loads();
  {
    std::lock_guard guard(loads.lock);
    auto found = loads.loading.find(store_path.string());
    if (found != loads.loading.end() && --found->second <= 0) loads.loading.erase(found);
  }
  loads.done.notify_all();
}

void await_memory_lists(const fs::path& store_path) {
  MemoryListsLoads& loads = memory_lists_loads();
  std::unique_lock guard(loads.lock);
  loads.done.wait(guard, [&] { return !loads.loading.contains(store_path.string()); });
}

void keep_memory_lists_out_of_store_file(const fs::path& store_path) {
  save_ledger(store_path).document.memory_lists_elsewhere = true;
}

bool memory_lists_kept_out_of_store_file(const fs::path& store_path) {
  return save_ledger(store_path).document.memory_lists_elsewhere.load();
}

bool store_changes_held_elsewhere(const fs::path& store_path) {
  std::lock_guard lock(held_changes_lock);
  return held_changes().contains(store_path.string());
}

bool last_store_save_failed(const fs::path& store_path) {
  std::lock_guard lock(failed_store_paths_lock);
  return failed_store_paths().contains(store_path.string());
}

namespace {

// Waits `wait` before a failed save is tried again, or less when the store changes
// meanwhile: a new change is saved as soon as any other. False when the process begins
// its shutdown.
bool wait_to_try_again(const BackgroundSaveTarget& target, std::chrono::milliseconds wait) {
  const std::uint64_t revision = target.revision->load();
  const auto until = std::chrono::steady_clock::now() + wait;
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (!base::sleep_for(std::min(kSaveQuietPeriod, left))) return false;
    if (target.revision->load() != revision) return true;
  }
  return true;
}

}  // namespace

void run_background_save_job(const BackgroundSaveTarget& target) {
  auto end_job = [&] { target.pending->store(false); };
  SaveLedger& ledger = save_ledger(target.store_path);
  // When the oldest change not yet on disk was made (about: the job starts right after
  // it). Under steady changes the store is never quiet for the whole quiet period; a
  // save put off for longer than `kSaveMaxDelay` then goes through with the state it
  // copied, and the changes made meanwhile go to the next one.
  auto oldest_unsaved = std::chrono::steady_clock::now();
  auto overdue = [&] { return std::chrono::steady_clock::now() - oldest_unsaved >= kSaveMaxDelay; };
  // A save that fails (a full disk, a folder where a file must go) is tried again by the
  // job itself, each wait twice the one before up to the longest, until one succeeds:
  // what it held reaches the disk soon after the obstacle is gone, not only with the
  // next change. A failure told already is not told again while it lasts.
  std::chrono::milliseconds retry_wait{0};
  bool retry_due = false;
  std::string reported;
  auto failed = [&](std::string message) {
    if (message == reported) {
      note_save_outcome(target.store_path, false);
    } else {
      report_save_failure(target.store_path, message);
    }
    reported = std::move(message);
    retry_wait = retry_wait.count() == 0 ? kSaveFirstRetry : std::min(retry_wait * 2, kSaveLongestRetry);
    retry_due = true;
  };
  while (true) {
    // At shutdown the exit's own save takes what is left.
    if (std::exchange(retry_due, false) && !wait_to_try_again(target, retry_wait)) return end_job();
    std::uint64_t revision = target.revision->load();
    // The quiet period ends early when the process begins its shutdown: the save then
    // goes through at once instead of holding up the exit.
    const bool waited_out = base::sleep_for(kSaveQuietPeriod);
    if (waited_out && target.revision->load() != revision && !overdue()) continue;

    std::unique_lock files(save_files_lock());
    // A failed save before, of this job or a synchronous one.
    const bool after_failure = last_store_save_failed(target.store_path);
    // Every change counted up to here is in the copy taken next.
    revision = target.revision->load();
    const auto copied_at = std::chrono::steady_clock::now();
    std::uint64_t journal_mark = 0;
    SaveSnapshot snapshot = begin_save_snapshot(ledger);
    auto taken = target.store->with(
        [&](const store::AppStore& store) {
          journal_mark = store_journal_mark(target.store_path);
          take_save_snapshot(snapshot, store, ledger, StoreWriteMark{target.store->instance(), target.store->writes()});
        },
        "poisoned");
    if (!taken) {
      report_save_failure(target.store_path, "store lock poisoned");
      return end_job();
    }
    SharedTexts shared;
    SessionFileWrites writes;
    auto text = prepare_save(target.store_path, snapshot, ledger, shared, writes);
    if (!text) {
      // The last store file was changed under the save: the next copy takes every
      // record, and reads nothing back from it.
      report_save_failure(target.store_path, text.error().message());
      continue;
    }
    const std::size_t digest = snapshot.document.digest;
    // A newer state is waiting: writing this one would only be undone, unless the
    // saves have been put off too long already.
    auto superseded = [&] { return target.revision->load() != revision && !overdue(); };
    if (superseded()) continue;
    if (auto written = write_changed_artifact_files(target.store_path, snapshot, ledger, shared, writes);
        !written) {
      failed(fmt::format("session artifact write failed: {}", written.error()));
      continue;
    }
    // What follows a failed save is synced before the job counts it saved: the change it
    // holds may have been answered already.
    if (after_failure) sync_or_write_again(writes, ledger, snapshot, SaveSync::now);
    if (auto folder = create_store_folder(target.store_path); !folder) {
      failed(fmt::format("create dir failed: {}", folder.error()));
      continue;
    }
    std::optional<platform::AtomicFileWriter> writer;
    if (*text && !store_file_holds(target.store_path, **text, digest)) {
      auto opened = platform::AtomicFileWriter::open(target.store_path);
      if (!opened) {
        failed(fmt::format("temp write failed: {}", opened.error()));
        continue;
      }
      writer.emplace(std::move(*opened));
      if (auto written = writer->write(**text); !written) {
        failed(fmt::format("temp write failed: {}", written.error()));
        continue;
      }
      if (superseded()) {
        writer->abandon();
        continue;
      }
    }
    // The store file then holds what the journal held up to the copy.
    auto replaced = replace_store_beside_journal(target.store_path, journal_mark, snapshot.document.journal_header,
                                                 [&]() -> Result<void> {
      if (!writer) return {};
      forget_written_file(target.store_path);
      if (auto renamed = writer->commit(); !renamed) return fail(fmt::format("rename failed: {}", renamed.error()));
      if (writer->written()) remember_renamed_file(target.store_path, digest, *writer->written());
      return {};
    });
    if (!replaced) {
      // The writer's temporary file goes with it.
      failed(replaced.error().message());
      continue;
    }
    note_store_file_holds(target.store_path, snapshot.mark);
    commit_save(ledger, snapshot, writes.failed_sessions);
    store_document_written(snapshot.document, ledger.document, target.store_path);
    if (!writes.outcome) {
      // The rest is on disk; the sessions whose files failed are written by the next
      // save, this job's next try at the latest.
      failed(fmt::format("session file write failed: {}", writes.outcome.error()));
      continue;
    }
    // What a save left for the next synced one (a round whose answer never came) is
    // synced here at the latest, off the path of any answer, and so are the artifact
    // files.
    if (!ledger.unsynced_files.empty() || !ledger.unsynced_folders.empty() || files_handed_over(ledger)) {
      SessionFileWrites pending;
      (void)sync_or_leave_for_later(pending, ledger, SaveSync::now);
    }
    (void)sync_written_session_files(std::exchange(ledger.unsynced_artifact_files, {}),
                                     std::exchange(ledger.unsynced_artifact_folders, {}), {});
    note_save_outcome(target.store_path, true);
    retry_wait = std::chrono::milliseconds{0};
    reported.clear();
    files.unlock();
    // The next save's empty copy, made here off any round's path.
    make_spare_save_snapshot();
    oldest_unsaved = copied_at;
    target.pending->store(false);
    if (target.revision->load() == revision) return;
    // A change arrived after the copy: save again unless another job took over.
    if (target.pending->exchange(true)) return;
  }
}

void start_background_save_job(BackgroundSaveTarget target) {
  base::post_blocking([target = std::move(target)] {
    try {
      run_background_save_job(target);
    } catch (const std::exception& error) {
      report_save_failure(target.store_path, fmt::format("save failed: {}", error.what()));
      target.pending->store(false);
    }
  });
}

}  // namespace vantor::persistence
