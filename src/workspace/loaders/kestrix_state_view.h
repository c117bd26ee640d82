#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "persistence/store_access.h"
#include "runtime_records/kestrix_state.h"

namespace vantor {
class AppState;
}  // namespace vantor

// What the front end shows of the Kestrix background runner: the runner-status answer
// and event payload.
namespace vantor::workspace::loaders {

// The 21-key view of the record (projects are not part of it); tasks keyed by id, a
// later task winning over an earlier one with the same id.
Json kestrix_state_value(const runtime_records::KestrixStateRecord& state);

// The compact JSON text of `kestrix_state_value(state)`, byte for byte as `dump_compact`
// writes it, for the runner-status event. The text of each task is kept between calls
// and written again only when the task record changed, so an event after a change of
// one task costs that task, not all of them. Safe to call from several threads.
std::string kestrix_state_view_text(const runtime_records::KestrixStateRecord& state);

// The same text lent to `use` without a copy: it is the kept text itself, good only
// during the call (other callers wait meanwhile).
void with_kestrix_state_view_text(const runtime_records::KestrixStateRecord& state,
                                  const std::function<void(std::string_view)>& use);

// A task that one write of the store changed, and nothing else the view shows: the
// write numbered `write` changed fields of the task at `index` of scheduledTasks (or of
// longCycleTasks), and no task came, went or changed its id.
struct KestrixTouchedTask {
  std::uint64_t write = 0;
  bool long_cycle = false;
  std::size_t index = 0;
};

// What the caller knows of the store's Kestrix state it hands to the view.
struct KestrixViewSource {
  // Read under the store lock held for the whole call.
  persistence::StoreWriteMark mark;
  std::optional<KestrixTouchedTask> touched;
};

// As `with_kestrix_state_view_text`, for `state` read from the store under its lock.
// When the store's write count has not moved since the text was last brought up to this
// store, nothing is compared; when it moved by exactly the write `source.touched` names,
// only that task is; otherwise every task is, as for any other state.
void with_store_kestrix_state_view_text(const runtime_records::KestrixStateRecord& state,
                                        const KestrixViewSource& source,
                                        const std::function<void(std::string_view)>& use);

// The view of the store's Kestrix state, read under the store lock.
Result<Json> read_kestrix_runner_status(AppState& state);

}  // namespace vantor::workspace::loaders
