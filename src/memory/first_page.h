#pragma once

// The memory folder's small page file ("catalog.page.json" beside catalog.json): the
// first active memories as a start read them, so that the next start answers its first
// memory page before it has read every memory. It names catalog.json and its journal as
// they were read; the page it gives is always the page the whole lists would give, or
// nothing (the caller then waits for the lists).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/json.h"
#include "memory/records.h"
#include "store/app_store.h"
#include "workspace/loaders/memory.h"

namespace vantor::memory::store {

// catalog.json and catalog.journal.jsonl as they stand (size, times, inode, device;
// null for a missing file): a list file is replaced by a rename and its journal only
// grows or is begun again, each of which changes what is named here.
Json catalog_stamps(const std::filesystem::path& folder);

// What a page file is written from: the whole memory list a start read, the files as
// they stood around that read (`stamps`, the same before and after it) and what the read
// took from the journal.
struct FirstPageFile {
  Json stamps;
  workspace::loaders::JournalRead journal;
  MemoryPage page;                       // the first active memories, spares included
  std::vector<std::size_t> positions;    // each one's place in the whole list
  std::size_t records = 0;               // the whole list's length, archived ones included
  std::vector<std::uint64_t> id_hashes;  // every memory's id, hashed
};
FirstPageFile first_page_file_of(Json stamps, const workspace::loaders::JournalRead& journal,
                                 const std::vector<vantor::store::UserMemoryRecord>& memories);

// Writes the page file, unless the one there already names the same files. A cache: a
// failed write only leaves the next start waiting for the whole lists.
void keep_first_page_file(const std::filesystem::path& folder, const FirstPageFile& first);

// The first `limit` active memories (newest change first) and the active list's length
// as catalog.json and its journal give them now, from the page file: when both files
// stand as it names them; or when catalog.json does and its journal only had lines
// appended since, which are then folded into the page (the journal is read from where
// the page's read of it ended). Nothing when that cannot be proved the page of the whole
// lists: no page file, catalog.json replaced, the journal's earlier part changed, a line
// about a memory the page does not hold that the list may hold, or fewer memories left
// in the page than asked for.
std::optional<MemoryPage> first_active_page_from_files(const std::filesystem::path& folder, std::size_t limit);

}  // namespace vantor::memory::store
