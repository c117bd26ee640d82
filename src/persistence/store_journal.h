#pragma once

// The store journal: "vantor-state.journal.jsonl" beside the store file. Changes that
// come too often for a whole-store save each (a busy team's tasks, mailbox and reports,
// an edit among thousands of Kestrix tasks) are answered once the records they changed
// are synced there, one compact JSON line per change, after a first line naming the
// store file text the journal extends (its length and 64-bit FNV-1a hash, as the
// catalogue journals beside the workspace lists do).
//
// A line is {"records":[…]}, each entry naming its list ("collabTasks",
// "kestrixState.scheduledTasks", …) and either {"at": place, "put": record} (the record
// replaces the one with its id, or is inserted at that place) or {"drop": id}, with
// "base": the hash of the record as it was before (null for a new one). A record
// whose `metadata` grows long (a member's task plan of thousands of entries) is written
// without it, its change beside it as "metadataPatch": objects by key, long arrays by
// element, so a change costs about what it changed.
//
// Loading folds a journal that extends the store text read (a last line cut short by a
// crash counts for nothing) and saves at once; a side file a save left (see below) that
// names that text takes the journal's place. A journal naming another text (another
// copy, an older version that keeps no journal, saved the store since) applies each
// line whose records that text still holds as their "base" says; the other lines are
// set aside as "<journal>.corrupt-<ms>", never deleted, and told once with the records
// they would have changed. Every save that wrote
// the store file drops the lines its copy of the store held, so the journal stays short.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::persistence {

inline constexpr std::string_view kStoreJournalFileName = "vantor-state.journal.jsonl";

std::filesystem::path store_journal_path(const std::filesystem::path& store_path);

// The journal's first line (no line break) for the store file whose whole text is `text`.
std::string store_journal_header(std::string_view text);

// Which lists a journalled change may write: a team's sessions, members, tasks, mailbox
// and reports; the Kestrix tasks with their job definitions; or the memories with their
// history (an edit, archive or delete of one memory among thousands).
enum class JournalledLists { team, kestrix_tasks, memories };

// Held across one journalled change, under the store lock.
class StoreJournalChange {
 public:
  StoreJournalChange(StoreJournalChange&&) noexcept = default;
  ~StoreJournalChange() = default;

 private:
  friend StoreJournalChange begin_journalled_change(AppState&, store::AppStore&, JournalledLists);
  friend Result<void> end_journalled_change(AppState&, store::AppStore&, StoreJournalChange&);
  StoreJournalChange() = default;
  std::unique_lock<std::mutex> lock_;
  void* journal_ = nullptr;
  JournalledLists lists_ = JournalledLists::team;
};

// Called under the store lock before and after the change: `end` appends the records the
// change wrote as one synced line; when that fails (a full disk) it puts them back as
// they were and answers the write's error.
StoreJournalChange begin_journalled_change(AppState& state, store::AppStore& store, JournalledLists lists);
Result<void> end_journalled_change(AppState& state, store::AppStore& store, StoreJournalChange& change);

// Runs `change(AppStore&)` as `with_store_mut` does, answering only once the records it
// changed in `lists` are in the journal; a journal write that fails takes the change
// back and answers its error.
template <class F>
auto with_journalled_store_change(AppState& state, JournalledLists lists, F&& change) {
  return with_store_mut(state, [&](store::AppStore& store) {
    auto journal = begin_journalled_change(state, store, lists);
    auto outcome = change(store);
    using Outcome = decltype(outcome);
    if (!outcome) return outcome;
    if (auto appended = end_journalled_change(state, store, journal); !appended) {
      return Outcome(fail(std::move(appended.error())));
    }
    return outcome;
  });
}

// Told by a change that writes single elements of a long array inside a record's
// metadata in place (a member's task plan of thousands of entries): the record's id,
// the keys leading to the array inside its metadata and the element's index. The
// journal then compares only those elements of that array with the disk's, and those
// added at its end, not every one. A change that tells one element of an array must
// tell every element of it that it writes; one that moves elements tells the index
// `kArrayRewritten`, and the array is compared whole. Outside a journalled change it
// does nothing.
inline constexpr std::size_t kArrayRewritten = static_cast<std::size_t>(-1);
void note_array_element_written(std::string_view record_id, std::initializer_list<std::string_view> keys,
                                std::size_t index);

// For the saves. `store_journal_mark` (under the store lock, as the save copies the
// store) tells how many journal lines that copy holds. `replace_store_beside_journal`
// then runs `replace_store` (which makes the store file hold the copy's text, or finds
// it does; `header` is `store_journal_header` of that text) and drops those lines: the
// journal goes, or holds only the lines written since, under that header. Those later
// lines are in no store file, so they are first synced under the new header in the
// side file "vantor-state.journal.next.jsonl", which is moved over the journal once the
// store file holds the text: a crash between the two leaves each line in the journal
// that names the store file beside it. Changes answered while `replace_store` runs go to
// both files. When the side file cannot be written and has lines to hold,
// `replace_store` is not run and the write's error answers.
inline constexpr std::string_view kStoreJournalNextFileName = "vantor-state.journal.next.jsonl";
std::uint64_t store_journal_mark(const std::filesystem::path& store_path);
Result<void> replace_store_beside_journal(const std::filesystem::path& store_path, std::uint64_t mark,
                                          const std::string& header,
                                          const std::function<Result<void>()>& replace_store);
// The mark of a save of a store that is not the live one (a copy a migration works on):
// it holds none of the journal's lines, which all stay, under a header naming its text.
std::uint64_t store_journal_mark_of_none(const std::filesystem::path& store_path);
// After the save of a store into which loading folded the journal: every line is in it.
void store_journal_folded_and_saved(const std::filesystem::path& store_path);

// For loading: folds the journal beside the store into `store`, read from the text whose
// `store_journal_header` is `header` ("" hashed when there was no store file). True when
// it held changes, which the caller then saves.
bool fold_store_journal(const std::filesystem::path& store_path, std::string header, store::AppStore& store);

}  // namespace vantor::persistence
