#pragma once

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "persistence/session_artifacts.h"
#include "persistence/session_index.h"
#include "persistence/store_document.h"
#include "store/app_store.h"

namespace vantor::persistence {

// What the saves of this process know about the files of one store folder, so that a
// save costs what changed since the last one instead of rewriting every session.

// One session as the last successful save found it: its records exactly as the store
// held them (store order, repeats included). A save compares the store with these to
// tell which sessions changed; only their files are written again.
struct SavedSession {
  std::vector<store::ChatSessionRecord> records;  // its entries in `chatSessions` (normally one)
  std::vector<store::ChatSessionContextRecord> contexts;
  PersistedSessionArtifacts artifacts;  // its four per-session lists; id and `updatedAt` unused
  std::int64_t message_count = 0;       // distinct message ids, as the index counts them

  // Where the comparison of the save numbered `seen_in_pass` stands for this session:
  // how many records of each kind were found equal so far, whether one differed, and
  // its place among the sessions that save met.
  std::uint64_t seen_in_pass = 0;
  bool changed_in_pass = false;
  std::array<std::size_t, 6> matched_in_pass{};
  std::size_t slot_in_pass = 0;
  // Whether a record differed from the saved one in its place, or went away: then the
  // session's file must be rewritten. A session whose lists only grew at their ends
  // (and whose record may have changed) can have its new lines appended instead.
  bool diverged_in_pass = false;
  bool record_changed_in_pass = false;
  // No store write since the last committed save may have changed the session (each
  // said which sessions it changes, and none named this one): the save takes the
  // ledger's records for the store's without comparing them.
  bool untouched_in_pass = false;
  // Every store write since the last committed save that may have changed the session
  // only added records at the ends of its four record lists: the first records of each
  // list are the ledger's, taken as equal without comparing them.
  bool appended_in_pass = false;
  // Its place in `chatSessions` as the last committed save found it (of its last entry).
  std::size_t listed_at = 0;

  // The session file as the save that made this entry left it: its size and the digest
  // it was remembered with (0 when unknown). A file still as written then can take
  // the lines of new records at its end.
  std::uintmax_t file_size = 0;
  std::size_t file_digest = 0;

  // Its lists were handed over to a save that has not committed yet (which spares
  // copying them): until that save puts a new entry here, the entry no longer tells
  // what the file holds, and the session counts as changed.
  bool lent = false;

  // No id stands twice in any of the four lists (so the files hold every record).
  bool ids_unique = false;

  // The text of each record of the four lists as the artifact file holds it (one
  // element of its list), kept for a long history so that a save after a few new
  // records writes the file without making the text of every record again. Empty
  // when not kept; otherwise one text per record of `artifacts`, in the same order.
  std::array<std::vector<std::string>, 4> artifact_texts;

  // The artifact file as the save that made this entry left it: its size (0: unknown),
  // the digest it was remembered with and, when it was made of the kept texts, where its
  // `updatedAt` value ends (0: unknown).
  std::uintmax_t artifact_file_size = 0;
  std::size_t artifact_file_digest = 0;
  std::size_t artifact_header_end = 0;
  // The journal beside that file (`session_artifact_journal_path`): its size as the save
  // that made this entry left it (0: none), and the line that names the file's text
  // (empty: not known; the next save that adds records then writes the file itself).
  std::uintmax_t artifact_journal_size = 0;
  std::string artifact_journal_header;

  bool has_artifacts() const {
    return !artifacts.chat_messages.empty() || !artifacts.session_transcript_records.empty() ||
           !artifacts.session_checkpoints.empty() || !artifacts.session_tool_results.empty();
  }
};

// Lets the maps keyed by session id be searched with a view of the id.
struct SessionIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

// A session file that a read found as a save could have left it, with its records as
// read: once a save finds the file still as read, the session counts as saved with
// them, so the next change appends to the file instead of rewriting it.
struct SessionFileSeen {
  std::string session_id;
  std::filesystem::path path;
  // Its records, contexts and four lists, the message count, and the file's size and
  // the digest of its bytes; every id once in its kind.
  SavedSession saved;
  struct stat status {};  // the file's as read, unchanged through the read
};

// The lengths of the store's four lists that sessions only add to the ends of, and the
// id of the last record of each: a save whose every write since the last committed save
// only added to them looks at the records past those lengths alone.
struct GrowingLists {
  bool known = false;
  std::array<std::size_t, 4> sizes{};
  std::array<std::string, 4> last_ids;
};

// The ledger of one store path. Everything but the forget requests is used only by a
// save, under the lock that lets one save of the process run at a time.
struct SaveLedger {
  std::unordered_map<std::string, SavedSession, SessionIdHash, std::equal_to<>> sessions;
  std::uint64_t pass = 0;
  // The entry of `sessions` of each entry of `chatSessions` as the last committed save
  // found them, in store order (sessions listed more than once included).
  std::vector<SavedSession*> listed_order;
  // The sessions whose entries are lent to a save that has not committed (see
  // `SavedSession::lent`).
  std::unordered_set<std::string, SessionIdHash, std::equal_to<>> lent;
  // The save whose snapshot `sessions` describes (0: none yet).
  std::uint64_t committed_pass = 0;
  // The store's message, transcript, checkpoint and tool-result lists in that snapshot:
  // how long each was and the id of its last record (see `GrowingLists`).
  GrowingLists committed_lists;
  // The first save of a process clears the artifact folder of every file it did not
  // write; later saves delete only the files of sessions whose records went away.
  bool artifact_folder_cleaned = false;
  // `updatedAt` of each artifact file as last written, by path.
  std::unordered_map<std::string, std::string> artifact_updated_at;
  SessionIndexMemory index;
  // The store file's list elements as the last save made them.
  StoreDocumentPieces document;
  // Bytes of the files directly in "sessions": counted by a listing, then kept up to
  // date with the sizes of the files the saves write, and counted again now and then
  // so that changes by others are seen too.
  std::optional<std::uintmax_t> sessions_folder_bytes;
  // Files written, and folders whose entries changed, by saves that left their syncing
  // to the next save that syncs.
  std::vector<std::filesystem::path> unsynced_files;
  std::vector<std::filesystem::path> unsynced_folders;
  // The artifact files saves wrote, and their folder when a save made one, that the
  // background save syncs: nothing but a home without a sessions index reads them, and
  // the first save of the next process writes them again from the session files or
  // deletes them, so one a crash left stale or cut short never counts.
  std::vector<std::filesystem::path> unsynced_artifact_files;
  std::vector<std::filesystem::path> unsynced_artifact_folders;
  std::chrono::steady_clock::time_point sessions_folder_counted_at{};
  // The api-key records of the settings (their member's value, null when there is none)
  // that the last save found holding no key text, with the credential file as it stood
  // then, untouched by the move: a save with the same records and that file unchanged
  // has nothing to move to the file nor to take out of it.
  struct SettledApiKeys {
    Json records;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
  };
  std::optional<SettledApiKeys> settled_api_keys;

