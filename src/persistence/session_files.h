#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "persistence/save_ledger.h"
#include "persistence/session_file.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::persistence {

// What happens to session files besides writing them: reading them back, merging into
// the store, archiving, deleting and the disk budget of the sessions folder. File
// operations take the store file's path and run without the store lock; the two store
// operations run under the lock their caller holds.

// The disk budget of the files directly in "sessions".
inline constexpr std::uintmax_t kSessionDiskBudgetBytes = 524'288'000;

// Every valid line of the live session file, in file order. A line that cannot be read
// (not JSON, not a record, not UTF-8, torn off at the end) is skipped with "[Vantor] skip
// malformed JSONL line in <stem>.jsonl: <error>" on standard error; a file with such lines
// is copied aside as "<stem>.jsonl.corrupt-<ms>" and the damage told, once per state of
// the file. A file that cannot be opened or read is an error.
Result<std::vector<SessionFileEntry>> load_session_file(const std::filesystem::path& store_path,
                                                        std::string_view session_id);

// The same for the session file at `path`, `stem` naming it in the diagnostics.
Result<std::vector<SessionFileEntry>> read_session_file_at(const std::filesystem::path& path, std::string_view stem);

// A read of the live session file, with what it found of the file itself.
struct SessionFileRead {
  std::vector<SessionFileEntry> entries;
  // The entries are all the file holds and it can take more lines at its end as the
  // saves' own files do: every line was read, the last one ends with a line feed,
  // nobody changed the file while it was read, and its first line is a session record
  // exactly as the writer puts it (a save may rewrite that line in place).
  bool appendable = false;
  std::uintmax_t size = 0;
  std::size_t digest = 0;  // of its bytes (`text_digest`)
  struct stat status {};
};
Result<SessionFileRead> read_session_file(const std::filesystem::path& store_path, std::string_view session_id);

// What the saves may take the file of an appendable read to hold for `session_id` (its
// records copied: the entries go to the store): when its one session line is the
// session's, every other record is the session's too and no id stands twice in its kind.
std::optional<SessionFileSeen> session_file_seen(const std::filesystem::path& store_path, std::string_view session_id,
                                                 const SessionFileRead& read);

// Only the user and assistant messages of the session from its live file (lines
// carrying the exact message marker), first of each id, sorted by `createdAt` text
// (stable). Message lines that cannot be read and lines that are not UTF-8 are skipped
// and told as above.
Result<std::vector<store::ChatMessageRecord>> load_session_messages_from_file(
    const std::filesystem::path& store_path, std::string_view session_id);

// True when any message, context record, transcript record, checkpoint or tool result
// of the session is in the store.
bool is_session_file_loaded(const store::AppStore& store, std::string_view session_id);

// Merges what a read of the session's file found into the store behind its lock, unless
// the store has come to hold records of the session meanwhile (another view merged it).
// When every record read went in as the file holds it, the saves are told what the file
// holds (`note_session_file_seen`): the next one then appends the session's new records
// to it instead of writing its whole history again. Fails only on a damaged store lock.
Result<void> merge_session_file_into_store(AppState& state, std::string_view session_id, SessionFileRead read);

// Appends the entries the store lacks (by identity); records already present win, and
// within the entries the first of an identity wins. Returns how many entries other than
// session records it left out.
std::size_t apply_session_file_entries_to_store(store::AppStore& store, std::vector<SessionFileEntry> entries);

// Moves the live file to "archived" and marks the session's index entry archived. The
// caller holds `save_files_lock`: the mark goes through the saves' memory of the index.
Result<void> archive_session(const std::filesystem::path& store_path, std::string_view session_id);

// Moves the archived file back and clears the index entry's archive mark; the caller
// holds `save_files_lock` as above.
Result<void> unarchive_session(const std::filesystem::path& store_path, std::string_view session_id);

// Rewrites the live file with its session lines alone (nothing when there is no file),
// so a cleared session's history is not read back into the store by the next open or
// send; the save's note of what it last wrote there is dropped.
Result<void> clear_session_file_history(const std::filesystem::path& store_path, std::string_view session_id);

// Deletes the live and the archived file and drops the session's index entries.
Result<void> delete_session_file(const std::filesystem::path& store_path, std::string_view session_id);

// When the files directly in "sessions" reach the budget, removes the files of the
// least recently updated unarchived sessions until less remains. Reports nothing.
void enforce_disk_retention(const std::filesystem::path& store_path);

}  // namespace vantor::persistence
