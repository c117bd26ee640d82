#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "store/app_store.h"

namespace vantor::persistence {

struct PersistedSessionArtifacts;

// One entry of "sessions/index.json": enough to list a session without opening its
// file. Every key is always written, absent optional values as null.
struct SessionIndexEntry {
  std::string id;
  std::string title;
  std::string created_at;
  std::string updated_at;
  std::optional<Json> metadata;
  bool archived = false;
  std::optional<std::int64_t> archived_at;
  bool starred = false;
  std::int64_t message_count = 0;
  std::optional<std::string> working_directory;

  bool operator==(const SessionIndexEntry&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SessionIndexEntry);

// The index journal, "index.json.journal" beside the index: the changes saves made to
// the index since it was last written whole, so that a round, which changes one entry,
// syncs one short line instead of rewriting every entry. Its first line names the
// index text it extends ({"indexSize":…,"indexHash":…}, a 64-bit multiplicative hash of
// the text, 8 bytes at a time, as 16 hex digits); each further line is one save's change:
// {"drop":[ids…],"put":[{"at":place,"entry":{…}}…]}: the entries with a dropped or a
// put id leave the list, then each put entry goes in at its place, in the order given.
// A journal that names another text (the index was written whole since, and a crash
// kept the journal) is stale and counts for nothing; so does a last line cut short.
inline constexpr std::string_view kSessionIndexJournalFileName = "index.json.journal";

// The index as the files hold it: the entries of "index.json" with its journal applied,
// the index text's size, hash and inode, and the journal's size (0: none) and whether a
// save may append to it (it names the index and reads to its end).
struct ReadSessionIndex {
  std::vector<SessionIndexEntry> entries;
  std::size_t size = 0;
  std::uint64_t hash = 0;
  std::uint64_t inode = 0;
  std::size_t journal_size = 0;
  bool journal_appendable = true;
};

// Reads "index.json" and its journal (creating the sessions folder on the way). A
// missing index is an error like any other; one bad entry makes the whole file
// unreadable.
Result<ReadSessionIndex> read_session_index(const std::filesystem::path& store_path);

// The entries of `read_session_index`.
Result<std::vector<SessionIndexEntry>> load_session_index(const std::filesystem::path& store_path);

// The entries the session files give when the index is lost: one per file of "sessions"
// (not archived) and of "archived" (archived), from its session line, else named and
// dated by its messages; the message count is that of its distinct message ids.
std::vector<SessionIndexEntry> session_index_from_files(const std::filesystem::path& store_path);

// For an index that exists but is not one (`reason` says why): moves it aside as
// "index.json.corrupt-<ms>", writes the index rebuilt from the session files and tells
// so. Returns the rebuilt entries, or the error of writing them. The caller holds the
// index update lock where other writers may run.
Result<std::vector<SessionIndexEntry>> recover_damaged_session_index(const std::filesystem::path& store_path,
                                                                     std::string_view reason);

// `load_session_index`, an index that cannot be parsed recovered as above.
Result<std::vector<SessionIndexEntry>> load_session_index_recovering(const std::filesystem::path& store_path);

// Replaces the index with the entries (pretty JSON array) through a temporary sibling
// and a rename, synced, then removes the journal, which the entries now hold.
Result<void> write_session_index(const std::filesystem::path& store_path,
                                 const std::vector<SessionIndexEntry>& entries);

// The entries a save writes for the store's sessions, in store order: copied fields,
// not archived, the message count of the session's artifacts (else of the old entry,
// else 0) and the trimmed "workingDirectory" of its metadata. Entries of `previous`
// marked archived whose session is not in the list are carried over after them, so an
// archived session stays listed (and can be unarchived) across saves.
std::vector<SessionIndexEntry> derive_session_index_entries(
    const std::vector<store::ChatSessionRecord>& sessions,
    const std::vector<PersistedSessionArtifacts>& artifacts,
    const std::vector<SessionIndexEntry>& previous);

// The sessions index as this process last wrote (or, at start-up, read) it: the
// entries, the text of each inside the file's array (empty while not made yet), and
// the size and hash of the index file, and the size of its journal (0: none). `pass`
// names the save whose sessions the entries were derived from. A save reuses the
// entries of sessions that did not change, writes only when an entry changes, and then
// appends the change to the journal while it is short, else writes the index whole.
//
// The archived entries that end the index are kept apart, in `archived`: a save carries
// them over as one block after the sessions' entries without walking them, and an
// archive adds one at the block's front. The file's list is `entries` followed by them.
struct SessionIndexMemory {
  bool known = false;
  std::vector<SessionIndexEntry> entries;
  std::vector<std::string> texts;
  // The block, last entry first (the newest archived entry, which stands first in the
  // file, at the back), the text of each (empty while not made yet) and their ids.
  struct ArchivedBlock {
    std::vector<SessionIndexEntry> entries;
    std::vector<std::string> texts;
    std::unordered_set<std::string> ids;
  } archived;
  std::size_t size = 0;
  std::uint64_t hash = 0;
  std::size_t journal_size = 0;
  bool journal_appendable = true;
  // No id stands twice among the entries (a journal line finds entries by id).
  bool unique_ids = false;
  std::uint64_t pass = 0;
};

// The archived entries that end `memory`'s list join its block, each at the block's
// front, so later saves carry them over without walking them. Only a list with unique
// ids keeps a block, which then never hides a second entry of an id.
void settle_archived_block(SessionIndexMemory& memory);

// One session of a save's list, for its index entry: the record and, when the save
// holds records of the session, the number of distinct message ids among them.
// `unchanged`: the session is as it was at the save the index memory names, so its
// entry there, found in the same place, is still right.
struct SessionIndexSource {
  const store::ChatSessionRecord* session = nullptr;
  std::optional<std::int64_t> message_count;
  bool unchanged = false;
};

// The index step of a save: the entries of `derive_session_index_entries` for the
// sessions given (the counts of sessions without records from the current index), with
// the archived entries of the current index carried over. Nothing is written when no
// entry changes; a few changed entries go to the journal as one line, more (or a journal
// grown to the index's size) write the index whole. The current files are read only
// when they are not, as far as `memory` knows, what this process wrote last.
// `size_change` tells how much the folder grew; `written`, when given, receives the
// file written (the journal or the index), which the caller syncs, or stays empty.
Result<void> save_session_index(const std::filesystem::path& store_path,
                                const std::vector<SessionIndexSource>& sessions, std::uint64_t pass,
                                SessionIndexMemory& memory, std::int64_t& size_change,
                                std::filesystem::path* written = nullptr);

// One session of a save whose sessions all kept their places, and that place.
struct SessionIndexPlace {
  std::size_t at = 0;
  SessionIndexSource source;
};

// The index step of a save whose listed sessions all kept their places since the save
// `memory` names, for the sessions at `places` (in place order); every other entry is
// as `memory` holds it. The entries that change go to the journal as one line, as
// `save_session_index` would write them. False, with nothing written, when the change
// cannot be made so (the files are not as `memory` knows them, an entry is not where
// it should be, the journal is due to be folded): the caller then goes through
// `save_session_index` with every session.
Result<bool> save_session_index_in_place(const std::filesystem::path& store_path,
                                         const std::vector<SessionIndexPlace>& places, std::uint64_t pass,
                                         SessionIndexMemory& memory, std::int64_t& size_change,
                                         std::filesystem::path* written = nullptr);

// Writes the index whole (synced) when a journal stands beside it, and removes the
// journal; `memory` (the saves' memory of the index) is forgotten then.
Result<void> fold_session_index_journal(const std::filesystem::path& store_path, SessionIndexMemory& memory);

// Sets (`archived_at` given) or clears the archive mark of the first entry with the id,
// for the archive and unarchive of a session file. When `memory` knows the files as
// written, the change is one synced journal line and `memory` stays known; otherwise the
// index is read, changed and written whole (an unreadable one counts as empty) and
// `memory` is forgotten. The caller holds `save_files_lock`, which guards `memory`.
Result<void> mark_session_index_entry(const std::filesystem::path& store_path, std::string_view session_id,
                                      std::optional<std::int64_t> archived_at, SessionIndexMemory& memory);

// The store's session record for an entry, as start-up brings the indexed sessions
// back: id, title, times, metadata and star; not archived, no deletion or archive time.
store::ChatSessionRecord session_from_index_entry(const SessionIndexEntry& entry);

// Held around every read-change-write of the index (saves, archive, unarchive, delete,
// disk retention), so two updates never overwrite each other.
std::mutex& session_index_update_lock();

}  // namespace vantor::persistence
