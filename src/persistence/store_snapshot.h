#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "persistence/save_ledger.h"
#include "persistence/store_access.h"
#include "persistence/store_document.h"
#include "store/app_store.h"

namespace vantor::persistence {

// A copy of the store with everything the store file holds, but none of the chat
// sessions and per-session records (`chatSessions`, `chatMessages`,
// `sessionContextRecords`, `sessionTranscriptRecords`, `sessionCheckpoints`,
// `sessionToolResults`) and no debug lines: those never reach the store file.
store::AppStore copy_store_without_session_history(const store::AppStore& store);

// A session whose records differ from what the last successful save found (or that no
// save has seen yet), with copies of all its records as they stand.
struct ChangedSession {
  std::string session_id;
  SavedSession now;
  // The records only grew at the ends of their lists since the last save (the
  // session record itself may differ): the first `saved_counts[kind]` records of each
  // list are those the session's file already holds, in the same order.
  bool appended = false;
  std::array<std::size_t, 6> saved_counts{};
};

// One entry of `chatSessions` (after the session retention), in store order: where the
// save finds its records.
struct ListedSession {
  SavedSession* unchanged = nullptr;  // the ledger's entry, when nothing changed
  std::size_t changed = 0;                  // else its place in `SaveSnapshot::changed`
  std::size_t occurrence = 0;               // which of the session's records this entry is
  std::size_t at = 0;                       // its place in `chatSessions`
};

// What one save takes from the store: the store file's part and the sessions that
// changed. Taken in one go under the store lock (for the background save) and written
// without it. It points into the ledger, which no one changes until the save commits.
struct SaveSnapshot {
  // The store file's members other than its kept lists; secrets still in its settings.
  store::AppStore main;
  // The kept lists, compared with the store's.
  StoreDocumentTake document;
  std::vector<ListedSession> listed;
  // `listed` holds only the entries of the sessions the save looked at, in store order:
  // the list is the ledger's `listed_order` of the last committed save with these in
  // their places (no session came, went or moved).
  bool listed_in_place = false;
  // Changed sessions: those in `chatSessions` first, in store order, then the ones
  // that have records but no entry there.
  std::vector<ChangedSession> changed;
  // Sessions the ledger knows that no longer have any record.
  std::vector<std::string> gone;
  std::uint64_t pass = 0;
  // Where the store stood when the copy was taken (none: a store not behind its lock).
  std::optional<StoreWriteMark> mark;
  // The forget requests up to this number are reflected in `changed`.
  std::uint64_t forget_requests_seen = 0;
  // The growing lists as the copy found them, for the ledger once the save commits.
  GrowingLists lists;
};

// Compares the store's sessions with the ledger and copies what the save must write.
// Sessions the ledger was asked to forget count as changed. Beyond the 10,000 newest
// sessions the store holds, the others are left out as the session retention does.
// `mark` is where the live store stands (taken under its lock): when every write since
// the last committed save's snapshot said which sessions it touched, only those are
// compared.
SaveSnapshot take_save_snapshot(const store::AppStore& store, SaveLedger& ledger,
                                std::optional<StoreWriteMark> mark = std::nullopt);

// The same in two steps, so that the store lock is held only for the second. The first
// reads nothing of the store: it makes the snapshot's empty copy of the store (whose
// defaults cost about as much as the rest of a round's take) and opens the last store
// file, which depends on the ledger alone, and takes in the session files read since
// the last save (`take_session_files_seen`). The caller holds the ledger (the save lock)
// from the first step to the end of the save; `snapshot` is the one the first step made.
SaveSnapshot begin_save_snapshot(SaveLedger& ledger);
void take_save_snapshot(SaveSnapshot& snapshot, const store::AppStore& store, SaveLedger& ledger,
                        std::optional<StoreWriteMark> mark = std::nullopt);

// Makes the empty snapshot that the next begin_save_snapshot takes instead of building
// its own, unless one is made already: called where a thread has just saved and nothing
// waits on it, it takes the building of the store's defaults off the next save's path.
void make_spare_save_snapshot();

}  // namespace vantor::persistence
