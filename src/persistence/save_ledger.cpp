/*
 * Keeps one ledger per store path for the life of the process and feeds it from start-up, file
 * reads, store writes and forget requests. Seeding replaces the saved state with the index just
 * read, under the lock that saves hold. The other notes only queue facts under small locks of
 * their own, so their callers need not wait for a running save. A save later takes the queued file
 * reads into its session entries.
 */
#include "persistence/save_ledger.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <memory>

#include "persistence/store_paths.h"
#include "persistence/written_files.h"

namespace vantor::persistence {

namespace fs = std::filesystem;

std::mutex& save_files_lock() {
  static std::mutex lock;
  return lock;
}

SaveLedger& save_ledger(const fs::path& store_path) {
  // Never destroyed, like the written-files table: a background save may run on into
  // the process's exit.
  static std::mutex ledgers_lock;
  // Each ledger has its own allocation, so the references handed out stay valid while other paths
  // are added.
  static auto* ledgers = new std::map<std::string, std::unique_ptr<SaveLedger>>;
  std::lock_guard lock(ledgers_lock);
  // Spellings such as "a/./s.json" and "a/s.json" share a ledger; symbolic links are not resolved,
  // so two names through a link get two.
  auto& ledger = (*ledgers)[store_path.lexically_normal().string()];
  if (!ledger) ledger = std::make_unique<SaveLedger>();
  return *ledger;
}

// Takes `save_files_lock` itself, and that mutex is not recursive, so the caller must not hold it.
void seed_save_ledger_from_index(const fs::path& store_path, ReadSessionIndex index) {
  std::lock_guard files(save_files_lock());
  SaveLedger& ledger = save_ledger(store_path);
  ledger.sessions.clear();
  // These are pointers into `sessions`, whose entries have just been destroyed.
  ledger.listed_order.clear();
  ledger.sessions.reserve(index.entries.size());
  for (const auto& entry : index.entries) {
    if (entry.archived) continue;
    SavedSession& saved = ledger.sessions[entry.id];
    // An id listed twice collects two records here, which later keeps `take_session_files_seen`
    // from adopting a file for it.
    saved.records.push_back(session_from_index_entry(entry));
    saved.message_count = entry.message_count;
  }
  // The seed counts as a committed save: on a new ledger both numbers become 1, and the index
  // below takes the same one.
  ledger.committed_pass = ++ledger.pass;
  ledger.committed_lists = GrowingLists{};
  ledger.artifact_folder_cleaned = false;
  ledger.index = SessionIndexMemory{};
  ledger.index.known = true;
  ledger.index.texts.resize(index.entries.size());
  std::unordered_set<std::string_view> ids;
  ids.reserve(index.entries.size());
  // Must run before the entries are moved away, as it reads them; the set holds views of their
  // ids, not copies.
  ledger.index.unique_ids = std::all_of(index.entries.begin(), index.entries.end(),
                                        [&](const auto& entry) { return ids.insert(entry.id).second; });
  ledger.index.entries = std::move(index.entries);
  ledger.index.size = index.size;
  ledger.index.hash = index.hash;
  ledger.index.journal_size = index.journal_size;
  ledger.index.journal_appendable = index.journal_appendable;
  ledger.index.pass = ledger.committed_pass;
  settle_archived_block(ledger.index);
  if (auto folder = sessions_dir(store_path)) {
    remember_file_identity(*folder / "index.json", index.inode);
    if (index.journal_size > 0) remember_file_identity(*folder / kSessionIndexJournalFileName);
  }
  {
    std::lock_guard lock(ledger.touched_lock);
    // This sets the store number to 0, so writes of a store with another number are not noted
    // until a snapshot is recorded here again.
    ledger.touched = {};
  }
  {
    std::lock_guard lock(ledger.seen_lock);
    ledger.files_seen.clear();
  }
  std::lock_guard lock(ledger.forget_lock);
  ledger.forgotten.clear();
}

void note_session_file_seen(const fs::path& store_path, SessionFileSeen seen) {
  SaveLedger& ledger = save_ledger(store_path);
  std::lock_guard lock(ledger.seen_lock);
  ledger.files_seen.push_back(std::move(seen));
}

void take_session_files_seen(SaveLedger& ledger) {
  std::vector<SessionFileSeen> seen;
  {
    std::lock_guard lock(ledger.seen_lock);
    if (ledger.files_seen.empty()) return;
    // Taking the whole list at once frees the lock before the file checks, so readers can go on
    // adding.
    seen.swap(ledger.files_seen);
  }
  for (SessionFileSeen& file : seen) {
    auto found = ledger.sessions.find(file.session_id);
    if (found == ledger.sessions.end()) continue;
    SavedSession& saved = found->second;
    // A save that wrote the session's file (or failed to) since the read left its mark
    // here; the records read would then not be what the file holds.
    if (saved.lent || saved.file_size != 0 || saved.artifact_file_size != 0 || saved.records.size() != 1 ||
        saved.has_artifacts() || !saved.contexts.empty()) {
      // A second read of the same session usually ends here too, since adopting the first one set
      // `file_size`.
      continue;
    }
    {
      std::lock_guard lock(ledger.forget_lock);
      if (ledger.forgotten.contains(file.session_id)) continue;
    }
    // Comes after the ledger checks, and before any field is changed: when it returns false, the
    // entry stays as the index gave it.
    if (!remember_read_file(file.path, file.saved.file_digest, file.status)) continue;
    SavedSession& read = file.saved;
    saved.records = std::move(read.records);
    saved.contexts = std::move(read.contexts);
    saved.artifacts = std::move(read.artifacts);
    saved.message_count = read.message_count;
    saved.file_size = read.file_size;
    saved.file_digest = read.file_digest;
    saved.ids_unique = true;
    saved.artifact_texts = {};
  }
}

void note_write_touching_sessions(const fs::path& store_path, std::uint64_t store, std::uint64_t write,
                                  const std::vector<std::string_view>& session_ids, bool appended_only) {
  SaveLedger& ledger = save_ledger(store_path);
  std::lock_guard lock(ledger.touched_lock);
  auto& touched = ledger.touched;
  // Writes of another store, or those the committed snapshot already contains, say nothing about
  // changes since it: with `committed` at 7, write 7 is dropped and 8 is kept.
  if (touched.store != store || write <= touched.committed) return;
  // Recorded even when no session is named, so that a write that left the sessions alone still
  // counts as declared.
  touched.declared.push_back(write);
  for (std::string_view id : session_ids) {
    auto found = touched.sessions.find(id);
    if (found == touched.sessions.end()) found = touched.sessions.try_emplace(std::string(id)).first;
    found->second.last_write = write;
    // One write that did more than append settles it: true, false, true leaves false.
    found->second.appended_only = found->second.appended_only && appended_only;
  }
}

void forget_saved_session(const fs::path& store_path, std::string_view session_id) {
  SaveLedger& ledger = save_ledger(store_path);
  std::lock_guard lock(ledger.forget_lock);
  // A repeated request replaces the session's number with a higher one, so the two can be told
  // apart.
  ledger.forgotten[std::string(session_id)] = ++ledger.forget_requests;
  ledger.recount_requested = true;
}

void recount_sessions_folder(const fs::path& store_path) {
  SaveLedger& ledger = save_ledger(store_path);
  std::lock_guard lock(ledger.forget_lock);
  ledger.recount_requested = true;
}

}  // namespace vantor::persistence
