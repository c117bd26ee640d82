#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/guarded.h"
#include "base/result.h"
#include "persistence/store_access.h"
#include "store/app_store.h"

namespace vantor::persistence {

// Saving the store. A save works on a copy of what it writes: the session retention
// applies to it, the sign-in secrets are stripped from its settings, its sessions and
// per-session records go to the session files, the sessions index and the artifact
// files, and what remains is written as the store file (mode 0600, through a temporary
// sibling and a rename). Saves of one process never write the files at the same time.

// How long the store must stay unchanged before the background save writes it.
inline constexpr std::chrono::milliseconds kSaveQuietPeriod{180};

// How long the background save may be put off by a store that keeps changing: after
// that it writes the state it copied, and the next save takes the rest.
inline constexpr std::chrono::milliseconds kSaveMaxDelay{2000};

// A save writes only what changed since the last save of the process to the same store
// path: the files of sessions whose records differ, the index and the store file when
// their bytes change, and it deletes the artifact files of sessions whose records went
// away. The first save of a process writes every session with history in the store.
// A session whose records only grew at the ends of their lists (a chat round) costs
// what it gained: its file, still as the last save left it, takes the new lines at its
// end and its session line rewritten in place when that keeps its length; its artifact
// file is rewritten from the end of the records it held; its saved records are handed
// to the save rather than copied under the store lock. Any other change rewrites the
// files whole through a temporary sibling and a rename.
// Files keep their formats; an artifact file that is not rewritten keeps its
// `updatedAt`. A save that fails counts nothing as written: the next one compares
// against the last save that succeeded (and rewrites the files it had begun to change).

// Writes the store at once. The error is the first failing step's text (artifact
// files, store folder, store file, then the session files and the index, which are
// written first but do not stop the store file): a save answers success only when
// everything it had to write is written.
Result<void> persist_store(const std::filesystem::path& store_path, const store::AppStore& store);

// Whether a save syncs the few session files it wrote (and the folders whose entries it
// changed) before it answers, or leaves them to the next save that syncs: for a change
// that is answered only after a later save, such as a round's question, saved before
// the model is asked and synced with the answer. A background save that succeeds syncs
// what is left at the latest. The artifact files, copies of what the session files
// hold that only a home without a sessions index reads, are synced by the background
// save either way; the first save of a process writes them again or deletes them.
enum class SaveSync { now, with_next_save };

// The same for a store behind its lock: what the save needs is copied under the lock
// and written after releasing it. Fails with `poisoned_error` when the lock is damaged.
// Saves take the store lock while they hold the lock that keeps them one at a time, so
// no read or change function may save. `session_files_written`, when given, is called
// as soon as the session files and the sessions index are written (or failed), before
// the store file and the artifact files: for a caller that waits only for the sessions'
// records to be in their files (again when a conflict makes the save start over).
Result<void> persist_shared_store(const std::filesystem::path& store_path, const Guarded<store::AppStore>& store,
                                  std::string_view poisoned_error, SaveSync sync = SaveSync::now,
                                  const std::function<void()>& session_files_written = {});

// Hands the syncing of `file`, written beside the store at `store_path` (a turn's message
// bundle), to the next save of that store that syncs: a change answered only after such a
// save (a chat round's answer) then waits for one disk round trip for all its files instead
// of one after another. A background save that succeeds syncs it at the latest. The
// file's sync starts here already, on a worker, so the save's sync of it (which alone
// answers for it) waits the less.
void sync_with_next_save(const std::filesystem::path& store_path, const std::filesystem::path& file);

// Hands `work` (a turn's writes of files no save syncs, such as its transcript) to the
// next synchronous save, which begins it on a worker as it starts and finishes it at
// the latest while its syncs wait for the disk, instead of before them: the syncs then
// start that much sooner. Work handed over is done in the order handed; whichever
// thread gets to it first does it, and the thread that handed it over finds it done
// before its own next save (or `finish_handed_work`) returns. Its failure is the
// failure of that save.
void finish_with_next_save(std::function<Result<void>()> work);

// Does at once all work handed over and not yet done (waiting for any another thread is
// doing): for a caller about to read or remove what it writes, or that answers without a
// save. The first failure of this thread's own work is the outcome.
Result<void> finish_handed_work();

// Syncs at once the files handed over that no save has synced yet: for a caller that
// answers without a store save after handing a file over (or whose save failed).
Result<void> sync_files_handed_over(const std::filesystem::path& store_path);

// Writes the sessions index whole when its journal holds changes, and removes the
// journal: what quitting does, so the index file alone lists every session as the
// program left it.
Result<void> fold_session_index_journal(const std::filesystem::path& store_path);

// For a change answered from files of its own rather than from the store file (a memory
// add, durable once its lines are in the memory folder's journals), made without the
// save `with_store_mut` schedules: the next save that writes the store file takes it.
// Until a store file holding the store at `mark` (the change's write mark) or later is
// written, `store_changes_held_elsewhere` is true, so quitting still writes one.
void note_store_change_held_elsewhere(const std::filesystem::path& store_path, const StoreWriteMark& mark);
bool store_changes_held_elsewhere(const std::filesystem::path& store_path);

// From now on the store file written for `store_path` holds the memories and their
// history as empty lists: they live in the workspace's memory folder, whose files are
// written before each change is answered. Called once those files hold every memory the
// store does (taken up from a store file that still carried them, or read from there).
void keep_memory_lists_out_of_store_file(const std::filesystem::path& store_path);
bool memory_lists_kept_out_of_store_file(const std::filesystem::path& store_path);

// The memory lists of the store at `store_path` are read into it in the background,
// after the first answers: between `begin` and `end`, `await_memory_lists` waits, so
// every reader and writer of the memories (the memory channels, the agent's memory
// tools, the recall of a chat prompt, the maintenance pass, the memory folder's writes)
// sees the whole lists, never a part of them or none. Returns at once when no load is
// under way.
void begin_memory_lists_load(const std::filesystem::path& store_path);
void end_memory_lists_load(const std::filesystem::path& store_path);
void await_memory_lists(const std::filesystem::path& store_path);

// True when the last save of the store at `store_path`, of either form, failed and none
// has succeeded since: the store then holds changes the disk does not.
bool last_store_save_failed(const std::filesystem::path& store_path);

// How long the background save waits before it tries a failed save again, and the
// longest it waits between tries: each wait is twice the one before.
inline constexpr std::chrono::milliseconds kSaveFirstRetry{2000};
inline constexpr std::chrono::milliseconds kSaveLongestRetry{60000};

// What the background save shares with the application state.
struct BackgroundSaveTarget {
  std::filesystem::path store_path;
  std::shared_ptr<Guarded<store::AppStore>> store;
  std::shared_ptr<std::atomic<std::uint64_t>> revision;
  std::shared_ptr<std::atomic<bool>> pending;  // true while a job exists
};

// The body of the background save job: waits for `kSaveQuietPeriod` without a new
// revision, copies what changed under the store lock and writes it, starting over
// whenever a newer revision shows up before the store file is replaced, unless the save
// has been put off for `kSaveMaxDelay` already. A save that fails is tried again after
// `kSaveFirstRetry`, then after ever longer waits (cut short by a new change), until one
// succeeds or the process begins its shutdown; one that follows a failed save (this
// job's or a synchronous one) syncs the files it wrote. Clears `pending` when it ends;
// failures are reported on standard error as "[Vantor async persist] …", a failure once
// while it repeats.
void run_background_save_job(const BackgroundSaveTarget& target);

// Runs `run_background_save_job` on the blocking pool; nobody waits for it.
void start_background_save_job(BackgroundSaveTarget target);

}  // namespace vantor::persistence
