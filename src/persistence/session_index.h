#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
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

// Reads the index (creating the sessions folder on the way). A missing file is an
// error like any other; one bad entry makes the whole file unreadable.
Result<std::vector<SessionIndexEntry>> load_session_index(const std::filesystem::path& store_path);

// Replaces the index with the entries (pretty JSON array) through a temporary sibling
// and a rename.
Result<void> write_session_index(const std::filesystem::path& store_path,
                                 const std::vector<SessionIndexEntry>& entries);

// The entries a save writes for the store's sessions, in store order: copied fields,
// not archived, the message count of the session's artifacts (else of the old entry,
// else 0) and the trimmed "workingDirectory" of its metadata. Entries of `previous`
// marked archived whose session is not in the list are carried over after them, so an
// archived session stays listed (and can be unarchived) across saves.
std::vector<SessionIndexEntry> derive_session_index_entries(
    const std::vector<ChatSessionRecord>& sessions,
    const std::vector<PersistedSessionArtifacts>& artifacts,
    const std::vector<SessionIndexEntry>& previous);

// Held around every read-change-write of the index (saves, archive, unarchive, delete,
// disk retention), so two updates never overwrite each other.
std::mutex& session_index_update_lock();

}  // namespace vantor::persistence