  // Files written beside the store whose syncing was handed to the next save that syncs
  // (see `sync_with_next_save`); kept under their own lock, as their writers do not wait
  // for a save in progress.
  std::mutex handed_lock;
  std::vector<std::filesystem::path> handed_files;

  // Forget requests from the session-file operations, which run beside the saves.
  std::mutex forget_lock;
  std::unordered_map<std::string, std::uint64_t> forgotten;  // session id -> request number
  std::uint64_t forget_requests = 0;
  bool recount_requested = false;

  // Session files read into the store since a save last looked (see `SessionFileSeen`);
  // kept under their own lock, as their readers do not wait for a save in progress.
  std::mutex seen_lock;
  std::vector<SessionFileSeen> files_seen;

  // The store writes that said which sessions they may change, since the snapshot of
  // the last committed save (see `note_write_touching_sessions`). When every write since
  // that snapshot said so, a save compares only the sessions named with the ledger: the
  // others are as that save found them.
  std::mutex touched_lock;
  struct TouchedSessions {
    std::uint64_t store = 0;      // the store whose writes are counted (0: no committed snapshot)
    std::uint64_t committed = 0;  // its write count at the last committed save's snapshot
    std::vector<std::uint64_t> declared;  // the writes after `committed` that said what they touch
    struct Named {
      std::uint64_t last_write = 0;  // the number of the last write that named the session
      // Every write that named it only added records at the ends of its four record
      // lists (see `with_store_mut_appending`): the records the last committed save
      // found are still the first ones of each list.
      bool appended_only = true;
    };
    std::unordered_map<std::string, Named, SessionIdHash, std::equal_to<>> sessions;
  } touched;
};

// Held by a save from taking its snapshot to its commit, and while a ledger is seeded:
// one save of the process at a time.
std::mutex& save_files_lock();

// The ledger of a store path, made empty on first use and kept for the process.
SaveLedger& save_ledger(const std::filesystem::path& store_path);

// Takes the sessions index that start-up has just read (its entries with the journal
// applied, the size, hash and inode of the file read, the journal's state) as what the
// last save wrote: every session it lists that is not archived counts as saved without
// history, the index as written with these entries, and the next save cleans the
// artifact folder. Start-up then saves only what it changed.
void seed_save_ledger_from_index(const std::filesystem::path& store_path, ReadSessionIndex index);

// Hands the next save a session file read whole into the store (its records as they
// went there, none left out). That save takes them as what the file holds, unless the
// file changed since the read or a save of this process wrote it meanwhile.
void note_session_file_seen(const std::filesystem::path& store_path, SessionFileSeen seen);

// Called by a save under `save_files_lock` before it compares the store with the ledger:
// each session file seen whose session the ledger knows only from the index (no
// history, no file written by this process, nothing lent or forgotten) and that still
// is the very file read takes the records read as its saved state.
void take_session_files_seen(SaveLedger& ledger);

// Makes the next save treat the session as changed and count the sessions folder
// again: its file was moved or removed by someone other than the save.
void forget_saved_session(const std::filesystem::path& store_path, std::string_view session_id);

// Notes that the store write numbered `write.writes` of the store `write.store` changed
// no chat session and no per-session record but those of `session_ids` (none: it left
// the sessions alone), and whether it only added records at the ends of their message,
// transcript, checkpoint and tool-result lists. Called under the store lock, inside that
// write.
void note_write_touching_sessions(const std::filesystem::path& store_path, std::uint64_t store, std::uint64_t write,
                                  const std::vector<std::string_view>& session_ids, bool appended_only = false);

// Makes the next save count the sessions folder again instead of trusting its total.
void recount_sessions_folder(const std::filesystem::path& store_path);

}  // namespace vantor::persistence
