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
  static auto* ledgers = new std::map<std::string, std::unique_ptr<SaveLedger>>;
  std::lock_guard lock(ledgers_lock);
  auto& ledger = (*ledgers)[store_path.lexically_normal().string()];
  if (!ledger) ledger = std::make_unique<SaveLedger>();
  return *ledger;
}

void seed_save_ledger_from_index(const fs::path& store_path, ReadSessionIndex index) {
  std::lock_guard files(save_files_lock());
  SaveLedger& ledger = save_ledger(store_path);
  ledger.sessions.clear();
  ledger.listed_order.clear();
  ledger.sessions.reserve(index.entries.size());
  for (const auto& entry : index.entries) {
    if (entry.archived) continue;
    SavedSession& saved = ledger.sessions[entry.id];
    saved.records.push_back(session_from_index_entry(entry));
    saved.message_count = entry.message_count;
  }
  ledger.committed_pass = ++ledger.pass;
  ledger.committed_lists = GrowingLists{};
  ledger.artifact_folder_cleaned = false;
  ledger.index = SessionIndexMemory{};
  ledger.index.known = true;
  ledger.index.texts.resize(index.entries.size());
  std::unordered_set<std::string_view> ids;
  ids.reserve(index.entries.size());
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
    ledger.touched = {};
  }
  std::lock_guard lock(ledger.forget_lock);
  ledger.forgotten.clear();
}

void note_write_touching_sessions(const fs::path& store_path, std::uint64_t store, std::uint64_t write,
                                  const std::vector<std::string_view>& session_ids, bool appended_only) {
  SaveLedger& ledger = save_ledger(store_path);
  std::lock_guard lock(ledger.touched_lock);
  auto& touched = ledger.touched;
  if (touched.store != store || write <= touched.committed) return;
  touched.declared.push_back(write);
  for (std::string_view id : session_ids) {
    auto found = touched.sessions.find(id);
    if (found == touched.sessions.end()) found = touched.sessions.try_emplace(std::string(id)).first;
    found->second.last_write = write;
    found->second.appended_only = found->second.appended_only && appended_only;
  }
}

void forget_saved_session(const fs::path& store_path, std::string_view session_id) {
  SaveLedger& ledger = save_ledger(store_path);
  std::lock_guard lock(ledger.forget_lock);
  ledger.forgotten[std::string(session_id)] = ++ledger.forget_requests;
  ledger.recount_requested = true;
}

void recount_sessions_folder(const fs::path& store_path) {
  SaveLedger& ledger = save_ledger(store_path);
  std::lock_guard lock(ledger.forget_lock);
  ledger.recount_requested = true;
}

}  // namespace vantor::persistence
