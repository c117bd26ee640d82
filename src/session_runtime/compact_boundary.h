#pragma once

// Marks a compaction in the session's transcript: a boundary entry with the summary and
// the ids of the last eight message entries, and the session's transcript index entry
// flagged as compacted with the summary's first line.

#include <string_view>

#include "base/result.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::session_runtime {

inline constexpr std::size_t kPreservedMessageEntries = 8;

// Called while the caller holds the store lock; `store` is not read. The transcript side
// uses the id as passed in, the index side the resolved id ("latest", white space). A
// session without an index entry gets none; the index is written back regardless.
Result<void> append_compact_boundary_entry(const AppState& state, const store::AppStore& store,
                                           std::string_view session_id, std::string_view summary);

}  // namespace vantor::session_runtime
