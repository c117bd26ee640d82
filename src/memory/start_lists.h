#pragma once

// Where the memories and their history are taken from at start: the workspace's memory
// folder, which holds them alone. A store file written before that (it still carries
// both lists) has them taken up into the folder first.

#include <cstddef>
#include <functional>
#include <optional>

#include "base/result.h"
#include "memory/records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::memory::store {

// Before any store save of this process (the start-up layer calls it once the state is
// made). When the store as loaded holds memories or history, that store file is older
// than the folder's sole keeping of them: the folder's lists (with their journals) and
// the store's are merged, the folder's record winning for an id both hold, written to
// the folder whole and synced, and only then is the store file told to leave them out
// (and saved without them). Killed before that save, the next start merges the same
// records again. Otherwise the lists are read from the folder into the store. On
// success the store file holds the lists as empty from then on; on a failure (the folder
// cannot be written) the store file keeps carrying them, as before, and the error is
// the answer.
// `in_background`, when given, is handed the read of the folder's lists (called with the
// state, or null once the state is gone) and answers whether it took it: the start then
// answers without the memories while the read goes on, and every reader of them waits
// for it (`persistence::await_memory_lists`). Without it, or when it is refused, the read
// is done here.
using BackgroundWork = std::function<bool(std::function<void(AppState*)>)>;
Result<void> take_memory_lists_into_folder(AppState& state, const BackgroundWork& in_background = {});

// While the start's read of the folder's lists goes on, the first `limit` active memories
// (newest change first) and the active list's length, as the folder's small page file
// gives them (`first_active_page_from_files`): a start writes it from the lists it read,
// and it answers only where that is the answer the whole lists give. Nothing otherwise
// (no read under way, a page that cannot be proved so): the caller waits for the lists.
std::optional<MemoryPage> first_active_page_while_read(const AppState& state, std::size_t limit);

// Writes the store's memories and history to the workspace's memory folder whole: for a
// change of the lists made outside the memory area (the start-up migration's import),
// which the folder alone keeps.
Result<void> write_memory_lists_whole(AppState& state);

}  // namespace vantor::memory::store
