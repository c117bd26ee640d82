#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "store/app_store.h"

namespace vantor::workspace::loaders {

// What a list's read took from its journal, when it folded one in: the journal's bytes
// up to the end of its last whole line (its first line, naming the list file, among
// them) and their FNV-1a hash. Lines appended after those bytes are the changes since.
struct JournalRead {
  std::uint64_t bytes = 0;
  std::uint64_t fnv1a = 0;
  bool folded = false;
};

// The "memories" list of "catalog.json" in the memory folder, read with the record's
// own reader (camelCase keys only); entries it refuses are dropped, file order kept.
// `journal`, when given, is told what was taken from catalog.journal.jsonl.
std::vector<store::UserMemoryRecord> load_memories_from_fs(const std::filesystem::path& memory_folder,
                                                           JournalRead* journal = nullptr);

// The memories of catalog.journal.jsonl's whole lines in `lines` (lines past its first),
// in order, read as the list's read reads them: a line that is not a memory counts for
// nothing, and a last line without its line end is left out. A memory whose id the list
// holds stands for that record in its place; any other is added at the end.
void each_memory_journal_record(std::string_view lines, const std::function<void(store::UserMemoryRecord&&)>& take);

// The "items" list of "history.json" in the memory folder, the same way.
std::vector<store::MemoryHistoryRecord> load_memory_history_from_fs(const std::filesystem::path& memory_folder);

}  // namespace vantor::workspace::loaders
